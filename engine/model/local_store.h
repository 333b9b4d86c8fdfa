// The device's indexed store "vantor-cache" (one SQLite file in the profile
// folder, "vantor-cache-demo" in demo mode) with three tables:
//
//   items   legacy item records: only deleted from and cleared, never read
//   thumbs  key → thumbnail JPEG, or NULL meaning "known to have none"; keys
//           are an item id, "cover:"/"art:" + id (music), "face:" + face key
//   kv      key → JSON value; engine keys "index" (the local index copy, see
//           index_snapshot.h) and "sync.state.<pairId>"; other users
//           "shared", "faces", "things", "music", "geo.recovered"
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
