// One reconciling run of the offline files: lets go of held files no longer
// wanted, pins valid cached copies in place and downloads the rest one after
// another (so offline downloads never compete with the user's transfers).
//
// The run has no state of its own besides the pins in the cache: an
// interrupted download is simply started again by the next run.
//
// Thread rule: runs on the engine's event loop, like the cache it writes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/offline.h"

namespace vantor::engine {

struct OfflineRunHooks {
  // Writes the whole content of `item` to `target`; throws Error on failure
  // (AbortError when `cancel` fires).
  std::function<Task<void>(const DriveItem& item, std::filesystem::path target, CancelSignal cancel)> download;
  // False when the system reports no network.
  std::function<bool()> online;
  // Receives every change of the run's state.
  std::function<void(const OfflineState&)> publish;
};

// The texts a run shows (templates: {0} name, {1} failure text).
inline constexpr const char* kOfflineNoNetwork = "Sem internet: continua quando a conexão voltar.";
inline constexpr const char* kOfflineDownloadFailed = "Não foi possível baixar “{0}”: {1}";

// Reconciles `cache` with `wanted`; `held` (item id → size of the pinned
// entries) is kept up to date as the run changes pins. A cancelled run stops
// without publishing; the run that replaced it publishes its own state.
Task<void> runOffline(BlobCache& cache, std::vector<DriveItem> wanted, std::map<std::string, int64_t>& held,
                      OfflineRunHooks hooks, CancelSignal cancel);

}  // namespace vantor::engine
