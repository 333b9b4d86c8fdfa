/*
 * Converts IndexSnapshot, LocalIndex and TreeSnapshot to and from the JSON described in
 * index_snapshot.h. The writers emit every field. The readers check the envelope strictly (key,
 * version, channel, pts), then read each metas, parts and data entry on its own, dropping those
 * that fail. LocalIndex and TreeSnapshot wrap an IndexSnapshot and delegate its conversion to
 * toJson and snapshotFromJson.
 */
#include "engine/model/index_snapshot.h"

namespace vantor::engine {
namespace {

// Gives nothing both when the key is absent and when numberAsInt64 yields no int64 for its value.
std::optional<int64_t> intAt(const OrderedJson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return numberAsInt64(*it);
}

std::optional<PartRef> partOf(const OrderedJson& j) {
  if (!j.is_object()) return std::nullopt;
  auto msgId = intAt(j, "msgId");
  auto index = intAt(j, "index");
  // The index must lie in 0..1'000'000, so the int cast below keeps its value; a missing size
  // reads as 0.
  if (!msgId || !index || *index < 0 || *index > 1'000'000) return std::nullopt;
  return PartRef{*msgId, int(*index), intAt(j, "size").value_or(0)};
}

OrderedJson partJson(const PartRef& p) {
  return OrderedJson{{"msgId", p.msgId}, {"index", p.index}, {"size", p.size}};
}

}  // namespace

OrderedJson toJson(const IndexSnapshot& s) {
  OrderedJson metas = OrderedJson::array();
  for (const MetaEntry& m : s.metas)
    metas.push_back(OrderedJson{{"meta", m.meta.json}, {"msgId", m.msgId}, {"hasThumb", m.hasThumb}});
  OrderedJson parts = OrderedJson::array();
  for (const SnapshotPart& p : s.parts) parts.push_back(OrderedJson{{"id", p.id}, {"part", partJson(p.part)}});
  OrderedJson data = OrderedJson::array();
  for (const SnapshotData& d : s.data) {
    OrderedJson row = OrderedJson::array({d.msgId, d.rev});
    // Plain data gets a two-element row, other kinds a three-element one; the reader defaults a
    // short row to SharedKind::Data, so both forms read back the same.
    if (d.kind != SharedKind::Data) row.push_back(sharedKindName(d.kind));
    data.push_back(std::move(row));
  }
  return OrderedJson{{"metas", std::move(metas)}, {"parts", std::move(parts)}, {"data", std::move(data)}};
}

std::optional<IndexSnapshot> snapshotFromJson(const OrderedJson& json) {
  if (!json.is_object()) return std::nullopt;
  auto metas = json.find("metas");
  if (metas == json.end() || !metas->is_array()) return std::nullopt;
  IndexSnapshot s;
  for (const OrderedJson& m : *metas) {
    if (!m.is_object()) continue;
    auto meta = m.find("meta");
    auto msgId = intAt(m, "msgId");
    if (meta == m.end() || !msgId) continue;
    auto cm = metaFromJson(*meta);
    // Pieces are never metas: a "p" entry here could only come from a broken writer.
    if (!cm || cm->kind() == MetaKind::Piece) continue;
    auto thumb = m.find("hasThumb");
    // hasThumb is true only for a JSON boolean true; a missing key, a number or a string all read
    // as false.
    s.metas.push_back({std::move(*cm), *msgId, thumb != m.end() && thumb->is_boolean() && thumb->get<bool>()});
  }
  if (auto parts = json.find("parts"); parts != json.end() && parts->is_array()) {
    for (const OrderedJson& p : *parts) {
      if (!p.is_object()) continue;
      auto id = p.find("id");
      auto part = p.find("part");
      if (id == p.end() || !id->is_string() || part == p.end()) continue;
      auto ref = partOf(*part);
      if (!ref) continue;
      s.parts.push_back({id->get<std::string>(), *ref});
    }
  }
  if (auto data = json.find("data"); data != json.end() && data->is_array()) {
    for (const OrderedJson& d : *data) {
      if (!d.is_array() || d.size() < 2) continue;
      auto msgId = numberAsInt64(d[0]);
      auto rev = numberAsInt64(d[1]);
      // A row is dropped whole when either number fails, rather than kept with a zero in its
      // place.
      if (!msgId || !rev) continue;
      SnapshotData row{*msgId, *rev, SharedKind::Data};
      if (d.size() >= 3 && d[2].is_string()) {
        auto kind = sharedKindFromName(d[2].get<std::string>());
        if (!kind) continue;  // a kind this build does not know
        row.kind = *kind;
      }
      s.data.push_back(row);
    }
  }
  return s;
}

std::string channelKey(int64_t userId, int64_t channelId) {
  // For example, user 42 and channel 7 give "42:7"; a negative id keeps its minus sign.
  return std::to_string(userId) + ":" + std::to_string(channelId);
}

OrderedJson toJson(const LocalIndex& local) {
  return OrderedJson{{"key", local.key}, {"pts", local.pts}, {"index", toJson(local.index)}};
}

std::optional<LocalIndex> localIndexFromJson(const OrderedJson& json, const std::string& expectedKey) {
  if (!json.is_object()) return std::nullopt;
  auto key = json.find("key");
  if (key == json.end() || !key->is_string() || key->get<std::string>() != expectedKey) return std::nullopt;
  auto index = json.find("index");
  if (index == json.end()) return std::nullopt;
  auto snapshot = snapshotFromJson(*index);
  if (!snapshot) return std::nullopt;
  // A missing pts reads as 0; seqs stay empty and asRows stays false, marking this as the JSON
  // form.
  return LocalIndex{expectedKey, intAt(json, "pts").value_or(0), std::move(*snapshot)};
}

OrderedJson toJson(const TreeSnapshot& tree) {
  return OrderedJson{{"v", 1}, {"ch", tree.channelId}, {"pts", tree.pts}, {"at", tree.at}, {"index", toJson(tree.index)}};
}

std::optional<TreeSnapshot> treeFromJson(const OrderedJson& json, const std::string& channelId,
                                         int64_t currentPts) {
  if (!json.is_object()) return std::nullopt;
  // An absent v gives nullopt, which compares unequal to 1, so only an explicit 1 passes.
  if (intAt(json, "v") != 1) return std::nullopt;
  auto ch = json.find("ch");
  if (ch == json.end()) return std::nullopt;
  // Other writers may give the id as a number; compare as decimal text.
  std::string chText;
  if (ch->is_string())
    chText = ch->get<std::string>();
  else if (auto n = numberAsInt64(*ch))
    chText = std::to_string(*n);
  // For example, "ch":123 and "ch":"123" both match a channelId of "123".
  if (chText != channelId) return std::nullopt;
  auto pts = intAt(json, "pts");
  // A snapshot no newer than the device's own is refused: with currentPts 500, pts 500 is rejected
  // and 501 accepted.
  if (!pts || *pts <= currentPts) return std::nullopt;
  auto index = json.find("index");
  if (index == json.end()) return std::nullopt;
  auto snapshot = snapshotFromJson(*index);
  if (!snapshot) return std::nullopt;
  // The stored channel id is the caller's text, so a numeric ch comes back as a string; a missing
  // at reads as 0.
  return TreeSnapshot{channelId, *pts, intAt(json, "at").value_or(0), std::move(*snapshot)};
}

}  // namespace vantor::engine
