/*
 * Implements the loop, the pool and sleepFor. The loop records the id of the thread that runs it,
 * so onLoopThread can compare against it. Destroying the loop stops the context, then joins its
 * thread.
 */
#include "base/loop.h"

#include <algorithm>

namespace vantor {

// The work guard keeps run() from returning while no work is queued; stop() releases it.
EventLoop::EventLoop() : m_guard(asio::make_work_guard(m_io)) {}

EventLoop::~EventLoop() {
  stop();
  if (m_thread.joinable()) m_thread.join();
}

void EventLoop::start() {
  m_thread = std::thread([this] {
    // The id is recorded on the new thread itself, so onLoopThread() is true for code the loop
    // runs.
    m_loopThread = std::this_thread::get_id();
    m_io.run();
  });
}

void EventLoop::run() {
  m_loopThread = std::this_thread::get_id();
  m_io.run();
}

void EventLoop::stop() {
  m_guard.reset();
  m_io.stop();
}

bool EventLoop::onLoopThread() const { return std::this_thread::get_id() == m_loopThread; }

WorkerPool::WorkerPool(size_t threads)
    : m_pool(threads ? threads : std::max<size_t>(2, std::thread::hardware_concurrency())) {}

WorkerPool::~WorkerPool() { m_pool.join(); }

Task<void> sleepFor(std::chrono::milliseconds delay) {
  // The timer uses the awaiting coroutine's executor, so the coroutine resumes there.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vantor
