/*
 * Tests FolderService through its commands, with prefs and a store in a temporary directory and a
 * drive callback that always returns null. AdmitAll admits any path, lists nothing and records the
 * keep-in-tray choice; make builds the service over the LocalFolders a test passes, or over none.
 */
#include "bridge/folder_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "base/random.h"
#include "bridge/engine_calls.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;

// A computer whose folders are only admitted (nothing is listed).
class AdmitAll : public engine::LocalFolders {
 public:
  // Empty until the service passes a keep-in-tray choice on to the host.
  std::optional<bool> tray;
  Task<std::string> admit(std::string path) override { co_return path; }
  Task<std::vector<engine::LocalEntry>> scan(std::string) override { co_return std::vector<engine::LocalEntry>{}; }
  engine::UploadSource open(const std::string&, const engine::LocalEntry&) override { throw Error("não"); }
  void watch(const std::string&, const std::string&, std::function<void()>) override {}
  void unwatch(const std::string&) override {}
  void keepInTray(bool on) override { tray = on; }
};

class FolderCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vantor-folder-commands-" + newId());
    fs::create_directories(dir);
    prefs = std::make_unique<engine::LocalPrefs>(dir);
    store = std::make_unique<engine::LocalStore>(dir);
  }
  void TearDown() override {
    // The service goes before its directory is removed, while the prefs and store it points to
    // still exist.
    service.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void make(std::shared_ptr<engine::LocalFolders> local) {
    FolderServices s;
    s.core = &core;
    s.prefs = prefs.get();
    s.store = store.get();
    s.local = std::move(local);
    // No drive ever, so anything that needs one fails with "Sem conexão com o Telegram".
    s.drive = [] { return nullptr; };
    s.engine = io.get_executor();
    service = std::make_unique<FolderService>(table, std::move(s));
  }

  asio::io_context io;
  fs::path dir;
  CoreContext core;
  CommandTable table;
  std::unique_ptr<engine::LocalPrefs> prefs;
  std::unique_ptr<engine::LocalStore> store;
  std::unique_ptr<FolderService> service;
};

TEST_F(FolderCommandsTest, WithoutTheComputersFoldersTheCommandsSaySo) {
  // Null host folders: the list says unavailable and folders_add fails with the desktop-only text.
  make(nullptr);
  Json list = testing::callEngine(table, io, "folders_list");
  EXPECT_EQ(list["available"], false);
  EXPECT_EQ(list["pairs"], Json::array());
  EXPECT_EQ(testing::engineFailure(table, io, "folders_add", {{"path", "/home/x"}, {"parentId", nullptr}, {"name", nullptr}}),
            "Disponível apenas no programa para computador.");
}

TEST_F(FolderCommandsTest, PairsNeedADriveAndUnknownPairsAreNamed) {
  auto local = std::make_shared<AdmitAll>();
  make(local);
  Json list = testing::callEngine(table, io, "folders_list");
  EXPECT_EQ(list["available"], true);
  // keepInTray is true when nothing was stored; a host exists but no drive, so folders_add fails
  // for want of a drive while an unknown pair's update gets its own message.
  EXPECT_EQ(list["keepInTray"], true);
  EXPECT_EQ(testing::engineFailure(table, io, "folders_add", {{"path", "/home/x"}, {"parentId", nullptr}, {"name", nullptr}}),
            "Sem conexão com o Telegram");
  EXPECT_EQ(testing::engineFailure(table, io, "folders_update", {{"id", "nada"}, {"patch", {{"paused", true}}}}),
            "Pasta sincronizada não encontrada.");
  testing::callEngine(table, io, "folders_keep_in_tray", {{"enabled", false}});
  EXPECT_EQ(testing::callEngine(table, io, "folders_list")["keepInTray"], false);
  // The choice is stored as "0" under "sync.tray" and handed to the host as well.
  EXPECT_EQ(prefs->get("sync.tray"), "0");
  EXPECT_EQ(local->tray, false);
}

TEST_F(FolderCommandsTest, PairsStoredOnTheDeviceAreListedWithTheirStatus) {
  engine::SyncPair pair;
  pair.id = "p1";
  pair.localPath = "/home/ana/Documentos";
  pair.remoteId = "r1";
  pair.remoteParentId = "root";
  pair.remoteName = "Documentos";
  pair.paused = true;
  // Stored before make, so the service finds the pair when it is built; pair.paused shows as the
  // "paused" phase, and removal empties the list.
  prefs->set("sync.pairs", Json::array({engine::toJson(pair)}).dump());
  make(std::make_shared<AdmitAll>());
  Json list = testing::callEngine(table, io, "folders_list");
  ASSERT_EQ(list["pairs"].size(), 1u);
  EXPECT_EQ(list["pairs"][0]["localPath"], "/home/ana/Documentos");
  EXPECT_EQ(list["pairs"][0]["status"]["phase"], "paused");
  testing::callEngine(table, io, "folders_remove", {{"id", "p1"}});
  EXPECT_EQ(testing::callEngine(table, io, "folders_list")["pairs"], Json::array());
}

}  // namespace
}  // namespace vantor::bridge
