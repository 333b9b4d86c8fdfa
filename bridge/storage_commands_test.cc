/*
 * Exercises the storage_stats and storage_clear commands that StorageService registers in a
 * CommandTable, against a real LocalStore and LocalPrefs in a fresh temporary profile directory.
 * SetUp seeds a known mix so every test can compare exact counts and byte sums: a 10-byte
 * thumbnail, a thumbnail mark with no bytes, a 5-byte opened blob, an 8-byte held blob and a pins
 * preference. The host cache commands go into the same table only when a test calls addHostCache,
 * and that is what turns on the service's host cache path.
 */
#include "bridge/storage_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/random.h"
#include "base/run_task.h"
#include "bridge/engine_calls.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/transfer/blob_cache.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A device with two thumbnails (one a "has none" mark), one opened file, one
// file held for offline use and two offline marks.
class StorageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each run gets its own directory under the system temp path, named with a new id, so repeated
    // SetUp calls in the clear test start from empty stores.
    dir = fs::temp_directory_path() / ("vantor-storage-commands-" + newId());
    fs::create_directories(dir);
    store = std::make_unique<engine::LocalStore>(dir);
    prefs = std::make_unique<engine::LocalPrefs>(dir);
    StorageServices s;
    s.store = store.get();
    s.prefs = prefs.get();
    s.pool = &pool;
    s.profile = dir;
    // Counts calls so the clear test can check that only the offline clear stops offline work, and
    // exactly once.
    s.stopOffline = [this] { ++offlineStops; };
    service = std::make_unique<StorageService>(table, s);

    store->putThumb("a", std::string_view("jpeg-bytes"));
    // A nullopt thumbnail is stored as a mark with no bytes; the stats expect count 1 and 10
    // bytes, so this mark adds to neither.
    store->putThumb("b", std::nullopt);
    service->blobs().put("opened1", "12345", "text/plain", false);
    // The last flag separates held-for-offline blobs from opened ones: stats expect opened {1
    // file, 5 bytes} and offline {1 file, 8 bytes}.
    service->blobs().put("held1", "abcdefgh", "text/plain", true);
    // Stats expect "pinned": 2, so the two object entries count (the album one even without a file
    // behind it) and the bare string is skipped.
    prefs->set("offline.pins", R"([{"t": "item", "id": "held1"}, {"t": "album", "id": "x"}, "not a mark"])");
  }
  void TearDown() override {
    // The service goes first because it holds raw pointers to the store and prefs.
    service.reset();
    store.reset();
    prefs.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    return testing::engineFailure(table, io, name, std::move(args));
  }
  // `size` decides what cache_size answers or throws; clear_cache only counts its calls.
  void addHostCache(std::function<Reply()> size) {
    Command cacheSize;
    cacheSize.name = "cache_size";
    cacheSize.handler = [size](const Call&) { return size(); };
    table.add(cacheSize);
    Command clearCache;
    clearCache.name = "clear_cache";
    clearCache.handler = [this](const Call&) {
      ++hostClears;
      return Reply::null();
    };
    table.add(clearCache);
  }

  asio::io_context io;
  WorkerPool pool{2};
  fs::path dir;
  std::unique_ptr<engine::LocalStore> store;
  std::unique_ptr<engine::LocalPrefs> prefs;
  CommandTable table;
  std::unique_ptr<StorageService> service;
  int offlineStops = 0;
  int hostClears = 0;
};

TEST_F(StorageCommandsTest, StatsCountEachPartOfTheDevicesStores) {
  Json stats = call("storage_stats");
  EXPECT_EQ(stats["thumbs"], Json({{"count", 1}, {"bytes", 10}}));
  EXPECT_EQ(stats["opened"], Json({{"files", 1}, {"bytes", 5}}));
  EXPECT_EQ(stats["offline"], Json({{"files", 1}, {"bytes", 8}, {"pinned", 2}}));
  EXPECT_FALSE(stats.contains("hostCache"));  // no host serves its cache here
  // The stores' files hold at least the contents they keep.
  EXPECT_GE(stats["total"].get<int64_t>(), 10 + 5 + 8);

  addHostCache([] { return Reply::value(1234); });
  Json withHost = call("storage_stats");
  EXPECT_EQ(withHost["hostCache"], Json({{"bytes", 1234}}));
  // The host's 1234 bytes are added on top of the local total unchanged.
  EXPECT_EQ(withHost["total"].get<int64_t>(), stats["total"].get<int64_t>() + 1234);

  // The host's failure reads as an empty cache.
  addHostCache([]() -> Reply { throw Error("Acesso negado."); });
  // The test expects this later cache_size handler, the one that throws, to be the one
  // storage_stats reaches.
  EXPECT_EQ(call("storage_stats")["hostCache"], Json({{"bytes", 0}}));
}

TEST_F(StorageCommandsTest, EachClearTakesOnlyItsOwnPart) {
  struct Case {
    std::string what;
    Json thumbs, opened, offline;
  };
  const Json thumbs = {{"count", 1}, {"bytes", 10}};
  const Json opened = {{"files", 1}, {"bytes", 5}};
  const Json offline = {{"files", 1}, {"bytes", 8}, {"pinned", 2}};
  const std::vector<Case> cases = {
      {"thumbs", {{"count", 0}, {"bytes", 0}}, opened, offline},
      // Clearing what was opened keeps the offline files.
      {"opened", thumbs, {{"files", 0}, {"bytes", 0}}, offline},
      {"offline", thumbs, opened, {{"files", 0}, {"bytes", 0}, {"pinned", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilding the whole profile per case keeps one clear from hiding the effect of another.
    TearDown();
    SetUp();
    EXPECT_EQ(call("storage_clear", {{"what", c.what}}), nullptr);
    Json stats = call("storage_stats");
    EXPECT_EQ(stats["thumbs"], c.thumbs);
    EXPECT_EQ(stats["opened"], c.opened);
    EXPECT_EQ(stats["offline"], c.offline);
    EXPECT_EQ(offlineStops, c.what == "offline" ? 1 : 0);
  }
  // The index itself is never what a clear takes.
  EXPECT_EQ(store->getThumb("b"), engine::StoredThumb{true});
  EXPECT_TRUE(service->blobs().has("opened1"));
}

TEST_F(StorageCommandsTest, HostCacheIsClearedByTheHostAndUnknownPartsAreRefused) {
  EXPECT_EQ(failure("storage_clear", {{"what", "hostCache"}}),
            "Disponível apenas no programa para computador.");
  addHostCache([] { return Reply::value(0); });
  EXPECT_EQ(call("storage_clear", {{"what", "hostCache"}}), nullptr);
  EXPECT_EQ(hostClears, 1);
  // An unknown part is refused with a message naming the “what” argument; only that name is
  // checked, not the full text.
  EXPECT_NE(failure("storage_clear", {{"what", "everything"}}).find("“what”"), std::string::npos);
  // The refused clears left the thumbnails untouched.
  EXPECT_EQ(call("storage_stats")["thumbs"]["count"], 1);
}

}  // namespace
}  // namespace vantor::bridge
