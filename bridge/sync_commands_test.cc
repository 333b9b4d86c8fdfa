/*
 * Tests drive_wake and the notice wiring against a real Drive on a local asio loop, over fake
 * channel and directory objects, with its store and preferences in a fresh temporary folder. The
 * fixture registers the commands in SetUp but opens a drive only when a test calls openDrive, so
 * the first test covers wakes with no drive. Calls go through the command table on the same
 * io_context the drive runs on. Events land in a RecordingSink that is set as the context's sink.
 */
#include "bridge/sync_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/random.h"
#include "base/run_task.h"
#include "bridge/drive_commands.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/account/fake_channel.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/sync/drive.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::ChannelRef;
using engine::DriveItem;
using testing::RecordingSink;

// Builds the channel caption of a folder item with the given id and name, both times set to 1000,
// for posting to the fake channel.
std::string folderCaption(const std::string& id, const std::string& name) {
  DriveItem i;
  i.id = id;
  i.kind = engine::ItemKind::Folder;
  i.name = name;
  i.created = i.modified = 1000;
  return engine::captionFor(engine::metaFromItem(i));
}

class SyncCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each test its own folder, so runs never share a store.
    m_dir = fs::temp_directory_path() / ("vantor-sync-commands-" + newId());
    fs::create_directories(m_dir);
    m_store = std::make_unique<engine::LocalStore>(m_dir);
    m_prefs = std::make_unique<engine::LocalPrefs>(m_dir);
    // The fake directory lists one channel, 777, whose about text is engine::kChannelAbout.
    directory.dialogs.push_back(ChannelRef{777, 5, "Vantor Drive", true, false, true});
    directory.abouts[777] = std::string(engine::kChannelAbout);
    context.events = &sink;
    registerSyncCommands(table, context);
  }
  void TearDown() override {
    // The context forgets the drive before the drive is destroyed, so nothing reads a dangling
    // pointer.
    context.drive = nullptr;
    m_drive.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  void openDrive() {
    engine::DriveOptions options;
    // With a 60-second poll, a change seen within a test's one-second wait came from a wake, not
    // from the poll.
    options.pollMs = 60'000;
    options.publishMs = 1;
    options.adoptDelayDivisor = 1000;
    m_drive = std::make_unique<engine::Drive>(
        io.get_executor(), directory,
        [this](const ChannelRef&) { return std::make_unique<engine::ChannelHandle>(channel); }, *m_store, *m_prefs,
        42, options);
    // The file getter always answers null, so the drive gets no upload pipeline.
    attachSyncServices(*m_drive, context, [] { return nullptr; });
    context.drive = m_drive.get();
    bool opened = false;
    asio::co_spawn(io, m_drive->open(), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      opened = true;
    });
    // Opening runs on the test's io_context, and an error from it is rethrown into the test.
    ASSERT_TRUE(runUntil(io, [&] { return opened; }));
  }

  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    return testing::engineFailure(table, io, name, std::move(args));
  }
  bool has(const std::string& id) { return m_drive->item(id).has_value(); }

  fs::path m_dir;
  asio::io_context io;
  engine::FakeDirectory directory;
  engine::FakeChannel channel;
  std::unique_ptr<engine::LocalStore> m_store;
  std::unique_ptr<engine::LocalPrefs> m_prefs;
  std::unique_ptr<engine::Drive> m_drive;
  RecordingSink sink;
  CoreContext context;
  CommandTable table;
};

TEST_F(SyncCommandsTest, WakesWithoutADriveDoNothingAndUnknownReasonsAreRefused) {
  for (const char* reason : {"focus", "visible", "online", "hidden"})
    EXPECT_EQ(call("drive_wake", {{"reason", reason}}), Json(nullptr)) << reason;
  // An unknown reason and a missing one both fail with the argument text, naming either the reason
  // given or "ausente".
  EXPECT_EQ(failure("drive_wake", {{"reason", "blur"}}), "Argumento inválido “reason” em drive_wake: blur");
  EXPECT_EQ(failure("drive_wake", Json::object()), "Argumento inválido “reason” em drive_wake: ausente");
}

TEST_F(SyncCommandsTest, EachReasonPullsHidesOrShows) {
  channel.post(folderCaption("d1", "Docs"));
  openDrive();
  struct Case {
    const char* reason;
    bool pulls;
    bool visibleAfter;
  };
  // The order matters: after "hidden", "focus" still pulls but leaves the page hidden, and only
  // "visible" shows it again. Each case posts a new folder (w0, w1 and so on), which appears only
  // if that wake pulled.
  const Case cases[] = {
      {"focus", true, true},   {"online", true, true},  {"hidden", false, false},
      {"focus", true, false},  {"visible", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "w" + std::to_string(n++);
    channel.post(folderCaption(id, id));
    EXPECT_EQ(call("drive_wake", {{"reason", c.reason}}), Json(nullptr));
    if (c.pulls)
      EXPECT_TRUE(runUntil(io, [&] { return has(id); }, 1s)) << c.reason << " pulls now";
    else
      runUntil(io, [] { return false; }, 30ms);
    EXPECT_EQ(has(id), c.pulls) << c.reason;
    EXPECT_EQ(m_drive->visible(), c.visibleAfter) << c.reason;
    EXPECT_EQ(context.pageVisible, c.visibleAfter) << c.reason << ": what the file reader's keep-alive reads";
  }
  // Hiding wrote the snapshot start-up had scheduled for later.
  EXPECT_TRUE(channel.pinned().has_value());
}

TEST_F(SyncCommandsTest, AdoptedFilesReachThePageAsANotice) {
  openDrive();
  engine::ReceivedDocument doc;
  doc.mime = "application/pdf";
  doc.fileName = "nota.pdf";
  // Posts a received PDF message. After a focus wake the drive adopts it, which removes it from
  // the channel and sends one notice.
  const int64_t msg = channel.postReceived("%PDF", doc, "", 1'650'000'000);
  call("drive_wake", {{"reason", "focus"}});
  ASSERT_TRUE(runUntil(io, [&] { return channel.all().count(msg) == 0; }, 2s));
  ASSERT_TRUE(runUntil(io, [&] {
    for (auto& [name, payload] : sink.events)
      if (name == "notice") return true;
    return false;
  }, 1s));
  for (auto& [name, payload] : sink.events)
    if (name == "notice")
      EXPECT_EQ(payload, (Json{{"text", "1 arquivo recebido pelo Telegram foi para “{0}”"},
                               {"args", Json::array({"Recebidos no Telegram"})}}));
}

}  // namespace
}  // namespace vantor::bridge
