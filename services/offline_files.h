// Files kept on this device for offline use ("Disponibilizar offline"): the
// marks, kept in the device's preferences as a JSON list under
// "offline.pins", and the run that brings the device's file cache in line
// with them (fetching what the marks newly want, letting go of the rest).
// The page's commands and the command line's `offline` both go through this
// service, so they read, write and run the marks alike.
//
// One run at a time: reconcile() cancels the run in progress and starts
// another over the current marks and items, so a run always works from the
// latest of both. A cancelled run publishes nothing; its successor does.
//
// Threads: everything on the engine's loop (where the prefs, the cache, the
// items and the download hook live). The service must be stopped or
// destroyed before the cache, the items or the download hook go away.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/loop.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/offline.h"

namespace vantor::engine {
class BlobCache;
class LocalPrefs;
}  // namespace vantor::engine

namespace vantor::services {

// The marks stored in `prefs` (an unreadable list reads as none).
std::vector<engine::OfflineMark> readOfflineMarks(engine::LocalPrefs& prefs);
void writeOfflineMarks(engine::LocalPrefs& prefs, const std::vector<engine::OfflineMark>& marks);

// `marks` with the item marks of `ids` added (on) or removed; album and
// playlist marks stay as they are. A new mark takes its name from `items`;
// an id the drive does not know is kept without one. Empty ids are skipped.
std::vector<engine::OfflineMark> withItemMarks(std::vector<engine::OfflineMark> marks,
                                               const std::vector<std::string>& ids, bool on,
                                               const std::vector<engine::DriveItem>& items);

struct OfflineDeps {
  engine::LocalPrefs* prefs = nullptr;  // the marks
  // The device's file cache (shared with the storage rows).
  std::function<engine::BlobCache&()> blobs;
  // The open drive's items; empty while none is open.
  std::function<std::vector<engine::DriveItem>()> items;
  // Writes the whole content of an item to a file; throws Error when it
  // cannot (AbortError once the signal fires). Null while no drive is
  // open: a run then does nothing.
  std::function<Task<void>(const engine::DriveItem&, std::filesystem::path, CancelSignal)> download;
  // Every change of the run's state (may be empty).
  std::function<void(const engine::OfflineState&)> onState;
};

class OfflineFiles {
 public:
  OfflineFiles(asio::any_io_executor engine, OfflineDeps deps);
  ~OfflineFiles();
  OfflineFiles(const OfflineFiles&) = delete;
  OfflineFiles& operator=(const OfflineFiles&) = delete;

  std::vector<engine::OfflineMark> marks() const;
  // Adds (on) or removes the item marks of `ids` and stores them; no run.
  void setItemMarks(const std::vector<std::string>& ids, bool on);

  // Starts a run over the current marks, replacing any run in progress.
  void reconcile();
  // One run over the current marks, awaited (the command line): replaces
  // any run in progress and answers the last failure's text, empty when
  // every wanted file is on the device.
  Task<std::string> runNow();
  // The drive published a changed list (a file added to a marked folder,
  // say): a run follows 800 ms after the last of a burst. A run in progress
  // is not restarted for it (its download would start over), but one more
  // run follows when it ends. Without marks nothing happens.
  void listChanged();
  // The system reports the network back: a run follows 1.5 s later (or
  // right after the one in progress). Without marks nothing happens.
  void networkBack();
  // Cancels the run in progress and shows an idle state (the marks and the
  // held files stay).
  void stop();

  const engine::OfflineState& state() const { return m_state; }
  // Item id → bytes of it held on this device.
  std::map<std::string, int64_t> held() const;

 private:
  void publish(const engine::OfflineState& state);
  bool ready() const;
  // Starts a run once `timer` (restarted) expires after `delay`.
  void runAfter(std::unique_ptr<asio::steady_timer>& timer, std::chrono::milliseconds delay);

  asio::any_io_executor m_engine;
  OfflineDeps m_deps;
  engine::OfflineState m_state;
  std::unique_ptr<CancelSource> m_run;
  std::unique_ptr<asio::steady_timer> m_listTimer;
  std::unique_ptr<asio::steady_timer> m_networkTimer;
  bool m_running = false;  // a run was started and has not ended
  bool m_again = false;    // the list changed while it ran
};

}  // namespace vantor::services
