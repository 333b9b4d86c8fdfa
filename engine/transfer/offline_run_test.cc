/*
 * Runs runOffline against a real BlobCache in a temporary folder. The hooks record each download
 * and write item.size bytes of 'x' to the staging path, and each test can make them fail, cancel
 * or report no network. Each run drives the coroutine to completion on its own io_context. The
 * fixture's `held` map persists across runs, as it does in the engine.
 */
#include "engine/transfer/offline_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "base/random.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// A one-part audio file whose hash comes from its id, so two calls with the same id describe the
// same content.
DriveItem file(std::string id, int64_t size) {
  DriveItem item;
  item.id = id;
  item.name = id + ".mp3";
  item.size = size;
  item.totalParts = 1;
  item.hash = "h-" + id;
  item.mime = "audio/mpeg";
  return item;
}

class OfflineRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-offline-test-" + newId());
    m_cache = std::make_unique<BlobCache>(m_dir);
    // The id is recorded before anything else, so m_downloaded lists every attempt, including
    // failed and cancelled ones.
    m_hooks.download = [this](const DriveItem& item, fs::path target, CancelSignal) -> Task<void> {
      m_downloaded.push_back(item.id);
      if (item.id == m_failing) throw Error("Arquivo indisponível");
      if (item.id == m_cancelAt) {
        // Cancels the shared source and then throws an abort, as a real download does when its
        // signal fires mid-transfer.
        m_source.cancel();
        throw Error::aborted();
      }
      std::ofstream(target, std::ios::binary) << std::string(size_t(item.size), 'x');
      co_return;
    };
    m_hooks.online = [this] { return m_online; };
    m_hooks.publish = [this](const OfflineState& s) { m_states.push_back(s); };
  }
  void TearDown() override {
    m_cache.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  void run(std::vector<DriveItem> wanted) {
    asio::io_context io;
    // A fresh io_context per call: io.run returns once the detached coroutine ends, so each run is
    // synchronous for the test.
    asio::co_spawn(io, runOffline(*m_cache, std::move(wanted), m_held, m_hooks, m_source.signal()), asio::detached);
    io.run();
  }

  fs::path m_dir;
  std::unique_ptr<BlobCache> m_cache;
  OfflineRunHooks m_hooks;
  CancelSource m_source;
  std::map<std::string, int64_t> m_held;
  std::vector<std::string> m_downloaded;
  std::vector<OfflineState> m_states;
  std::string m_failing;
  std::string m_cancelAt;
  bool m_online = true;
};

TEST_F(OfflineRunTest, DownloadsPinsAndLetsGo) {
  const DriveItem a = file("a", 3), b = file("b", 4), cached = file("c", 2);
  m_cache->put("c", "cc", "audio/mpeg", {}, &cached);  // opened before: pinned in place
  m_cache->put("old", "zzz", "audio/mpeg", true);      // pinned, no longer wanted
  m_held = m_cache->pinnedIds();
  m_failing = "b";

  run({a, b, cached});
  EXPECT_EQ(m_downloaded, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m_cache->pinnedIds(), (std::map<std::string, int64_t>{{"a", 3}, {"c", 2}}));
  EXPECT_EQ(m_held, m_cache->pinnedIds());
  EXPECT_TRUE(m_cache->has("old")) << "unpinned files stay as ordinary entries";
  EXPECT_EQ(m_cache->get("a", &a)->mime, "audio/mpeg");
  ASSERT_FALSE(m_states.empty());
  // The first state has total 2 (a and b, because c is pinned in place) and bytes 3 + 4 = 7, and
  // no file name is set yet.
  EXPECT_EQ(m_states.front(), (OfflineState{true, 0, 2, 7, "", ""}));
  EXPECT_EQ(m_states.back(),
            (OfflineState{false, 2, 2, 7, "", "Não foi possível baixar “b.mp3”: Arquivo indisponível"}));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_cache->folder())) ++files;
  EXPECT_EQ(files, 3u) << "a failed download leaves no staged file";

  // The next run fetches only what is still missing.
  m_downloaded.clear();
  m_failing.clear();
  run({a, b, cached});
  EXPECT_EQ(m_downloaded, (std::vector<std::string>{"b"}));
  // `held` now has a, b and c. old was let go in the first run.
  EXPECT_EQ(m_held.size(), 3u);

  // Nothing left: the state shows not running at once.
  m_downloaded.clear();
  m_states.clear();
  run({a, b, cached});
  EXPECT_TRUE(m_downloaded.empty());
  // With nothing to download, the run publishes exactly one default state: not running, every
  // count zero.
  EXPECT_EQ(m_states, (std::vector<OfflineState>{OfflineState{}}));
}

TEST_F(OfflineRunTest, EditedFileIsFetchedAgain) {
  DriveItem a = file("a", 3);
  run({a});
  a.hash = "h-new";  // same size, new content from another device
  m_downloaded.clear();
  // Same id and size but a new hash, so the second run downloads a again. The held size alone did
  // not make it done.
  run({a});
  EXPECT_EQ(m_downloaded, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(m_cache->get("a", &a));
}

TEST_F(OfflineRunTest, StopsWithoutNetworkAndWhenCancelled) {
  m_online = false;
  // The network is checked before each file, so the first check stops the run with nothing
  // downloaded.
  run({file("a", 3), file("b", 3)});
  EXPECT_TRUE(m_downloaded.empty());
  EXPECT_FALSE(m_states.back().running);
  EXPECT_EQ(m_states.back().error, kOfflineNoNetwork);

  m_online = true;
  m_states.clear();
  m_cancelAt = "a";
  // The hook cancels while downloading a, so b is never attempted.
  run({file("a", 3), file("b", 3)});
  EXPECT_EQ(m_downloaded, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(m_states.back().running) << "a cancelled run leaves the state to the run replacing it";
  // a was aborted before putFile, so nothing got pinned.
  EXPECT_TRUE(m_cache->pinnedIds().empty());
}

}  // namespace
}  // namespace vantor::engine
