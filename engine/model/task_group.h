// Runs coroutines side by side on one executor and waits for all of them.
//
// The pipelines keep a few Telegram requests in flight per file; a group
// makes sure none of them outlives the operation that started it (join()
// returns only when every spawned coroutine ended, even after a failure),
// so they may safely refer to the caller's state.
//
// Threads: a group and its coroutines live on one executor (the engine's
// loop); spawn and join are called there.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "base/asio.h"

namespace vantor::engine {

// A one-shot flag a coroutine can wait for.
class Signal {
 public:
  explicit Signal(asio::any_io_executor executor) : m_timer(std::move(executor)) {
    m_timer.expires_at(asio::steady_timer::time_point::max());
  }
  void set() {
    m_set = true;
    m_timer.cancel();
  }
  bool isSet() const { return m_set; }
  Task<void> wait() {
    while (!m_set) {
      boost::system::error_code ec;
      co_await m_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

 private:
  asio::steady_timer m_timer;
  bool m_set = false;
};

class TaskGroup {
 public:
  explicit TaskGroup(asio::any_io_executor executor)
      : m_executor(executor), m_state(std::make_shared<State>(executor)) {}
  ~TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(Task<void> task) {
    ++m_state->running;
    asio::co_spawn(m_executor, std::move(task), [state = m_state](std::exception_ptr error) {
      if (error && !state->error) state->error = error;
      if (--state->running == 0) state->done.set();
    });
  }

  // Waits for every spawned coroutine; then rethrows the first failure.
  Task<void> join() {
    while (m_state->running > 0) {
      co_await m_state->done.wait();
      if (m_state->running > 0) m_state->done = Signal(m_executor);
    }
    if (m_state->error) std::rethrow_exception(m_state->error);
  }

 private:
  struct State {
    explicit State(asio::any_io_executor executor) : done(std::move(executor)) {}
    int running = 0;
    std::exception_ptr error;
    Signal done;
  };
  asio::any_io_executor m_executor;
  std::shared_ptr<State> m_state;
};

}  // namespace vantor::engine
