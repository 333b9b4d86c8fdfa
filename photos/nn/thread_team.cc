/*
 * Runs one loop at a time over helper threads and the calling thread. parallelFor publishes the
 * body, the count and a new generation under the mutex and wakes the helpers. The caller and the
 * helpers then all drain, taking indices from m_next one by one and running the body without the
 * lock. m_busy counts helpers inside drain, so the caller returns only when every index has
 * finished and no helper still holds the body. The destructor sets m_stop and joins every helper.
 */
#include "photos/nn/thread_team.h"

#include <algorithm>

namespace vantor::nn {

ThreadTeam::ThreadTeam(int threads) {
  // The count includes the caller: 4 starts 3 helpers, and 1 starts none.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < threads; ++i) m_threads.emplace_back([this] { work(); });
}

ThreadTeam::~ThreadTeam() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (auto& t : m_threads) t.join();
}

// Takes indices until none is left; `lock` is held on entry and exit.
void ThreadTeam::drain(std::unique_lock<std::mutex>& lock) {
  while (m_next < m_count) {
    // The index is taken under the lock, so each one goes to exactly one thread.
    const int i = m_next++;
    lock.unlock();
    (*m_body)(i);
    lock.lock();
    ++m_finished;
  }
}

void ThreadTeam::work() {
  // Both seen and m_generation start at 0, so a helper sleeps until the first parallelFor.
  unsigned seen = 0;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
    if (m_stop) return;
    seen = m_generation;
    ++m_busy;
    drain(lock);
    --m_busy;
    if (m_finished == m_count && m_busy == 0) m_done.notify_all();
  }
}

void ThreadTeam::parallelFor(int count, const std::function<void(int)>& body) {
  if (count <= 0) return;
  // Without helpers, or with a single index, the loop runs inline and never touches the lock.
  if (m_threads.empty() || count == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  std::unique_lock lock(m_mutex);
  m_body = &body;
  m_count = count;
  m_next = 0;
  m_finished = 0;
  ++m_generation;
  m_wake.notify_all();
  drain(lock);
  // Every index has run and no helper still holds the body.
  m_done.wait(lock, [&] { return m_finished == m_count && m_busy == 0; });
  m_body = nullptr;
}

}  // namespace vantor::nn
