// The photo analysis of this device as commands: the scheduler
// (photos/analysis) started from the open drive, its status, and the
// device's analysis mode.
//
//   photos_analysis → {status…, "faces": photos in the faces document,
//       "things": photos in the things document, "withText": those with a
//       text read, "dates": photos in the app data's date map}
//       status: {running, passes, done, total, elsewhere, mode, backend,
//       error, thingsUnavailable, textUnavailable}
//   photos_analysis_mode {mode: on|local|off} → the status; kept in this
//       device's preferences ("faces.scan"), a new pass follows
//
// Event "photos-analysis" {status} whenever the status changes.
//
// Passes: 4 s after a settled list of the drive, when the photo count, the
// app data or the drive changed since the last time (a later list cancels
// a pending one); turning faces or things off stops the pass before the
// document is wiped, and a preference change starts a new one. The
// analysis stops when the drive closes.
//
// Threads: engine loop; the analysis and the text reading run on the
// worker pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/loop.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {
class LocalPrefs;
class LocalStore;
class SharedDocs;
}  // namespace vantor::engine

namespace vantor::photos {
struct AnalysisBackground;
}

namespace vantor::bridge {

struct PhotosContext;
struct AnalysisContext;

struct AnalysisServices {
  CoreContext* core = nullptr;
  engine::SharedDocs* docs = nullptr;
  engine::LocalPrefs* prefs = nullptr;
  engine::LocalStore* store = nullptr;  // face crops
  WorkerPool* pool = nullptr;
  asio::any_io_executor loop;
  PhotosContext* photos = nullptr;
  // The valid copy of a file in the file cache, if any.
  std::function<std::optional<std::string>(const engine::DriveItem&)> cached;
  // The whole file, downloaded into memory (never kept).
  std::function<Task<std::string>(const engine::DriveItem&, CancelSignal)> download;
  // What the user is transferring (the pass waits for it).
  std::function<photos::AnalysisBackground()> background;
  // Team size of the face analysis (0: one per core).
  int threads = 2;
};

// Registers the commands; everything given must outlive the table.
std::shared_ptr<AnalysisContext> registerAnalysisCommands(CommandTable& table, AnalysisServices services);

// A settled list of the open drive, number `drive` (another number for
// another drive): a pass is due 4 s later when something it depends on moved.
void analysisDriveSettled(AnalysisContext& analysis, uint64_t drive);
// The drive closed: the pass stops.
void analysisDriveClosed(AnalysisContext& analysis);

}  // namespace vantor::bridge
