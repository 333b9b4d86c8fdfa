#include "engine/model/drive_index.h"

#include <algorithm>

#include "engine/model/parent_cycles.h"

namespace vantor::engine {
namespace {

// Piece indexes beyond this cannot come from a real upload (a piece is
// ~1.9 GB); refusing them keeps a hostile caption from growing maps.
constexpr int64_t kMaxPieceIndex = 1'000'000;

}  // namespace

DriveIndex DriveIndex::fromSnapshot(const std::optional<IndexSnapshot>& snapshot, const std::vector<uint64_t>* seqs) {
  if (!snapshot) return DriveIndex();
  IndexSnapshot copy = *snapshot;
  return fromSnapshot(std::move(copy), seqs);
}

DriveIndex DriveIndex::fromSnapshot(IndexSnapshot&& taken, const std::vector<uint64_t>* seqs) {
  DriveIndex index;
  IndexSnapshot* snapshot = &taken;
  if (seqs && seqs->size() != snapshot->metas.size()) seqs = nullptr;
  index.m_metas.reserve(snapshot->metas.size());
  index.m_byMsg.reserve(snapshot->metas.size() + snapshot->parts.size());
  for (size_t at = 0; at < snapshot->metas.size(); ++at) {
    MetaEntry& m = snapshot->metas[at];
    index.m_maxMsgId = std::max(index.m_maxMsgId, m.msgId);
    std::string id = m.meta.id();
    if (const MetaEntry* existing = index.meta(id)) {
      if (existing->msgId <= m.msgId) continue;  // the oldest message of an id wins
      index.m_byMsg.erase(existing->msgId);
    }
    index.m_byMsg[m.msgId] = MessageRef{id, MessageRef::Type::Meta, 0};
    std::optional<uint64_t> seq;
    if (seqs) seq = (*seqs)[at];
    index.putMeta(std::move(id), std::move(m), seq);
  }
  for (const SnapshotPart& p : snapshot->parts) {
    index.m_maxMsgId = std::max(index.m_maxMsgId, p.part.msgId);
    const MetaEntry* owner = index.meta(p.id);
    const bool pieceZero = p.part.index == 0 && owner && owner->msgId == p.part.msgId;
    index.setPart(p.id, p.part, pieceZero);
  }
  for (const SnapshotData& d : snapshot->data) {
    index.m_maxMsgId = std::max(index.m_maxMsgId, d.msgId);
    index.m_data[d.msgId] = d.rev;
    if (d.kind != SharedKind::Data) index.m_dataKind[d.msgId] = d.kind;
  }
  index.m_changes = 0;
  index.m_unstored = Unstored{};
  return index;
}

void DriveIndex::ingest(const MessageInfo& m) {
  m_maxMsgId = std::max(m_maxMsgId, m.id);

  if (m.docSize > 0) {
    if (auto shared = parseSharedCaption(m.text)) {
      removeOne(m.id);  // it may have been an item message before an edit
      m_data[m.id] = shared->r;
      if (!m_unstored.whole) m_unstored.data.insert(m.id);
      if (shared->kind == SharedKind::Data)
        m_dataKind.erase(m.id);
      else
        m_dataKind[m.id] = shared->kind;
      return;
    }
  }
  eraseData(m.id);
  ++m_changes;

  auto caption = parseCaption(m.text);
  if (!caption) {
    removeOne(m.id);  // an edit may have taken the tag away
    return;
  }
  const std::string id = caption->id();

  if (caption->kind() == MetaKind::Piece) {
    const auto i = caption->integer("i");
    // Piece 0 lives in the meta message; a piece caption claiming it (or no
    // index at all) would overwrite the file's first bytes with another
    // message's document.
    if (!i || *i < 1 || *i > kMaxPieceIndex) {
      removeOne(m.id);
      return;
    }
    const MessageRef ref{id, MessageRef::Type::Part, int(*i)};
    if (auto it = m_byMsg.find(m.id); it != m_byMsg.end() && !(it->second == ref)) removeOne(m.id);
    // Two messages for one piece (a send retried after its answer was lost,
    // or new content sent before the old is deleted): the newest holds it,
    // whatever order they arrive in, so a device that pulls (oldest first)
    // and one that scans (newest first) list the same piece.
    if (auto parts = m_parts.find(id); parts != m_parts.end())
      if (auto held = parts->second.find(int(*i)); held != parts->second.end() && held->second.msgId > m.id) {
        m_byMsg[m.id] = ref;
        return;
      }
    setPart(id, PartRef{m.id, int(*i), m.docSize});
    return;
  }

  // A message edited to name another item (or from piece to meta) first
  // gives up what it stood for, so the old item does not linger.
  const MessageRef ref{id, MessageRef::Type::Meta, 0};
  if (auto it = m_byMsg.find(m.id); it != m_byMsg.end() && !(it->second == ref)) removeOne(m.id);

  if (const MetaEntry* existing = meta(id); existing && existing->msgId != m.id) {
    if (existing->msgId < m.id) return;  // a later duplicate: invisible, not deleted
    // This message is older than the one that held the meta so far.
    const int64_t previous = existing->msgId;
    m_byMsg.erase(previous);
    if (auto p = m_parts.find(id); p != m_parts.end()) {
      if (auto zero = p->second.find(0); zero != p->second.end() && zero->second.msgId == previous)
        p->second.erase(zero);
    }
  }
  const bool file = caption->kind() == MetaKind::File;
  putMeta(id, MetaEntry{std::move(*caption), m.id, m.hasThumb});
  m_byMsg[m.id] = ref;
  if (file && m.docSize > 0) {
    setPart(id, PartRef{m.id, 0, m.docSize}, true);
  } else if (auto p = m_parts.find(id); p != m_parts.end()) {
    // The message no longer carries a document (or became a folder).
    if (auto zero = p->second.find(0); zero != p->second.end() && zero->second.msgId == m.id) {
      p->second.erase(zero);
      if (p->second.empty()) m_parts.erase(p);
    }
  }
}

void DriveIndex::setPart(const std::string& id, const PartRef& part, bool pieceZero) {
  m_parts[id][part.index] = part;
  if (!m_unstored.whole) m_unstored.items.insert(id);
  if (!pieceZero) m_byMsg[part.msgId] = MessageRef{id, MessageRef::Type::Part, part.index};
  ++m_changes;
}

void DriveIndex::remove(const std::vector<int64_t>& msgIds) {
  for (int64_t id : msgIds) removeOne(id);
}

void DriveIndex::eraseData(int64_t msgId) {
  if (m_data.erase(msgId) == 0) return;
  m_dataKind.erase(msgId);
  if (!m_unstored.whole) m_unstored.data.insert(msgId);
}

void DriveIndex::removeOne(int64_t msgId) {
  eraseData(msgId);
  auto it = m_byMsg.find(msgId);
  if (it == m_byMsg.end()) return;
  const MessageRef ref = it->second;
  m_byMsg.erase(it);
  ++m_changes;
  if (!m_unstored.whole) m_unstored.items.insert(ref.id);
  auto parts = m_parts.find(ref.id);
  if (ref.type == MessageRef::Type::Meta) {
    auto meta = m_metas.find(ref.id);
    if (meta == m_metas.end() || meta->second.entry.msgId != msgId) return;
    m_order.erase(meta->second.seq);
    m_metas.erase(meta);
    // Further pieces stay as orphans; housekeeping deletes them later.
    if (parts != m_parts.end()) {
      if (auto zero = parts->second.find(0); zero != parts->second.end() && zero->second.msgId == msgId)
        parts->second.erase(zero);
      if (parts->second.empty()) m_parts.erase(parts);
    }
    return;
  }
  // Only the piece this message still holds: a newer message sent for the
  // same piece must survive the deletion of an older copy.
  if (parts == m_parts.end()) return;
  if (auto piece = parts->second.find(ref.index); piece != parts->second.end() && piece->second.msgId == msgId)
    parts->second.erase(piece);
  if (parts->second.empty()) m_parts.erase(parts);
}

void DriveIndex::putMeta(const std::string& id, MetaEntry entry, std::optional<uint64_t> seq) {
  if (!m_unstored.whole) m_unstored.items.insert(id);
  auto it = m_metas.find(id);
  if (it != m_metas.end()) {
    it->second.entry = std::move(entry);  // keeps its place in the order
    return;
  }
  // A stored order number that is taken already (a copy written by a
  // broken build) gets a fresh one rather than hiding another item.
  const uint64_t at = seq && !m_order.count(*seq) ? *seq : m_nextSeq;
  m_nextSeq = std::max(m_nextSeq, at + 1);
  m_metas.emplace(id, Meta{std::move(entry), at});
  m_order.emplace(at, id);
}

std::optional<DriveItem> DriveIndex::listedItem(const std::string& id, const MetaEntry& entry) const {
  DriveItem item = itemFromMeta(entry.meta, entry.msgId);
  if (item.isFile()) {
    item.hasThumb = entry.hasThumb;
    if (auto p = m_parts.find(id); p != m_parts.end())
      for (const auto& [index, part] : p->second) item.parts.push_back(part);
    // Fewer pieces than announced: an upload still running, or a broken file.
    if (item.size > 0 && int64_t(item.parts.size()) < item.totalParts) return std::nullopt;
  }
  return item;
}

std::vector<DriveItem> DriveIndex::items() const {
  std::vector<DriveItem> out;
  out.reserve(m_metas.size());
  for (const auto& [seq, id] : m_order)
    if (auto item = listedItem(id, m_metas.at(id).entry)) out.push_back(std::move(*item));
  // Folders moved into each other by two devices at once, and items moved
  // into a folder deleted for good at once, are shown the same way on every
  // device instead of vanishing.
  rehomeOrphans(out);
  breakParentCycles(out);
  return out;
}

std::optional<DriveItem> DriveIndex::item(const std::string& id) const {
  auto m = m_metas.find(id);
  if (m == m_metas.end()) return std::nullopt;
  auto item = listedItem(id, m->second.entry);
  if (item && item->isFile()) {
    // As items() shows it: a file's parent is a folder or the top level.
    if (item->parentId != kRootId) {
      const MetaEntry* parent = meta(item->parentId);
      if (!parent || parent->meta.kind() != MetaKind::Folder) item->parentId = std::string(kRootId);
    }
    return item;
  }
  if (!item) return item;
  for (DriveItem& i : items())
    if (i.id == id) return std::move(i);
  return std::nullopt;
}

std::vector<DriveItem> DriveIndex::filesWithFingerprint(int64_t size, const std::string& hash) const {
  // Called for every upload: one pass over the metas comparing the caption's
  // text in place, then only the few matches built, in first-seen order.
  std::vector<std::pair<uint64_t, const std::string*>> found;
  for (const auto& [id, m] : m_metas) {
    const OrderedJson& json = m.entry.meta.json;
    auto h = json.find("h");
    if (h == json.end() || !h->is_string() || h->get_ref<const std::string&>() != hash) continue;
    if (std::max<int64_t>(0, m.entry.meta.integer("s").value_or(0)) != size) continue;
    found.emplace_back(m.seq, &id);
  }
  std::sort(found.begin(), found.end());
  std::vector<DriveItem> out;
  for (const auto& [seq, id] : found)
    if (auto item = listedItem(*id, m_metas.at(*id).entry); item && item->isFile()) out.push_back(std::move(*item));
  return out;
}

std::vector<DataMessage> DriveIndex::dataMessages(SharedKind kind) const {
  std::vector<DataMessage> out;
  for (const auto& [msgId, rev] : m_data) {
    auto k = m_dataKind.find(msgId);
    const SharedKind actual = k == m_dataKind.end() ? SharedKind::Data : k->second;
    if (actual == kind) out.push_back({msgId, rev});
  }
  return out;
}

std::vector<int64_t> DriveIndex::messagesOf(const std::string& id) const {
  std::vector<int64_t> out;
  if (const MetaEntry* m = meta(id)) out.push_back(m->msgId);
  if (auto p = m_parts.find(id); p != m_parts.end())
    for (const auto& [index, part] : p->second) out.push_back(part.msgId);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<int64_t> DriveIndex::orphanMessages(int64_t bound) const {
  std::vector<int64_t> out;
  for (const auto& [id, pieces] : m_parts) {
    if (m_metas.count(id)) continue;
    for (const auto& [index, part] : pieces)
      if (part.msgId < bound) out.push_back(part.msgId);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

IndexSnapshot DriveIndex::snapshot() const {
  IndexSnapshot s;
  s.metas.reserve(m_metas.size());
  for (const auto& [seq, id] : m_order) s.metas.push_back(m_metas.at(id).entry);
  // Item ids sorted so that equal indexes give equal snapshots.
  std::vector<const std::string*> ids;
  ids.reserve(m_parts.size());
  for (const auto& [id, pieces] : m_parts) ids.push_back(&id);
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* id : ids)
    for (const auto& [index, part] : m_parts.at(*id)) s.parts.push_back({*id, part});
  for (const auto& [msgId, rev] : m_data) {
    auto k = m_dataKind.find(msgId);
    s.data.push_back({msgId, rev, k == m_dataKind.end() ? SharedKind::Data : k->second});
  }
  return s;
}

std::vector<std::string> DriveIndex::storedIds() const {
  std::vector<std::string> out;
  out.reserve(m_metas.size() + m_parts.size());
  for (const auto& [seq, id] : m_order) out.push_back(id);
  for (const auto& [id, pieces] : m_parts)
    if (!m_metas.count(id)) out.push_back(id);
  return out;
}

std::vector<int64_t> DriveIndex::dataIds() const {
  std::vector<int64_t> out;
  out.reserve(m_data.size());
  for (const auto& [msgId, rev] : m_data) out.push_back(msgId);
  return out;
}

std::optional<uint64_t> DriveIndex::seqOf(const std::string& id) const {
  auto it = m_metas.find(id);
  if (it == m_metas.end()) return std::nullopt;
  return it->second.seq;
}

const std::map<int, PartRef>* DriveIndex::partsOf(const std::string& id) const {
  auto it = m_parts.find(id);
  return it == m_parts.end() ? nullptr : &it->second;
}

std::optional<SnapshotData> DriveIndex::data(int64_t msgId) const {
  auto it = m_data.find(msgId);
  if (it == m_data.end()) return std::nullopt;
  auto k = m_dataKind.find(msgId);
  return SnapshotData{msgId, it->second, k == m_dataKind.end() ? SharedKind::Data : k->second};
}

const MetaEntry* DriveIndex::meta(const std::string& id) const {
  auto it = m_metas.find(id);
  return it == m_metas.end() ? nullptr : &it->second.entry;
}

std::optional<MessageRef> DriveIndex::lookup(int64_t msgId) const {
  auto it = m_byMsg.find(msgId);
  if (it == m_byMsg.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantor::engine
