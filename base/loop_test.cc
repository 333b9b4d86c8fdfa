#include "base/loop.h"

#include <gtest/gtest.h>

#include <future>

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
          co_await runOn(pool, []() -> int { throw Error("Falhou: {0}", {"disco"}); });
          done.set_value("no error");
        } catch (const Error& e) {
          done.set_value(e.message());
        }
      },
      asio::detached);
  EXPECT_EQ(done.get_future().get(), "Falhou: disco");
}

}  // namespace
}  // namespace vantor
