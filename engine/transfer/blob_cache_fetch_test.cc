/*
 * Tests SharedFetches by spawning coroutines on a private io_context and running them with poll(),
 * so each settle() runs everything that is ready and returns once all of it is suspended. Fetches
 * block on a never-expiring gate timer until the test cancels it, which lets later callers arrive
 * while the first fetch is still running. m_starts counts how many times a fetch body actually
 * began.
 */
#include "engine/transfer/blob_cache_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/error.h"

namespace vantor::engine {
namespace {

// Drives coroutines on a private io_context; the fetch waits on a gate the
// test opens, so joiners really arrive while it runs.
class SharedFetchesTest : public ::testing::Test {
 protected:
  template <typename Fn>
  void spawn(Fn fn) {
    asio::co_spawn(m_io, std::move(fn), asio::detached);
  }
  void settle() {
    // poll() does nothing on a stopped context, and the context stops each time a poll runs out of
    // work, so it must be restarted before every later poll.
    m_io.restart();
    m_io.poll();
  }
  Task<void> waitGate() {
    boost::system::error_code ec;
    // The error code absorbs operation_aborted from cancel(), so opening the gate resumes the
    // fetch instead of throwing out of it.
    co_await m_gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::io_context m_io;
  // Expiring at time_point::max means the gate opens only through cancel().
  asio::steady_timer m_gate{m_io, asio::steady_timer::time_point::max()};
  SharedFetches<std::string> m_fetches;
  int m_starts = 0;
};

TEST_F(SharedFetchesTest, ConcurrentCallersShareOneFetch) {
  std::vector<std::pair<std::string, bool>> results;
  auto fetch = [this]() -> Task<std::string> {
    ++m_starts;
    co_await waitGate();
    co_return std::string("content");
  };
  // Three callers for one key: the first suspends inside the fetch, so the other two find the key
  // running and wait on its slot.
  for (int i = 0; i < 3; ++i)
    spawn([&]() -> Task<void> {
      auto out = co_await m_fetches.run("item1", fetch);
      results.emplace_back(out.value, out.joined);
    });
  settle();
  EXPECT_EQ(m_starts, 1);
  EXPECT_TRUE(m_fetches.running("item1"));
  EXPECT_FALSE(m_fetches.running("item2"));
  // No caller has a result yet because the gate is still shut.
  EXPECT_TRUE(results.empty());

  // Opening the gate lets the fetch finish; its end cancels the slot timer, which wakes both
  // joiners within the same settle.
  m_gate.cancel();
  settle();
  ASSERT_EQ(results.size(), 3u);
  int joined = 0;
  for (const auto& [value, wasJoined] : results) {
    EXPECT_EQ(value, "content");
    joined += wasJoined;
  }
  // One caller ran the fetch and the other two joined it.
  EXPECT_EQ(joined, 2);
  EXPECT_FALSE(m_fetches.running("item1"));

  // Finished: the next call fetches again.
  m_gate.expires_at(asio::steady_timer::time_point::max());
  // The key was freed when the first fetch ended, so this call starts a second fetch instead of
  // reusing the earlier result.
  spawn([&]() -> Task<void> { co_await m_fetches.run("item1", fetch); });
  settle();
  EXPECT_EQ(m_starts, 2);
  m_gate.cancel();
  // Lets this fetch finish so no coroutine is left suspended on the gate when the test ends.
  settle();
}

TEST_F(SharedFetchesTest, DifferentItemsFetchSeparately) {
  auto fetch = [this]() -> Task<std::string> {
    ++m_starts;
    co_return std::string("x");
  };
  int done = 0;
  for (const char* key : {"a", "b"})
    spawn([&, key]() -> Task<void> {
      auto out = co_await m_fetches.run(key, fetch);
      // Counts callers that ran their own fetch; with distinct keys neither joins.
      done += !out.joined;
    });
  settle();
  EXPECT_EQ(m_starts, 2);
  EXPECT_EQ(done, 2);
}

TEST_F(SharedFetchesTest, FailureReachesEveryCallerAndFreesTheKey) {
  auto failing = [this]() -> Task<std::string> {
    ++m_starts;
    co_await waitGate();
    // Thrown only after the second caller is already waiting, so the one stored exception reaches
    // both callers.
    throw Error::aborted();
  };
  std::vector<std::string> errors;
  for (int i = 0; i < 2; ++i)
    spawn([&]() -> Task<void> {
      try {
        co_await m_fetches.run("item1", failing);
      } catch (const Error& e) {
        errors.push_back(e.name());
      }
    });
  settle();
  m_gate.cancel();
  settle();
  EXPECT_EQ(m_starts, 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"AbortError", "AbortError"}));
  EXPECT_FALSE(m_fetches.running("item1"));
}

}  // namespace
}  // namespace vantor::engine
