// A fixed team of threads that splits one loop at a time between them and
// the calling thread. Used by the network layers: a picture's analysis runs
// on a worker-pool thread and spreads each layer over the team.
//
// Threads: parallelFor may be called from one thread at a time (the team
// serves one analysis); the body runs concurrently on up to size() threads
// and must not throw.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::nn {

class ThreadTeam {
 public:
  // `threads` counts the calling thread; 0 means one per core.
  explicit ThreadTeam(int threads = 0);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int size() const { return static_cast<int>(m_threads.size()) + 1; }

  // Runs body(i) for every i in [0, count), returning once all have run.
  void parallelFor(int count, const std::function<void(int)>& body);

 private:
  void work();
  void drain(std::unique_lock<std::mutex>& lock);

  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  const std::function<void(int)>* m_body = nullptr;
  int m_count = 0;
  int m_next = 0;
  int m_finished = 0;
  int m_busy = 0;
  unsigned m_generation = 0;
  bool m_stop = false;
};

}  // namespace vantor::nn
