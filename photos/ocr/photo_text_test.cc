/*
 * Tests photo_text against a real ThingStore kept in a temporary directory for each test, and
 * against a real TextReader. m_off points at a data directory that does not exist, so it is
 * unavailable and its reads fail. Tests that need the engine skip when it is missing, but fail
 * when CI is "true". Tasks run to completion on m_io through runTask.
 */
#include "photos/ocr/photo_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/run_task.h"
#include "engine/sync/manual_scheduler.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

// Debian's interpreter directly: a version-manager shim in PATH costs seconds per call.
std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// scripts/bootstrap installs the engine, its data, ImageMagick and the fonts:
// under CI a missing one fails the test instead of leaving it out.
#define REQUIRE_TOOLS(ready, why)                                  \
  do {                                                             \
    if (!(ready)) {                                                \
      const char* ci = std::getenv("CI");                          \
      if (ci && std::string_view(ci) == "true") FAIL() << (why);   \
      GTEST_SKIP() << (why);                                       \
    }                                                              \
  } while (0)

class PhotoTextTest : public ::testing::Test {
 protected:
  // The process id and test name keep each test's store apart. The directory is created inside the
  // comma expression before m_store is built from it, which works because m_dir is declared before
  // m_store.
  PhotoTextTest()
      : m_dir(fs::temp_directory_path() / ("photo_text_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        m_store((fs::create_directories(m_dir), m_dir)),
        m_clock(std::make_shared<engine::ManualScheduler>()),
        m_things(m_store, m_io.get_executor(), m_clock) {}
  // An io_context that ran out of work must be restarted before poll can run the handlers still
  // queued, and those run before the directory is removed.
  ~PhotoTextTest() override {
    m_io.restart();
    m_io.poll();
    fs::remove_all(m_dir);
  }

  Json entry(const std::string& id) {
    const Json& photos = m_things.get().at("photos");
    // A photo without an entry gives a null Json, which the tests compare with Json().
    return photos.contains(id) ? photos.at(id) : Json();
  }
  OcrResult read(TextReader& reader, const std::string& id, std::string bytes) {
    return runTask(m_io, readPhotoText(m_things, reader, m_pool, id, std::move(bytes)));
  }

  fs::path m_dir;
  asio::io_context m_io;
  engine::LocalStore m_store;
  std::shared_ptr<engine::ManualScheduler> m_clock;
  engine::ThingStore m_things;
  WorkerPool m_pool{2};
  TextReader m_reader;
  // No reading is possible through this one, so it stands for an unavailable reader.
  TextReader m_off{OcrOptions{"/nonexistent/tessdata", "por"}};
};

TEST_F(PhotoTextTest, WantsTextOnlyFromCandidatesNotReadYet) {
  m_things.setThings("doc", "446:61", std::nullopt);     // a text-likely class
  m_things.setThings("dog", "151:90", std::nullopt);     // not one
  m_things.setThings("done", "446:61", std::string());   // already read (empty text)
  struct Case {
    const char* id;
    const char* name;
    const char* folder;
    bool thingsOn;
    bool want;
  } cases[] = {
      {"doc", "IMG_1.jpg", "Camera", true, true},
      {"doc", "IMG_1.jpg", "Camera", false, false},  // things analysis off
      {"dog", "IMG_2.jpg", "Camera", true, false},
      {"dog", "IMG_2.png", "Camera", true, true},
      {"new", "Screenshot_1.jpg", "Camera", true, true},  // no entry yet
      {"new", "IMG_3.jpg", "Capturas de tela", true, true},
      {"new", "IMG_3.jpg", "Camera", true, false},
      {"done", "Screenshot_2.png", "Screenshots", true, false},
  };
  // Entries are set up first; for every case, the unavailable reader must never want text.
  REQUIRE_TOOLS(m_reader.available(), m_reader.unavailableReason());
  for (const auto& c : cases) {
    EXPECT_EQ(wantsText(m_things, m_reader, c.thingsOn, c.id, c.name, c.folder), c.want) << c.id << " " << c.name;
    EXPECT_FALSE(wantsText(m_things, m_off, c.thingsOn, c.id, c.name, c.folder)) << "reading unavailable";
  }
}

TEST_F(PhotoTextTest, AnUndecodablePictureStoresTheEmptyTextAndKeepsTheLabels) {
  REQUIRE_TOOLS(m_reader.available(), m_reader.unavailableReason());
  m_things.setThings("p1", "916:40,446:5", std::nullopt);
  // Bytes that are not a picture come back Undecodable and store the empty text, which makes
  // textRead true.
  EXPECT_EQ(read(m_reader, "p1", "not a picture").kind, OcrResult::Kind::Undecodable);
  EXPECT_EQ(entry("p1"), Json::array({"916:40,446:5", ""}));
  EXPECT_TRUE(m_things.textRead("p1"));
  // Without an entry: empty labels and empty text, so it is not retried.
  EXPECT_EQ(read(m_reader, "p2", std::string(64, '\x7f')).kind, OcrResult::Kind::Undecodable);
  EXPECT_EQ(entry("p2"), Json::array({"", ""}));
}

TEST_F(PhotoTextTest, AnEngineFailureStoresNothing) {
  // This test needs no engine, since m_off fails before any reading happens.
  m_things.setThings("p1", "916:40", std::nullopt);
  const auto result = read(m_off, "p1", "whatever");
  EXPECT_EQ(result.kind, OcrResult::Kind::Failed);
  EXPECT_FALSE(result.error.empty());
  // The entry still holds only its labels, so the photo stays unread and will be tried again.
  EXPECT_EQ(entry("p1"), Json::array({"916:40"}));
  EXPECT_EQ(entry("p2"), Json());
}

TEST_F(PhotoTextTest, TextStoredMeanwhileIsNotOverwritten) {
  REQUIRE_TOOLS(m_reader.available(), m_reader.unavailableReason());
  // The read is under way when another device's result lands.
  auto task = readPhotoText(m_things, m_reader, m_pool, "p1", "not a picture");
  m_things.setThings("p1", "916:40", std::string("nota fiscal cimento areia"));
  EXPECT_EQ(runTask(m_io, std::move(task)).kind, OcrResult::Kind::Undecodable);
  // Without that check, Undecodable would have replaced this text with the empty text.
  EXPECT_EQ(entry("p1"), Json::array({"916:40", "nota fiscal cimento areia"}));
}

TEST_F(PhotoTextTest, ReadTextLandsInTheEntry) {
  const fs::path pictures = m_dir / "pictures";
  // The script writes the test pictures into the directory and sends its output to stderr so the
  // test log stays readable.
  const std::string command = python() + " " VANTOR_PHOTOS_SOURCE "/ocr/testdata/make_pictures.py '" + pictures.string() + "' >&2";
  const bool made = std::system(command.c_str()) == 0;
  REQUIRE_TOOLS(made && m_reader.available(), "ImageMagick, the fonts or the language data are missing");
  std::ifstream in(pictures / "page.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  m_things.setThings("p1", "446:61", std::nullopt);
  const auto result = read(m_reader, "p1", bytes.str());
  // ASSERT stops here on failure and prints the engine's error, rather than checking an entry that
  // was never written.
  ASSERT_EQ(result.kind, OcrResult::Kind::Text) << result.error;
  const Json stored = entry("p1");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], "446:61");
  EXPECT_EQ(stored[1], result.text);
  // A substring search, because recognition may pick up other text from the page around this line.
  EXPECT_NE(result.text.find("Serviço de manutenção elétrica"), std::string::npos) << result.text;
}

}  // namespace
}  // namespace vantor::photos
