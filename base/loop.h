// The engine's event loop and the worker pool for heavy work.
//
// Engine state lives on one EventLoop thread and is never locked: code that
// touches it runs on that loop (coroutines spawned on loop.executor()).
// CPU-heavy work (hashing, large crypto, thumbnails, recognition) goes to a
// WorkerPool with runOn(), and the awaiting coroutine resumes on its own
// executor with the result or the exception the work threw.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/asio.h"

namespace vantor {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();  // stops and joins
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  asio::io_context& context() { return m_io; }
  asio::any_io_executor executor() { return m_io.get_executor(); }

  // Runs the loop on a thread of its own until stop().
  void start();
  // Runs the loop on the calling thread until stop().
  void run();
  void stop();
  bool onLoopThread() const;

 private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  std::thread m_thread;
  std::thread::id m_loopThread;
};

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads = 0);  // 0: one per core, at least 2
  ~WorkerPool();                            // waits for queued work
  asio::thread_pool::executor_type executor() { return m_pool.get_executor(); }

 private:
  asio::thread_pool m_pool;
};

// Runs `fn` on `pool` and resumes the caller on its own executor.
//
// Pass a named callable (`auto work = [...]{...}; co_await runOn(pool,
// std::move(work));`): g++ 12 destroys a capturing lambda written inside
// the co_await expression twice, which frees its captures twice.
template <typename Fn>
auto runOn(WorkerPool& pool, Fn fn) -> Task<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  // The wrapper and the spawned work are named locals, not temporaries in
  // the co_await expression: g++ 12 destroys such temporaries twice, which
  // freed the captures of `fn` twice.
  auto body = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
  auto work = asio::co_spawn(pool.executor(), std::move(body), asio::use_awaitable);
  co_return co_await std::move(work);
}

// A timer wait that is not an error when it completes normally.
Task<void> sleepFor(std::chrono::milliseconds delay);

}  // namespace vantor
