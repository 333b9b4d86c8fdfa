/*
 * Two simulated devices, each with its own LocalStore folder and its three document stores, share
 * one fake channel and one hand-driven clock, so every test can replay merging, folding, wipes,
 * retries and timers without real time or a network. All devices run on the fixture's single
 * io_context: `sync()` drives one syncNow to its end, `advance()` moves the clock so due timers
 * fire, and `pump()` runs what is already queued, such as a sync that attach started at once. The
 * assertions check the channel's copies and counters alongside each store's document, dirty flag,
 * signature and saved `kv` entry.
 */
#include "engine/sync/shared_doc_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/model/gzip.h"
#include "engine/model/task_group.h"
#include "engine/sync/manual_scheduler.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// One kind's messages in a channel shared by several devices.
class FakeDocChannel : public SharedDocChannel {
 public:
  // The pair `id:rev` is what the signature shows; `bytes` is what readShared hands out.
  struct Copy {
    int64_t id;
    int64_t rev;
    std::string bytes;
  };
  // Kept in message order; a write folds them into one, so tests read the count to see whether
  // folding happened.
  std::vector<Copy> copies;
  int writes = 0;
  int reads = 0;
  bool failWrites = false;
  // Cleared before it runs, so it fires in one read only: a change made there lands while a sync
  // is between its start and its merge.
  std::function<void()> duringRead;     // runs inside readShared
  // While set and not yet signalled, a sync stays parked in its read, so further syncs can be
  // queued behind it.
  std::shared_ptr<Signal> readGate;     // when set, reads wait for it
  int readsInFlight = 0;
  int maxReadsInFlight = 0;

  // Each copy gets a new id and the next revision: the first two added give the signature
  // "10:1,11:2".
  void add(const std::string& bytes) { copies.push_back({m_nextId++, ++m_rev, bytes}); }
  // at() throws when copy `i` does not exist; the decoded result is used without a check.
  Json document(size_t i = 0) const { return *decodeSharedDoc(copies.at(i).bytes); }

  // Uses the same `id:rev` format as the engine, and gives an empty string for an empty channel,
  // which equals the signature of a store that never synced.
  std::string sharedSig(SharedKind) override {
    std::string sig;
    for (const Copy& c : copies) sig += (sig.empty() ? "" : ",") + std::to_string(c.id) + ":" + std::to_string(c.rev);
    return sig;
  }
  Task<std::vector<std::string>> readShared(SharedKind) override {
    ++reads;
    // Counted before the gate, so a read held at the gate already shows in `reads` and in the
    // overlap measure.
    maxReadsInFlight = std::max(maxReadsInFlight, ++readsInFlight);
    if (readGate) co_await readGate->wait();
    if (duringRead) std::exchange(duringRead, nullptr)();
    std::vector<std::string> out;
    for (const Copy& c : copies) out.push_back(c.bytes);
    // Dropped only after the gate opens, so two reads that overlap raise maxReadsInFlight to 2.
    --readsInFlight;
    co_return out;
  }
  Task<void> writeShared(std::string bytes, SharedKind) override {
    // Throws before counting, so `writes` counts only the writes that succeeded.
    if (failWrites) throw std::runtime_error("network down");
    ++writes;
    // Like the engine, a write keeps the first message's id and raises its revision: copies
    // "10:1,11:2" become the single copy "10:3".
    if (copies.empty())
      copies.push_back({m_nextId++, ++m_rev, std::move(bytes)});
    else
      copies = {{copies.front().id, ++m_rev, std::move(bytes)}};
    co_return;
  }

 private:
  int64_t m_nextId = 10;
  int64_t m_rev = 0;
};

// A device: its own store folder and its documents, on a shared clock.
struct Device {
  // A random folder per device keeps the two devices' `kv` entries apart.
  Device(asio::io_context& io, std::shared_ptr<ManualScheduler> clock)
      : dir(fs::temp_directory_path() / ("vantor-docs-test-" + newId())),
        store(std::make_unique<LocalStore>(dir)),
        data(std::make_unique<AppDataStore>(*store, io.get_executor(), clock)),
        faces(std::make_unique<FaceStore>(*store, io.get_executor(), clock)),
        things(std::make_unique<ThingStore>(*store, io.get_executor(), clock)) {}
  // The stores hold a reference to the LocalStore, so they go first; the folder is removed last.
  ~Device() {
    data.reset();
    faces.reset();
    things.reset();
    store.reset();
    fs::remove_all(dir);
  }
  // The program starting again on this device.
  void restart(asio::io_context& io, std::shared_ptr<ManualScheduler> clock) {
    // The new stores share the old LocalStore, so only what was saved to `kv` reaches them, just
    // like a program start.
    data = std::make_unique<AppDataStore>(*store, io.get_executor(), clock);
    faces = std::make_unique<FaceStore>(*store, io.get_executor(), clock);
    things = std::make_unique<ThingStore>(*store, io.get_executor(), clock);
  }
  fs::path dir;
  std::unique_ptr<LocalStore> store;
  std::unique_ptr<AppDataStore> data;
  std::unique_ptr<FaceStore> faces;
  std::unique_ptr<ThingStore> things;
};

class SharedDocStoreTest : public ::testing::Test {
 protected:
  // runTask runs the loop until syncNow ends and returns its result.
  bool sync(SharedDocStore& store) { return runTask(io, store.syncNow()); }
  void advance(int64_t ms) { clock->advance(ms, io); }
  // Runs what the loop has ready (syncs spawned by attach).
  void pump() {
    // The context stops once it runs out of work and must be restarted before it can poll again.
    io.restart();
    io.poll();
  }

  // Members are built in declaration order, so the io_context, clock and channel exist before the
  // devices that take them.
  asio::io_context io;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::shared_ptr<FakeDocChannel> channel = std::make_shared<FakeDocChannel>();
  Device a{io, clock};
  Device b{io, clock};
};

TEST_F(SharedDocStoreTest, TwoDevicesEachAddingResultsEndWithBothInOneCopy) {
  a.faces->setPhoto("p1", "AAA");
  b.faces->setPhoto("p2", "");
  a.faces->attach(channel);
  b.faces->attach(channel);
  // Both stores are dirty, but the empty channel's signature equals the empty one they hold, so
  // attach only schedules syncs 5 s away; the explicit syncs below do the work.
  pump();
  ASSERT_TRUE(sync(*a.faces));
  ASSERT_TRUE(sync(*b.faces));
  // B's write moved the signature since A's own write, so this attach syncs at once and A takes
  // "p2".
  a.faces->attach(channel);  // the next settled publication on A
  pump();

  const Json expected = Json{{"p1", "AAA"}, {"p2", ""}};
  EXPECT_EQ(a.faces->get().at("photos"), expected);
  EXPECT_EQ(b.faces->get().at("photos"), expected);
  ASSERT_EQ(channel->copies.size(), 1u);
  EXPECT_EQ(channel->document()["photos"], expected);
  EXPECT_FALSE(a.faces->dirty());
  EXPECT_FALSE(b.faces->dirty());
  // Nothing more to say: a further sync of either writes nothing.
  const int writes = channel->writes;
  // Both flushes fall within the 2 s: each sync sees its signature unchanged with nothing dirty
  // and ends before reading or writing.
  a.faces->flush();
  b.faces->flush();
  advance(2000);
  EXPECT_EQ(channel->writes, writes);
}

TEST_F(SharedDocStoreTest, SeveralCopiesAreFoldedIntoOneWithoutLocalChanges) {
  channel->add(gzipCompress(R"({"v":1,"m":"fa1","photos":{"a":"A"}})"));
  channel->add(gzipCompress(R"({"v":1,"m":"fa1","photos":{"b":"B"},"people":{"p":{"n":"Ana","u":3}}})"));
  // The comma shows two copies; that alone makes the clean store write, to fold them into one.
  EXPECT_NE(channel->sharedSig(SharedKind::Faces).find(','), std::string::npos);
  ASSERT_FALSE(a.faces->dirty());
  a.faces->attach(channel);
  pump();
  ASSERT_EQ(channel->copies.size(), 1u);
  EXPECT_EQ(channel->writes, 1);
  const Json doc = channel->document();
  EXPECT_EQ(doc["photos"], (Json{{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(doc["people"]["p"]["n"], "Ana");
  // The signature after the folding write is the one the store keeps, so the next attach will not
  // read the channel again.
  EXPECT_EQ(a.faces->sig(), channel->sharedSig(SharedKind::Faces));
}

TEST_F(SharedDocStoreTest, ADeviceOfflineDuringAWipeDropsItsResultsAndUploadsNothing) {
  a.faces->setPhoto("old", "AAA");
  a.faces->attach(channel);
  pump();
  ASSERT_TRUE(sync(*a.faces));
  b.faces->attach(channel);
  pump();
  ASSERT_TRUE(b.faces->get().at("photos").contains("old"));

  // B goes offline and keeps analysing; A switches faces off (a wipe).
  b.faces->attach(nullptr);
  // B becomes dirty while detached.
  b.faces->setPhoto("offline", "BBB");
  // The wipe writes a document whose `w` is now, replacing what the channel held.
  ASSERT_TRUE(runTask(io, a.faces->wipe()));
  const int writes = channel->writes;
  const Json wiped = channel->document();
  ASSERT_TRUE(wiped.contains("w"));

  int cleared = 0;
  b.faces->setWipeListener([&] { ++cleared; });
  // The signature moved, so the sync runs at once: the merge takes the newer wipe, drops B's
  // offline result and calls the wipe listener, yet there is no write and dirty ends false.
  b.faces->attach(channel);
  pump();
  EXPECT_EQ(b.faces->get().at("photos"), Json::object());
  EXPECT_EQ(b.faces->get().at("w"), wiped["w"]);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(channel->writes, writes);
  EXPECT_EQ(channel->document(), wiped);
  EXPECT_FALSE(b.faces->dirty());
}

TEST_F(SharedDocStoreTest, ANewerAlbumIsKeptUploadedAndTakenByTheOtherDevice) {
  const Json created = Json::parse(R"({"n":"Praia","i":["p1"],"c":1,"u":100})");
  a.data->setAlbum("alb", created);
  a.data->attach(channel);
  pump();
  ASSERT_TRUE(sync(*a.data));
  b.data->attach(channel);
  pump();
  ASSERT_EQ(b.data->get().at("albums").at("alb"), created);

  // Offline, B renames; meanwhile A's copy of the channel is older.
  b.data->attach(nullptr);
  Json renamed = created;
  renamed["n"] = "Praia 2024";
  renamed["u"] = 200;
  b.data->setAlbum("alb", renamed);
  b.data->attach(channel);
  // B is dirty and the channel has not moved since B last saw it, so attach waits the 5 s; after
  // them B's rename is on the channel.
  advance(kDocAttachDirtyMs);
  EXPECT_EQ(channel->document()["albums"]["alb"], renamed);
  // B's write moved the signature, so A syncs at once and takes the record with the higher `u`
  // (200 over 100).
  a.data->attach(channel);
  pump();
  EXPECT_EQ(a.data->get().at("albums").at("alb"), renamed);
}

TEST_F(SharedDocStoreTest, PlainJsonCopyIsReadLikeACompressedOne) {
  channel->add(R"({"v":1,"photos":{"x":[1700000000000,-22.9,-43.2]}})");
  a.data->attach(channel);
  pump();
  EXPECT_EQ(a.data->photo("x"), Json::parse("[1700000000000,-22.9,-43.2]"));
  // A single copy and no local changes: there is nothing to fold and nothing new, so no write.
  EXPECT_EQ(channel->writes, 0);
}

TEST_F(SharedDocStoreTest, AnotherModelsDocumentIsIgnoredAndReplacedByTheNextWriteWithNews) {
  channel->add(gzipCompress(R"({"v":1,"m":"fa9","photos":{"q":"Z"}})"));
  a.faces->attach(channel);
  pump();
  EXPECT_FALSE(a.faces->get().at("photos").contains("q"));
  // The copy with another model value was skipped, so the store has nothing new to send.
  EXPECT_EQ(channel->writes, 0);  // nothing to say yet

  a.faces->setPhoto("p", "AAA");
  a.faces->flush();
  // 1500 ms is the faces flush delay.
  advance(1500);
  ASSERT_EQ(channel->copies.size(), 1u);
  // The written document is a fresh faces document plus A's photo; the other model's entry is
  // gone.
  EXPECT_EQ(channel->document(), Json::parse(R"({"v":1,"m":"fa1","photos":{"p":"AAA"},"people":{},"labels":{},"no":{}})"));
}

TEST_F(SharedDocStoreTest, CorruptCopiesAreSkippedWithoutLosingLocalChanges) {
  // The first two copies cannot be read and are skipped; only the third contributes "good".
  channel->add(std::string("\x1f\x8b\x08\x00garbage", 12));
  channel->add("{\"v\":1,\"m\":\"mn3\",\"photos\":");
  channel->add(gzipCompress(R"({"v":1,"m":"mn3","photos":{"good":["cat"]}})"));
  // The local change makes the store dirty, so the write holds both the readable copy's entry and
  // "mine", folded into one copy.
  a.things->setThings("mine", "dog", std::nullopt);
  a.things->attach(channel);
  pump();
  EXPECT_TRUE(a.things->analyzed("good"));
  EXPECT_TRUE(a.things->analyzed("mine"));
  ASSERT_EQ(channel->copies.size(), 1u);
  EXPECT_EQ(channel->document()["photos"], Json::parse(R"({"good":["cat"],"mine":["dog"]})"));
}

TEST_F(SharedDocStoreTest, AFailedSyncKeepsChangesDirtyAcrossARestartAndRetriesAfterAMinute) {
  a.data->attach(channel);
  a.data->setPhoto("p", Json::array({5}));
  channel->failWrites = true;
  // The backfill's sync fires at 30 s and its write throws; the store stays dirty and the retry is
  // set 60 s later.
  advance(30000);  // the backfill's delay: the sync fails
  EXPECT_TRUE(channel->copies.empty());
  EXPECT_TRUE(a.data->dirty());
  EXPECT_EQ(a.data->syncDue(), clock->now() + kDocRetryMs);

  // The 800 ms quiet save ran long before the failure, so the restarted store loads the dirty flag
  // and the entry from `kv`.
  a.restart(io, clock);
  EXPECT_TRUE(a.data->dirty());
  EXPECT_EQ(a.data->photo("p"), Json::array({5}));
  channel->failWrites = false;
  // The saved signature is still empty like the channel's, so the dirty store waits the 5 s attach
  // delay.
  a.data->attach(channel);
  advance(kDocAttachDirtyMs);
  EXPECT_FALSE(a.data->dirty());
  EXPECT_EQ(channel->document()["photos"]["p"], Json::array({5}));
}

TEST_F(SharedDocStoreTest, AChangeDuringASyncKeepsTheStoreDirty) {
  a.data->attach(channel);
  channel->add(gzipCompress(R"({"v":1})"));
  a.data->setPhoto("first", Json::array({1}));
  // The change lands while the first sync is reading, so its count differs from the one the sync
  // started with and dirty is not cleared.
  channel->duringRead = [&] { a.data->setPhoto("second", Json::array({2})); };
  ASSERT_TRUE(sync(*a.data));
  EXPECT_TRUE(a.data->dirty());
  // The second sync starts dirty, writes again and, with no change in between, ends clean.
  ASSERT_TRUE(sync(*a.data));
  EXPECT_FALSE(a.data->dirty());
  EXPECT_EQ(channel->document()["photos"], Json::parse(R"({"first":[1],"second":[2]})"));
}

TEST_F(SharedDocStoreTest, SyncsOfOneStoreRunOneAfterAnother) {
  channel->add(gzipCompress(R"({"v":1})"));
  channel->readGate = std::make_shared<Signal>(io.get_executor());
  a.data->attach(channel);
  a.data->setPhoto("p", Json::array({1}));
  int done = 0;
  // Each handler counts one sync's end, whether it failed or not.
  for (int i = 0; i < 3; ++i)
    asio::co_spawn(io, a.data->syncNow(), [&](std::exception_ptr, bool) { ++done; });
  pump();
  // Only the first sync reached the channel; the other two wait for it to finish.
  EXPECT_EQ(channel->reads, 1);
  channel->readGate->set();
  // runUntil runs the loop until all three have ended.
  ASSERT_TRUE(runUntil(io, [&] { return done == 3; }));
  EXPECT_EQ(channel->maxReadsInFlight, 1);
  // After the first sync writes, the queued ones find the signature unchanged and nothing dirty,
  // so none writes again.
  EXPECT_EQ(channel->writes, 1);
}

TEST_F(SharedDocStoreTest, SyncDelaysFollowTheOperation) {
  struct Step {
    const char* name;
    std::function<void(Device&)> op;
    int64_t due;  // ms from the start, the timer after this step
  };
  // One device and a clock that never moves: each request replaces the pending sync only when it
  // would fire sooner, so due goes 30000, 1000, 1000, 500, 500.
  const std::vector<Step> steps = {
      {"backfilled date", [](Device& d) { d.data->setPhoto("p", Json::array({1})); }, 30000},
      {"album change comes sooner", [](Device& d) { d.data->setAlbum("x", Json::parse(R"({"u":1})")); }, 1000},
      {"a later request keeps the sooner timer", [](Device& d) { d.data->setPhoto("q", Json::array({1})); }, 1000},
      {"flush", [](Device& d) { d.data->flush(); }, 500},
      {"preferences", [](Device& d) { d.data->setPrefs(Json{{"photoBackup", false}}); }, 500},
  };
  const int64_t start = clock->now();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.op(a);
    EXPECT_EQ(a.data->syncDue(), start + s.due);
  }
  struct Single {
    const char* name;
    std::function<void(Device&)> op;
    std::function<SharedDocStore&(Device&)> store;
    int64_t delay;
  };
  const std::vector<Single> singles = {
      {"preferences", [](Device& d) { d.data->setPrefs(Json::object()); }, [](Device& d) -> SharedDocStore& { return *d.data; }, 1000},
      {"vault", [](Device& d) { d.data->setVault(Json{{"id", "v"}}); }, [](Device& d) -> SharedDocStore& { return *d.data; }, 500},
      {"face result", [](Device& d) { d.faces->setPhoto("p", "A"); }, [](Device& d) -> SharedDocStore& { return *d.faces; }, 60000},
      {"face correction", [](Device& d) { d.faces->edit([](Json& doc) { doc["no"]["k|p"] = 1; }, 3000); },
       [](Device& d) -> SharedDocStore& { return *d.faces; }, 3000},
      {"faces flush", [](Device& d) { d.faces->flush(); }, [](Device& d) -> SharedDocStore& { return *d.faces; }, 1500},
      {"things result", [](Device& d) { d.things->setThings("p", "cat", std::nullopt); },
       [](Device& d) -> SharedDocStore& { return *d.things; }, 60000},
      {"things flush", [](Device& d) { d.things->flush(); }, [](Device& d) -> SharedDocStore& { return *d.things; }, 1500},
  };
  for (const Single& s : singles) {
    SCOPED_TRACE(s.name);
    // A fresh device per case, so no earlier pending sync hides the delay being checked; it is
    // destroyed, folder and all, at the end of each pass.
    Device fresh(io, clock);
    s.op(fresh);
    EXPECT_EQ(s.store(fresh).syncDue(), clock->now() + s.delay);
  }
}

TEST_F(SharedDocStoreTest, AttachSyncsAtOnceWhenTheChannelMovedElseAfterFiveSecondsWhenDirty) {
  a.data->attach(channel);
  pump();
  // Empty channel, empty stored signature and nothing dirty: attach does not sync.
  EXPECT_EQ(channel->reads, 0);  // empty channel and nothing seen: the same signature
  a.data->attach(nullptr);
  a.data->setPhoto("p", Json::array({1}));
  a.data->attach(channel);
  // Dirty with an unchanged signature: the sync waits 5 s.
  EXPECT_EQ(a.data->syncDue(), clock->now() + kDocAttachDirtyMs);
  advance(kDocAttachDirtyMs);
  EXPECT_EQ(channel->writes, 1);
  EXPECT_FALSE(a.data->dirty());

  channel->add(gzipCompress(R"({"v":1,"photos":{"q":[2]}})"));  // another device wrote
  // The added copy moved the signature, so attach syncs at once.
  a.data->attach(channel);
  pump();
  EXPECT_EQ(channel->reads, 1);
  EXPECT_EQ(a.data->photo("q"), Json::array({2}));
  EXPECT_EQ(a.data->sig(), channel->sharedSig(SharedKind::Data));
}

TEST_F(SharedDocStoreTest, TheLocalCopyIsSavedAfterTheQuietPeriod) {
  a.data->setPhoto("p", Json::array({1}));
  // 800 ms is the app data's quiet period: at 799 nothing is saved yet.
  advance(799);
  EXPECT_FALSE(a.store->getKv("shared"));
  advance(1);
  const auto saved = a.store->getKv("shared");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["dirty"], true);
  EXPECT_EQ((*saved)["data"]["photos"]["p"], OrderedJson::array({1}));

  // A store with a bound on the wait saves at the latest that long after
  // its first unsaved change, however often changes come.
  class Bounded : public SharedDocStore {
   public:
    using SharedDocStore::SharedDocStore;
    void touch() { change([](Json& d) { d["photos"]["x"] = 1; }, 60000); }
  };
  // Options: key "bounded", quiet 1200 ms, bound 5000 ms, flush 1500 ms; each touch 1 s apart
  // restarts the 1.2 s quiet wait before it ends.
  Bounded bounded(thingRules(), {"bounded", 1200, 5000, 1500}, *b.store, io.get_executor(), clock);
  for (int i = 0; i < 4; ++i) {
    bounded.touch();
    advance(1000);
    EXPECT_FALSE(b.store->getKv("bounded")) << i;
  }
  // The quiet wait would end at 5200 ms, but the bound counted from the first change at 0 ends at
  // 5000 ms.
  bounded.touch();  // 4 s after the first: 1 s left of the bound
  advance(999);
  EXPECT_FALSE(b.store->getKv("bounded"));
  advance(1);
  EXPECT_TRUE(b.store->getKv("bounded"));
}

TEST_F(SharedDocStoreTest, ResetForgetsEverythingOnThisDeviceOnly) {
  a.data->attach(channel);
  a.data->setAlbum("x", Json::parse(R"({"n":"A","u":1})"));
  ASSERT_TRUE(sync(*a.data));
  a.data->setPrefs(Json{{"photoBackup", false}});
  // 800 ms lets the quiet save run but stops before the preferences' 1 s sync, so reset has a
  // pending timer to cancel.
  advance(800);
  int told = 0;
  auto unsubscribe = a.data->subscribe([&] { ++told; });
  const int writes = channel->writes;
  a.data->reset();
  // Reset tells subscribers once that the document changed.
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(a.data->dirty());
  EXPECT_EQ(a.data->sig(), "");
  EXPECT_FALSE(a.data->syncDue());
  EXPECT_FALSE(a.store->getKv("shared"));
  EXPECT_EQ(a.data->get(), appDataRules()->empty());
  // Had any timer survived reset, it would have fired within this minute.
  advance(60000);
  EXPECT_EQ(channel->writes, writes);
  // The channel keeps the album; only this device forgot it.
  EXPECT_TRUE(channel->document()["albums"].contains("x"));
  unsubscribe();
}

TEST_F(SharedDocStoreTest, ALocalCopyOfAnotherModelIsNotLoaded) {
  // The saved copy's signature "10:1" is the very one the channel's first added copy will carry.
  a.store->setKv("faces", OrderedJson::parse(R"({"data":{"v":1,"m":"fa0","photos":{"p":"A"}},"sig":"10:1","dirty":false})"));
  channel->add(gzipCompress(R"({"v":1,"m":"fa1","photos":{"q":"B"}})"));
  EXPECT_FALSE(a.faces->get().at("photos").contains("p"));
  // Had "10:1" been kept, attach would see no movement and nothing dirty and skip the read.
  a.faces->attach(channel);  // the stored signature was not taken: the channel is read
  pump();
  EXPECT_TRUE(a.faces->get().at("photos").contains("q"));
}

TEST_F(SharedDocStoreTest, FaceResultsWithoutFacesDoNotNotifyButRaiseTheVersion) {
  int told = 0;
  auto unsubscribe = a.faces->subscribe([&] { ++told; });
  const uint64_t v0 = a.faces->version();
  // An empty face list raises the version but does not notify.
  a.faces->setPhoto("none", "");
  EXPECT_EQ(told, 0);
  EXPECT_GT(a.faces->version(), v0);
  a.faces->setPhoto("some", "AAA");
  EXPECT_EQ(told, 1);
  unsubscribe();
}

TEST_F(SharedDocStoreTest, ThingsKeepTheTextReadWhenOnlyLabelsAreWritten) {
  a.things->setThings("p", "cat", std::string("PARE"));
  // Without text, the earlier "PARE" stays as the entry's second element.
  a.things->setThings("p", "cat dog", std::nullopt);
  EXPECT_EQ(a.things->get().at("photos").at("p"), Json::parse(R"(["cat dog","PARE"])"));
  EXPECT_TRUE(a.things->textRead("p"));
  EXPECT_FALSE(a.things->analyzed("q"));
}

TEST_F(SharedDocStoreTest, PreferencesAlwaysMoveForward) {
  a.data->setPrefs(Json{{"photoFolders", Json::array({"f1"})}});
  const int64_t first = a.data->prefs().u;
  // The clock has not moved, so `u` cannot take the time again and becomes one more than before.
  a.data->setPrefs(Json{{"photoBackup", false}});  // same millisecond
  const PhotoPrefs p = a.data->prefs();
  EXPECT_EQ(p.u, first + 1);
  EXPECT_FALSE(p.photoBackup);
  EXPECT_EQ(p.photoFolders, std::vector<std::string>{"f1"});
  EXPECT_TRUE(p.faces);
}

TEST_F(SharedDocStoreTest, TheLegacyPerDeviceDatesAreFoldedInOnce) {
  // Legacy entries hold `t` and an optional `g` pair; "r" has neither and is dropped.
  a.store->setKv("photo.dates", OrderedJson::parse(R"({"p":{"t":5,"g":[1.5,2.5]},"q":{"t":7},"r":"junk"})"));
  a.store->setKv("shared", OrderedJson::parse(R"({"data":{"v":1,"photos":{"q":[9]}},"sig":"","dirty":false})"));
  EXPECT_EQ(a.data->photo("p"), Json::parse("[5,1.5,2.5]"));
  // "q" already exists in the shared copy, so its legacy `t` of 7 is ignored.
  EXPECT_EQ(a.data->photo("q"), Json::parse("[9]"));  // the entry already known wins
  EXPECT_FALSE(a.data->photo("r"));
  // Folding counts as a local change: the store is dirty and the legacy key is removed.
  EXPECT_TRUE(a.data->dirty());
  EXPECT_FALSE(a.store->getKv("photo.dates"));
}

}  // namespace
}  // namespace vantor::engine
