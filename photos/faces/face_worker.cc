/*
 * Runs face analysis jobs on a worker pool behind a coroutine interface. A shared Session holds
 * the lazily built FaceAnalyzer, its load outcome and a stop flag. analyzeImage copies the session
 * pointer into the job, so stop() can drop and replace the session while a job still uses the old
 * one. The session mutex runs jobs one at a time, and the stop flag is checked before, after and
 * around the computation to turn stopped jobs into FaceJobError(kStoppedError).
 */
#include "photos/faces/face_worker.h"

#include "photos/faces/face_analyzer.h"

namespace vantor::faces {

FaceWorker::FaceWorker(WorkerPool& pool, int threads) : m_pool(pool), m_threads(threads) {}

FaceWorker::~FaceWorker() { stop(); }

std::string FaceWorker::start() {
  // A session is created only when none exists, so repeated start() calls reuse it and a call
  // after stop() gets a fresh one.
  if (!m_session) m_session = std::make_shared<Session>();
  return "native";
}

void FaceWorker::stop() {
  if (!m_session) return;
  m_session->stopped = true;
  // Jobs already queued keep their own pointer to the old session and see `stopped` when they run.
  m_session.reset();
}

Task<AnalyzeResult> FaceWorker::analyzeImage(std::string picture, AnalyzeOptions options) {
  start();
  // The copy is needed because the job must keep the session alive and observe its own flag even
  // after m_session is reset or replaced.
  std::shared_ptr<Session> session = m_session;
  const int threads = m_threads;
  auto work = [session, threads, options, picture = std::move(picture)]() -> std::optional<AnalyzeResult> {
    // Held for the whole job: jobs run one at a time. stop() never takes
    // it, so the loop never waits for a computation.
    std::lock_guard lock(session->mutex);
    if (session->stopped) return std::nullopt;
    AnalyzeResult result;
    if (!options.faces) return result;
    if (!session->loaded) {
      // Set before trying, so a failed load is recorded once and not retried. Later jobs throw the
      // same loadError.
      session->loaded = true;
      try {
        session->analyzer = std::make_unique<FaceAnalyzer>(threads);
      } catch (const std::exception& e) {
        session->loadError = e.what();
      }
    }
    if (!session->analyzer) throw FaceJobError(session->loadError);
    auto analysed = session->analyzer->analyze(picture);
    if (auto* error = std::get_if<std::string>(&analysed)) throw FaceJobError(*error);
    for (auto& face : std::get<FaceAnalysis>(analysed).faces) {
      result.faces.push_back(face.record);
      result.crops.push_back(std::move(face.crop));
    }
    // Stop during the computation discards its result.
    if (session->stopped) return std::nullopt;
    return result;
  };
  std::optional<AnalyzeResult> result = co_await runOn(m_pool, std::move(work));
  // Also catches a stop that lands after the job finished but before this coroutine resumed.
  if (!result || session->stopped) throw FaceJobError(kStoppedError);
  co_return std::move(*result);
}

}  // namespace vantor::faces
