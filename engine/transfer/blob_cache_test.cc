/*
 * Tests BlobCache against a fresh temporary folder per test, with a clock the test advances by
 * hand so that recency has a strict order. putSized stages sparse files of exact sizes so the MiB
 * limits can be exercised, and filesOnDisk counts what remains in the cache folder to check that
 * evicted, replaced or skipped contents leave no file. The cases cover reopening, the separate
 * demo store, validity against a DriveItem, least-recently-used pruning with pins exempt, the size
 * cap on unpinned content, crash leftovers and storage failures that read as misses.
 */
#include "engine/transfer/blob_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/random.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = 1'048'576;

class BlobCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // newId gives each test its own folder, so no test sees another's database or files.
    m_dir = fs::temp_directory_path() / ("vantor-blob-test-" + newId());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    // The error-code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(m_dir, ec);
  }
  BlobCache::Clock clock() {
    // The lambda reads m_clock on every call, so changing the member changes what the cache sees.
    return [this] { return m_clock; };
  }
  static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // A content of `size` bytes that takes no real disk space (sparse), so
  // the limits can be exercised at their real sizes.
  void putSized(BlobCache& cache, const std::string& id, int64_t size, std::optional<bool> pin = {}) {
    const fs::path staged = cache.stagingPath();
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(staged, std::ios::binary).flush();
    // Extending with resize_file writes no data, so even 150 MiB takes almost no disk space where
    // sparse files are supported.
    fs::resize_file(staged, uintmax_t(size));
    cache.putFile(id, staged, "video/mp4", pin);
    // Each stored entry gets a later time than the one before, so insertion order becomes recency
    // order.
    ++m_clock;
  }
  static DriveItem file(const std::string& id, int64_t size, std::optional<std::string> hash, int64_t modified = 5) {
    DriveItem item;
    item.id = id;
    item.size = size;
    item.hash = std::move(hash);
    item.modified = modified;
    return item;
  }
  size_t filesOnDisk(const BlobCache& cache) {
    size_t n = 0;
    // Counts every directory entry, so a stray staging or leftover file would also raise the
    // count.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache.folder())) ++n;
    return n;
  }

  fs::path m_dir;
  int64_t m_clock = 1000;
};

TEST_F(BlobCacheTest, StoresReadsAndSurvivesReopen) {
  // The embedded NUL checks that content is written as binary: the length must be 5, not 2.
  const std::string bytes("ab\0cd", 5);
  {
    BlobCache cache(m_dir, false, clock());
    cache.put("item1", bytes, "image/jpeg");
    auto hit = cache.get("item1");
    ASSERT_TRUE(hit);
    EXPECT_EQ(readAll(hit->path), bytes);
    EXPECT_EQ(hit->mime, "image/jpeg");
    EXPECT_EQ(hit->size, 5);
    EXPECT_FALSE(hit->pinned);
    EXPECT_TRUE(cache.has("item1"));
    EXPECT_FALSE(cache.has("other"));
    EXPECT_FALSE(cache.get("other"));
  }
  BlobCache again(m_dir, false, clock());
  auto hit = again.get("item1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(readAll(hit->path), bytes);
  // Reopening finds the first cache's records in this database file inside the given folder.
  EXPECT_TRUE(fs::exists(m_dir / "vantor-files.db"));
}

TEST_F(BlobCacheTest, DemoUsesItsOwnStore) {
  BlobCache real(m_dir, false, clock());
  BlobCache demo(m_dir, true, clock());
  demo.put("x", "demo", "text/plain");
  EXPECT_FALSE(real.has("x"));
  EXPECT_TRUE(demo.has("x"));
  // The demo flag selects a different database name in the same folder, so the two caches share no
  // records.
  EXPECT_TRUE(fs::exists(m_dir / "vantor-files-demo.db"));
}

TEST_F(BlobCacheTest, ValidityFollowsTheItemsContent) {
  struct Case {
    const char* name;
    std::optional<DriveItem> storedWith;  // nullopt: stored without an item
    DriveItem askedWith;
    bool hit;
  };
  // Per this table, when both items have a hash the hash decides (a changed modified time still
  // hits); without a hash the modified time must match; a changed size, or a hash appearing where
  // none was stored, is a miss.
  const std::vector<Case> cases = {
      {"same size and hash", file("a", 4, "h1"), file("a", 4, "h1"), true},
      {"hash changed", file("a", 4, "h1"), file("a", 4, "h2"), false},
      {"size changed", file("a", 4, "h1"), file("a", 5, "h1"), false},
      {"hash kept, modified changed", file("a", 4, "h1", 1), file("a", 4, "h1", 9), true},
      {"no hash, same modified", file("a", 4, std::nullopt, 7), file("a", 4, std::nullopt, 7), true},
      {"no hash, modified changed", file("a", 4, std::nullopt, 7), file("a", 4, std::nullopt, 8), false},
      {"hash appeared", file("a", 4, std::nullopt, 7), file("a", 4, "h1", 7), false},
      {"no item, same size", std::nullopt, file("a", 4, "h1"), true},
      {"no item, other size", std::nullopt, file("a", 3, "h1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder so an entry from an earlier case cannot produce a hit.
    BlobCache cache(m_dir / newId(), false, clock());
    // Without a stored item the entry is still checked against the asked item's size: 4 matches
    // the 4 stored bytes, 3 does not.
    cache.put("a", "abcd", "text/plain", {}, c.storedWith ? &*c.storedWith : nullptr);
    EXPECT_EQ(cache.get("a", &c.askedWith).has_value(), c.hit);
    EXPECT_TRUE(cache.get("a").has_value()) << "without an item any entry is served";
  }
}

TEST_F(BlobCacheTest, ChangedContentReplacesTheEntryAndItsFile) {
  BlobCache cache(m_dir, false, clock());
  const DriveItem v1 = file("a", 3, "h1");
  const DriveItem v2 = file("a", 5, "h2");
  cache.put("a", "old", "text/plain", {}, &v1);
  // v2 has another size and hash, so the entry stored for v1 is a miss.
  ASSERT_FALSE(cache.get("a", &v2));
  cache.put("a", "newer", "text/plain", {}, &v2);
  auto hit = cache.get("a", &v2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(readAll(hit->path), "newer");
  EXPECT_FALSE(cache.get("a", &v1));
  EXPECT_EQ(filesOnDisk(cache), 1u) << "the old content file is deleted";
}

TEST_F(BlobCacheTest, LimitIsAtLeastOneHundredMiB) {
  struct Case {
    int64_t cacheMB;
    int64_t bytes;
  };
  for (const Case c : {Case{256, 256 * kMiB}, Case{1024, 1024 * kMiB}, Case{99, 100 * kMiB}, Case{0, 100 * kMiB},
                       Case{-5, 100 * kMiB}, Case{10240, 10240 * kMiB}}) {
    // Any value below 100, including 0 and negatives, is raised to 100 MiB; other values convert
    // MiB to bytes exactly, e.g. 256 gives 268435456.
    EXPECT_EQ(BlobCache::limitBytes(c.cacheMB), c.bytes) << c.cacheMB;
  }
}

TEST_F(BlobCacheTest, PruneEvictsLeastRecentlyUsedAndKeepsPins) {
  BlobCache cache(m_dir, false, clock());
  cache.setCacheMB(100);
  putSized(cache, "pinned", 150 * kMiB, true);  // exempt from the limit
  putSized(cache, "old", 40 * kMiB);
  putSized(cache, "mid", 40 * kMiB);
  putSized(cache, "small", 5 * kMiB);
  // Usage counts only unpinned entries: 40 + 40 + 5 = 85 MiB in 3 entries, leaving out the 150 MiB
  // pin.
  EXPECT_EQ(cache.usage(), (BlobUsage{3, 85 * kMiB}));
  ASSERT_TRUE(cache.get("old"));  // now the most recently used
  // Moves the clock past the read so that "new" is strictly more recent than "old".
  ++m_clock;
  putSized(cache, "new", 40 * kMiB);
  // Newest first: new 40, old 40 (read), small 5 → 85; mid would make 125.
  EXPECT_TRUE(cache.has("new"));
  EXPECT_TRUE(cache.has("old"));
  EXPECT_TRUE(cache.has("small"));
  EXPECT_FALSE(cache.has("mid"));
  EXPECT_TRUE(cache.has("pinned"));
  EXPECT_EQ(cache.usage(), (BlobUsage{3, 85 * kMiB}));
  // Four files remain, for pinned, new, old and small; the file of mid is deleted along with its
  // record.
  EXPECT_EQ(filesOnDisk(cache), 4u);
}

TEST_F(BlobCacheTest, PruneStopsKeepingAtTheFirstEntryOverTheLimit) {
  BlobCache cache(m_dir, false, clock());
  cache.setCacheMB(100);
  putSized(cache, "oldest-small", 1 * kMiB);
  putSized(cache, "big", 60 * kMiB);
  putSized(cache, "newest", 60 * kMiB);
  // Running totals newest first: 60, 120 (over), 121 (over): the small
  // oldest entry goes too, even though it alone would fit.
  EXPECT_TRUE(cache.has("newest"));
  EXPECT_FALSE(cache.has("big"));
  EXPECT_FALSE(cache.has("oldest-small"));
}

TEST_F(BlobCacheTest, EntriesFillingTheLimitExactlyAllStay) {
  BlobCache cache(m_dir, false, clock());
  cache.setCacheMB(256);
  // 200 + 56 = 256 MiB equals the limit exactly, so nothing is evicted.
  putSized(cache, "a", 200 * kMiB);
  putSized(cache, "b", 56 * kMiB);
  EXPECT_TRUE(cache.has("a"));
  EXPECT_TRUE(cache.has("b"));
  // Newest first the running total is c 1 byte, then b 56 MiB, then a brings it to 256 MiB + 1,
  // over the limit, so a goes.
  putSized(cache, "c", 1);
  EXPECT_FALSE(cache.has("a"));
  EXPECT_EQ(cache.usage(), (BlobUsage{2, 56 * kMiB + 1}));
}

TEST_F(BlobCacheTest, LargeContentIsStoredOnlyWhenPinned) {
  BlobCache cache(m_dir, false, clock());
  cache.setCacheMB(10240);
  // Content exactly kMaxUnpinnedBytes long is stored; one byte more is refused unless pinned.
  putSized(cache, "at-limit", BlobCache::kMaxUnpinnedBytes);
  putSized(cache, "too-big", BlobCache::kMaxUnpinnedBytes + 1);
  putSized(cache, "pinned-big", BlobCache::kMaxUnpinnedBytes + 1, true);
  EXPECT_TRUE(cache.has("at-limit"));
  EXPECT_FALSE(cache.has("too-big"));
  EXPECT_TRUE(cache.has("pinned-big"));
  // Re-storing a pinned entry without a pin flag keeps it pinned, so it is
  // not dropped for its size.
  putSized(cache, "pinned-big", BlobCache::kMaxUnpinnedBytes + 2);
  ASSERT_TRUE(cache.get("pinned-big"));
  EXPECT_EQ(cache.get("pinned-big")->size, BlobCache::kMaxUnpinnedBytes + 2);
  EXPECT_TRUE(cache.get("pinned-big")->pinned);
  EXPECT_EQ(filesOnDisk(cache), 2u) << "a skipped content leaves no file behind";
}

TEST_F(BlobCacheTest, PinsAreKeptListedAndCleared) {
  BlobCache cache(m_dir, false, clock());
  // The fourth argument is the pin flag; when omitted it is empty, not false.
  cache.put("a", "aaaa", "text/plain", true);
  cache.put("b", "bb", "text/plain");
  cache.put("c", "c", "text/plain");
  cache.setPin("c", true);
  // pinnedIds maps each pinned id to its content size in bytes.
  EXPECT_EQ(cache.pinnedIds(), (std::map<std::string, int64_t>{{"a", 4}, {"c", 1}}));
  cache.put("a", "aaaaa", "text/plain");  // no flag: keeps the pin
  EXPECT_EQ(cache.pinnedIds().at("a"), 5);
  cache.put("c", "cc", "text/plain", false);  // explicit flag wins
  EXPECT_EQ(cache.pinnedIds(), (std::map<std::string, int64_t>{{"a", 5}}));
  // Usage leaves the pinned "a" out: b with 2 bytes plus c with 2 bytes gives 4 bytes in 2
  // entries.
  EXPECT_EQ(cache.usage(), (BlobUsage{2, 4}));

  cache.clear();  // opened files only
  EXPECT_TRUE(cache.has("a"));
  EXPECT_FALSE(cache.has("b"));
  EXPECT_FALSE(cache.has("c"));
  cache.put("d", "d", "text/plain");
  // clearPinned removes only pinned entries, so "d" stays and one content file remains.
  cache.clearPinned();
  EXPECT_FALSE(cache.has("a"));
  EXPECT_TRUE(cache.has("d"));
  EXPECT_EQ(filesOnDisk(cache), 1u);
}

TEST_F(BlobCacheTest, UnpinnedEntryBecomesSubjectToTheLimit) {
  BlobCache cache(m_dir, false, clock());
  cache.setCacheMB(100);
  putSized(cache, "offline", 90 * kMiB, true);
  putSized(cache, "opened", 20 * kMiB);
  cache.setPin("offline", false);
  // The explicit prune applies the limit to the now unpinned entry: newest first, opened 20 MiB
  // then offline 90 MiB makes 110 MiB, over 100.
  cache.prune();
  // "opened" is more recent; together they exceed 100 MiB.
  EXPECT_TRUE(cache.has("opened"));
  EXPECT_FALSE(cache.has("offline"));
}

TEST_F(BlobCacheTest, CrashLeftoversAreSweptAndMissingContentIsAMiss) {
  {
    BlobCache cache(m_dir, false, clock());
    cache.put("a", "abc", "text/plain");
    cache.put("b", "xyz", "text/plain");
    // A leftover staging file and an unrecorded .blob imitate an interrupted write; b's content is
    // deleted while its record stays.
    std::ofstream(cache.stagingPath()) << "half written";
    std::ofstream(cache.folder() / "zz.blob") << "never recorded";
    fs::remove(cache.get("b")->path);
  }
  BlobCache cache(m_dir, false, clock());
  // After reopening only a's content file is left: the staging leftover and the unrecorded file
  // are removed.
  EXPECT_EQ(filesOnDisk(cache), 1u);
  EXPECT_TRUE(cache.get("a"));
  EXPECT_FALSE(cache.get("b"));
  EXPECT_FALSE(cache.has("b")) << "a record without its content is dropped";
}

TEST_F(BlobCacheTest, TruncatedContentIsNeverServed) {
  BlobCache cache(m_dir, false, clock());
  cache.put("a", "abcdef", "text/plain");
  // Shrinks the file below the 6 bytes on record.
  fs::resize_file(cache.get("a")->path, 3);
  EXPECT_FALSE(cache.get("a"));
  // The size mismatch also drops the record, so has() is false afterwards too.
  EXPECT_FALSE(cache.has("a"));
}

TEST_F(BlobCacheTest, PutFileMovesAForeignFileIn) {
  BlobCache cache(m_dir, false, clock());
  const fs::path outside = m_dir / "download.tmp";
  std::ofstream(outside, std::ios::binary) << "downloaded";
  cache.putFile("a", outside, "application/pdf");
  // The file is moved in, not copied: the outside path no longer exists.
  EXPECT_FALSE(fs::exists(outside));
  auto hit = cache.get("a");
  ASSERT_TRUE(hit);
  EXPECT_EQ(readAll(hit->path), "downloaded");
  EXPECT_EQ(hit->path.parent_path(), cache.folder());
}

TEST_F(BlobCacheTest, StorageFailuresReadAsMisses) {
  // The database path is a folder: nothing can be opened, nothing throws.
  fs::create_directories(m_dir / "vantor-files.db");
  BlobCache cache(m_dir, false, clock());
  cache.put("a", "abc", "text/plain");
  EXPECT_FALSE(cache.get("a"));
  EXPECT_FALSE(cache.has("a"));
  EXPECT_TRUE(cache.pinnedIds().empty());
  EXPECT_EQ(cache.usage(), BlobUsage{});
  cache.prune();
  cache.clear();
  EXPECT_EQ(filesOnDisk(cache), 0u) << "a content whose record failed is not left behind";
}

TEST_F(BlobCacheTest, IdsNeverBecomePaths) {
  BlobCache cache(m_dir, false, clock());
  // Ids containing path steps and quote characters are kept only as keys; the content file still
  // lands inside the cache folder.
  cache.put("../../escape", "x", "text/plain");
  cache.put("a'; DROP TABLE files; --", "y", "text/plain");
  EXPECT_FALSE(fs::exists(m_dir.parent_path() / "escape"));
  ASSERT_TRUE(cache.get("../../escape"));
  EXPECT_EQ(cache.get("../../escape")->path.parent_path(), cache.folder());
  EXPECT_TRUE(cache.has("a'; DROP TABLE files; --"));
  // Both unusual ids are recorded as two separate entries.
  EXPECT_EQ(cache.usage().count, 2);
}

}  // namespace
}  // namespace vantor::engine
