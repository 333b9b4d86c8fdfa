// ReadDirectoryChangesW watches: the whole tree, renames as two records.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "host/files/watchers.h"
#include "host/platform/platform.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

class Counter {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(m_mutex);
      ++m_count;
      m_changed.notify_all();
    };
  }
  // Fails the wait only after a generous bound, never on a normal run.
  bool waitFor(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_count >= count; });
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

// The folders below the root are created after the watch started: Wine's
// recursive watches cover only those (Windows covers every folder).
TEST(DirectoryWatch, SeesDeepChangesAndBothNamesOfARename) {
  TempDir dir;
  fs::create_directories(dir / "w");
  Counter counter;
  Watchers watchers;
  ASSERT_TRUE(watchers.watch("par", dir / "w", counter.callback()));

  fs::create_directories(dir / "w/a");
  ASSERT_TRUE(counter.waitFor(1));
  int before = counter.count();
  fs::create_directories(dir / "w/a/b");
  ASSERT_TRUE(counter.waitFor(before + 1));
  before = counter.count();
  writeFile(dir / "w/a/b/novo.txt", "x");
  ASSERT_TRUE(counter.waitFor(before + 1));
  before = counter.count();
  fs::rename(dir / "w/a/b/novo.txt", dir / "w/a/b/renomeado.txt");
  ASSERT_TRUE(counter.waitFor(before + 2)) << "a rename reports its old and its new name";
  watchers.unwatch("par");
  before = counter.count();
  writeFile(dir / "w/depois.txt", "y");
  EXPECT_EQ(counter.count(), before);
}

TEST(DirectoryWatch, FailsOnAMissingFolderAndStopsCleanly) {
  TempDir dir;
  auto missing = watchFolder(dir / "nada", [] {});
  EXPECT_FALSE(missing);
  Counter counter;
  {
    auto watch = watchFolder(dir.path(), counter.callback());
    ASSERT_TRUE(watch);
  }  // destroyed with its read still pending
  writeFile(dir / "depois.txt", "z");
  EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace vantor::host
