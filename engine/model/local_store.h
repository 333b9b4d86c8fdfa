// The device's indexed store "vantor-cache" (one SQLite file in the profile
// folder, "vantor-cache-demo" in demo mode) with these tables:
//
//   items        legacy item records: only deleted from and cleared, never read
//   thumbs       key → thumbnail JPEG, or NULL meaning "known to have none";
//                keys are an item id, "cover:"/"art:" + id (music), "face:" +
//                face key
//   kv           key → JSON value; engine key "sync.state.<pairId>", and
//                "index" (the whole index copy as one JSON value, written
//                by older builds: read once when the rows below are absent,
//                dropped by the first save); other users "shared", "faces",
//                "things", "music", "geo.recovered"
//   index_head   the device's copy of the drive index: one row (format,
//                channel key, pts)
//   index_items  one row per item id: its meta, its first-seen order, its
//                pieces
//   index_data   one row per shared-document message
//
// The index copy is written by changes only (what DriveIndex::unstored
// names), each save in one transaction, so a crash leaves the previous
// complete copy.
//
// Telegram is the source of truth, so every failure here is swallowed (and
// logged): a failed read reads as absent, a failed write is dropped.
//
// Thread rule: owned by the engine; use from the engine's event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/model/drive_index.h"
#include "engine/model/index_snapshot.h"
#include "engine/model/local_store_db.h"

namespace vantor::engine {

// A stored thumbnail: the JPEG bytes, or `none` when the item is known to
// have no thumbnail.
struct StoredThumb {
  bool none = false;
  std::string jpeg;

  friend bool operator==(const StoredThumb&, const StoredThumb&) = default;
};

struct StoreUsage {
  int64_t items = 0;       // metas in the stored index
  int64_t thumbs = 0;      // thumbnails that are not "none"
  int64_t thumbBytes = 0;  // their total size

  friend bool operator==(const StoreUsage&, const StoreUsage&) = default;
};

class LocalStore {
 public:
  // Opens or creates the store in `profileDir` (created when missing).
  explicit LocalStore(const std::filesystem::path& profileDir, bool demo = false);

  // "vantor-cache" or "vantor-cache-demo".
  static std::string databaseName(bool demo);
  const std::filesystem::path& path() const { return m_db.path(); }

  std::optional<OrderedJson> getKv(std::string_view key);
  void setKv(std::string_view key, const OrderedJson& value);
  void removeKv(std::string_view key);

  // The device's copy of the drive index made for `channelKey`: its rows, or
  // while there are none, the JSON value older builds kept in kv "index".
  // Nothing when neither holds a copy for this key.
  std::optional<LocalIndex> loadIndex(const std::string& channelKey);
  // Writes what `index` has not stored yet (DriveIndex::unstored) and the
  // header (`channelKey`, `pts`) in one transaction; a whole write replaces
  // every row and drops the older JSON value. False when nothing was written
  // (the caller keeps the changes for the next save).
  bool saveIndex(const std::string& channelKey, int64_t pts, const DriveIndex& index);

  // Nothing when the key is unknown.
  std::optional<StoredThumb> getThumb(std::string_view key);
  // nullopt stores "known to have none".
  void putThumb(std::string_view key, std::optional<std::string_view> jpeg);

  // Deletes these item ids from `items` and `thumbs` in one transaction.
  void deleteItems(const std::vector<std::string>& ids);
  void clearThumbs();
  void clearAll();
  StoreUsage usage();

 private:
  StoreDatabase m_db;
};

}  // namespace vantor::engine
