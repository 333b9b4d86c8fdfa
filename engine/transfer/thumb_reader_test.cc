/*
 * Tests ThumbReader against a fake file API, with a real LocalStore kept in a fresh temporary
 * directory for each test. Each test builds items by uploading them through an Uploader into a
 * MemoryIndex, sometimes attaches a thumbnail to the meta message, then asks the reader for it.
 * The tests check that an answer is stored and served again, that absence is remembered, and that
 * failures are not stored. They also check the data centre used, the cap on downloads running at
 * once, and the music gate.
 */
#include "engine/transfer/thumb_reader.h"

#include <gtest/gtest.h>

#include "engine/model/local_store.h"
#include "engine/model/task_group.h"
#include "engine/transfer/fake_files.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {
namespace {

using testing::runTask;
using testing::telegramError;

class ThumbReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test's name keep concurrent runs and separate tests from sharing one store,
    // and remove_all clears anything a crashed earlier run left behind.
    dir = std::filesystem::temp_directory_path() /
          ("vantor-thumbs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    store = std::make_unique<LocalStore>(dir);
    reader = std::make_unique<ThumbReader>(io.get_executor(), store.get(), [this] { return &files; });
  }
  void TearDown() override {
    // The reader goes first because it keeps a raw pointer to the store, which must outlive it.
    reader.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  // A stored file whose meta document carries thumbnail `jpeg` (none when
  // empty).
  DriveItem file(const std::string& name, const std::string& jpeg) {
    // The uploader records the file in `index` and in the fake, so the returned item has the meta
    // message id that setThumb attaches to.
    Uploader up(io.get_executor(), files, index);
    DriveItem item = runTask(io, up.upload(memorySource(name, "conteúdo " + name), "root"));
    if (!jpeg.empty()) files.setThumb(item.metaMsgId, "m", jpeg);
    // Set even when `jpeg` is empty, so the reader still asks the fake and learns that the
    // document has no thumbnail, rather than skipping the lookup.
    item.hasThumb = true;
    return item;
  }
  std::optional<std::string> thumb(const DriveItem& item, bool priority = false) {
    return runTask(io, reader->thumbnail(item, priority));
  }

  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  std::filesystem::path dir;
  std::unique_ptr<LocalStore> store;
  std::unique_ptr<ThumbReader> reader;
};

TEST_F(ThumbReaderTest, DownloadedOnceThenServedFromTheStore) {
  DriveItem a = file("a.jpg", "\xFF\xD8 miniatura");
  EXPECT_EQ(thumb(a), "\xFF\xD8 miniatura");
  ASSERT_EQ(files.thumbGets.size(), 1u);
  EXPECT_EQ(files.thumbGets[0].offset, 0);
  const int calls = files.documentsCalls;
  // The second request must touch neither thumbGets nor documentsCalls: the answer comes from the
  // store alone.
  EXPECT_EQ(thumb(a), "\xFF\xD8 miniatura");
  EXPECT_EQ(files.thumbGets.size(), 1u);
  EXPECT_EQ(files.documentsCalls, calls);
  // The stored record's first field is false for a real thumbnail; a remembered absence is stored
  // as {true, ""}.
  EXPECT_EQ(store->getThumb(a.id), (StoredThumb{false, "\xFF\xD8 miniatura"}));
}

TEST_F(ThumbReaderTest, KnownAbsenceIsRememberedAndNeverAskedAgain) {
  DriveItem none = file("b.bin", "");
  EXPECT_FALSE(thumb(none));
  EXPECT_EQ(store->getThumb(none.id), (StoredThumb{true, ""}));
  const int calls = files.documentsCalls;
  EXPECT_FALSE(thumb(none));
  EXPECT_EQ(files.documentsCalls, calls);
  // An item that says it has none is not even looked up.
  DriveItem plain = file("c.bin", "\xFF\xD8");
  // With hasThumb false the reader answers at once: no call to the fake, and nothing written to
  // the store.
  plain.hasThumb = false;
  EXPECT_FALSE(thumb(plain));
  EXPECT_EQ(files.documentsCalls, calls);
  EXPECT_FALSE(store->getThumb(plain.id));
}

TEST_F(ThumbReaderTest, FailuresAreNotStoredAndTriedAgain) {
  DriveItem a = file("a.jpg", "\xFF\xD8 x");
  bool failing = true;
  // Only the thumbnail fetch fails, and only while `failing` holds, so the document lookup still
  // succeeds and the failure is in the download itself.
  files.fault = [&](const std::string& method) -> std::optional<Error> {
    if (failing && method == "upload.getFile") return telegramError("FILE_ID_INVALID");
    return std::nullopt;
  };
  EXPECT_FALSE(thumb(a));
  EXPECT_FALSE(store->getThumb(a.id));
  failing = false;
  EXPECT_EQ(thumb(a), "\xFF\xD8 x");
}

TEST_F(ThumbReaderTest, ReadsTheDocumentsOwnDataCentre) {
  // The fake gives the document data centre 3, and the fetch must go there.
  files.docDc = 3;
  DriveItem a = file("a.jpg", "\xFF\xD8 y");
  EXPECT_EQ(thumb(a), "\xFF\xD8 y");
  ASSERT_EQ(files.thumbGets.size(), 1u);
  EXPECT_EQ(files.thumbGets[0].dc, 3);
}

TEST_F(ThumbReaderTest, AtMostFourDownloadsAtOnce) {
  std::vector<DriveItem> items;
  for (int i = 0; i < 10; ++i)
    items.push_back(file("f" + std::to_string(i) + ".jpg", "\xFF\xD8" + std::to_string(i)));
  int most = 0;
  // The fault hook runs on every call to the fake, so it samples how many downloads are in flight
  // at each request; `most` equal to the cap shows it is reached and never passed.
  files.fault = [&](const std::string&) -> std::optional<Error> {
    most = std::max(most, reader->running());
    return std::nullopt;
  };
  std::vector<std::optional<std::string>> got(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    asio::co_spawn(io, reader->thumbnail(items[i]),
                   [&got, i](std::exception_ptr, std::optional<std::string> t) { got[i] = std::move(t); });
  io.restart();
  io.run();
  EXPECT_EQ(most, kThumbDownloadsAtOnce);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(got[i], "\xFF\xD8" + std::to_string(i));
}

// The gate is raised before either request starts, so only the priority cover may proceed.
TEST_F(ThumbReaderTest, MusicGateHoldsBackAllButPriorityRequests) {
  DriveItem a = file("a.jpg", "\xFF\xD8 a");
  DriveItem cover = file("capa.jpg", "\xFF\xD8 capa");
  reader->setMusicGate(true);
  std::optional<std::string> gotA, gotCover;
  bool doneA = false;
  asio::co_spawn(io, reader->thumbnail(a), [&](std::exception_ptr, std::optional<std::string> t) {
    gotA = std::move(t);
    doneA = true;
  });
  asio::co_spawn(io, reader->thumbnail(cover, true),
                 [&](std::exception_ptr, std::optional<std::string> t) { gotCover = std::move(t); });
  io.restart();
  // Running for a bounded time lets the cover finish while the plain request stays held; io.run
  // would not return here, because that request is still waiting on the gate.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gotCover, "\xFF\xD8 capa");
  EXPECT_FALSE(doneA);
  reader->setMusicGate(false);
  io.restart();
  io.run();
  EXPECT_TRUE(doneA);
  EXPECT_EQ(gotA, "\xFF\xD8 a");
}

}  // namespace
}  // namespace vantor::engine
