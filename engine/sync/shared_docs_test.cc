/*
 * Tests that shared documents written on two devices sharing one fake channel settle into a single
 * copy that holds both devices' changes. Each Device pairs a LocalStore in its own temporary
 * folder with a SyncEngine and a SharedDocs. Both SharedDocs share the test's io_context and
 * ManualScheduler, so nothing timed happens until a test advances the clock. A test calls start()
 * first, then writes, syncs or settles, and reads the channel back through copies().
 */
#include "engine/sync/shared_docs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/account/fake_channel.h"
#include "engine/sync/manual_scheduler.h"
#include "engine/sync/sync_engine.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// One device: its store, its engine on the shared channel, its documents.
struct Device {
  // Both engines share one FakeChannel and one channel key, and their emit callback ignores every
  // publication.
  Device(FakeChannel& channel, const fs::path& dir, asio::io_context& io, std::shared_ptr<ManualScheduler> clock)
      : store(dir),
        engine(channel, store, "1:777", [](bool) {}),
        docs(store, io.get_executor(), clock) {}
  LocalStore store;
  SyncEngine engine;
  SharedDocs docs;
};

class SharedDocsTest : public ::testing::Test {
 protected:
  // newId() gives each test its own root folder, so tests never read each other's stores.
  SharedDocsTest() : root(fs::temp_directory_path() / ("vantor-shared-docs-test-" + newId())) {}
  ~SharedDocsTest() override {
    // The devices are destroyed before remove_all, so their stores and engines are gone before the
    // folders under them are deleted.
    a.reset();
    b.reset();
    fs::remove_all(root);
  }
  void start() {
    // Both devices exist before either engine starts, and both start against the same channel.
    a = std::make_unique<Device>(channel, root / "a", io, clock);
    b = std::make_unique<Device>(channel, root / "b", io, clock);
    runTask(io, a->engine.start());
    runTask(io, b->engine.start());
  }
  // A settled publication on the device: it pulls what changed and attaches.
  void settle(Device& d) {
    runTask(io, d.engine.pullDifference());
    d.docs.attach(d.engine);
    clock->advance(0, io);
  }
  bool sync(SharedDocStore& s) { return runTask(io, s.syncNow()); }
  // Counts every message on the channel whose caption parses as a shared caption of `kind`,
  // whichever device sent it; messages with other captions are skipped.
  size_t copies(SharedKind kind) {
    size_t n = 0;
    for (const auto& [id, m] : channel.all())
      if (auto c = parseSharedCaption(m.text); c && c->kind == kind) ++n;
    return n;
  }

  asio::io_context io;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  fs::path root;
  FakeChannel channel;
  std::unique_ptr<Device> a, b;
};

// Each device writes a faces document before seeing the other's, which leaves two copies; after
// both settle, the test expects one copy on the channel and both photo maps merged, with the empty
// value for p2 kept and nothing left dirty.
TEST_F(SharedDocsTest, TwoDevicesWritingAtOnceConvergeOnOneCopy) {
  start();
  // Neither has seen a faces document yet: both send one.
  a->docs.faces().setPhoto("p1", "AAA");
  b->docs.faces().setPhoto("p2", "");
  a->docs.attach(a->engine);
  b->docs.attach(b->engine);
  ASSERT_TRUE(sync(a->docs.faces()));
  ASSERT_TRUE(sync(b->docs.faces()));
  // Two copies here shows that each device sent its own document before either had seen the
  // other's.
  ASSERT_EQ(copies(SharedKind::Faces), 2u);

  settle(*a);  // two copies: A folds them into one
  EXPECT_EQ(copies(SharedKind::Faces), 1u);
  settle(*b);
  const Json expected = Json{{"p1", "AAA"}, {"p2", ""}};
  EXPECT_EQ(a->docs.faces().get().at("photos"), expected);
  EXPECT_EQ(b->docs.faces().get().at("photos"), expected);
  EXPECT_EQ(copies(SharedKind::Faces), 1u);
  EXPECT_FALSE(a->docs.faces().dirty());
  EXPECT_FALSE(b->docs.faces().dirty());
}

// An album set on A must reach B, and a photo entry written on B must reach A, with one Data copy
// on the channel at the end.
TEST_F(SharedDocsTest, AnAlbumAndABackfilledDateReachTheOtherDevice) {
  start();
  a->docs.attach(a->engine);
  b->docs.attach(b->engine);
  a->docs.data().setAlbum("alb", Json::parse(R"({"n":"Férias","i":["x"],"c":1,"u":2})"));
  clock->advance(1000, io);  // the album's delay
  EXPECT_EQ(copies(SharedKind::Data), 1u);
  b->docs.data().setPhoto("x", Json::parse("[1700000000000,-22.9,-43.2]"));
  settle(*b);
  EXPECT_EQ(b->docs.data().get().at("albums").at("alb").at("n"), "Férias");
  clock->advance(30000, io);  // the backfill's delay
  settle(*a);
  EXPECT_EQ(a->docs.data().photo("x"), Json::parse("[1700000000000,-22.9,-43.2]"));
  EXPECT_EQ(copies(SharedKind::Data), 1u);
}

// The prefs change stays dirty and unsent while detached, and is sent once reattached; reset() and
// a switch between bound accounts must each bring back the default prefs (photoBackup true).
TEST_F(SharedDocsTest, SignOutForgetsAndAClosedDriveIsNotWrittenTo) {
  start();
  a->docs.attach(a->engine);
  a->docs.data().setPrefs(Json{{"photoBackup", false}});
  a->docs.detach();  // the drive closes before the sync is due
  clock->advance(60000, io);
  EXPECT_EQ(copies(SharedKind::Data), 0u);
  EXPECT_TRUE(a->docs.data().dirty());  // kept for the next attach
  a->docs.attach(a->engine);
  clock->advance(kDocAttachDirtyMs, io);
  EXPECT_EQ(copies(SharedKind::Data), 1u);

  a->docs.reset();
  EXPECT_TRUE(a->docs.data().prefs().photoBackup);
  EXPECT_FALSE(a->store.getKv("shared"));
  a->docs.bindAccount(1);
  a->docs.data().setPrefs(Json{{"photoBackup", false}});
  a->docs.bindAccount(2);  // another account on this device
  EXPECT_TRUE(a->docs.data().prefs().photoBackup);
}

}  // namespace
}  // namespace vantor::engine
