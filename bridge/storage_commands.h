// The settings page's "Armazenamento neste aparelho" rows: what the core
// keeps on this device and clearing each part. Clearing never touches
// Telegram: everything cleared is a copy that comes back when needed.
//
//   storage_stats → {items, thumbs: {count, bytes},
//                    offline: {files, bytes, pinned}, opened: {files, bytes},
//                    hostCache?: {bytes}, total}
//     items      item records in the device's saved index
//     thumbs     stored thumbnails (not the "has none" marks)
//     offline    files held for offline use and the number of offline marks
//     opened     files kept because they were opened (the size-limited part
//                of the file cache)
//     hostCache  the host's cache of documents opened with other programs;
//                left out when no host serves `cache_size`
//     total      bytes of the core's stores in the profile folder plus the
//                host's cache
//   storage_clear {what: "thumbs"|"offline"|"opened"|"hostCache"} → null
//     offline clears the marks and the held files; opened keeps them.
//
// The file cache ("vantor-files") is opened on first use and owned here
// until the runtime gives it a wider owner (blobs()).
//
// Threads: the commands run on the engine's loop (Runs::Engine), where the
// stores live; the host's `cache_size` and `clear_cache` run on the pool.
// The service must outlive the command table's server.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/asio.h"
#include "base/loop.h"
#include "bridge/command.h"

namespace vantor::engine {
class BlobCache;
class LocalPrefs;
class LocalStore;
}  // namespace vantor::engine

namespace vantor::bridge {

struct StorageServices {
  engine::LocalStore* store = nullptr;  // index records and thumbnails
  engine::LocalPrefs* prefs = nullptr;  // the offline marks
  WorkerPool* pool = nullptr;           // for the host's cache commands
  std::filesystem::path profile;        // where the stores are
  bool demo = false;
  // Stops a running offline download before its files are cleared; may be
  // empty.
  std::function<void()> stopOffline;
  // Where host commands are run from (prune_cache, clear_cache); null:
  // `pool` alone decides whether the host is asked.
  asio::any_io_executor engine;
};

class StorageService {
 public:
  // Registers the commands in `table`, which must outlive the service.
  StorageService(CommandTable& table, StorageServices services);
  ~StorageService();

  // The device's file cache, opened on first use. Engine loop only.
  engine::BlobCache& blobs();

  // Applies the setting "Espaço máximo para arquivos guardados" (cacheMB):
  // the file cache takes the new limit and drops what no longer fits, and
  // the host prunes its open-with cache to the same limit. At start-up and
  // whenever the settings change. Engine loop only.
  void applyCacheLimit();
  // Forgets the account's files on this device: every entry of the file
  // cache (opened and offline) and the host's open-with cache. At sign-out
  // and when another account signs in. Engine loop only.
  void forgetAccountFiles();

 private:
  StorageServices m_services;
  const CommandTable* m_table;
  std::unique_ptr<engine::BlobCache> m_blobs;
};

}  // namespace vantor::bridge
