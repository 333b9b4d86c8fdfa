/*
 * Converts drive item records to and from JSON and works out a folder's effective role. Encoding
 * writes every plain field and only the optionals that are set. Decoding needs a string id and a
 * known kind, then reads the other fields through readInto and readOptional. A missing or null key
 * keeps the record's default, while any wrong JSON type makes the whole decode return nullopt.
 */
#include "engine/model/drive_item.h"

#include "base/text.h"

namespace vantor::engine {
namespace {

// Returns false only on a type mismatch. bool is tested before the integral case because bool is
// integral too, so "starred":1 fails. Integral targets take signed or unsigned JSON integers but
// not floats, and other types rely on get throwing.
template <typename T>
bool readInto(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;  // keep the default
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) return false;
    } else if constexpr (std::is_integral_v<T>) {
      if (!it->is_number_integer() && !it->is_number_unsigned()) return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) return false;
    }
    out = it->get<T>();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

template <typename T>
bool readOptional(const Json& json, const char* key, std::optional<T>& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  T value{};
  // readInto needs a plain T, so the value goes into a temporary and is moved into the optional
  // only on success.
  if (!readInto(json, key, value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace

std::string_view kindName(ItemKind kind) { return kind == ItemKind::Folder ? "folder" : "file"; }

// An explicit special wins even over a matching name, and the name rule applies only to folders
// directly under the top level.
std::optional<std::string> effectiveRole(const DriveItem& item) {
  if (!item.isFolder()) return std::nullopt;
  if (item.special) return item.special;
  if (item.parentId != kRootId) return std::nullopt;
  // Folded once per process: the names are fixed.
  static const std::string backup = foldText("Backup do celular");
  static const std::string pcRoot = foldText("Pastas do computador");
  // Both sides are folded, so the tests' "BACKUP DO CELULAR" matches, while "Backup do celular 2"
  // does not.
  const std::string folded = foldText(item.name);
  if (folded == backup) return std::string(kRoleBackupRoot);
  if (folded == pcRoot) return std::string(kRolePcRoot);
  return std::nullopt;
}

Json toJson(const PartRef& part) {
  return Json{{"msgId", part.msgId}, {"index", part.index}, {"size", part.size}};
}

// Plain fields are always written, so a folder still carries size 0, mime "" and an empty parts
// array.
Json toJson(const DriveItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["kind"] = kindName(item.kind);
  out["name"] = item.name;
  out["parentId"] = item.parentId;
  out["metaMsgId"] = item.metaMsgId;
  out["created"] = item.created;
  out["modified"] = item.modified;
  out["starred"] = item.starred;
  out["trashedAt"] = item.trashedAt;
  if (item.origin) out["origin"] = *item.origin;
  out["size"] = item.size;
  out["mime"] = item.mime;
  out["totalParts"] = item.totalParts;
  Json parts = Json::array();
  for (const PartRef& p : item.parts) parts.push_back(toJson(p));
  out["parts"] = std::move(parts);
  if (item.hash) out["hash"] = *item.hash;
  if (item.digest) out["digest"] = *item.digest;
  if (item.taken) out["taken"] = *item.taken;
  if (item.geo) out["geo"] = Json::array({item.geo->lat, item.geo->lon});
  // Written only when true; itemFromJson defaults enc to false, so a round trip keeps it.
  if (item.enc) out["enc"] = true;
  if (item.color) out["color"] = *item.color;
  if (item.icon) out["icon"] = *item.icon;
  if (item.special) out["special"] = *item.special;
  out["hasThumb"] = item.hasThumb;
  return out;
}

// msgId must be present, while index and size default to 0 when absent.
std::optional<PartRef> partFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  PartRef p;
  if (!json.contains("msgId")) return std::nullopt;
  if (!readInto(json, "msgId", p.msgId) || !readInto(json, "index", p.index) ||
      !readInto(json, "size", p.size))
    return std::nullopt;
  return p;
}

std::optional<DriveItem> itemFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  DriveItem item;
  auto id = json.find("id");
  auto kind = json.find("kind");
  if (id == json.end() || !id->is_string()) return std::nullopt;
  if (kind == json.end() || !kind->is_string()) return std::nullopt;
  const std::string& k = kind->get_ref<const std::string&>();
  if (k == "folder")
    item.kind = ItemKind::Folder;
  else if (k == "file")
    item.kind = ItemKind::File;
  else
    return std::nullopt;
  item.id = id->get<std::string>();
  // The && chain stops at the first mistyped field, and any failure discards the whole item.
  bool ok = readInto(json, "name", item.name) && readInto(json, "parentId", item.parentId) &&
            readInto(json, "metaMsgId", item.metaMsgId) && readInto(json, "created", item.created) &&
            readInto(json, "modified", item.modified) && readInto(json, "starred", item.starred) &&
            readInto(json, "trashedAt", item.trashedAt) && readOptional(json, "origin", item.origin) &&
            readInto(json, "size", item.size) && readInto(json, "mime", item.mime) &&
            readInto(json, "totalParts", item.totalParts) && readOptional(json, "hash", item.hash) &&
            readOptional(json, "digest", item.digest) &&
            readOptional(json, "taken", item.taken) && readInto(json, "enc", item.enc) &&
            readOptional(json, "color", item.color) && readOptional(json, "icon", item.icon) &&
            readOptional(json, "special", item.special) && readInto(json, "hasThumb", item.hasThumb);
  if (!ok) return std::nullopt;
  // Absent or null parts leave the list empty, while a non-array or any bad entry rejects the
  // item. Entries keep their array order.
  if (auto parts = json.find("parts"); parts != json.end() && !parts->is_null()) {
    if (!parts->is_array()) return std::nullopt;
    for (const Json& p : *parts) {
      auto part = partFromJson(p);
      if (!part) return std::nullopt;
      item.parts.push_back(*part);
    }
  }
  // Must be exactly two numbers, read as [lat, lon]; integers convert to double.
  if (auto geo = json.find("geo"); geo != json.end() && !geo->is_null()) {
    if (!geo->is_array() || geo->size() != 2 || !(*geo)[0].is_number() || !(*geo)[1].is_number())
      return std::nullopt;
    item.geo = GeoPoint{(*geo)[0].get<double>(), (*geo)[1].get<double>()};
  }
  return item;
}

}  // namespace vantor::engine
