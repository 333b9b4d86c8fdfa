/*
 * Spawns coroutines on a started EventLoop and awaits runOn against a WorkerPool. The tests check
 * that results and thrown Errors come back to the caller, that the caller resumes on the loop
 * thread, and that captured state moved into runOn is destroyed exactly once. A std::promise
 * carries each outcome to the test thread, which blocks on its future.
 */
#include "base/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "base/error.h"

namespace vantor {
namespace {

TEST(Loop, WorkRunsOnPoolAndResumesOnLoop) {
  EventLoop loop;
  WorkerPool pool(2);
  loop.start();
  std::promise<std::pair<int, bool>> done;
  asio::co_spawn(
      loop.executor(),
      [&]() -> Task<void> {
        std::thread::id poolThread;
        int v = co_await runOn(pool, [&] {
          poolThread = std::this_thread::get_id();
          return 42;
        });
        // The pool thread's id differs from the thread that resumed, and that thread is the
        // loop's, showing the work left the loop and came back.
        done.set_value({v, loop.onLoopThread() && poolThread != std::this_thread::get_id()});
      },
      asio::detached);
  auto [value, resumedOnLoop] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(resumedOnLoop);
}

TEST(Loop, ErrorsFromThePoolReachTheCaller) {
  EventLoop loop;
  WorkerPool pool(1);
  loop.start();
  std::promise<std::string> done;
  asio::co_spawn(
      loop.executor(),
      [&]() -> Task<void> {
        try {
          // The declared int return type gives runOn a result type; the Error thrown on the pool
          // is rethrown at this co_await.
          co_await runOn(pool, []() -> int { throw Error("Falhou: {0}", {"disco"}); });
          done.set_value("no error");
        } catch (const Error& e) {
          done.set_value(e.message());
        }
      },
      asio::detached);
  EXPECT_EQ(done.get_future().get(), "Falhou: disco");
}

// Counts live copies, so a capture destroyed twice shows as a negative
// count even without a sanitizer.
struct Counted {
  // One inline static atomic is shared by every copy, so it is updated correctly from both the
  // loop thread and the pool threads.
  static inline std::atomic<int> live{0};
  std::string text = std::string(64, 'x');
  Counted() { ++live; }
  Counted(const Counted& other) : text(other.text) { ++live; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  ~Counted() { --live; }
};

TEST(Loop, CapturedStateIsDestroyedOnce) {
  std::promise<size_t> done;
  {
    EventLoop loop;
    WorkerPool pool(2);
    loop.start();
    asio::co_spawn(
        loop.executor(),
        [&]() -> Task<void> {
          size_t total = 0;
          for (int i = 0; i < 20; ++i) {
            // A named lambda is moved into runOn, as runOn requires. Each of the 20 rounds adds
            // 64, giving 1280 in total.
            auto work = [held = Counted{}] { return held.text.size(); };
            total += co_await runOn(pool, std::move(work));
          }
          done.set_value(total);
        },
        asio::detached);
    // The future is awaited inside the block, so the loop and the pool are stopped and joined
    // before live is checked.
    EXPECT_EQ(done.get_future().get(), 20u * 64u);
  }
  // live is zero only if every copy made over the 20 rounds was destroyed exactly once; an extra
  // destruction would drive it negative.
  EXPECT_EQ(Counted::live.load(), 0);
}

}  // namespace
}  // namespace vantor
