// The drive item record: what every part of the application works with for
// one folder or file of the drive.
//
// A DriveItem is built from the metadata caption of its channel message (see
// caption.h) and the message ids that hold it. It is a plain value: copy it
// freely, from any thread. Its JSON form (toJson / itemFromJson) is the one the
// UI, the command-line client and the bridge see; field names are fixed.
//
// Times are milliseconds since the Unix epoch; 0 means "unknown" (created,
// modified) or "not in the trash" (trashedAt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::engine {

// The parent id of the top level ("Meu Drive"). No item has this id.
inline constexpr std::string_view kRootId = "root";

// Files are cut into pieces of this many bytes (3800 × 512 KiB); piece i
// covers [i × kPieceSize, min(size, (i + 1) × kPieceSize)).
inline constexpr int64_t kPieceSize = 1'992'294'400;

// Special folder roles (the `special` field, or the effective role below).
inline constexpr std::string_view kRolePcRoot = "pc-root";
inline constexpr std::string_view kRolePcFolder = "pc-folder";
inline constexpr std::string_view kRoleVault = "vault";
inline constexpr std::string_view kRoleBackupRoot = "backup-root";
inline constexpr std::string_view kRoleBackupBucket = "backup-bucket";

enum class ItemKind { Folder, File };

// JSON spelling of a kind: "folder" / "file".
std::string_view kindName(ItemKind kind);

// One stored piece of a file: the message whose document holds it, its
// 0-based index and the byte size of that document.
struct PartRef {
  int64_t msgId = 0;
  int index = 0;
  int64_t size = 0;

  friend bool operator==(const PartRef&, const PartRef&) = default;
};

struct GeoPoint {
  double lat = 0;
  double lon = 0;

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct DriveItem {
  std::string id;
  ItemKind kind = ItemKind::File;
  std::string name;
  std::string parentId{kRootId};
  int64_t metaMsgId = 0;  // the channel message holding the item's caption
  int64_t created = 0;
  int64_t modified = 0;
  bool starred = false;
  int64_t trashedAt = 0;              // 0 = not in the trash
  std::optional<std::string> origin;  // "Windows", "Linux", "Android", "Web", "Telegram"
  // Files only (folders keep the defaults below).
  int64_t size = 0;    // for vault items: the size of the plain content
  std::string mime;    // "" for folders
  int totalParts = 0;  // 0 for folders; at least 1 for files
  std::vector<PartRef> parts;  // the pieces found, sorted by index
  std::optional<std::string> hash;    // fingerprint: finds candidates, proves nothing
  std::optional<std::string> digest;  // digest of the whole content: proves identity
  std::optional<int64_t> taken;
  std::optional<GeoPoint> geo;
  bool enc = false;  // stored bytes are vault ciphertext
  // Folders only.
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> special;
  bool hasThumb = false;  // files: the meta document carries a photo-size thumbnail

  bool isFolder() const { return kind == ItemKind::Folder; }
  bool isFile() const { return kind == ItemKind::File; }
  bool trashed() const { return trashedAt != 0; }

  friend bool operator==(const DriveItem&, const DriveItem&) = default;
};

// The role a folder plays for listings, warnings and folder sync: its
// `special` value; failing that, a folder directly in the top level named
// "Backup do celular" is "backup-root" and one named "Pastas do computador"
// is "pc-root" (names compared folded, see foldText). Files and ordinary
// folders have none.
std::optional<std::string> effectiveRole(const DriveItem& item);

// JSON with the record's field names. Absent optionals are left out; `enc` is
// written only when true.
Json toJson(const PartRef& part);
Json toJson(const DriveItem& item);

// Reads the JSON form back; nullopt when `id` or `kind` is missing or a field
// has the wrong type. Missing optional fields take their defaults.
std::optional<PartRef> partFromJson(const Json& json);
std::optional<DriveItem> itemFromJson(const Json& json);

// ADL hooks so that vectors of items convert with nlohmann's `Json(vector)`.
inline void to_json(Json& out, const PartRef& part) { out = toJson(part); }
inline void to_json(Json& out, const DriveItem& item) { out = toJson(item); }

}  // namespace vantor::engine
