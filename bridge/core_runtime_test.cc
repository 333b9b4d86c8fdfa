/*
 * Drives a CoreRuntime through its command table the way a front end does: `run` checks each call
 * against the table, then either spawns an Engine command's task on the engine loop and blocks on
 * its future, or calls the handler on the test thread. Each test gets a fresh profile folder. The
 * tests cover preferences kept across runs and kept apart in demo mode, key checks, paged views
 * and search over the demo sample, and the missing-drive error. Builds with the emulator
 * (VANTOR_DEMO_ENGINE) also run the demonstration engine, cache limits with sign-out, and the
 * vault. Those tests poll with short sleeps, because the drive opens and publishes asynchronously.
 */
#include "bridge/core_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/transfer/blob_cache.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;

// Any exception thrown inside an Engine task comes back out of the future's `get()`, so tests can
// expect `Error` from either kind of command in the same way.
Json run(CoreRuntime& core, const std::string& name, Json args) {
  Call call;
  call.name = name;
  call.args = Args(std::move(args));
  const Command* cmd = core.commands().check(call).value();
  if (cmd->runs == Runs::Engine)
    return asio::co_spawn(core.engine().executor(), cmd->task(call), asio::use_future).get().json;
  return cmd->handler(call).json;
}

class CoreRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent test processes and
    // different tests never share a profile. Removing it first clears whatever an earlier
    // interrupted run left behind.
    m_dir = fs::temp_directory_path() / ("vantor-core-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

// Two runtimes open the same folder one after the other. Each inner block destroys its runtime
// before the next one starts, so the second runtime can only see the values through what the first
// stored on disk.
TEST_F(CoreRuntimeTest, PreferencesOutliveTheRunAndDemoKeepsItsOwn) {
  {
    CoreRuntime core(m_dir, false);
    run(core, "prefs_set", {{"key", "vantor.lang"}, {"value", "es"}});
    run(core, "prefs_set", {{"key", "vantor.settings"}, {"value", "{\"theme\":\"dark\"}"}});
    EXPECT_EQ(run(core, "prefs_get", {{"key", "vantor.lang"}}), "es");
  }
  {
    CoreRuntime core(m_dir, false);
    EXPECT_EQ(run(core, "prefs_get", {{"key", "vantor.lang"}}), "es");
    EXPECT_EQ(run(core, "prefs_get", {{"key", "vantor.settings"}}), "{\"theme\":\"dark\"}");
    // A null value removes the key, and `prefs_get` then answers null.
    run(core, "prefs_set", {{"key", "vantor.settings"}, {"value", nullptr}});
    EXPECT_TRUE(run(core, "prefs_get", {{"key", "vantor.settings"}}).is_null());
  }
  CoreRuntime demo(m_dir, true);
  // The language is the user's everywhere; everything else of the demo is
  // kept apart from the real drive.
  EXPECT_EQ(run(demo, "prefs_get", {{"key", "vantor.lang"}}), "es");
  run(demo, "prefs_set", {{"key", "vantor.settings"}, {"value", "demo"}});
  EXPECT_EQ(run(demo, "app_info", Json::object())["demo"], true);
  // This runtime is built while the demo runtime is still alive on the same folder. The demo wrote
  // "vantor.settings" while in demo mode, which lands in the demo's own key, so the real key stays
  // null as cleared above.
  CoreRuntime real(m_dir, false);
  EXPECT_TRUE(run(real, "prefs_get", {{"key", "vantor.settings"}}).is_null());
}

TEST_F(CoreRuntimeTest, PreferenceKeysAreChecked) {
  CoreRuntime core(m_dir, false);
  // Both an empty key and a 300-character key are refused with an `Error`.
  EXPECT_THROW(run(core, "prefs_get", {{"key", ""}}), Error);
  EXPECT_THROW(run(core, "prefs_get", {{"key", std::string(300, 'k')}}), Error);
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

// A demo runtime without `demoEngine` lists the fixed sample, so views work here with no account
// and no drive.
TEST_F(CoreRuntimeTest, ViewsArePagedInOrderAndSearchHighlights) {
  CoreRuntime core(m_dir, true);
  Json request = {{"section", "folder"}, {"folderId", "root"}, {"sort", {{"key", "name"}, {"ascending", true}}}};
  Json page = run(core, "drive_view", {{"request", request}, {"offset", 0}, {"limit", 2}});
  EXPECT_EQ(page["offset"], 0);
  ASSERT_EQ(page["rows"].size(), 2u);
  // Folders first, by name.
  EXPECT_EQ(page["rows"][0]["name"], "Documentos");
  EXPECT_EQ(page["rows"][1]["name"], "Fotos");
  // The second page, from offset 2, reports the same total as the first, so the total counts the
  // whole view and not just the rows returned.
  Json next = run(core, "drive_view", {{"request", request}, {"offset", 2}, {"limit", 50}});
  EXPECT_EQ(next["total"], page["total"]);
  for (const Json& row : next["rows"]) EXPECT_NE(row["name"], "Rascunho antigo.txt");  // in the trash

  Json search = {{"section", "search"}, {"query", "relatorio"}};
  Json found = run(core, "drive_view", {{"request", search}, {"offset", 0}, {"limit", 10}});
  ASSERT_EQ(found["rows"].size(), 1u);
  EXPECT_EQ(found["rows"][0]["name"], "Relatório anual.pdf");
  // The query has no accent, yet it matches "Relatório". The range [0,9] counts characters: the
  // name's first nine characters take ten bytes in UTF-8.
  EXPECT_EQ(found["rows"][0]["highlight"], Json::parse("[[0,9]]"));

  Json bad = {{"section", "nowhere"}};
  // An unknown section is refused rather than answered with an empty page.
  EXPECT_THROW(run(core, "drive_view", {{"request", bad}, {"offset", 0}, {"limit", 10}}), Error);
  EXPECT_FALSE(run(core, "drive_suggest", {{"text", "orç"}})["items"].empty());
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

// Returns the message of the `Error` thrown, or "(no error)" when the command succeeds, so that an
// EXPECT_EQ against the expected message fails with a readable value. Other exception types pass
// through.
std::string failureOf(CoreRuntime& core, const std::string& name, Json args = Json::object()) {
  try {
    run(core, name, std::move(args));
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

// A build limited to some folders has no emulator to run these against;
// under CI every folder is built, so a missing emulator is a failure there.
#define SKIP_WITHOUT_EMULATOR()                                             \
  do {                                                                      \
    const char* ci = std::getenv("CI");                                     \
    if (ci && std::string_view(ci) == "true") FAIL() << "built without the emulator"; \
    GTEST_SKIP() << "built without the emulator";                           \
  } while (false)

// With nobody signed in and outside demo mode, a read and a change both fail with the same
// no-drive message, yet the sign-in commands must still be registered.
TEST_F(CoreRuntimeTest, NobodySignedInMeansNoDrive) {
  CoreRuntime core(m_dir, false);
  EXPECT_EQ(failureOf(core, "drive_snapshot"), "Sem conexão com o Telegram");
  EXPECT_EQ(failureOf(core, "drive_create_folder", {{"name", "x"}, {"parentId", "root"}}), "Sem conexão com o Telegram");
  EXPECT_NE(core.commands().find("auth_state"), nullptr) << "the sign-in commands are served";
}

TEST_F(CoreRuntimeTest, TheDemonstrationRunsTheEngineOnTheEmulatedAccount) {
#if !VANTOR_DEMO_ENGINE
  SKIP_WITHOUT_EMULATOR();
#endif
  CoreOptions options;
  options.demoEngine = true;
  CoreRuntime core(m_dir, true, std::move(options));
  // It signs in by itself and opens the sample drive.
  Json snapshot;
  // Waits up to 400 × 25 ms (10 s) for a snapshot that has finished syncing and holds items.
  // Errors raised while the drive is still opening count as "not yet".
  for (int i = 0; i < 400; ++i) {
    try {
      snapshot = run(core, "drive_snapshot", Json::object());
      if (!snapshot["syncing"].get<bool>() && !snapshot["items"].empty()) break;
    } catch (const Error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(snapshot["items"].empty()) << "the sample drive was listed";
  const Json folder = run(core, "drive_create_folder", {{"name", "Nova pasta"}, {"parentId", "root"}});
  EXPECT_EQ(folder["name"], "Nova pasta");
  const Json renamed = run(core, "drive_update", {{"id", folder["id"]}, {"patch", {{"name", "Projetos"}}}});
  EXPECT_EQ(renamed["name"], "Projetos");
  // The list follows shortly after (publications are debounced).
  bool listed = false;
  // Polls up to 200 × 10 ms (2 s) for the renamed folder to appear in the published list.
  for (int i = 0; i < 200 && !listed; ++i) {
    const Json items = run(core, "drive_snapshot", Json::object())["items"];
    for (const Json& item : items) listed |= item["name"] == "Projetos";
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

// The host's cache commands as a host would register them, recording calls.
struct HostCacheCalls {
  // The mutex guards the records: `prune_cache` runs as a Thread command and `clear_cache` as an
  // Immediate one, while the test thread reads the same fields.
  std::mutex mutex;
  std::vector<uint64_t> prunes;  // maxBytes of each prune_cache
  int clears = 0;

  void registerIn(CommandTable& table) {
    table.add({.name = "prune_cache", .args = {{"maxBytes", ArgType::UInt}}, .runs = Runs::Thread,
               .handler = [this](const Call& c) {
                 std::lock_guard lock(mutex);
                 prunes.push_back(c.args.uint("maxBytes"));
                 return Reply::null();
               }});
    table.add({.name = "clear_cache", .runs = Runs::Immediate, .handler = [this](const Call&) {
                 std::lock_guard lock(mutex);
                 ++clears;
                 return Reply::null();
               }});
  }
  bool pruned(uint64_t maxBytes) {
    std::lock_guard lock(mutex);
    return std::find(prunes.begin(), prunes.end(), maxBytes) != prunes.end();
  }
  int cleared() {
    std::lock_guard lock(mutex);
    return clears;
  }
};

// Polls up to 2000 × 10 ms (about 20 s), then checks once more so a condition met during the last
// sleep still counts.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(CoreRuntimeTest, TheCacheLimitAppliesAndSignOutForgetsTheFilesOfTheAccount) {
#if !VANTOR_DEMO_ENGINE
  SKIP_WITHOUT_EMULATOR();
#endif
  {
    // Files of this account already on the device: one opened, one pinned.
    engine::BlobCache blobs(m_dir, true);
    blobs.put("aberto", "abc", "text/plain");
    blobs.put("offline", "defg", "text/plain", true);
  }
  CoreOptions options;
  options.demoEngine = true;
  CoreRuntime core(m_dir, true, std::move(options));
  HostCacheCalls host;
  host.registerIn(core.commands());

  // The drive opens: the host's cache is pruned to the default limit.
  ASSERT_TRUE(eventually([&] {
    try {
      return !run(core, "drive_snapshot", Json::object())["items"].empty();
    } catch (const Error&) {
      return false;
    }
  }));
  // 1024ull << 20 is 1,073,741,824 bytes, a limit of 1024 MB, applied once the drive has opened.
  EXPECT_TRUE(eventually([&] { return host.pruned(1024ull << 20); }));
  // A changed setting applies at once, with the smallest limit honoured.
  run(core, "prefs_set", {{"key", "vantor-demo.settings"}, {"value", "{\"cacheMB\":256}"}});
  EXPECT_TRUE(eventually([&] { return host.pruned(256ull << 20); }));
  run(core, "prefs_set", {{"key", "vantor-demo.settings"}, {"value", "{\"cacheMB\":20}"}});
  // Asking for 20 MB prunes to 100ull << 20 (104,857,600 bytes), so any smaller setting is raised
  // to 100 MB.
  EXPECT_TRUE(eventually([&] { return host.pruned(100ull << 20); }));

  // Both are still on the device (the run let go of the pin nothing wants
  // any more: an ordinary cached file now).
  Json before = run(core, "storage_stats", Json::object());
  EXPECT_EQ(before["opened"]["files"].get<int>() + before["offline"]["files"].get<int>(), 2);

  // Signing out must empty both the opened and the offline counts of the runtime's cache, and call
  // the host's `clear_cache` exactly once.
  run(core, "auth_logout", Json::object());
  Json after = run(core, "storage_stats", Json::object());
  EXPECT_EQ(after["opened"]["files"], 0);
  EXPECT_EQ(after["offline"]["files"], 0);
  EXPECT_TRUE(eventually([&] { return host.cleared() == 1; })) << "the host's open-with cache is cleared too";
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

// Returns the first item with that exact name, or JSON null when there is none.
Json itemNamed(const Json& items, const std::string& name) {
  for (const Json& i : items)
    if (i["name"] == name) return i;
  return nullptr;
}

TEST_F(CoreRuntimeTest, TheVaultTakesAFileInEncryptedAndGivesItBack) {
#if !VANTOR_DEMO_ENGINE
  SKIP_WITHOUT_EMULATOR();
#endif
  CoreOptions options;
  options.demoEngine = true;
  CoreRuntime core(m_dir, true, std::move(options));
  Json file;
  ASSERT_TRUE(eventually([&] {
    try {
      const Json snapshot = run(core, "drive_snapshot", Json::object());
      if (snapshot["syncing"].get<bool>()) return false;
      for (const Json& i : snapshot["items"])
        if (i["kind"] == "file" && i.value("size", 0) > 0 && i["parentId"] == "root") file = i;
      return !file.is_null();
    } catch (const Error&) {
      return false;
    }
  }));
  const std::string name = file["name"];

  EXPECT_EQ(run(core, "vault_state", Json::object())["configured"], false);
  // A password shorter than 8 characters is refused before any vault is created.
  EXPECT_EQ(failureOf(core, "vault_create", {{"password", "curta"}}), "Use pelo menos 8 caracteres.");
  const Json state = run(core, "vault_create", {{"password", "senha do cofre"}});
  EXPECT_EQ(state["unlocked"], true);
  ASSERT_TRUE(state["folder"].is_string());
  const std::string vaultId = state["folder"];

  // Being inside the vault and visible keeps it unlocked. Leaving it, further down, locks it.
  run(core, "vault_presence", {{"inside", true}, {"visible", true}});
  const Json moved = run(core, "vault_move_in", {{"ids", Json::array({file["id"]})}});
  EXPECT_EQ(moved["files"], 1);
  const std::string copyId = moved["copies"][0];
  // The stored record: an encrypted name and the vault mark, the original gone.
  Json copy;
  ASSERT_TRUE(eventually([&] {
    const Json items = run(core, "drive_snapshot", Json::object())["items"];
    copy = nullptr;
    for (const Json& i : items)
      if (i["id"] == copyId) copy = i;
    return !copy.is_null() && itemNamed(items, name).is_null();
  }));
  EXPECT_EQ(copy["enc"], true);
  EXPECT_EQ(copy["size"], file["size"]);
  // `rfind` at position 0 checks that the stored name starts with the fixed prefix.
  EXPECT_EQ(std::string(copy["name"]).rfind("\xF0\x9F\x94\x92v1:", 0), 0u);
  // The vault's view lists the clear name while it is open.
  const Json rows = run(core, "drive_view", {{"request", {{"folderId", vaultId}}}, {"offset", 0}, {"limit", 10}});
  ASSERT_EQ(rows["rows"].size(), 1u);
  EXPECT_EQ(rows["rows"][0]["name"], name);
  // A stream URL is handed out only while the vault is unlocked; after locking, the same id gives
  // null.
  EXPECT_TRUE(run(core, "stream_url", {{"id", copyId}}).is_string());

  // Leaving the vault locks it: nothing listed, nothing streamed.
  run(core, "vault_presence", {{"inside", false}, {"visible", true}});
  EXPECT_EQ(run(core, "vault_state", Json::object())["unlocked"], false);
  EXPECT_TRUE(run(core, "drive_view", {{"request", {{"folderId", vaultId}}}, {"offset", 0}, {"limit", 10}})["rows"].empty());
  EXPECT_TRUE(run(core, "stream_url", {{"id", copyId}}).is_null());
  // A wrong password fails and the vault stays locked, so the move out that follows is refused as
  // well.
  EXPECT_EQ(failureOf(core, "vault_unlock", {{"password", "outra senha"}}), "Senha incorreta.");
  EXPECT_EQ(failureOf(core, "vault_move_out", {{"ids", Json::array({copyId})}, {"targetId", "root"}}),
            "Abra o cofre primeiro.");

  run(core, "vault_unlock", {{"password", "senha do cofre"}});
  // Even while unlocked, changing `parentId` cannot take an item out of the vault; only
  // `vault_move_out` can.
  EXPECT_EQ(failureOf(core, "drive_update", {{"id", copyId}, {"patch", {{"parentId", "root"}}}}),
            "Use “Tirar do cofre” para levar itens para fora.");
  const Json out = run(core, "vault_move_out", {{"ids", Json::array({copyId})}, {"targetId", "root"}});
  EXPECT_EQ(out["files"], 1);
  // Done once an item with the original clear name is back, no longer marked `enc`, and of the
  // original size.
  ASSERT_TRUE(eventually([&] {
    const Json back = itemNamed(run(core, "drive_snapshot", Json::object())["items"], name);
    return !back.is_null() && back.value("enc", false) == false && back["size"] == file["size"];
  }));
}

}  // namespace
}  // namespace vantor::bridge
