/*
 * Drives OfflineService through its command table, using a temporary prefs store, a blob cache, a
 * fixed item list and a scripted download callback. Each test then checks the stored marks, the
 * published offline-state events and the cache pins. SetUp hands the service lambdas that read
 * fixture fields, so a test can change items, failing or hanging between calls and the next run
 * sees the change. All runs happen on the one io_context. The helpers call commands through it and
 * spin it until the last published state shows running false.
 */
#include "bridge/offline_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "base/random.h"
#include "base/run_task.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/model/local_prefs.h"
#include "engine/transfer/blob_cache.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using engine::DriveItem;
using testing::RecordingSink;

// Folder row whose name equals its id, parented to the engine root id unless another parent is
// given.
DriveItem folder(std::string id, std::string parent = std::string(engine::kRootId)) {
  DriveItem item;
  item.id = std::move(id);
  item.name = item.id;
  item.kind = engine::ItemKind::Folder;
  item.parentId = std::move(parent);
  return item;
}

// File row named id plus ".bin", with one part and a hash built from the id. The size is also what
// the download callback writes, so held byte counts follow it: a 5 plus b 7 gives bytes 12.
DriveItem file(std::string id, std::string parent, int64_t size) {
  DriveItem item;
  item.id = std::move(id);
  item.name = item.id + ".bin";
  item.parentId = std::move(parent);
  item.size = size;
  item.totalParts = 1;
  item.mime = "application/octet-stream";
  item.hash = "h-" + item.id;
  return item;
}

class OfflineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each fixture its own directory. Prefs and cache both live under it,
    // and TearDown removes it.
    dir = fs::temp_directory_path() / ("vantor-offline-commands-" + newId());
    fs::create_directories(dir);
    prefs = std::make_unique<engine::LocalPrefs>(dir);
    cache = std::make_unique<engine::BlobCache>(dir);
    context.events = &sink;
    // "docs" holds a and b, and c sits at the root. The tests' expected marks, downloads and held
    // maps are built from these ids and sizes.
    items = {folder("docs"), file("a", "docs", 5), file("b", "docs", 7), file("c", "root", 3)};
    OfflineServices s;
    s.core = &context;
    s.prefs = prefs.get();
    // These accessors capture this rather than copies, so a test that changes items later changes
    // what the next run sees.
    s.blobs = [this]() -> engine::BlobCache& { return *cache; };
    s.items = [this] { return items; };
    s.download = [this](const DriveItem& item, fs::path target, CancelSignal cancel) -> Task<void> {
      // Each call is recorded before any wait or failure, so downloads counts attempts, including
      // ones that hang or throw.
      downloads.push_back(item.id);
      if (item.id == hanging) {
        // Stands for a long download: waits until the run is cancelled.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        // Cancelling the run cancels the timer, which ends async_wait with an error stored in ec
        // instead of a thrown exception.
        cancel.onCancel([&timer] { timer.cancel(); });
        hangingTimer = &timer;  // cancelling it lets the download finish
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Cleared before the cancellation check so the fixture never keeps a pointer to this
        // frame's timer after the wait.
        hangingTimer = nullptr;
        // Throws only if the run itself was cancelled. A test that clears hanging and cancels the
        // timer directly lets this download go on and write its file.
        cancel.throwIfCancelled();
      }
      // The attempt is already recorded, so a test sees both the download call and the error text
      // in the published state.
      if (failing.count(item.id)) throw Error("Sem conexão com o Telegram");
      // Writes item.size bytes to the target path the service chose.
      std::ofstream(target, std::ios::binary) << std::string(size_t(item.size), 'x');
      co_return;
    };
    // Built last because its lambdas reach every other fixture field; it registers its commands
    // into table and runs on io's executor.
    service = std::make_unique<OfflineService>(table, io.get_executor(), std::move(s));
  }
  void TearDown() override {
    // The service goes first because it was given cache and prefs. The directory removal ignores
    // errors through ec.
    service.reset();
    cache.reset();
    prefs.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }
  // Runs the loop until the last published state is idle (clear the sink
  // before starting a run whose end is awaited).
  Json settled() {
    // Requires at least one event; an idle state left in the sink by an earlier run would satisfy
    // the check at once.
    EXPECT_TRUE(runUntil(io, [&] {
      return !sink.events.empty() && sink.events.back().first == "offline-state" &&
             !sink.events.back().second["running"].get<bool>();
    }));
    // Returns null Json when the wait ended with no events at all.
    return sink.events.empty() ? Json() : sink.events.back().second;
  }
  // Reads the marks stored under offline.pins. It falls back to an empty array when the key is
  // absent or its text does not parse.
  Json storedMarks() { return parseJson(prefs->get("offline.pins").value_or("[]")).value_or(Json::array()); }

  asio::io_context io;
  fs::path dir;
  std::unique_ptr<engine::LocalPrefs> prefs;
  std::unique_ptr<engine::BlobCache> cache;
  CoreContext context;
  RecordingSink sink;
  CommandTable table;
  std::vector<DriveItem> items;
  std::vector<std::string> downloads;
  std::set<std::string> failing;
  std::string hanging;
  asio::steady_timer* hangingTimer = nullptr;
  std::unique_ptr<OfflineService> service;
};

// Duplicate ids in one request store a single mark. The existing album entry stays first, and new
// item marks are appended in request order with the row's name. Unmarking an unknown id is
// ignored.
TEST_F(OfflineCommandsTest, SetsAndClearsItemMarksKeepingAlbumMarks) {
  prefs->set("offline.pins", std::string_view(R"([{"t":"album","id":"artist|album","name":"Album"}])"));
  call("offline_set", {{"ids", {"docs", "c", "docs"}}, {"on", true}});
  // The rows' marks changed: the list is published again for the views.
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.front().first, "drive-items");
  EXPECT_EQ(storedMarks(), Json::parse(R"([{"t":"album","id":"artist|album","name":"Album"},
                                           {"t":"item","id":"docs","name":"docs"},
                                           {"t":"item","id":"c","name":"c.bin"}])"));
  call("offline_set", {{"ids", {"docs", "unknown"}}, {"on", false}});
  EXPECT_EQ(storedMarks(), Json::parse(R"([{"t":"album","id":"artist|album","name":"Album"},
                                           {"t":"item","id":"c","name":"c.bin"}])"));
}

TEST_F(OfflineCommandsTest, RunKeepsTheMarkedFilesAndLetsGoWhenUnmarked) {
  call("offline_set", {{"ids", {"docs"}}, {"on", true}});
  // Marking a folder holds both of its files: done and total count files, bytes is 5 + 7, and held
  // maps each id to its size.
  Json state = settled();
  EXPECT_EQ(state["done"], 2);
  EXPECT_EQ(state["total"], 2);
  EXPECT_EQ(state["bytes"], 12);
  EXPECT_EQ(state["error"], "");
  EXPECT_EQ(state["held"], Json::parse(R"({"a":5,"b":7})"));
  EXPECT_EQ(cache->pinnedIds(), (std::map<std::string, int64_t>{{"a", 5}, {"b", 7}}));
  EXPECT_EQ(call("offline_state"), state);

  // A second run finds everything held and downloads nothing again.
  sink.events.clear();
  // reconcile starts a run directly. downloads still holding only a and b shows that held files
  // are skipped.
  service->reconcile();
  settled();
  EXPECT_EQ(downloads, (std::vector<std::string>{"a", "b"}));

  sink.events.clear();
  call("offline_set", {{"ids", {"docs"}}, {"on", false}});
  state = settled();
  EXPECT_EQ(state["held"], Json::object());
  // Unmarking clears the pins, but the cached copy of a remains.
  EXPECT_TRUE(cache->pinnedIds().empty());
  // Let go of, not deleted: the copies stay as ordinary cache entries.
  EXPECT_TRUE(cache->has("a"));
}

TEST_F(OfflineCommandsTest, FailedDownloadShowsItsErrorAndTheOthersAreKept) {
  // One failing file does not stop the run. done still counts both files, the error names a.bin,
  // and only b is pinned.
  failing = {"a"};
  call("offline_set", {{"ids", {"docs"}}, {"on", true}});
  const Json state = settled();
  EXPECT_EQ(state["done"], 2);
  EXPECT_EQ(state["error"], "Não foi possível baixar “a.bin”: Sem conexão com o Telegram");
  EXPECT_EQ(cache->pinnedIds(), (std::map<std::string, int64_t>{{"b", 7}}));

  // The next run tries the failed file again.
  failing.clear();
  sink.events.clear();
  service->reconcile();
  EXPECT_EQ(settled()["error"], "");
  EXPECT_EQ(cache->pinnedIds(), (std::map<std::string, int64_t>{{"a", 5}, {"b", 7}}));
}

TEST_F(OfflineCommandsTest, ANewRequestReplacesTheRunningRun) {
  // a never finishes on its own, so the first run is still active when the unmark request arrives.
  hanging = "a";
  call("offline_set", {{"ids", {"docs"}}, {"on", true}});
  ASSERT_TRUE(runUntil(io, [&] { return downloads.size() == 1; }));
  EXPECT_TRUE(service->state().running);

  sink.events.clear();
  call("offline_set", {{"ids", {"docs"}}, {"on", false}});
  const Json state = settled();
  // This is the new run's state: with no marks it has no files.
  EXPECT_EQ(state["total"], 0);
  // The replaced run ends without publishing or pinning anything more.
  io.restart();
  io.poll();
  EXPECT_EQ(std::count_if(sink.events.begin(), sink.events.end(),
                          [](const auto& e) { return e.first == "offline-state"; }),
            1);
  EXPECT_FALSE(service->state().running);
  EXPECT_EQ(downloads, std::vector<std::string>{"a"});
  EXPECT_TRUE(cache->pinnedIds().empty());
}

TEST_F(OfflineCommandsTest, AChangedListBringsNewFilesOfMarkedFoldersWithoutRestartingARun) {
  hanging = "a";
  call("offline_set", {{"ids", {"docs"}}, {"on", true}});
  ASSERT_TRUE(runUntil(io, [&] { return downloads.size() == 1; }));
  // A file joins the marked folder while "a" is still coming down; a burst
  // of list changes does not restart that download.
  items.push_back(file("d", "docs", 4));
  for (int i = 0; i < 3; ++i) service->listChanged();
  // Spins for a full second with a never-true predicate, longer than the 800 ms delay, so any run
  // the burst would start has had its chance.
  runUntil(io, [] { return false; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(downloads, std::vector<std::string>{"a"}) << "the running download is left alone";
  // When that run ends, one more run fetches the new file.
  ASSERT_NE(hangingTimer, nullptr);
  // Clearing hanging before cancelling the timer means throwIfCancelled does not throw, because
  // the run itself was not cancelled; a is written and that run goes on to b.
  hanging.clear();
  hangingTimer->cancel();
  ASSERT_TRUE(runUntil(io, [&] { return cache->pinnedIds().count("d") > 0; }));
  // The follow-up run finds a and b held and downloads only d.
  EXPECT_EQ(downloads, (std::vector<std::string>{"a", "b", "d"}));

  // With nothing running, a change is followed by a run 800 ms later.
  items.push_back(file("e", "docs", 2));
  sink.events.clear();
  service->listChanged();
  settled();
  EXPECT_TRUE(cache->pinnedIds().count("e"));
  // e was downloaded exactly once.
  EXPECT_EQ(std::count(downloads.begin(), downloads.end(), "e"), 1);

  // Without marks a changed list starts nothing.
  call("offline_set", {{"ids", {"docs"}}, {"on", false}});
  settled();
  sink.events.clear();
  items.push_back(file("f", "docs", 1));
  service->listChanged();
  runUntil(io, [] { return false; }, std::chrono::milliseconds(1000));
  // The sink stays empty, so no run was started and no state was published.
  EXPECT_TRUE(sink.events.empty()) << "no run, so no state published";
  EXPECT_EQ(std::count(downloads.begin(), downloads.end(), "f"), 0);
}

TEST_F(OfflineCommandsTest, StopEndsTheRunAndShowsIdle) {
  hanging = "a";
  call("offline_set", {{"ids", {"docs"}}, {"on", true}});
  ASSERT_TRUE(runUntil(io, [&] { return downloads.size() == 1; }));
  sink.events.clear();
  // stop, then drain the loop: exactly one idle state is published and b is never attempted.
  service->stop();
  io.restart();
  io.poll();
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_FALSE(sink.events[0].second["running"].get<bool>());
  EXPECT_EQ(downloads, std::vector<std::string>{"a"});
}

TEST_F(OfflineCommandsTest, WithoutAListNothingIsLetGo) {
  // An empty item list is treated as no list: reconcile publishes nothing and leaves the pin on c
  // in place.
  call("offline_set", {{"ids", {"c"}}, {"on", true}});
  settled();
  ASSERT_EQ(cache->pinnedIds().size(), 1u);
  // The drive closed or not loaded yet: no run, so the held file stays.
  items.clear();
  sink.events.clear();
  service->reconcile();
  io.restart();
  io.poll();
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(cache->pinnedIds().size(), 1u);
}

}  // namespace
}  // namespace vantor::bridge
