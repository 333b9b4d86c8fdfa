// Time as the emulator sees it. Tests use ManualClock to step over the
// 24-hour reset window or a file reference's expiry without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vantor::tgemu {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() const = 0;
  int64_t nowSeconds() const { return nowMs() / 1000; }
};

class SystemClock : public Clock {
 public:
  int64_t nowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// Starts at a fixed instant and moves only when told. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 1767225600000) : m_now(startMs) {}  // 2026-01-01
  int64_t nowMs() const override { return m_now.load(); }
  void advanceMs(int64_t ms) { m_now += ms; }
  void advanceSeconds(int64_t s) { m_now += s * 1000; }

 private:
  std::atomic<int64_t> m_now;
};

}  // namespace vantor::tgemu
