// The face analysis as the application calls it: one picture in, its faces
// (FaceRecords), their 160 × 160 JPEG crops and (when asked) object labels
// out, computed on a worker pool.
//
//   start()         → the name of the back end ("native"); nothing loads yet
//   analyzeImage()  → the result, or throws FaceJobError with a worded
//                     reason ("imagem ilegível", …)
//   stop()          → every pending job fails with "parado"; the next call
//                     starts a new worker
//
// The networks load on the first job that asks for faces, once per worker;
// a failed load is not retried while the worker lives (each later job fails
// with the same reason). A job already computing when stop() is called ends
// its computation and then fails with "parado"; queued jobs fail as soon as
// the pool reaches them.
//
// Threads: the methods are called from one thread (the engine loop); the
// work runs on `pool` and the awaiting coroutine resumes on its executor.
// Jobs run one at a time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/loop.h"
#include "formats/faces.h"

namespace vantor::faces {

class FaceAnalyzer;

inline constexpr char kStoppedError[] = "parado";

class FaceJobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AnalyzeOptions {
  bool faces = true;
  bool things = false;
};

struct AnalyzeResult {
  std::vector<FaceRecord> faces;
  std::vector<std::string> crops;  // JPEG per face, empty when the crop failed
  std::vector<std::pair<int, double>> labels;  // (class, percent); the things classifier is not built in yet
};

class FaceWorker {
 public:
  // `threads`: the analysis' team size (0: one per core).
  explicit FaceWorker(WorkerPool& pool, int threads = 0);
  ~FaceWorker();

  std::string start();
  Task<AnalyzeResult> analyzeImage(std::string picture, AnalyzeOptions options = {});
  void stop();

 private:
  // One started worker: its analyzer, loaded on first use.
  struct Session {
    std::mutex mutex;
    bool loaded = false;
    std::string loadError;
    std::unique_ptr<FaceAnalyzer> analyzer;
    std::atomic<bool> stopped{false};  // set by stop() without waiting for a job
  };
  WorkerPool& m_pool;
  int m_threads;
  std::shared_ptr<Session> m_session;
};

}  // namespace vantor::faces
