// The analysis scheduler: on each device it decides which photos to analyse,
// fetches each picture, runs the face analysis and (for photos that look
// like documents or screenshots) the text reading, and stores the results in
// the faces and things documents, which carry them to the account's other
// devices; those then skip the photos. Progress is published as a status.
//
// Mode (per device, LocalPrefs "faces.scan"): "on" (default here) analyses
// every photo still lacking results, downloading it when it is not in the
// file cache; "local" only photos whose file lives on the device (a phone's
// gallery: none on a computer); "off" none, results come from elsewhere.
//
// Passes. update() keeps the photo list and, when no pass runs, or the
// drive changed, or on the first call, starts one after 400 ms of quiet
// (a list that changed while a pass ran gets a pass of its own when that
// one ends); restart() (a changed mode or preference) does the same. A pass first
// aborts the one before. Faces are on unless the `faces` preference is
// false; things likewise with `things`. With both off or mode "off" nothing
// runs and the worker and the text reader are stopped.
//   - A photo needs work when faces are on and it has no face entry; or
//     when things are on, labels can be computed here (a classifier is
//     present) and it has no things entry; or when text can be read here,
//     its text was not read and it is a text candidate (its stored labels
//     are text-likely, or it looks like a screenshot: ocr/text_candidates.h).
//   - Candidates: image files (by type or name), outside the trash and the
//     vault, that need work, newest first. In mode "on" the HEIC/HEIF ones
//     are left for another device (no decoder here); the rest is `total`,
//     what is left is `elsewhere`.
//   - Per photo: wait while the window is hidden (checked every 1.5 s) and
//     while the user's own transfers run or Telegram asked for a pause
//     (checked every second); skip it (counted done) when results arrived
//     meanwhile; the picture comes from the file cache, else is downloaded
//     whole into memory (never kept) unless it is over 40 MiB ("grande
//     demais"); the faces are analysed when needed (their list stored, each
//     crop kept on this device in the thumbs store under "face:<photo
//     id>:<index>"); the text is read when wanted; the things entry is
//     written when labels were computed or a text was read.
//   - Errors: a picture that is too large or does not decode is recorded as
//     analysed without result for what it lacked (an empty face list; an
//     entry with no labels and empty text), so no device tries it again.
//     Any other error counts; five in a row end the pass with that error in
//     the status.
//   - 30 ms between photos; the status is announced every third photo and
//     at the last; at the end both documents are flushed (written within
//     1.5 s; during the pass the stores batch their writes, at most one a
//     minute).
// stop() aborts the pass, forgets the list and stops the worker and the
// text reader. Switching faces or things off stops the pass before the
// document is wiped, and no result of the aborted pass is written after.
//
// Threads: the engine loop. The pass is a coroutine there; the analysis
// and the reading run elsewhere (the hooks' business). The scheduler must
// be destroyed on the loop; a pass still suspended then ends at its next
// resumption without touching it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/json.h"
#include "engine/model/drive_item.h"
#include "engine/sync/shared_doc_store.h"
#include "photos/faces/face_worker.h"
#include "photos/ocr/text_reader.h"

namespace vantor::photos {

enum class AnalysisMode { On, Local, Off };
std::optional<AnalysisMode> analysisModeFromName(std::string_view name);
const char* analysisModeName(AnalysisMode mode);
// The device's setting (LocalPrefs name).
inline constexpr char kAnalysisModeKey[] = "faces.scan";

inline constexpr int64_t kAnalysisQuietMs = 400;
inline constexpr int64_t kAnalysisHiddenPollMs = 1500;
inline constexpr int64_t kAnalysisBusyPollMs = 1000;
// How long after the user's last own transfer the pass keeps waiting.
inline constexpr int64_t kAnalysisYieldMs = 6000;
inline constexpr int64_t kAnalysisPhotoPauseMs = 30;
inline constexpr int64_t kAnalysisMaxDownload = 41'943'040;  // 40 MiB
inline constexpr int kAnalysisMaxFailures = 5;
inline constexpr size_t kAnalysisAnnounceEvery = 3;

struct AnalysisStatus {
  bool running = false;
  uint64_t passes = 0;  // passes begun on this device
  size_t done = 0;
  size_t total = 0;      // photos this pass analyses here
  size_t elsewhere = 0;  // photos lacking results that this device leaves to others
  AnalysisMode mode = AnalysisMode::On;
  std::string backend;  // the face worker's back end, once started
  std::string error;    // the last error that ended a pass
  // Why the things (labels) or the text analysis do not run on this device;
  // empty when they do.
  std::string thingsUnavailable;
  std::string textUnavailable;
  bool operator==(const AnalysisStatus&) const = default;
};
Json analysisStatusJson(const AnalysisStatus& status);

// A photo of the library, with its parent folder's name (the screenshot rule).
struct AnalysisPhoto {
  engine::DriveItem item;
  std::string folder;
};

// What keeps a pass waiting: the user's own transfers go first.
struct AnalysisBackground {
  int64_t pauseUntil = 0;      // ms: Telegram asked transfers to pause until then
  int64_t lastForeground = 0;  // ms: the user's last own download or playback
};

struct AnalysisHooks {
  // The face worker: start (→ back-end name; throws a worded error),
  // analyse one picture, stop (pending jobs fail).
  std::function<std::string()> startWorker;
  std::function<Task<faces::AnalyzeResult>(std::string picture, faces::AnalyzeOptions options)> analyze;
  std::function<void()> stopWorker;
  // Why labels cannot be computed here (no classifier model); empty when
  // they can.
  std::string thingsUnavailable;
  // The text reader: why it cannot run here (empty when it can), a read,
  // and stopping it.
  std::string textUnavailable;
  std::function<Task<OcrResult>(std::string picture)> readText;
  std::function<void()> stopText;
  // The picture: the file cache's valid copy, if any; else the download of
  // the whole file (throws a worded error; aborted with the signal).
  std::function<std::optional<std::string>(const engine::DriveItem&)> cached;
  std::function<Task<std::string>(const engine::DriveItem&, CancelSignal)> download;
  // A face crop for this device (key "face:<photo id>:<index>").
  std::function<void(const std::string& key, const std::string& jpeg)> storeCrop;
  std::function<AnalysisMode()> mode;             // default: On
  std::function<bool()> visible;                  // default: always
  std::function<AnalysisBackground()> background;  // default: nothing waits
  std::function<Task<void>(int64_t ms)> sleep;    // default: a loop timer
  std::function<int64_t()> now;                   // default: the system clock (ms)
};

// Whether `item` is a picture the analysis reads (by type or name).
bool analysablePicture(const engine::DriveItem& item);
// HEIC and HEIF pictures (left to a device that decodes them).
bool heifPicture(const engine::DriveItem& item);
// Whether an analysis error means the picture itself cannot be analysed
// (too large, not decodable): the photo is then recorded as analysed.
bool pictureRefused(std::string_view error);

class AnalysisScheduler {
 public:
  AnalysisScheduler(engine::AppDataStore& data, engine::FaceStore& faces, engine::ThingStore& things,
                    AnalysisHooks hooks, asio::any_io_executor executor);
  ~AnalysisScheduler();
  AnalysisScheduler(const AnalysisScheduler&) = delete;
  AnalysisScheduler& operator=(const AnalysisScheduler&) = delete;

  // The photos of the library and the drive they belong to (a number that
  // changes when another drive opens).
  void update(std::vector<AnalysisPhoto> photos, uint64_t drive);
  // Aborts the pass and forgets the list; the worker and reader stop.
  void stop();
  // A new pass over the list kept (mode or preference changed).
  void restart();

  const AnalysisStatus& status() const { return m_status; }
  uint64_t version() const { return m_version; }
  // Called (on the loop) whenever the status changed; the answer unsubscribes.
  std::function<void()> subscribe(std::function<void()> callback);

 private:
  struct Run;
  // What a pass analyses: faces, things at all, labels (a classifier is
  // here), text (the reader is here).
  struct Switches {
    bool faces = false;
    bool things = false;
    bool labels = false;
    bool text = false;
  };
  void schedule();
  void abortPass();
  Task<void> quietThenPass(uint64_t ticket);
  Task<void> pass(std::shared_ptr<Run> run);
  Task<bool> waitTurn(const Run& run);
  Task<void> analyseOne(const std::shared_ptr<Run>& run, const AnalysisPhoto& photo, const Switches& on);
  bool needsWork(const AnalysisPhoto& photo, const Switches& on);
  bool hasFaces(const std::string& photoId);
  void setStatus(const std::function<void(AnalysisStatus&)>& edit, bool announce = true);
  void stopEngines();
  Task<void> sleep(int64_t ms);
  int64_t now();

  engine::AppDataStore& m_data;
  engine::FaceStore& m_faces;
  engine::ThingStore& m_things;
  AnalysisHooks m_hooks;
  asio::any_io_executor m_executor;

  std::vector<AnalysisPhoto> m_photos;
  std::optional<uint64_t> m_drive;
  uint64_t m_ticket = 0;  // the pending quiet period; a newer one supersedes it
  bool m_listChanged = false;  // the list moved while a pass ran
  std::shared_ptr<Run> m_run;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

  AnalysisStatus m_status;
  uint64_t m_version = 0;
  std::map<uint64_t, std::function<void()>> m_subscribers;
  uint64_t m_nextSubscriber = 0;
};

}  // namespace vantor::photos
