/*
 * Runs SyncEngine end to end against an in-memory FakeChannel. Each Device pairs a LocalStore in
 * its own profile folder with an engine, and several devices can share one channel to check that
 * they converge. The run helpers finish one engine coroutine on a fresh io_context and rethrow its
 * failure, so tests call engine methods in plain sequence. Channel counters and hooks
 * (historyCalls, deleted, pinned, duringHistory, failEdits, tooLongAfter) let a test tell a full
 * history scan from a difference pull and inject concurrent changes or failures.
 */
#include "engine/sync/sync_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/random.h"
#include "engine/account/fake_channel.h"
#include "engine/model/gzip.h"
#include "engine/sync/trash.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// Spawns the task on a private io_context and runs it until no work is left. The completion
// handler stores either the exception or the value, so a failing task rethrows here instead of
// being swallowed, and out is set only on success.
template <typename T>
T run(Task<T> task) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out = std::move(value);
  });
  io.run();
  if (error) std::rethrow_exception(error);
  // Reached only without an error, so out holds the task's value.
  return std::move(*out);
}

// Same as the template for tasks with no result: only the exception is captured.
void run(Task<void> task) {
  asio::io_context io;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

// Caption of a folder meta under parent, root by default. Every other key is fixed, so an
// untouched folder's "u" stays 1.
std::string folderCaption(const std::string& id, const std::string& name, const std::string& parent = "root") {
  return captionFor(*metaFromJson(OrderedJson{{"v", 1}, {"id", id}, {"p", parent}, {"n", name}, {"c", 1}, {"u", 1}, {"k", "d"}}));
}

// The "tr" key is added only for a nonzero trashed time, so untrashed files carry no such key at
// all.
std::string fileCaption(const std::string& id, const std::string& name, int64_t size, int np = 1,
                        const std::string& parent = "root", int64_t trashed = 0) {
  OrderedJson j = {{"v", 1}, {"k", "f"}, {"id", id}, {"p", parent}, {"n", name}, {"s", size}, {"m", "text/plain"},
                   {"c", 1}, {"u", 1}, {"np", np}};
  if (trashed) j["tr"] = trashed;
  return captionFor(*metaFromJson(j));
}

// Caption of a piece message: it has an id, index and count, but no name or parent.
std::string pieceCaption(const std::string& id, int i, int np) {
  return captionFor(*metaFromJson(OrderedJson{{"v", 1}, {"k", "p"}, {"id", id}, {"i", i}, {"np", np}}));
}

// One device: its own profile folder, store and engine on the shared channel.
struct Device {
  // The publish callback copies listedItems() into published and logs each syncing flag, so item()
  // sees what a listing would show and tests can check the last publication was settled. store is
  // declared before engine, so it is built first and is ready when the engine takes it by
  // reference.
  Device(FakeChannel& channel, const fs::path& dir, const std::string& key = "1:777")
      : store(dir), engine(channel, store, key, [this](bool syncing) {
          published = engine.listedItems();
          publications.push_back(syncing);
        }) {}

  // Reads the index rather than the last publication, sorted so that comparisons ignore order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const DriveItem& i : engine.index().items()) out.push_back(i.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Searches the last publication and returns a pointer into published. The next publication
  // replaces that vector, so callers copy the item before calling the engine again.
  const DriveItem* item(const std::string& id) const {
    for (const DriveItem& i : published)
      if (i.id == id) return &i;
    return nullptr;
  }

  LocalStore store;
  SyncEngine engine;
  std::vector<DriveItem> published;
  std::vector<bool> publications;
};

using Names = std::vector<std::string>;

class SyncEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps concurrent runs from sharing a profile folder.
    m_root = fs::temp_directory_path() / ("vantor-sync-test-" + newId());
    fs::create_directories(m_root);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(m_root, ec);
  }
  fs::path dir(const std::string& name) { return m_root / name; }

  fs::path m_root;
  // Shared by every Device in a test, as the one channel that all devices sync through.
  FakeChannel channel;
};

// The first start has no device copy, so it scans the history; the plain text message yields no
// item. A second Device on the same folder loads the stored copy and catches up by difference
// alone.
TEST_F(SyncEngineTest, FirstStartScansThenResumesFromTheDeviceCopy) {
  channel.post(folderCaption("d1", "Docs"));
  channel.post(fileCaption("f1", "a.txt", 3, 1, "d1"), "abc");
  channel.post("olá, só texto");
  {
    Device a(channel, dir("a"));
    run(a.engine.start());
    EXPECT_EQ(a.names(), (Names{"Docs", "a.txt"}));
    EXPECT_EQ(a.engine.pts(), channel.pts());
    EXPECT_FALSE(a.engine.syncing());
    EXPECT_EQ(a.publications.back(), false) << "settled publication last";
    // Two calls: one page of three messages, then an empty page that ends the scan.
    EXPECT_EQ(channel.historyCalls, 2) << "one page and the empty end";
  }
  channel.post(folderCaption("d2", "Novo"));
  // Reset so that only the second start is counted.
  channel.historyCalls = 0;
  Device again(channel, dir("a"));
  run(again.engine.start());
  EXPECT_EQ(again.names(), (Names{"Docs", "Novo", "a.txt"}));
  EXPECT_EQ(channel.historyCalls, 0) << "the device copy and a difference were enough";
  EXPECT_EQ(again.publications.front(), false) << "the copy is shown at once, settled";
}

// A stored copy under a key that differs from the device's default key must be discarded, so only
// the channel's folder appears.
TEST_F(SyncEngineTest, AnotherAccountsDeviceCopyIsIgnored) {
  channel.post(folderCaption("d1", "Mine"));
  {
    LocalStore store(dir("a"));
    DriveIndex other;
    other.ingest({1, folderCaption("x", "Someone else's"), 0, false});
    store.setKv("index", toJson(LocalIndex{"2:888", 1, other.snapshot()}));
  }
  Device a(channel, dir("a"));
  run(a.engine.start());
  EXPECT_EQ(a.names(), (Names{"Mine"}));
}

// Counts the saves of the device's copy through a connection of its own.
int64_t copyWrites(const fs::path& profile) {
  sqlite3* db = nullptr;
  const std::string path = (profile / "vantor-cache.db").string();
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  // Adds a trigger that counts UPDATEs of index_head. IF NOT EXISTS keeps one counter across
  // calls, so the count covers every head update since the first call; inserts are not counted.
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS test_writes (n INTEGER);"
               "CREATE TRIGGER IF NOT EXISTS test_count AFTER UPDATE ON index_head "
               "BEGIN INSERT INTO test_writes VALUES (1); END;",
               nullptr, nullptr, nullptr);
  // Stays -1 when the counter cannot be read.
  int64_t n = -1;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM test_writes", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

// The first call installs the trigger only after the first device has saved, so 0 is the baseline.
// An empty pull must not update the head; one new folder updates it exactly once.
TEST_F(SyncEngineTest, DeviceCopyIsWrittenOnlyWhenSomethingChanged) {
  channel.post(folderCaption("d1", "Docs"));
  {
    Device first(channel, dir("a"));
    run(first.engine.start());
  }
  ASSERT_EQ(copyWrites(dir("a")), 0);
  {
    Device a(channel, dir("a"));
    run(a.engine.start());
    run(a.engine.pullDifference());
    EXPECT_EQ(copyWrites(dir("a")), 0) << "empty differences write nothing";
    channel.post(folderCaption("d2", "Novo"));
    run(a.engine.pullDifference());
    EXPECT_EQ(copyWrites(dir("a")), 1);
  }
  Device again(channel, dir("a"));
  run(again.engine.start());
  EXPECT_EQ(again.names(), (Names{"Docs", "Novo"}));
}

// The legacy "index" key holds the whole index at the channel's current pts. Start must use it,
// catch up by difference without reading history, and then delete the key once rows replace it.
TEST_F(SyncEngineTest, OlderJsonCopyOfTheDeviceIsUsedAndReplacedByRows) {
  channel.post(folderCaption("d1", "Docs"));
  channel.post(fileCaption("f1", "a.txt", 3, 1, "d1"), "abc");
  {
    // What an older build left: the whole index as one JSON value.
    LocalStore store(dir("a"));
    DriveIndex old;
    // Ingests every message, as a full read would have.
    for (const auto& [id, m] : channel.all()) old.ingest(*messageInfoOf(m));
    store.setKv("index", toJson(LocalIndex{"1:777", channel.pts(), old.snapshot()}));
  }
  channel.post(folderCaption("d2", "Novo"));
  {
    Device a(channel, dir("a"));
    run(a.engine.start());
    EXPECT_EQ(channel.historyCalls, 0) << "no full read of the channel";
    EXPECT_EQ(a.names(), (Names{"Docs", "Novo", "a.txt"}));
    EXPECT_FALSE(a.store.getKv("index")) << "replaced by rows";
  }
  Device again(channel, dir("a"));
  run(again.engine.start());
  EXPECT_EQ(channel.historyCalls, 0);
  EXPECT_EQ(again.names(), (Names{"Docs", "Novo", "a.txt"}));
}

// Device a renames, stars, moves, trashes and deletes. One pull then gives b identical items. f1
// keeps metaMsgId f, so an edit rewrites the caption of the same message rather than posting a new
// one.
TEST_F(SyncEngineTest, TwoDevicesAgreeAfterEdits) {
  channel.post(folderCaption("d1", "Docs"));
  const int64_t f = channel.post(fileCaption("f1", "a.txt", 3), "abc");
  channel.post(fileCaption("f2", "b.txt", 3, 1, "d1"), "xyz");
  Device a(channel, dir("a"));
  Device b(channel, dir("b"));
  run(a.engine.start());
  run(b.engine.start());

  const DriveItem file = *a.item("f1");
  // A rename sets modified to the time passed in, 5000.
  run(a.engine.update(file, Json{{"name", "renamed.txt"}}, 5000));
  EXPECT_EQ(a.item("f1")->modified, 5000) << "rename changes modified";
  run(a.engine.update(*a.item("f1"), Json{{"starred", true}, {"parentId", "d1"}}, 6000));
  run(a.engine.update(*a.item("d1"), Json{{"trashedAt", 7000}}, 7000));
  // Trashing sets only trashedAt; modified keeps the seeded value of 1.
  EXPECT_EQ(a.item("d1")->modified, 1) << "trashing is not a modification";
  run(a.engine.deleteForever({"f2"}));

  run(b.engine.pullDifference());
  EXPECT_EQ(b.engine.index().items(), a.engine.index().items());
  const DriveItem* moved = b.item("f1");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->name, "renamed.txt");
  EXPECT_EQ(moved->parentId, "d1");
  EXPECT_TRUE(moved->starred);
  EXPECT_EQ(moved->metaMsgId, f);
  EXPECT_EQ(b.item("d1")->trashedAt, 7000);
  EXPECT_EQ(b.item("f2"), nullptr);
  // The channel holds exactly the captions of the records.
  EXPECT_EQ(channel.all().at(f).text, captionFor(metaFromItem(*moved)));
}

// An empty patch succeeds. With failEdits set, a real change surfaces as Error.
TEST_F(SyncEngineTest, UnchangedEditIsNotAnError) {
  channel.post(folderCaption("d1", "Docs"));
  Device a(channel, dir("a"));
  run(a.engine.start());
  const DriveItem d = *a.item("d1");
  run(a.engine.update(d, Json{{"name", "Docs2"}}, 10));
  EXPECT_NO_THROW(run(a.engine.update(*a.item("d1"), Json::object(), 20)));
  channel.failEdits = true;
  EXPECT_THROW(run(a.engine.update(*a.item("d1"), Json{{"name", "x"}}, 30)), Error);
}

// 120 children plus the folder itself make 121 messages, deleted in batches of 100: 100, then 21.
// The sibling folder Keep survives.
TEST_F(SyncEngineTest, DeletingAFolderDeletesEverythingBelowInBatches) {
  channel.post(folderCaption("top", "Top"));
  for (int i = 0; i < 120; ++i) channel.post(fileCaption("f" + std::to_string(i), "n", 1, 1, "top"), "x");
  channel.post(folderCaption("keep", "Keep"));
  Device a(channel, dir("a"));
  run(a.engine.start());
  run(a.engine.deleteForever({"top"}));
  ASSERT_EQ(channel.deleted.size(), 2u);
  EXPECT_EQ(channel.deleted[0].size(), 100u);
  EXPECT_EQ(channel.deleted[1].size(), 21u);
  EXPECT_EQ(a.names(), (Names{"Keep"}));
}

// 250 folders are scanned while the hook adds one and deletes one. The count stays 250: 250 - 1 +
// 1.
TEST_F(SyncEngineTest, FullScanRacingLiveUpdatesLosesNothing) {
  for (int i = 0; i < 250; ++i) channel.post(folderCaption("d" + std::to_string(i), "F" + std::to_string(i)));
  Device a(channel, dir("a"));
  // While the scan is between pages, another device adds one folder and
  // deletes one the scan has already read; both arrive as live updates.
  channel.duringHistory = [&] {
    // The live add goes straight to the engine while the scan runs, so it must be replayed onto
    // the rebuilt index.
    const int64_t added = channel.post(folderCaption("late", "Late"));
    a.engine.ingestLive(channel.all().at(added));
    // Message 250 is the last folder posted, F249, which the scan has already read; without a
    // replayed removal it would survive.
    channel.erase({250});
    a.engine.removeLive({250});
  };
  run(a.engine.start());
  const Names names = a.names();
  EXPECT_EQ(names.size(), 250u);
  EXPECT_TRUE(std::count(names.begin(), names.end(), "Late"));
  EXPECT_FALSE(std::count(names.begin(), names.end(), "F249"));
  // The next difference (from the pts read before the scan) changes nothing.
  const auto before = a.engine.index().items();
  // This pull starts from the pts read before the scan, so it re-delivers what the scan and the
  // replay already hold.
  run(a.engine.pullDifference());
  EXPECT_EQ(a.engine.index().items(), before);
}

// After start the tree is due. A forced schedule with no failures waits 3000 ms. The write pins
// the snapshot and the pin notice is deleted. A new device then builds from the pinned tree plus a
// difference, reading no history: 5 folders + 1 = 6 names.
TEST_F(SyncEngineTest, TreeSnapshotWrittenPinnedAndUsedByANewDevice) {
  for (int i = 0; i < 5; ++i) channel.post(folderCaption("d" + std::to_string(i), "F" + std::to_string(i)));
  Device a(channel, dir("a"));
  run(a.engine.start());
  EXPECT_TRUE(a.engine.treeNeeded());
  EXPECT_EQ(a.engine.scheduleTree(true, 0), 3000);
  ASSERT_TRUE(run(a.engine.writeTree(123)));
  EXPECT_FALSE(a.engine.treeRetryDue());
  const auto trees = a.engine.index().dataMessages(SharedKind::Tree);
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(channel.pinned(), trees[0].msgId);
  for (const auto& [id, m] : channel.all()) EXPECT_FALSE(m.service) << "the pin notice was deleted";
  EXPECT_FALSE(a.engine.treeNeeded());

  // A new device starts from the pinned snapshot, then only the difference.
  channel.post(folderCaption("after", "After"));
  channel.historyCalls = 0;
  Device b(channel, dir("b"));
  run(b.engine.start());
  EXPECT_EQ(channel.historyCalls, 0);
  EXPECT_EQ(b.names().size(), 6u);

  // A snapshot that is not newer than the device's pts is not loaded.
  EXPECT_FALSE(run(b.engine.loadTree()));
}

// 30 new messages with tooLongAfter 10 make the difference too long. With no tree snapshot the
// engine falls back to a full scan and still ends at the channel's pts with 31 names.
TEST_F(SyncEngineTest, TooLongDifferenceRecovers) {
  channel.post(folderCaption("d1", "Docs"));
  Device a(channel, dir("a"));
  run(a.engine.start());
  for (int i = 0; i < 30; ++i) channel.post(folderCaption("n" + std::to_string(i), "N" + std::to_string(i)));
  channel.tooLongAfter = 10;
  channel.historyCalls = 0;
  run(a.engine.pullDifference());
  EXPECT_EQ(a.names().size(), 31u);
  EXPECT_GT(channel.historyCalls, 0) << "no tree snapshot: a full scan";
  EXPECT_EQ(a.engine.pts(), channel.pts());
}

TEST_F(SyncEngineTest, Housekeeping) {
  // A fixed clock, so the ages below are exact multiples of kDayMs.
  constexpr int64_t now = 1'800'000'000'000;
  channel.post(fileCaption("old", "old.txt", 1, 1, "root", now - 31 * kDayMs), "x");
  channel.post(fileCaption("recent", "recent.txt", 1, 1, "root", now - 29 * kDayMs), "x");
  // The last argument is the send time in seconds, hence the division by 1000. Neither piece has a
  // file meta, so both are orphans.
  const int64_t oneDay = channel.post(pieceCaption("up1", 1, 2), "x", false, (now - 1 * kDayMs) / 1000);
  const int64_t threeDays = channel.post(pieceCaption("up2", 1, 2), "x", false, (now - 3 * kDayMs) / 1000);
  // These two folders push the newest message ids past the pieces, so the pieces fall below the
  // maxMsgId() - 1 bound that orphanCandidates uses.
  channel.post(folderCaption("last", "Last"));
  channel.post(folderCaption("newest", "Newest"));
  Device a(channel, dir("a"));
  run(a.engine.start());

  // trashDays 0 expires nothing, yet the 3-day orphan is removed while the 1-day one stays.
  run(a.engine.housekeeping(0, now));
  EXPECT_EQ(a.names(), (Names{"Last", "Newest", "old.txt", "recent.txt"})) << "trashDays 0 deletes nothing";
  EXPECT_FALSE(channel.all().count(threeDays)) << "orphans are cleaned whatever trashDays says";

  // With 30 days, old (31 days) expires and recent (29 days) stays.
  run(a.engine.housekeeping(30, now));
  EXPECT_EQ(a.names(), (Names{"Last", "Newest", "recent.txt"}));
  EXPECT_TRUE(channel.all().count(oneDay)) << "a one-day-old orphan may still get its meta";
  EXPECT_FALSE(channel.all().count(threeDays));
}

// Two Data copies (message 1 rev 100, message 2 rev 200) and one Faces copy (message 3). The comma
// in the signature shows several copies. decodeDocument reads both the gzip and the plain payload.
TEST_F(SyncEngineTest, SharedDocumentCopiesReducedToOne) {
  channel.post(sharedCaptionFor({100, "Windows", SharedKind::Data}), gzipCompress("{\"a\":1}"));
  channel.post(sharedCaptionFor({200, "Android", SharedKind::Data}), "{\"b\":2}");
  channel.post(sharedCaptionFor({5, "Windows", SharedKind::Faces}), gzipCompress("{}"));
  Device a(channel, dir("a"));
  run(a.engine.start());
  EXPECT_EQ(a.engine.sharedSig(), "1:100,2:200");
  auto copies = run(a.engine.readShared(SharedKind::Data));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(decodeDocument(copies[0]), "{\"a\":1}");
  EXPECT_EQ(decodeDocument(copies[1]), "{\"b\":2}");

  // The write edits message 1 to rev 300 and deletes message 2, leaving a single copy; the Faces
  // signature is unchanged.
  run(a.engine.writeShared(gzipCompress("{\"a\":1,\"b\":2}"), SharedKind::Data, 300));
  EXPECT_EQ(a.engine.sharedSig(), "1:300");
  EXPECT_EQ(a.engine.sharedSig(SharedKind::Faces), "3:5") << "other kinds untouched";
  EXPECT_FALSE(channel.all().count(2));

  // When the edit fails a new message is sent and the old copy removed.
  channel.failEdits = true;
  // With edits failing, a new message is sent and the old one removed, so exactly one copy ends
  // with rev 400.
  run(a.engine.writeShared(gzipCompress("{}"), SharedKind::Data, 400));
  const std::string sig = a.engine.sharedSig();
  EXPECT_EQ(sig.find(','), std::string::npos) << sig;
  EXPECT_TRUE(sig.ends_with(":400")) << sig;
}

// The hook throws while the scan reads history. start must rethrow it and still leave syncing
// false.
TEST_F(SyncEngineTest, FailedStartDoesNotStaySyncing) {
  channel.post(folderCaption("d1", "Docs"));
  channel.duringHistory = [] { throw Error("Sem conexão com o Telegram. Verifique a internet."); };
  channel.post(folderCaption("d2", "More"));
  for (int i = 0; i < 150; ++i) channel.post(folderCaption("x" + std::to_string(i), "X"));
  Device a(channel, dir("a"));
  EXPECT_THROW(run(a.engine.start()), Error);
  EXPECT_FALSE(a.engine.syncing());
}

TEST_F(SyncEngineTest, ReceivedFilesAreCollected) {
  // A message with an empty caption and a payload is not an item; start collects it as foreign.
  // takeForeign hands it over once, then returns empty.
  const int64_t sent = channel.post("", "voice-bytes");
  channel.post(folderCaption("d1", "Docs"));
  Device a(channel, dir("a"));
  run(a.engine.start());
  auto foreign = a.engine.takeForeign();
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].id, sent);
  EXPECT_TRUE(a.engine.takeForeign().empty());
}

// Both devices edit from stale copies, and b's second edit still uses the item from before its own
// rename. After one pull each, all three fields survive on both devices. modified is 7000, from
// b's move, the latest edit that changes the name or parent.
TEST_F(SyncEngineTest, EditsOfDifferentFieldsOnTwoDevicesBothSurvive) {
  const int64_t f = channel.post(fileCaption("f1", "a.txt", 3), "abc");
  channel.post(folderCaption("d1", "Docs"));
  Device a(channel, dir("a"));
  Device b(channel, dir("b"));
  run(a.engine.start());
  run(b.engine.start());
  // Neither device has heard of the other's edit when it makes its own.
  const DriveItem seenByA = *a.item("f1");
  const DriveItem seenByB = *b.item("f1");
  run(b.engine.update(seenByB, Json{{"name", "renamed.txt"}}, 5000));
  run(a.engine.update(seenByA, Json{{"starred", true}}, 6000));
  run(b.engine.update(seenByB, Json{{"parentId", "d1"}}, 7000));
  run(a.engine.pullDifference());
  run(b.engine.pullDifference());
  for (Device* d : {&a, &b}) {
    const DriveItem* file = d->item("f1");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "renamed.txt");
    EXPECT_TRUE(file->starred);
    EXPECT_EQ(file->parentId, "d1");
    EXPECT_EQ(file->modified, 7000);
  }
  EXPECT_EQ(a.engine.index().items(), b.engine.index().items());
  EXPECT_EQ(channel.all().at(f).text, captionFor(metaFromItem(*a.item("f1"))));
}

// The unknown "zz" key must come back intact after an edit, next to the "st" key written for
// starred.
TEST_F(SyncEngineTest, AnEditKeepsCaptionKeysThisBuildDoesNotKnow) {
  OrderedJson j = {{"v", 1}, {"id", "f1"}, {"p", "root"}, {"n", "a.txt"}, {"c", 1},  {"u", 1},
                   {"k", "f"}, {"s", 3},   {"m", "text/plain"}, {"np", 1}, {"zz", {{"later", true}}}};
  const int64_t f = channel.post(captionFor(*metaFromJson(j)), "abc");
  Device a(channel, dir("a"));
  run(a.engine.start());
  run(a.engine.update(*a.item("f1"), Json{{"starred", true}}, 10));
  const auto stored = parseCaption(channel.all().at(f).text);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->json.at("zz"), (OrderedJson{{"later", true}}));
  EXPECT_EQ(stored->json.at("st"), 1);
}

// The message is erased behind the engine's back. The edit must fail with Error and drop f1 from
// the next publication.
TEST_F(SyncEngineTest, EditOfAnItemDeletedElsewhereFailsAndDropsIt) {
  const int64_t f = channel.post(fileCaption("f1", "a.txt", 3), "abc");
  Device a(channel, dir("a"));
  run(a.engine.start());
  const DriveItem item = *a.item("f1");
  channel.erase({f});
  try {
    run(a.engine.update(item, Json{{"starred", true}}, 10));
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Item não encontrado.");
  }
  EXPECT_EQ(a.item("f1"), nullptr);
}

// Each device moves one folder into the other, so the channel ends with a cycle between p0 and q0.
TEST_F(SyncEngineTest, FoldersMovedIntoEachOtherOnTwoDevicesStayReachable) {
  channel.post(folderCaption("p0", "P0"));
  channel.post(folderCaption("q0", "Q0"));
  channel.post(fileCaption("f1", "in-p.txt", 3, 1, "p0"), "abc");
  channel.post(fileCaption("f2", "in-q.txt", 3, 1, "q0"), "xyz");
  Device a(channel, dir("a"));
  Device b(channel, dir("b"));
  run(a.engine.start());
  run(b.engine.start());
  // Each move is sound where it is made.
  run(a.engine.update(*a.item("p0"), Json{{"parentId", "q0"}}, 10));
  run(b.engine.update(*b.item("q0"), Json{{"parentId", "p0"}}, 11));
  run(a.engine.pullDifference());
  run(b.engine.pullDifference());
  // The channel holds the circle; every device shows it broken at the same
  // folder, the one with the smaller id, at the top level.
  EXPECT_EQ(parseCaption(channel.all().at(a.engine.index().meta("p0")->msgId).text)->text("p"), "q0");
  EXPECT_EQ(parseCaption(channel.all().at(a.engine.index().meta("q0")->msgId).text)->text("p"), "p0");
  EXPECT_EQ(a.engine.index().items(), b.engine.index().items());
  for (Device* d : {&a, &b}) {
    // The cycle is broken at the smaller id: p0 is shown at the top level, and the children keep
    // their parents.
    EXPECT_EQ(d->item("p0")->parentId, "root");
    EXPECT_EQ(d->item("q0")->parentId, "p0");
    EXPECT_EQ(d->item("f1")->parentId, "p0");
    EXPECT_EQ(d->item("f2")->parentId, "q0");
  }
  // A third device starting from the channel agrees.
  Device c(channel, dir("c"));
  // A fresh start from the channel alone reaches the same breaking point.
  run(c.engine.start());
  EXPECT_EQ(c.engine.index().items(), a.engine.index().items());
}

}  // namespace
}  // namespace vantor::engine
