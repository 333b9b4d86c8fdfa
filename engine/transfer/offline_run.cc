/*
 * Carries out one reconciling run over the blob cache. planOffline splits the wanted files, and
 * the unpin and pin-in-place steps are applied to the cache and mirrored into `held` before any
 * download starts. The remaining files are then fetched one at a time through the download hook
 * into a staging path and stored pinned. Each state change goes out through the publish hook.
 */
#include "engine/transfer/offline_run.h"

#include <system_error>

#include "base/error.h"
#include "base/log.h"

namespace vantor::engine {

Task<void> runOffline(BlobCache& cache, std::vector<DriveItem> wanted, std::map<std::string, int64_t>& held,
                      OfflineRunHooks hooks, CancelSignal cancel) {
  auto publish = [&](const OfflineState& state) {
    if (hooks.publish) hooks.publish(state);
  };
  // The validity check passes the item to cache.get; an entry that get does not return counts as
  // not valid, and that file is downloaded.
  const OfflinePlan plan =
      planOffline(wanted, held, [&](const DriveItem& item) { return cache.get(item.id, &item).has_value(); });
  for (const auto& id : plan.unpin) {
    cache.setPin(id, false);
    held.erase(id);
  }
  for (const auto& id : plan.pinInPlace) {
    cache.setPin(id, true);
    // `held` records the size the cache reports for the entry, not the item's size.
    if (auto hit = cache.get(id)) held[id] = hit->size;
  }
  OfflineState state;
  if (plan.download.empty()) {
    publish(state);
    co_return;
  }
  state.running = true;
  state.total = int64_t(plan.download.size());
  state.bytes = plan.downloadBytes;
  publish(state);
  for (const DriveItem& item : plan.download) {
    if (cancel.cancelled()) co_return;
    // Losing the network ends the loop but still reaches the final publish, with `done` counting
    // only the files handled so far.
    if (hooks.online && !hooks.online()) {
      state.error = kOfflineNoNetwork;
      break;
    }
    state.current = item.name;
    publish(state);
    const std::filesystem::path staged = cache.stagingPath();
    try {
      co_await hooks.download(item, staged, cancel);
      cancel.throwIfCancelled();
      cache.putFile(item.id, staged, item.mime.empty() ? "application/octet-stream" : item.mime, true, &item);
      // `held` is updated only when the stored entry comes back pinned.
      if (auto hit = cache.get(item.id, &item); hit && hit->pinned) held[item.id] = hit->size;
    } catch (const Error& e) {
      std::error_code ec;
      std::filesystem::remove(staged, ec);
      if (e.isAbort() || cancel.cancelled()) co_return;
      // A failure is counted as done and the loop goes on to the next file, so `error` keeps only
      // the text of the last failure.
      state.error = Error(kOfflineDownloadFailed, {item.name, e.message()}).message();
      logWarn("offline", "download failed: " + e.message());
    }
    ++state.done;
    publish(state);
  }
  state.running = false;
  state.current.clear();
  publish(state);
}

}  // namespace vantor::engine
