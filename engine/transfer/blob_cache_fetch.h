// One whole-file fetch per item at a time: a viewer, a player and the
// thumbnail strip opening the same file while it downloads share one
// download instead of starting three.
//
// The first caller for a key runs the fetch; callers arriving while it runs
// wait for it and get the same result, or the same exception (a cancelled
// first fetch fails its joiners with AbortError too, and their next call
// starts a fresh one). Once it finishes the key is free again.
//
// Thread rule: one instance per event loop; call and await only there. T is
// copied to every caller, so keep it small (a path, a handle).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/asio.h"

namespace vantor::engine {

template <typename T>
class SharedFetches {
 public:
  struct Outcome {
    T value;
    bool joined = false;  // true when this caller waited for a fetch already running
  };

  // Runs `fetch` for `key`, or waits for the one already running.
  Task<Outcome> run(std::string key, std::function<Task<T>()> fetch) {
    if (auto it = m_running.find(key); it != m_running.end()) {
      std::shared_ptr<Slot> slot = it->second;
      boost::system::error_code ec;
      while (!slot->done) co_await slot->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (slot->error) std::rethrow_exception(slot->error);
      co_return Outcome{*slot->value, true};
    }
    auto slot = std::make_shared<Slot>(co_await asio::this_coro::executor);
    m_running.emplace(key, slot);
    try {
      slot->value.emplace(co_await fetch());
    } catch (...) {
      slot->error = std::current_exception();
    }
    slot->done = true;
    m_running.erase(key);
    slot->timer.cancel();
    if (slot->error) std::rethrow_exception(slot->error);
    co_return Outcome{*slot->value, false};
  }

  bool running(std::string_view key) const { return m_running.find(key) != m_running.end(); }

 private:
  struct Slot {
    explicit Slot(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;  // never expires; cancelled when the fetch ends
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> m_running;
};

}  // namespace vantor::engine
