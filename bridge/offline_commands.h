// Files kept on this device for offline use ("Disponibilizar offline"): the
// item marks the page sets and the reconciling run that fetches what they
// want into the device's file cache.
//
//   offline_set {ids, on} → null
//     adds (on) or removes the item marks of `ids`; album and playlist
//     marks are left as they are. Publishes the item list again (the
//     rows show the marks) and starts a new run.
//   offline_state → {running, done, total, bytes, current, error,
//                    held: {item id: bytes held}, marks: how many marks}
//   event "offline-state" with the same value on every change.
//
// The marks and the runs are services::OfflineFiles (the command line's
// `offline` uses the same); these are the page's commands over it.
//
// Threads: everything on the engine's loop (the commands are Engine
// commands, reconcile() and stop() are called there). The service must
// outlive the command table's server and be stopped before the cache, the
// items or the download hook go away.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/loop.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/offline.h"
#include "services/offline_files.h"

namespace vantor::engine {
class BlobCache;
class LocalPrefs;
}  // namespace vantor::engine

namespace vantor::bridge {

struct OfflineServices {
  CoreContext* core = nullptr;          // "offline-state" and the item list
  engine::LocalPrefs* prefs = nullptr;  // the marks ("offline.pins")
  // The device's file cache (shared with the storage rows).
  std::function<engine::BlobCache&()> blobs;
  // The open drive's items; empty while none is open.
  std::function<std::vector<engine::DriveItem>()> items;
  // Writes the whole content of an item to a file; throws Error when it
  // cannot (AbortError once the signal fires). Null while no drive is
  // open: a run then does nothing.
  std::function<Task<void>(const engine::DriveItem&, std::filesystem::path, CancelSignal)> download;
};

class OfflineService {
 public:
  // Registers the commands in `table`, which must outlive the service.
  OfflineService(CommandTable& table, asio::any_io_executor engine, OfflineServices services);
  ~OfflineService();

  // Starts a run over the current marks, replacing any run in progress.
  void reconcile();
  // The drive published a changed list (a file added to a marked folder,
  // say): a run follows 800 ms after the last of a burst. A run in progress
  // is not restarted for it — its download would start over — but one more
  // run follows when it ends.
  void listChanged();
  // The system reports the network back: a run follows 1.5 s later (or
  // right after the one in progress), so files that failed or waited for
  // the network are fetched without waiting for the next change.
  void networkBack();
  // Cancels the run in progress and shows an idle state (the marks and
  // the held files stay).
  void stop();

  const engine::OfflineState& state() const { return m_files.state(); }
  Json stateJson();

 private:
  void publish(const engine::OfflineState& state);
  bool m_wasRunning = false;  // the last state published showed a run
  bool m_stopping = false;    // inside stop(): the drive is going, not a run ending

  OfflineServices m_services;
  services::OfflineFiles m_files;
};

}  // namespace vantor::bridge
