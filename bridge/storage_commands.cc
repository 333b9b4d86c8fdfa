/*
 * Registers two engine-loop commands that report and clear what the core stores on this device,
 * and offers start-up and sign-out helpers that resize or empty the file cache. storage_stats
 * gathers counts from the index store, the lazily opened BlobCache and the offline marks in prefs,
 * and sums matching files in the profile folder. When a pool is given, it also adds the host's
 * cache_size answer. storage_clear picks one part by name. Both command lambdas hold raw pointers
 * to the service and the table, so both must outlive any running command.
 */
#include "bridge/storage_commands.h"

#include <string>

#include "base/error.h"
#include "base/log.h"
#include "bridge/host_calls.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/model/settings.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/offline.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;

// The prefs key whose JSON value holds the offline marks.
constexpr const char* kOfflineMarksKey = "offline.pins";
// The host's answer where only the desktop program can act.
constexpr const char* kHostOnly = "Disponível apenas no programa para computador.";

// Builds a command that runs the coroutine task on the engine loop.
Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.task = std::move(task);
  return c;
}

// Bytes of a file, or of everything below a folder; what cannot be read
// counts as nothing.
int64_t sizeOnDisk(const fs::path& path) {
  // The error_code overloads make a missing or unreadable path count as 0 instead of throwing.
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    auto n = fs::file_size(path, ec);
    return ec ? 0 : int64_t(n);
  }
  if (!fs::is_directory(path, ec)) return 0;
  int64_t total = 0;
  // Permission-denied folders are skipped, and iteration stops at the first other error, returning
  // the partial total. Entries whose type or size cannot be read add nothing.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_regular_file(fileEc)) {
      auto n = it->file_size(fileEc);
      if (!fileEc) total += int64_t(n);
    }
  }
  return total;
}

// The core's stores of this mode in the profile folder: each database with
// its journal files, and the file cache's folder.
int64_t storesOnDisk(const fs::path& profile, bool demo) {
  // Each prefix ends with a dot, so a database file and its journal files match. A matching
  // directory is summed recursively.
  const std::string names[] = {engine::LocalStore::databaseName(demo) + ".",
                               engine::BlobCache::databaseName(demo) + ".", "vantor-prefs."};
  int64_t total = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(profile, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const auto& start : names)
      if (name.rfind(start, 0) == 0) {
        total += sizeOnDisk(it->path());
        break;
      }
  }
  return total;
}

size_t offlineMarks(engine::LocalPrefs& prefs) {
  auto stored = prefs.get(kOfflineMarksKey);
  // A missing key and unparsable JSON both read as zero marks.
  if (!stored) return 0;
  auto json = parseJson(*stored);
  return json ? engine::offlineMarksFromJson(*json).size() : 0;
}

}  // namespace

StorageService::StorageService(CommandTable& table, StorageServices services)
    : m_services(std::move(services)), m_table(&table) {
  // The lambdas capture these pointers rather than copies, so the services are read through self
  // each time a command runs.
  StorageService* self = this;
  const CommandTable* host = &table;

  table.add(engineCommand("storage_stats", {}, [self, host](Call) -> Task<Reply> {
    StorageServices& s = self->m_services;
    const engine::StoreUsage index = s.store->usage();
    engine::BlobCache& blobs = self->blobs();
    int64_t heldFiles = 0, heldBytes = 0;
    // Only pinned entries count as held for offline; the file count and byte total come from them.
    for (const auto& [id, size] : blobs.pinnedIds()) {
      ++heldFiles;
      heldBytes += size;
    }
    const engine::BlobUsage opened = blobs.usage();
    Json stats = {
        {"items", index.items},
        {"thumbs", {{"count", index.thumbs}, {"bytes", index.thumbBytes}}},
        {"offline", {{"files", heldFiles}, {"bytes", heldBytes}, {"pinned", offlineMarks(*s.prefs)}}},
        {"opened", {{"files", opened.count}, {"bytes", opened.bytes}}}};
    int64_t total = storesOnDisk(s.profile, s.demo);
    // Without a pool the host is never asked, and hostCache is left out of the result.
    if (s.pool) {
      Call call;
      call.name = "cache_size";
      std::optional<Reply> reply;
      try {
        // A throwing host call is logged and counted as 0 bytes. An empty reply leaves hostCache
        // out of the result.
        auto asked = runHostCommand(*host, *s.pool, std::move(call));
        reply = co_await std::move(asked);
      } catch (const std::exception& e) {
        logWarn("storage", std::string("host cache size: ") + e.what());
        reply = Reply::value(0);  // errors read as an empty cache
      }
      if (reply) {
        // A reply that is not an integer counts as 0.
        const int64_t bytes = numberAsInt64(reply->json).value_or(0);
        stats["hostCache"] = {{"bytes", bytes}};
        total += bytes;
      }
    }
    stats["total"] = total;
    co_return Reply::value(std::move(stats));
  }));

  table.add(engineCommand("storage_clear", {{"what", ArgType::String}}, [self, host](Call c) -> Task<Reply> {
    StorageServices& s = self->m_services;
    const std::string what = c.args.str("what");
    if (what == "thumbs") {
      s.store->clearThumbs();
    } else if (what == "opened") {
      self->blobs().clear();
    } else if (what == "offline") {
      // The run first, so it cannot pin again what is being cleared.
      if (s.stopOffline) s.stopOffline();
      s.prefs->remove(kOfflineMarksKey);
      self->blobs().clearPinned();
    } else if (what == "hostCache") {
      std::optional<Reply> reply;
      if (s.pool) {
        Call call;
        call.name = "clear_cache";
        auto cleared = runHostCommand(*host, *s.pool, std::move(call));
        reply = co_await std::move(cleared);
      }
      // Without a pool, or when the host gives no reply, the clear fails with the host-only text.
      if (!reply) throw Error(kHostOnly);
    } else {
      // Any other value is refused, with the accepted list passed as an argument.
      throw Error("Argumento inválido “{0}” em {1}: {2}",
                  {"what", c.name, "thumbs, offline, opened, hostCache"});
    }
    co_return Reply::null();
  }));
}

StorageService::~StorageService() = default;

// Opened on first call and kept for the service's lifetime. There is no lock, so callers must stay
// on the engine loop.
engine::BlobCache& StorageService::blobs() {
  if (!m_blobs) m_blobs = std::make_unique<engine::BlobCache>(m_services.profile, m_services.demo);
  return *m_blobs;
}

namespace {

// Runs a host command in the background; its answer and failures are of no
// interest (host housekeeping never fails anything).
void askHost(const CommandTable* table, WorkerPool* pool, asio::any_io_executor engine, Call call) {
  // Returns without asking when there is no pool, no engine executor, or no such command in the
  // table.
  if (!pool || !engine || !table->find(call.name)) return;
  // The coroutine takes its arguments by value, so they live in its frame after askHost returns.
  auto work = [](const CommandTable* t, WorkerPool* p, Call c) -> Task<void> {
    try {
      auto asked = runHostCommand(*t, *p, std::move(c));
      co_await std::move(asked);
    } catch (const std::exception& e) {
      logWarn("storage", std::string("host cache: ") + e.what());
    }
  };
  // Detached: nothing waits for the task or sees its result.
  asio::co_spawn(engine, work(table, pool, std::move(call)), asio::detached);
}

}  // namespace

void StorageService::applyCacheLimit() {
  engine::BlobCache& cache = blobs();
  // Reads the limit fresh from the settings each time, before pruning.
  cache.setCacheMB(engine::SettingsStore(*m_services.prefs).get().cacheMB);
  cache.prune();
  Call call;
  call.name = "prune_cache";
  // The host receives the cache's limit in bytes, so both caches share one limit.
  call.args = Args(Json{{"maxBytes", cache.limitBytes()}});
  askHost(m_table, m_services.pool, m_services.engine, std::move(call));
}

void StorageService::forgetAccountFiles() {
  // Stops the offline run before clearing, so it cannot refill the cache that is being emptied.
  if (m_services.stopOffline) m_services.stopOffline();
  blobs().clear();
  blobs().clearPinned();
  Call call;
  call.name = "clear_cache";
  askHost(m_table, m_services.pool, m_services.engine, std::move(call));
}

}  // namespace vantor::bridge
