// Running one coroutine to its end on an io_context the caller drives —
// tests, and tools that have no loop of their own.
//
// The context may hold other work that never ends by itself (a server, a
// timer): runTask stops once the task has ended, and gives up when nothing
// at all happened for `idle`.
//
// Threads: runs `io` on the calling thread for the duration of the call.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include "base/asio.h"

namespace vantor {

namespace detail {
template <typename Done>
void driveUntil(asio::io_context& io, const Done& done, std::chrono::milliseconds idle) {
  io.restart();
  while (!done() && io.run_one_for(idle)) {
  }
  if (!done()) throw std::runtime_error("the task did not finish");
}
}  // namespace detail

// Runs `task` on `io` until it ends; its value, or the error it threw.
template <typename T>
T runTask(asio::io_context& io, Task<T> task, std::chrono::milliseconds idle = std::chrono::seconds(30)) {
  std::optional<T> value;
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value = std::move(v);
    finished = true;
  });
  detail::driveUntil(io, [&] { return finished; }, idle);
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void runTask(asio::io_context& io, Task<void> task, std::chrono::milliseconds idle = std::chrono::seconds(30)) {
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    finished = true;
  });
  detail::driveUntil(io, [&] { return finished; }, idle);
  if (error) std::rethrow_exception(error);
}

// Runs `io` until `done()` holds or `limit` has passed; whether it held.
// For waits on work the caller did not start as one task (timers, events).
inline bool runUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vantor
