// The device's cache of whole file contents, "vantor-files" ("vantor-files-demo"
// in demo mode): files opened once (kept within a size limit the user picks)
// and files kept for offline use ("pinned", never evicted and not counted).
//
// Layout in the profile folder:
//   vantor-files.db      SQLite table `files` with one record per item id
//   vantor-files.blobs/  the contents, one file per record under a generated
//                        name (an item id never becomes part of a path)
//
// A content is written under a temporary name and renamed into place before
// its record is written, so a crash can leave an unreferenced file (swept at
// the next open) but never a record pointing at half a file.
//
// Entries are tied to the item's content: an entry stored with an item
// carries its validity (size ":" fingerprint, or modified time when the item
// has none) and is served only while the item still has that validity, so a
// file edited on another device is never served stale.
//
// Like the other device stores this one never fails its callers: a storage
// failure is logged, a failed read reads as a miss, a failed write is dropped.
//
// Thread rule: owned by the engine; use from the engine's event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/drive_item.h"
#include "engine/model/local_store_db.h"

namespace vantor::engine {

// A cache hit: the content file and what its record says about it. The file
// stays readable while it is open even if a later prune removes its name.
struct CachedBlob {
  std::filesystem::path path;
  std::string mime;
  int64_t size = 0;
  bool pinned = false;
};

struct BlobUsage {
  int64_t count = 0;
  int64_t bytes = 0;

  friend bool operator==(const BlobUsage&, const BlobUsage&) = default;
};

class BlobCache {
 public:
  // Milliseconds since the epoch; tests pass a fake clock.
  using Clock = std::function<int64_t()>;

  // An unpinned content larger than this is never stored (a long video must
  // not flush everything else out of the cache); a pinned one always is.
  static constexpr int64_t kMaxUnpinnedBytes = 314'572'800;
  // The smallest limit, whatever the setting says.
  static constexpr int64_t kMinCacheMB = 100;
  static constexpr int64_t kDefaultCacheMB = 1024;

  // Opens or creates the cache in `profileDir` (created when missing).
  explicit BlobCache(const std::filesystem::path& profileDir, bool demo = false, Clock now = {});

  // "vantor-files" or "vantor-files-demo".
  static std::string databaseName(bool demo);
  // max(100, cacheMB) MiB in bytes.
  static int64_t limitBytes(int64_t cacheMB);
  // The item's validity text: size ":" hash, or size ":" modified.
  static std::string validityOf(const DriveItem& item);

  // The setting "cacheMB"; applies from the next prune.
  void setCacheMB(int64_t cacheMB) { m_cacheMB = cacheMB; }
  int64_t limitBytes() const { return limitBytes(m_cacheMB); }

  // The entry for `id`, valid for `item` when one is given (any entry
  // otherwise). A hit marks the entry as just used.
  std::optional<CachedBlob> get(std::string_view id, const DriveItem* item = nullptr);

  // Stores `bytes` as the content of `id`, replacing any entry. `pin` absent
  // keeps the previous entry's pin. With `item` the entry gets its validity;
  // without, it is valid for any item of the same size. Prunes afterwards.
  void put(std::string_view id, std::string_view bytes, std::string_view mime, std::optional<bool> pin = {},
           const DriveItem* item = nullptr);
  // The same for a content already written to `source` (best a path from
  // stagingPath(), so the move is a rename). The source is consumed in every
  // case: moved into the cache, or deleted when the entry is not stored.
  void putFile(std::string_view id, const std::filesystem::path& source, std::string_view mime,
               std::optional<bool> pin = {}, const DriveItem* item = nullptr);
  // A fresh file name inside the cache's folder for a content being written.
  std::filesystem::path stagingPath() const;

  // Evicts unpinned entries, least recently used first, until the rest fit
  // the limit.
  void prune();

  void setPin(std::string_view id, bool pin);
  // Item id → size of every pinned entry.
  std::map<std::string, int64_t> pinnedIds();
  bool has(std::string_view id);
  void remove(std::string_view id);
  // Deletes all unpinned entries.
  void clear();
  // Deletes all pinned entries.
  void clearPinned();
  // Count and bytes of the unpinned entries.
  BlobUsage usage();

  const std::filesystem::path& folder() const { return m_folder; }

 private:
  struct Record {
    std::string file;
    std::string mime;
    int64_t size = 0;
    bool pin = false;
    std::optional<std::string> v;
  };

  std::optional<Record> record(std::string_view id);
  void store(std::string_view id, const std::filesystem::path& staged, int64_t size, std::string_view mime,
             std::optional<bool> pin, const DriveItem* item);
  void deleteWhere(std::string_view where, const std::vector<StoreDatabase::Value>& params);
  void removeContent(const std::string& file);
  void sweep();
  int64_t now() const;

  std::filesystem::path m_folder;
  StoreDatabase m_db;
  Clock m_now;
  int64_t m_cacheMB = kDefaultCacheMB;
};

}  // namespace vantor::engine
