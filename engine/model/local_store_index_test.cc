// The device's copy of the drive index kept as rows: what a save writes,
// what a load gives back, the older single JSON value, and a save that
// fails or dies halfway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "base/random.h"
#include "engine/model/local_store.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

MessageInfo folderMsg(int64_t msgId, const std::string& id, const std::string& name) {
  OrderedJson j = {{"v", 1}, {"k", "d"}, {"id", id}, {"p", "root"}, {"n", name}, {"c", 1}, {"u", 1}};
  return {msgId, captionFor(CaptionMeta{j}), 0, false};
}

MessageInfo fileMsg(int64_t msgId, const std::string& id, const std::string& name, int np, int64_t docSize,
                    bool thumb = false) {
  OrderedJson j = {{"v", 1}, {"k", "f"}, {"id", id}, {"p", "root"}, {"n", name}, {"s", 10 * np},
                   {"m", "text/plain"}, {"c", 1}, {"u", 1}, {"np", np}, {"zz", "a key this build does not know"}};
  return {msgId, captionFor(CaptionMeta{j}), docSize, thumb};
}

MessageInfo pieceMsg(int64_t msgId, const std::string& id, int i, int np, int64_t docSize) {
  OrderedJson j = {{"v", 1}, {"k", "p"}, {"id", id}, {"i", i}, {"np", np}};
  return {msgId, captionFor(CaptionMeta{j}), docSize, false};
}

MessageInfo sharedMsg(int64_t msgId, SharedKind kind, int64_t rev) {
  return {msgId, sharedCaptionFor({rev, "Linux", kind}), 100, false};
}

class LocalStoreIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-index-test-" + newId());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // The index as the next start-up would rebuild it from the store.
  std::optional<DriveIndex> reload(LocalStore& store, const std::string& key, int64_t* pts = nullptr) {
    std::optional<LocalIndex> local = store.loadIndex(key);
    if (!local) return std::nullopt;
    EXPECT_TRUE(local->asRows);
    if (pts) *pts = local->pts;
    DriveIndex index = DriveIndex::fromSnapshot(local->index, &local->seqs);
    index.markStored();
    return index;
  }
  // Runs `sql` on the store's file through a connection of its own.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir / "vantor-cache.db").string().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  fs::path m_dir;
};

DriveIndex sampleIndex() {
  DriveIndex index;
  index.ingest(folderMsg(10, "d", "Docs"));
  index.ingest(fileMsg(11, "f", "three.txt", 3, 10, true));
  index.ingest(pieceMsg(12, "f", 1, 3, 10));
  index.ingest(pieceMsg(13, "f", 2, 3, 10));
  index.ingest(fileMsg(14, "e", "empty.txt", 0, 0));
  index.ingest(pieceMsg(15, "g", 1, 2, 10));  // a piece whose meta is not there
  index.ingest(sharedMsg(16, SharedKind::Data, 5));
  index.ingest(sharedMsg(17, SharedKind::Tree, 9));
  index.ingest(fileMsg(18, "h", "half.txt", 2, 10));  // its second piece is missing
  return index;
}

TEST_F(LocalStoreIndexTest, RowsGiveBackTheIndexAndOnlyChangesAreWritten) {
  const std::string key = channelKey(1, 2);
  DriveIndex index = sampleIndex();
  LocalStore store(m_dir);
  EXPECT_FALSE(store.loadIndex(key)) << "nothing stored yet";
  ASSERT_TRUE(index.unstored().whole) << "a new index is stored whole";
  ASSERT_TRUE(store.saveIndex(key, 40, index));
  index.markStored();
  EXPECT_EQ(store.usage().items, 4);

  int64_t pts = 0;
  auto back = reload(store, key, &pts);
  ASSERT_TRUE(back);
  EXPECT_EQ(pts, 40);
  EXPECT_EQ(back->snapshot(), index.snapshot());
  EXPECT_EQ(back->items(), index.items());
  EXPECT_EQ(back->lookup(12), index.lookup(12));
  EXPECT_FALSE(store.loadIndex(channelKey(1, 3))) << "a copy made for another channel";

  // Changes on the reloaded index: a rename, a file gone, a new folder, a
  // shared document replaced. Only their rows are marked.
  back->ingest(folderMsg(10, "d", "Papers"));
  back->remove({11});
  back->ingest(folderMsg(30, "n", "New"));
  back->remove({16});
  back->ingest(sharedMsg(31, SharedKind::Data, 6));
  EXPECT_EQ(back->unstored().items, (std::set<std::string>{"d", "f", "n"}));
  EXPECT_EQ(back->unstored().data, (std::set<int64_t>{16, 31}));
  ASSERT_TRUE(store.saveIndex(key, 41, *back));
  back->markStored();

  auto again = reload(store, key, &pts);
  ASSERT_TRUE(again);
  EXPECT_EQ(pts, 41);
  EXPECT_EQ(again->snapshot(), back->snapshot());
  std::vector<std::string> order;
  for (const DriveItem& i : again->items()) order.push_back(i.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Papers", "empty.txt", "New"})) << "first-seen order kept";
  EXPECT_EQ(again->messagesOf("f"), (std::vector<int64_t>{12, 13})) << "the orphan pieces stay";

  // A new item after a reload comes after every stored one, also on the
  // next reload (order numbers are kept, not renumbered).
  again->ingest(folderMsg(32, "z", "Last"));
  ASSERT_TRUE(store.saveIndex(key, 42, *again));
  auto last = reload(store, key);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->items().back().name, "Last");
  EXPECT_EQ(last->snapshot(), again->snapshot());
}

// Random messages, edits and deletions over a few ids, saved now and then
// and reloaded now and then: the rows always give back exactly the index
// (a change the index forgets to mark would show here).
TEST_F(LocalStoreIndexTest, RandomChangesSavedAndReloadedStayEqual) {
  const std::string key = channelKey(7, 8);
  LocalStore store(m_dir);
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  const std::vector<std::string> ids{"a", "b", "c", "d", "e"};
  const SharedKind kinds[] = {SharedKind::Data, SharedKind::Tree, SharedKind::Faces};
  DriveIndex index;
  int64_t pts = 1;
  for (int step = 0; step < 3000; ++step) {
    const int64_t msgId = 1 + pick(60);
    const std::string& id = ids[size_t(pick(int(ids.size())))];
    switch (pick(7)) {
      case 0: index.ingest(folderMsg(msgId, id, "n" + std::to_string(step))); break;
      case 1: index.ingest(fileMsg(msgId, id, "f" + std::to_string(step), 1 + pick(3), pick(3), pick(2) == 1)); break;
      case 2: index.ingest(pieceMsg(msgId, id, 1 + pick(2), 3, 1 + pick(9))); break;
      case 3: index.ingest(sharedMsg(msgId, kinds[pick(3)], step)); break;
      case 4: index.ingest(MessageInfo{msgId, "plain text", 0, false}); break;
      default: index.remove({msgId, 1 + pick(60)}); break;
    }
    if (step % 7 == 0) {
      ASSERT_TRUE(store.saveIndex(key, ++pts, index));
      index.markStored();
    }
    if (step % 97 == 0) {
      ASSERT_TRUE(store.saveIndex(key, ++pts, index));
      auto back = reload(store, key);
      ASSERT_TRUE(back);
      ASSERT_EQ(back->snapshot(), index.snapshot()) << "step " << step;
      ASSERT_EQ(back->items(), index.items()) << "step " << step;
      index = std::move(*back);
    }
  }
}

TEST_F(LocalStoreIndexTest, OlderJsonCopyIsReadOnceAndReplacedByRows) {
  const std::string key = channelKey(1, 2);
  const DriveIndex index = sampleIndex();
  LocalStore store(m_dir);
  store.setKv("index", toJson(LocalIndex{key, 33, index.snapshot()}));
  EXPECT_FALSE(store.loadIndex(channelKey(1, 9))) << "another channel's copy";

  std::optional<LocalIndex> old = store.loadIndex(key);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->asRows);
  EXPECT_EQ(old->pts, 33);
  EXPECT_EQ(store.usage().items, 4);
  const DriveIndex migrated = DriveIndex::fromSnapshot(old->index, &old->seqs);
  EXPECT_EQ(migrated.items(), index.items());
  EXPECT_TRUE(migrated.unstored().whole) << "written whole by the first save";

  ASSERT_TRUE(store.saveIndex(key, 34, migrated));
  EXPECT_FALSE(store.getKv("index")) << "the older copy is dropped with the first rows";
  int64_t pts = 0;
  auto back = reload(store, key, &pts);
  ASSERT_TRUE(back);
  EXPECT_EQ(pts, 34);
  EXPECT_EQ(back->snapshot(), index.snapshot());

  store.clearAll();
  EXPECT_FALSE(store.loadIndex(key)) << "signed out: no copy left";
  EXPECT_EQ(store.usage().items, 0);
}

TEST_F(LocalStoreIndexTest, CopyOfAnotherAccountIsReplacedWhole) {
  LocalStore store(m_dir);
  ASSERT_TRUE(store.saveIndex(channelKey(1, 2), 50, sampleIndex()));
  DriveIndex other;
  other.ingest(folderMsg(5, "x", "Theirs"));
  ASSERT_TRUE(store.saveIndex(channelKey(3, 4), 6, other));
  EXPECT_FALSE(store.loadIndex(channelKey(1, 2)));
  auto back = reload(store, channelKey(3, 4));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->snapshot(), other.snapshot()) << "no row of the first copy left";
}

// A save that fails halfway (here a row the database refuses) leaves the
// previous copy whole, and the changes stay marked for the next save.
TEST_F(LocalStoreIndexTest, FailedSaveLeavesThePreviousCopy) {
  const std::string key = channelKey(1, 2);
  DriveIndex index = sampleIndex();
  {
    LocalStore store(m_dir);
    ASSERT_TRUE(store.saveIndex(key, 40, index));
    index.markStored();
  }
  const IndexSnapshot before = index.snapshot();
  exec("CREATE TRIGGER refuse BEFORE INSERT ON index_items WHEN NEW.id = 'zz' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  index.ingest(folderMsg(10, "d", "Renamed"));
  index.remove({14});
  index.ingest(folderMsg(50, "zz", "Refused"));  // written after the two above
  {
    LocalStore store(m_dir);
    EXPECT_FALSE(store.saveIndex(key, 41, index));
  }
  LocalStore store(m_dir);
  int64_t pts = 0;
  auto back = reload(store, key, &pts);
  ASSERT_TRUE(back);
  EXPECT_EQ(pts, 40);
  EXPECT_EQ(back->snapshot(), before) << "nothing of the failed save";

  exec("DROP TRIGGER refuse");
  EXPECT_FALSE(index.unstored().empty());
  ASSERT_TRUE(store.saveIndex(key, 41, index));
  back = reload(store, key, &pts);
  ASSERT_TRUE(back);
  EXPECT_EQ(pts, 41);
  EXPECT_EQ(back->snapshot(), index.snapshot());
}

// A process killed while it saves: whatever moment it dies, the copy read
// afterwards is one complete save (every row written with the pts of the
// header), never a mix.
TEST_F(LocalStoreIndexTest, ProcessKilledWhileSavingLeavesACompleteCopy) {
  const std::string key = channelKey(1, 2);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every save renames all items to the pts it writes.
    LocalStore store(m_dir);
    DriveIndex index;
    for (int64_t pts = 1;; ++pts) {
      for (int i = 0; i < 300; ++i) index.ingest(folderMsg(100 + i, "i" + std::to_string(i), std::to_string(pts)));
      if (!store.saveIndex(key, pts, index)) _exit(3);
      index.markStored();
      if (pts == 3) (void)!write(ready[1], "r", 1);
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer stopped before its third save";
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  LocalStore store(m_dir);
  int64_t pts = 0;
  auto back = reload(store, key, &pts);
  ASSERT_TRUE(back);
  ASSERT_GE(pts, 3);
  const std::vector<DriveItem> items = back->items();
  ASSERT_EQ(items.size(), 300u);
  for (const DriveItem& i : items) ASSERT_EQ(i.name, std::to_string(pts)) << i.id;
}

}  // namespace
}  // namespace vantor::engine
