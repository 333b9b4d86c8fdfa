// The queue of user transfers: uploads, downloads, ZIP downloads and long
// jobs of other features.
//
// The queue limits how many tasks of each kind run at once (uploads:
// max(1, min(4, parallelUploads)); downloads: 2), starts queued tasks in list
// order, measures a smoothed speed, marks tasks stalled after 15 s without
// progress, shows Telegram's pauses as "waiting" with their end time, and
// lets the user cancel, retry and move a task to the front. Every change is
// published to subscribers as a full list of task copies; progress alone is
// published at most every 150 ms per task (200 ms for ZIP jobs), completion
// always.
//
// Threads: a TransferQueue and its tasks' work live on one executor (the
// engine's loop); every method must be called there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/json.h"

namespace vantor::engine {

enum class TransferKind { Upload, Download };
enum class TransferStatus { Queued, Running, Waiting, Done, Canceled, Error };

std::string_view toString(TransferStatus status);

// What the panel shows: a copy of one task.
struct TransferTask {
  std::string id;
  TransferKind kind = TransferKind::Upload;
  std::string name;
  int64_t size = 0;
  std::optional<std::string> mime;
  double progress = 0;
  TransferStatus status = TransferStatus::Queued;
  std::optional<double> speed;          // bytes per second, smoothed
  std::optional<int64_t> stalledSince;  // ms since epoch
  std::optional<std::string> note;
  std::optional<int64_t> until;  // ms since epoch
  std::optional<std::string> error;
  // Where a finished download was written; set by its work, published only
  // once the task is done (a failed run leaves no file behind to show).
  std::optional<std::string> savedPath;

  Json toJson() const;
};

struct TransferActivity {
  int count = 0;
  int uploads = 0;
  int downloads = 0;
  int64_t totalBytes = 0;
  int64_t doneBytes = 0;
  std::string currentName;
};

// Handed to a task's work: report progress and pauses, watch cancellation.
class TransferControl {
 public:
  virtual ~TransferControl() = default;
  virtual void progress(double fraction) = 0;
  // A temporary status such as a Telegram pause; `until` is when it ends.
  // An empty note returns the task to running.
  virtual void note(const std::string& text, std::optional<int64_t> until = std::nullopt) = 0;
  virtual const CancelSignal& signal() const = 0;
  // Records the file the work has written; the task carries it once done.
  virtual void saved(const std::string& path) = 0;
};

using TransferWork = std::function<Task<void>(TransferControl&)>;

// The short failure text of a transfer: expired file references and network
// failures get texts of their own; long texts are cut to 80 characters.
std::string transferError(const std::string& text);

class TransferQueue {
 public:
  using Clock = std::function<int64_t()>;  // ms since epoch
  using Listener = std::function<void(const std::vector<TransferTask>&)>;

  struct Options {
    Clock now;                                // default: the system clock
    std::function<int()> parallelUploads;     // read at every pump; default 2
    bool ticker = true;                       // false: tests call tick() themselves
  };

  TransferQueue(asio::any_io_executor executor, Options options);
  ~TransferQueue();

  // Adds a task of `kind` and pumps the queue; returns its id.
  std::string add(TransferKind kind, std::string name, int64_t size, std::optional<std::string> mime,
                  TransferWork work, bool zip = false);
  // A long write of another feature, shown as an upload-kind task.
  std::string job(std::string name, int64_t size, TransferWork work, std::optional<std::string> mime = {});

  void cancel(const std::string& id);
  void prioritize(const std::string& id);
  void retry(const std::string& id);
  void clearFinished();
  void cancelAll();

  std::vector<TransferTask> list() const;
  TransferActivity activity() const;
  int subscribe(Listener listener);
  void unsubscribe(int token);

  // The once-a-second check: ends past pauses, marks stalls. Runs by itself
  // while tasks are active unless Options::ticker is false.
  void tick();

 private:
  struct Job;
  class Control;

  Job* find(const std::string& id);
  void pump();
  void start(Job& job);
  void finish(const std::string& id, int run, std::exception_ptr error);
  void onProgress(Job& job, double fraction);
  void onNote(Job& job, const std::string& text, std::optional<int64_t> until);
  void publish();
  void publishSoon(Job& job);
  void ensureTicker();
  int limit(TransferKind kind) const;
  int running(TransferKind kind) const;

  asio::any_io_executor m_executor;
  Options m_options;
  std::vector<std::unique_ptr<Job>> m_jobs;
  std::map<int, Listener> m_listeners;
  int m_nextListener = 1;
  std::unique_ptr<asio::steady_timer> m_ticker;
  bool m_tickerRunning = false;
  int m_inFlight[2] = {0, 0};  // works started and not yet ended: uploads, downloads
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vantor::engine
