/*
 * Runs upload and download jobs, with a separate concurrency limit for each kind. A job added with
 * add() waits as Queued until pump() finds a free slot; start() then spawns its work on the
 * executor with a Control. Through that Control the work reports progress, a waiting note or a
 * saved path. When the coroutine ends, finish() sets Done, Canceled or Error and pumps again. A
 * one-second ticker clears expired waits and marks stalls while any job is working. Every change
 * publishes a snapshot to the listeners, and progress is throttled per job. The shared `m_alive`
 * flag lets callbacks that outlive the queue do nothing.
 */
#include "engine/transfer/transfer_queue.h"

#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"

namespace vantor::engine {
namespace {

constexpr int kMaxDownloads = 2;
// A working job with no byte progress for this long, and no waiting deadline, is marked as
// stalled.
constexpr int64_t kStallMs = 15000;
// Speed is resampled at most once per this interval, measured from the previous sample.
constexpr int64_t kSampleMs = 1000;
constexpr auto kTick = std::chrono::milliseconds(1000);

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Queued, Running and Waiting are the non-final states; Running and Waiting mean the work has been
// started and has not yet ended.
bool active(TransferStatus s) {
  return s == TransferStatus::Queued || s == TransferStatus::Running || s == TransferStatus::Waiting;
}
bool working(TransferStatus s) { return s == TransferStatus::Running || s == TransferStatus::Waiting; }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string_view toString(TransferStatus status) {
  switch (status) {
    case TransferStatus::Queued: return "queued";
    case TransferStatus::Running: return "running";
    case TransferStatus::Waiting: return "waiting";
    case TransferStatus::Done: return "done";
    case TransferStatus::Canceled: return "canceled";
    case TransferStatus::Error: return "error";
  }
  return "error";
}

Json TransferTask::toJson() const {
  Json j = {{"id", id},
            {"kind", kind == TransferKind::Upload ? "upload" : "download"},
            {"name", name},
            {"size", size},
            {"progress", progress},
            {"status", toString(status)}};
  if (mime) j["mime"] = *mime;
  if (speed) j["speed"] = *speed;
  if (stalledSince) j["stalledSince"] = *stalledSince;
  if (note) j["note"] = *note;
  if (until) j["until"] = *until;
  if (error) j["error"] = *error;
  if (savedPath && status == TransferStatus::Done) j["savedPath"] = *savedPath;
  return j;
}

std::string transferError(const std::string& text) {
  // Matched case-sensitively on the raw text; the network words below are matched on a lowercased
  // copy.
  if (text.find("FILE_REFERENCE") != std::string::npos) return "Referência expirada. Tente de novo.";
  std::string l = lower(text);
  if (l.find("network") != std::string::npos || l.find("not connected") != std::string::npos ||
      l.find("timeout") != std::string::npos)
    return "Sem conexão";
  // Counted in characters, as the panel shows them, never splitting one.
  size_t chars = 0, cut = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) start a character, so a
    // multibyte character is never cut. A text of exactly 80 characters is returned whole; only
    // the start of an 81st character sets `cut`.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 80) {
        cut = i;
        break;
      }
      ++chars;
    }
  }
  if (cut == std::string::npos) return text;
  return text.substr(0, cut) + "…";
}

struct TransferQueue::Job {
  TransferTask task;
  TransferWork work;
  bool zip = false;
  // Each run gets a fresh source in retry, so a cancellation of an earlier run does not carry
  // over.
  std::unique_ptr<CancelSource> cancel = std::make_unique<CancelSource>();
  int run = 0;  // which start of the work is current (retries start again)
  int64_t startedAt = 0;
  int64_t sampleBytes = 0;
  int64_t sampleAt = 0;
  // Zero means no progress yet; tick then measures the stall from startedAt.
  int64_t lastProgressAt = 0;
  // Set by every publish, so any publish restarts this job's progress throttle.
  int64_t lastPublishAt = 0;
  std::unique_ptr<asio::steady_timer> publishTimer;
};

class TransferQueue::Control : public TransferControl {
 public:
  Control(TransferQueue& q, std::weak_ptr<bool> alive, std::string id, int run, CancelSignal signal)
      : m_q(q), m_alive(std::move(alive)), m_id(std::move(id)), m_run(run), m_signal(std::move(signal)) {}
  void progress(double fraction) override {
    if (Job* j = current()) m_q.onProgress(*j, fraction);
  }
  void note(const std::string& text, std::optional<int64_t> until) override {
    if (Job* j = current()) m_q.onNote(*j, text, until);
  }
  const CancelSignal& signal() const override { return m_signal; }
  void saved(const std::string& path) override {
    if (Job* j = current()) j->task.savedPath = path;
  }

 private:
  // The job while this run of its work is the current one and still counts.
  Job* current() {
    // Null once the queue is destroyed, the job is removed or retried (the run differs), or the
    // task no longer counts as working, for instance after cancel(). Late calls from an old run
    // are then ignored.
    if (m_alive.expired()) return nullptr;
    Job* j = m_q.find(m_id);
    if (!j || j->run != m_run || !working(j->task.status)) return nullptr;
    return j;
  }
  TransferQueue& m_q;
  std::weak_ptr<bool> m_alive;
  std::string m_id;
  int m_run;
  CancelSignal m_signal;
};

TransferQueue::TransferQueue(asio::any_io_executor executor, Options options)
    : m_executor(std::move(executor)), m_options(std::move(options)) {
  // Tests can inject a clock; otherwise wall-clock milliseconds are used.
  if (!m_options.now) m_options.now = systemNow;
  if (!m_options.parallelUploads) m_options.parallelUploads = [] { return 2; };
}

TransferQueue::~TransferQueue() {
  *m_alive = false;
  m_alive.reset();
  for (auto& j : m_jobs) j->cancel->cancel();
}

TransferQueue::Job* TransferQueue::find(const std::string& id) {
  for (auto& j : m_jobs)
    if (j->task.id == id) return j.get();
  return nullptr;
}

std::string TransferQueue::add(TransferKind kind, std::string name, int64_t size, std::optional<std::string> mime,
                               TransferWork work, bool zip) {
  auto job = std::make_unique<Job>();
  job->task.id = newId();
  job->task.kind = kind;
  job->task.name = std::move(name);
  job->task.size = size;
  job->task.mime = std::move(mime);
  job->work = std::move(work);
  job->zip = zip;
  std::string id = job->task.id;
  m_jobs.push_back(std::move(job));
  // pump may start the job at once, and start publishes again with the job as Running.
  publish();
  pump();
  return id;
}

std::string TransferQueue::job(std::string name, int64_t size, TransferWork work, std::optional<std::string> mime) {
  return add(TransferKind::Upload, std::move(name), size, std::move(mime), std::move(work));
}

void TransferQueue::cancel(const std::string& id) {
  Job* j = find(id);
  if (!j) return;
  // The signal fires whatever the status. A Running job's slot is only freed when its work ends,
  // through finish, which keeps the Canceled status.
  j->cancel->cancel();
  if (active(j->task.status)) {
    j->task.status = TransferStatus::Canceled;
    publish();
    pump();
  }
}

void TransferQueue::prioritize(const std::string& id) {
  auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](auto& j) { return j->task.id == id; });
  if (it == m_jobs.end() || (*it)->task.status != TransferStatus::Queued) return;
  auto job = std::move(*it);
  m_jobs.erase(it);
  // The job goes in front of the first queued job of its kind, so the next pump picks it before
  // the others. Running and finished jobs keep their places.
  auto first = std::find_if(m_jobs.begin(), m_jobs.end(), [&](auto& j) {
    return j->task.kind == job->task.kind && j->task.status == TransferStatus::Queued;
  });
  m_jobs.insert(first, std::move(job));
  publish();
}

void TransferQueue::retry(const std::string& id) {
  Job* j = find(id);
  if (!j || (j->task.status != TransferStatus::Error && j->task.status != TransferStatus::Canceled)) return;
  // A fresh cancel source and a higher `run` cut the old run off: its Control's calls and its
  // completion in finish no longer match this job. Its slot still counts until that old work ends.
  j->cancel = std::make_unique<CancelSource>();
  ++j->run;
  j->task.status = TransferStatus::Queued;
  j->task.progress = 0;
  j->task.error.reset();
  j->task.note.reset();
  j->task.until.reset();
  j->task.speed.reset();
  j->task.stalledSince.reset();
  j->task.savedPath.reset();
  publish();
  pump();
}

void TransferQueue::clearFinished() {
  // Removes Done, Canceled and Error jobs; queued and working ones stay.
  std::erase_if(m_jobs, [](auto& j) { return !active(j->task.status); });
  publish();
}

void TransferQueue::cancelAll() {
  std::vector<std::string> ids;
  // The ids are gathered first, so cancel, which publishes and pumps, never runs while m_jobs is
  // being iterated.
  for (auto& j : m_jobs) ids.push_back(j->task.id);
  for (auto& id : ids) cancel(id);
  clearFinished();
}

std::vector<TransferTask> TransferQueue::list() const {
  std::vector<TransferTask> out;
  out.reserve(m_jobs.size());
  for (auto& j : m_jobs) out.push_back(j->task);
  return out;
}

TransferActivity TransferQueue::activity() const {
  TransferActivity a;
  bool currentWorking = false;
  for (auto& j : m_jobs) {
    const TransferTask& t = j->task;
    if (!active(t.status)) continue;
    ++a.count;
    (t.kind == TransferKind::Upload ? a.uploads : a.downloads)++;
    a.totalBytes += t.size;
    // Bytes done are estimated from the fraction: 0.25 of a 1,000,000-byte task counts as 250,000.
    a.doneBytes += static_cast<int64_t>(t.progress * static_cast<double>(t.size));
    // The name shown is that of the first task at work, else the first queued.
    if (a.currentName.empty() || (working(t.status) && !currentWorking)) {
      a.currentName = t.name;
      currentWorking = working(t.status);
    }
  }
  return a;
}

int TransferQueue::subscribe(Listener listener) {
  int token = m_nextListener++;
  m_listeners[token] = std::move(listener);
  return token;
}

void TransferQueue::unsubscribe(int token) { m_listeners.erase(token); }

int TransferQueue::limit(TransferKind kind) const {
  if (kind == TransferKind::Download) return kMaxDownloads;
  // The configured upload count is clamped to 1..4; a value of 0 still allows one.
  return std::max(1, std::min(4, m_options.parallelUploads()));
}

int TransferQueue::running(TransferKind kind) const {
  // Works that have not ended count, even when their task already shows as
  // cancelled: the slot frees only once the work has stopped.
  return m_inFlight[kind == TransferKind::Upload ? 0 : 1];
}

void TransferQueue::pump() {
  for (TransferKind kind : {TransferKind::Upload, TransferKind::Download}) {
    // start raises the in-flight count, so the loop starts queued jobs, oldest in list order
    // first, until the kind's limit is reached.
    while (running(kind) < limit(kind)) {
      auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](auto& j) {
        return j->task.kind == kind && j->task.status == TransferStatus::Queued;
      });
      if (it == m_jobs.end()) break;
      start(**it);
    }
  }
}

void TransferQueue::start(Job& job) {
  int64_t now = m_options.now();
  // The slot is taken before spawning and given back in the completion handler, the single place
  // where it is released.
  ++m_inFlight[job.task.kind == TransferKind::Upload ? 0 : 1];
  job.task.status = TransferStatus::Running;
  job.startedAt = now;
  job.sampleBytes = 0;
  job.sampleAt = now;
  job.lastProgressAt = 0;
  job.task.speed.reset();
  job.task.stalledSince.reset();
  job.task.note.reset();
  job.task.until.reset();
  ensureTicker();
  publish();

  auto control = std::make_shared<Control>(*this, m_alive, job.task.id, job.run, job.cancel->signal());
  std::weak_ptr<bool> alive = m_alive;
  TransferKind kind = job.task.kind;
  std::string id = job.task.id;
  int run = job.run;
  // The work and the ids are copied, so the coroutine never refers to the Job, which clearFinished
  // or cancelAll may destroy meanwhile.
  TransferWork work = job.work;
  asio::co_spawn(
      m_executor,
      [work, control]() -> Task<void> { co_await work(*control); },
      [this, alive, kind, id, run, control](std::exception_ptr error) {
        // Once the queue is destroyed the handler neither decrements the count nor finishes the
        // job.
        if (alive.expired()) return;
        --m_inFlight[kind == TransferKind::Upload ? 0 : 1];
        finish(id, run, error);
      });
}

void TransferQueue::finish(const std::string& id, int run, std::exception_ptr error) {
  Job* j = find(id);
  // Only the current run may change the task. The completion of a superseded run still frees its
  // slot, and the pump below still runs.
  if (j && j->run == run) {
    TransferTask& t = j->task;
    // A task already Canceled by cancel() keeps that status, whatever the work threw.
    if (working(t.status)) {
      if (!error) {
        t.status = TransferStatus::Done;
        t.progress = 1;
        t.note.reset();
        t.speed.reset();
      } else {
        std::string text;
        // An error counts as a cancellation if this job's signal fired or the Error itself reports
        // an abort.
        bool abort = j->cancel->cancelled();
        try {
          std::rethrow_exception(error);
        } catch (const Error& e) {
          abort = abort || e.isAbort();
          text = e.message();
        } catch (const std::exception& e) {
          text = e.what();
        }
        if (abort) {
          t.status = TransferStatus::Canceled;
        } else {
          t.status = TransferStatus::Error;
          t.error = transferError(text);
        }
        t.savedPath.reset();
      }
    }
    t.stalledSince.reset();
    t.until.reset();
    if (t.status != TransferStatus::Waiting) t.note.reset();
    j->startedAt = 0;
    // Stops a pending throttled publish, since the publish below already carries the final state.
    if (j->publishTimer) j->publishTimer->cancel();
  }
  publish();
  pump();
}

void TransferQueue::onProgress(Job& job, double fraction) {
  int64_t now = m_options.now();
  TransferTask& t = job.task;
  t.progress = std::clamp(fraction, 0.0, 1.0);
  auto bytes = static_cast<int64_t>(t.progress * static_cast<double>(t.size));
  // Compared with the bytes at the last sample, not with the last report. Any gain on that clears
  // the stall mark and moves lastProgressAt.
  if (bytes > job.sampleBytes) {
    job.lastProgressAt = now;
    t.stalledSince.reset();
  }
  int64_t elapsed = now - job.sampleAt;
  if (elapsed >= kSampleMs) {
    double sample = static_cast<double>(bytes - job.sampleBytes) / (static_cast<double>(elapsed) / 1000.0);
    // Exponential smoothing. With a previous speed of 1000 B/s and a new sample of 2000 B/s, the
    // result is 0.6·1000 + 0.4·2000 = 1400. The first sample is taken as it is.
    t.speed = t.speed ? 0.6 * *t.speed + 0.4 * sample : sample;
    job.sampleBytes = bytes;
    job.sampleAt = now;
  }
  publishSoon(job);
}

void TransferQueue::onNote(Job& job, const std::string& text, std::optional<int64_t> until) {
  TransferTask& t = job.task;
  // An empty note ends the wait, and the task shows as Running again.
  if (text.empty()) {
    t.note.reset();
    t.until.reset();
    t.status = TransferStatus::Running;
  } else {
    t.note = text;
    t.until = until;
    t.status = TransferStatus::Waiting;
  }
  publish();
}

void TransferQueue::tick() {
  int64_t now = m_options.now();
  bool changed = false;
  for (auto& j : m_jobs) {
    TransferTask& t = j->task;
    if (!working(t.status)) continue;
    // A waiting deadline that has passed is dropped. The stall check can then apply in this same
    // tick.
    if (t.until && *t.until < now) {
      t.until.reset();
      changed = true;
    }
    int64_t last = j->lastProgressAt ? j->lastProgressAt : j->startedAt;
    // Example: a job started at 0 with no progress has stalledSince set to 0 at the first tick
    // past 15,000. Comparing with `last` stops later ticks from republishing until new progress
    // moves it.
    if (!t.until && now - last > kStallMs && t.stalledSince != last) {
      t.stalledSince = last;
      t.speed = 0;
      changed = true;
    }
  }
  if (changed) publish();
}

void TransferQueue::ensureTicker() {
  // No ticker runs unless the options enable it, and at most one wait is armed at a time.
  if (!m_options.ticker || m_tickerRunning) return;
  m_tickerRunning = true;
  if (!m_ticker) m_ticker = std::make_unique<asio::steady_timer>(m_executor);
  std::weak_ptr<bool> alive = m_alive;
  m_ticker->expires_after(kTick);
  m_ticker->async_wait([this, alive](boost::system::error_code ec) {
    if (alive.expired()) return;
    m_tickerRunning = false;
    // An error, such as a cancelled timer, stops the ticker until a later start arms it again.
    if (ec) return;
    tick();
    bool any = std::any_of(m_jobs.begin(), m_jobs.end(), [](auto& j) { return working(j->task.status); });
    // The ticker rearms only while some job is working, so it stops by itself when all jobs are
    // idle.
    if (any) ensureTicker();
  });
}

void TransferQueue::publish() {
  // With no listeners, nothing is sent and lastPublishAt is left unchanged.
  if (m_listeners.empty()) return;
  int64_t now = m_options.now();
  for (auto& j : m_jobs) j->lastPublishAt = now;
  auto snapshot = list();
  // Listeners may subscribe or unsubscribe while being told.
  auto listeners = m_listeners;
  for (auto& [_, l] : listeners) l(snapshot);
}

void TransferQueue::publishSoon(Job& job) {
  // Example: last publish at 1000, now 1100, throttle 150: wait is 50 ms, so one timer publishes
  // at 1150. At 1160 the wait is negative and publishing happens at once.
  int64_t throttle = job.zip ? 200 : 150;
  int64_t wait = job.lastPublishAt + throttle - m_options.now();
  if (wait <= 0) {
    publish();
    return;
  }
  if (!job.publishTimer) job.publishTimer = std::make_unique<asio::steady_timer>(m_executor);
  // A timer still in the future already covers this update; its publish will send the latest
  // state.
  if (job.publishTimer->expiry() > asio::steady_timer::clock_type::now()) return;  // one already pending
  job.publishTimer->expires_after(std::chrono::milliseconds(wait));
  std::weak_ptr<bool> alive = m_alive;
  job.publishTimer->async_wait([this, alive](boost::system::error_code ec) {
    if (!ec && !alive.expired()) publish();
  });
}

}  // namespace vantor::engine
