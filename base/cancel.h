// Cancellation for long operations.
//
// A CancelSource owns the decision; the CancelSignal it hands out is what an
// operation watches. Once cancelled, a signal stays cancelled; callbacks
// registered with onCancel() run once, at cancel() (or at once when already
// cancelled). A cancelled operation fails with Error::aborted() ("Cancelado",
// name "AbortError"). Thread rule: use a source and its signals on one
// thread (the engine's loop).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"

namespace vantor {

class CancelSignal {
 public:
  CancelSignal() : m_state(std::make_shared<State>()) {}  // never cancelled unless from a source
  bool cancelled() const { return m_state->cancelled; }
  void throwIfCancelled() const {
    if (m_state->cancelled) throw Error::aborted();
  }
  void onCancel(std::function<void()> callback) const {
    if (m_state->cancelled)
      callback();
    else
      m_state->callbacks.push_back(std::move(callback));
  }

 private:
  friend class CancelSource;
  struct State {
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
  };
  explicit CancelSignal(std::shared_ptr<State> s) : m_state(std::move(s)) {}
  std::shared_ptr<State> m_state;
};

class CancelSource {
 public:
  CancelSource() : m_state(std::make_shared<CancelSignal::State>()) {}
  CancelSignal signal() const { return CancelSignal(m_state); }
  bool cancelled() const { return m_state->cancelled; }
  void cancel() {
    if (m_state->cancelled) return;
    m_state->cancelled = true;
    auto callbacks = std::move(m_state->callbacks);
    for (auto& cb : callbacks) cb();
  }

 private:
  std::shared_ptr<CancelSignal::State> m_state;
};

}  // namespace vantor
