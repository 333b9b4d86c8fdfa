/*
 * Tests how item marks are merged, and tests OfflineFiles against a real preference store and file
 * cache in a per-test temporary folder. The download hook records every id it is asked for, throws
 * for ids in `failing`, and otherwise writes `size` bytes to the target. State changes are
 * collected in `states`. runNow is awaited through runTask, so each run has ended before the
 * checks after it.
 */
#include "services/offline_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/error.h"
#include "base/random.h"
#include "base/run_task.h"
#include "engine/model/local_prefs.h"
#include "engine/transfer/blob_cache.h"

namespace vantor::services {
namespace {

namespace fs = std::filesystem;
using engine::DriveItem;
using engine::OfflineMark;
using engine::OfflineMarkType;

// A folder under the root whose name equals its id, so its mark takes that name.
DriveItem folder(std::string id) {
  DriveItem item;
  item.id = std::move(id);
  item.name = item.id;
  item.kind = engine::ItemKind::Folder;
  item.parentId = std::string(engine::kRootId);
  return item;
}

// The size is what the fake download writes, and so the byte count held() reports for the file.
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

TEST(OfflineMarksTest, ItemMarksAreAddedAndRemovedAlbumMarksStay) {
  const std::vector<DriveItem> items = {folder("docs"), file("a", "docs", 5)};
  const OfflineMark album{OfflineMarkType::Album, "artist|album", "Album"};
  const OfflineMark docs{OfflineMarkType::Item, "docs", "docs"};
  struct Case {
    const char* what;
    std::vector<OfflineMark> before;
    std::vector<std::string> ids;
    bool on;
    std::vector<OfflineMark> after;
  };
  // Each case lists the marks before, the ids, on or off, and the expected marks; order is kept
  // and new marks go at the end.
  const std::vector<Case> cases = {
      {"a new mark takes the item's name", {album}, {"a"}, true, {album, {OfflineMarkType::Item, "a", "a.bin"}}},
      {"an unknown id is kept without a name", {}, {"zz"}, true, {{OfflineMarkType::Item, "zz", std::nullopt}}},
      {"a repeated id is marked once", {docs}, {"docs", "docs"}, true, {docs}},
      {"empty ids are skipped", {}, {""}, true, {}},
      {"unmarking removes only item marks", {album, docs}, {"docs", "artist|album"}, false, {album}},
      {"unmarking an unmarked id changes nothing", {docs}, {"a"}, false, {docs}},
  };
  for (const auto& c : cases) EXPECT_EQ(withItemMarks(c.before, c.ids, c.on, items), c.after) << c.what;
}

class OfflineFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vantor-offline-files-" + newId());
    fs::create_directories(dir);
    prefs = std::make_unique<engine::LocalPrefs>(dir);
    cache = std::make_unique<engine::BlobCache>(dir);
    // Marking "docs" wants a and b; c lies outside it and is never fetched here.
    items = {folder("docs"), file("a", "docs", 5), file("b", "docs", 7), file("c", "root", 3)};
  }
  // The cache and prefs go before their folder is removed.
  void TearDown() override {
    cache.reset();
    prefs.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  OfflineDeps deps() {
    OfflineDeps d;
    d.prefs = prefs.get();
    d.blobs = [this]() -> engine::BlobCache& { return *cache; };
    d.items = [this] { return items; };
    d.download = [this](const DriveItem& item, fs::path target, CancelSignal) -> Task<void> {
      // Recorded before the possible throw, so failed attempts appear in `downloads` too.
      downloads.push_back(item.id);
      if (failing.count(item.id)) throw Error("Sem conexão com o Telegram");
      std::ofstream(target, std::ios::binary) << std::string(size_t(item.size), 'x');
      co_return;
    };
    d.onState = [this](const engine::OfflineState& state) { states.push_back(state); };
    return d;
  }

  asio::io_context io;
  fs::path dir;
  std::unique_ptr<engine::LocalPrefs> prefs;
  std::unique_ptr<engine::BlobCache> cache;
  std::vector<DriveItem> items;
  std::vector<std::string> downloads;
  std::set<std::string> failing;
  std::vector<engine::OfflineState> states;
};

// Trace: marking docs wants a (5 bytes) and b (7). The first run fails on a and holds only b,
// answering a's failure text. The second run fetches only a, giving downloads a, b, a. Unmarking
// lets both go.
TEST_F(OfflineFilesTest, RunNowFetchesWhatTheMarksWantAndAnswersTheLastFailure) {
  OfflineFiles offline(io.get_executor(), deps());
  offline.setItemMarks({"docs"}, true);
  EXPECT_EQ(readOfflineMarks(*prefs), (std::vector<OfflineMark>{{OfflineMarkType::Item, "docs", "docs"}}));

  failing = {"a"};
  EXPECT_EQ(runTask(io, offline.runNow()), "Não foi possível baixar “a.bin”: Sem conexão com o Telegram");
  EXPECT_EQ(offline.held(), (std::map<std::string, int64_t>{{"b", 7}}));
  ASSERT_FALSE(states.empty());
  EXPECT_FALSE(states.back().running);

  // The next run tries the failed file again and leaves the held one alone.
  failing.clear();
  EXPECT_EQ(runTask(io, offline.runNow()), "");
  EXPECT_EQ(offline.held(), (std::map<std::string, int64_t>{{"a", 5}, {"b", 7}}));
  EXPECT_EQ(downloads, (std::vector<std::string>{"a", "b", "a"}));

  // Unmarked: the files are let go of.
  offline.setItemMarks({"docs"}, false);
  EXPECT_EQ(runTask(io, offline.runNow()), "");
  EXPECT_TRUE(offline.held().empty());
}

// Without a cache the service is not ready: runNow answers empty without downloading, while marks
// are still stored with the item's name.
TEST_F(OfflineFilesTest, WithoutACacheTheMarksAreStoredAndNothingRuns) {
  OfflineDeps d = deps();
  d.blobs = nullptr;
  OfflineFiles offline(io.get_executor(), std::move(d));
  offline.setItemMarks({"c"}, true);
  EXPECT_EQ(runTask(io, offline.runNow()), "");
  EXPECT_EQ(offline.marks(), (std::vector<OfflineMark>{{OfflineMarkType::Item, "c", "c.bin"}}));
  EXPECT_TRUE(downloads.empty());
  EXPECT_TRUE(offline.held().empty());
}

}  // namespace
}  // namespace vantor::services
