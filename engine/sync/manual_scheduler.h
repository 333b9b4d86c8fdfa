// Timers of the shared-document stores driven by hand, for tests: nothing
// fires until advance(), which runs what falls due in order and lets the
// loop run the work each timer started. Test-only header.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/asio.h"
#include "engine/sync/shared_doc_store.h"

namespace vantor::engine {

// Timers driven by hand: advance() runs what falls due, in order.
class ManualScheduler : public DocScheduler {
 public:
  int64_t now() override { return m_now; }
  std::function<void()> after(int64_t delayMs, std::function<void()> fn) override {
    auto entry = std::make_shared<Entry>(Entry{m_now + delayMs, m_seq++, std::move(fn)});
    m_entries.push_back(entry);
    return [entry] { entry->cancelled = true; };
  }
  // Runs the timers due by now + ms (and the loop's work after each).
  void advance(int64_t ms, asio::io_context& io) {
    const int64_t end = m_now + ms;
    io.restart();
    io.poll();
    for (;;) {
      std::shared_ptr<Entry> next;
      for (const auto& e : m_entries)
        if (!e->cancelled && !e->ran && e->due <= end && (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)))
          next = e;
      if (!next) break;
      m_now = next->due;
      next->ran = true;
      next->fn();
      io.restart();
      io.poll();
    }
    m_now = end;
  }
  int64_t m_now = 1'700'000'000'000;

 private:
  struct Entry {
    int64_t due;
    uint64_t seq;
    std::function<void()> fn;
    bool cancelled = false;
    bool ran = false;
  };
  std::vector<std::shared_ptr<Entry>> m_entries;
  uint64_t m_seq = 0;
};

}  // namespace vantor::engine
