#include "host/files/cache.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three cached files of 100, 200 and 300 bytes, newest first: c, b, a.
    put("a", "a.bin", 300, 3);
    put("b", "b.bin", 200, 2);
    put("c", "c.bin", 100, 1);
  }
  void put(const std::string& key, const std::string& name, size_t size, int ageMinutes) {
    fs::path p = root() / key / name;
    writeFile(p, std::string(size, 'x'));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
  }
  fs::path root() const { return dir / "Vantor/open"; }
  TempDir dir;
};

TEST_F(CacheTest, FindsOnlyCopiesOfTheRightSize) {
  EXPECT_EQ(findCached(root(), "a", "a.bin", 300), root() / "a/a.bin");
  EXPECT_FALSE(findCached(root(), "a", "a.bin", 299));
  EXPECT_FALSE(findCached(root(), "a", "outro.bin", 300));
  EXPECT_FALSE(findCached(root(), "zz", "a.bin", 300));
  // Names are cleaned the same way as when saving.
  writeFile(root() / "k_1/x_y.txt", "12");
  EXPECT_EQ(findCached(root(), "k/1", "x:y.txt", 2), root() / "k_1/x_y.txt");
}

TEST_F(CacheTest, SizeCountsOnlyTwoLevelEntries) {
  EXPECT_EQ(cacheSize(root()), 600u);
  writeFile(root() / "solto.bin", std::string(1000, 'x'));
  writeFile(root() / "a/fundo/mais.bin", std::string(1000, 'x'));
  EXPECT_EQ(cacheSize(root()), 600u);
  EXPECT_EQ(cacheSize(dir / "nada"), 0u);
}

TEST_F(CacheTest, PruneKeepsTheNewestWithinTheLimit) {
  pruneCache(root(), 1000);
  EXPECT_EQ(cacheSize(root()), 600u);
  pruneCache(root(), 350);  // c (100) + b (200) fit; a goes
  EXPECT_TRUE(fs::exists(root() / "c/c.bin"));
  EXPECT_TRUE(fs::exists(root() / "b/b.bin"));
  EXPECT_FALSE(fs::exists(root() / "a"));
  pruneCache(root(), 0);
  EXPECT_EQ(cacheSize(root()), 0u);
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(CacheTest, PruneStopsKeepingAtTheFirstOverflow) {
  // b does not fit after c; a would fit on its own but is older, so it goes too.
  put("a", "a.bin", 10, 3);
  pruneCache(root(), 150);
  EXPECT_TRUE(fs::exists(root() / "c/c.bin"));
  EXPECT_FALSE(fs::exists(root() / "b"));
  EXPECT_FALSE(fs::exists(root() / "a"));
}

TEST_F(CacheTest, ClearRemovesEverything) {
  clearCache(root());
  EXPECT_FALSE(fs::exists(root()));
  clearCache(root());  // a missing cache is fine
}

}  // namespace
}  // namespace vantor::host
