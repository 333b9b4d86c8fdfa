#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "host/files/watchers.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

// Counts change notifications and lets the test wait for the next one.
class Counter {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(m_mutex);
      ++m_count;
      m_changed.notify_all();
    };
  }
  // Waits (generously: a loaded machine is slow) until more than `seen`
  // notifications arrived.
  bool waitBeyond(int seen) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count > seen; });
  }
  int count() {
    std::lock_guard lock(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

TEST(Watchers, ReportsChangesInFoldersCreatedLater) {
  TempDir dir;
  fs::create_directories(dir / "w/antiga");
  Watchers watchers;
  Counter counter;
  ASSERT_TRUE(watchers.watch("par1", dir / "w", counter.callback()));

  writeFile(dir / "w/antiga/a.txt", "x");
  ASSERT_TRUE(counter.waitBeyond(0));

  // The new folder's watch is added before its creation is reported, so
  // once that report arrives, a file created inside is reported too.
  int before = counter.count();
  fs::create_directories(dir / "w/nova");
  ASSERT_TRUE(counter.waitBeyond(before));
  before = counter.count();
  writeFile(dir / "w/nova/b.txt", "x");
  EXPECT_TRUE(counter.waitBeyond(before));
}

TEST(Watchers, ReplacesAndStopsById) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  Watchers watchers;
  Counter first, second;
  ASSERT_TRUE(watchers.watch("par", dir / "a", first.callback()));
  ASSERT_TRUE(watchers.watch("par", dir / "b", second.callback()));
  EXPECT_EQ(watchers.size(), 1u);
  writeFile(dir / "b/x.txt", "x");
  EXPECT_TRUE(second.waitBeyond(0));
  writeFile(dir / "a/x.txt", "x");
  watchers.unwatch("par");
  watchers.unwatch("desconhecido");
  EXPECT_EQ(watchers.size(), 0u);
  EXPECT_EQ(first.count(), 0);  // the replaced watch was stopped before the write
}

TEST(Watchers, FailsWithTheSystemText) {
  TempDir dir;
  Watchers watchers;
  Counter counter;
  auto r = watchers.watch("x", dir / "nada", counter.callback());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Não foi possível vigiar a pasta: {0}");
  EXPECT_EQ(watchers.size(), 0u);
}

}  // namespace
}  // namespace vantor::host
