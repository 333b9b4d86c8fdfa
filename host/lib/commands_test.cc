// The host commands as the page calls them: through the command table's
// checks, with the page's argument keys and failure texts.
#include <gtest/gtest.h>

#include <map>

#include "host/lib/host_services.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

// Open and reveal succeed without doing anything; each opened URI is recorded so the tests can
// check which links got through.
class NullShell : public Shell {
 public:
  Result<void> openPath(const fs::path&) override { return {}; }
  Result<void> revealPath(const fs::path&) override { return {}; }
  Result<void> openUri(const std::string& uri) override {
    uris.push_back(uri);
    return {};
  }
  std::vector<std::string> uris;
};

// An in-memory secret store: a missing key gives nullopt and removing a missing key succeeds.
class MapStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override {
    auto it = values.find(key);
    return it == values.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> set(const std::string& key, const std::string& value) override {
    values[key] = value;
    return {};
  }
  Result<void> remove(const std::string& key) override {
    values.erase(key);
    return {};
  }
  std::map<std::string, std::string> values;
};

// Locked because watch callbacks emit on another thread while the test reads seen.
class Events : public bridge::EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(event, payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every file the commands write lands under the temporary folder; the tests expect downloads
    // under Downloads/Pelagon and the open-with cache under cache/Vantor/open.
    state = std::make_unique<AppState>(dir / "profile/allowed-folders.json");
    services.state = state.get();
    services.folders = {dir / "Downloads/Pelagon", dir / "Downloads/Vantor", dir / "cache/Vantor/open"};
    // shell and secrets are set before registering because the handlers copy these pointers at
    // registration; autostart, window and update stay null.
    services.shell = &shell;
    services.secrets = &secrets;
    registerHostCommands(table, services);
    // As the programs do: the server, and with it the event sink, exists
    // only after the commands are registered.
    services.events = &events;
  }

  // Runs a call as the bridge would; answers the reply or the failure text.
  Result<bridge::Reply> call(const std::string& name, Json args, std::map<std::string, std::string> headers = {}) {
    bridge::Call c;
    c.name = name;
    // A JSON call: raw stays false, so the raw commands see what the page would send as JSON.
    c.args = bridge::Args(std::move(args));
    c.headers = std::move(headers);
    return run(c);
  }
  Result<bridge::Reply> raw(const std::string& name, std::string body,
                            std::map<std::string, std::string> headers) {
    bridge::Call c;
    c.name = name;
    c.raw = true;
    c.body = std::move(body);
    c.headers = std::move(headers);
    return run(c);
  }
  Result<bridge::Reply> run(bridge::Call& c) {
    // check applies the table's name and argument checks first; the handler then runs inline
    // whatever its Runs value, and a thrown Error becomes the failure result.
    auto cmd = table.check(c);
    if (!cmd) return cmd.error();
    try {
      return cmd.value()->handler(c);
    } catch (const Error& e) {
      return e;
    }
  }
  // Success shows as "(ok)" so a failed comparison prints something readable.
  static std::string failure(const Result<bridge::Reply>& r) { return r ? "(ok)" : r.error().message(); }

  TempDir dir;
  std::unique_ptr<AppState> state;
  Events events;
  NullShell shell;
  MapStore secrets;
  HostServices services;
  bridge::CommandTable table;
};

TEST_F(CommandsTest, EveryCommandIsRegisteredWhereItRuns) {
  // The autostart commands and set_window_theme are not listed; only these 24 names are checked.
  std::map<std::string, bridge::Runs> expected = {
      {"scan_dir", bridge::Runs::Worker},       {"read_chunk", bridge::Runs::Worker},
      {"pick_folder", bridge::Runs::Worker},    {"migrate_folders", bridge::Runs::Immediate},
      {"watch_dir", bridge::Runs::Worker},      {"unwatch_dir", bridge::Runs::Immediate},
      {"file_info", bridge::Runs::Immediate},   {"save_begin", bridge::Runs::Immediate},
      {"save_append", bridge::Runs::Immediate}, {"save_finish", bridge::Runs::Immediate},
      {"save_abort", bridge::Runs::Immediate},  {"downloads_dir", bridge::Runs::Immediate},
      {"find_cached", bridge::Runs::Immediate}, {"prune_cache", bridge::Runs::Thread},
      {"clear_cache", bridge::Runs::Immediate}, {"cache_size", bridge::Runs::Immediate},
      {"open_path", bridge::Runs::Immediate},   {"reveal_path", bridge::Runs::Immediate},
      {"open_link", bridge::Runs::Immediate},   {"secure_get", bridge::Runs::Immediate},
      {"secure_set", bridge::Runs::Immediate},  {"set_keep_in_tray", bridge::Runs::Immediate},
      {"is_store", bridge::Runs::Immediate},    {"self_update", bridge::Runs::Immediate},
  };
  for (const auto& [name, runs] : expected) {
    const bridge::Command* cmd = table.find(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->runs, runs) << name;
  }
  EXPECT_TRUE(table.find("save_append")->rawBody);
  EXPECT_TRUE(table.find("self_update")->rawBody);
  // Names are matched exactly, so a different case is an unknown command.
  EXPECT_FALSE(call("Scan_Dir", {{"path", "/"}}));
}

TEST_F(CommandsTest, SaveProtocolThroughTheTable) {
  auto begun = call("save_begin", {{"name", "foto.jpg"}});  // cacheKey left out: Downloads
  ASSERT_TRUE(begun) << failure(begun);
  std::string id = begun.value().json[0];
  // A fresh AppState numbers writes from "w1".
  EXPECT_EQ(id, "w1");
  EXPECT_EQ(begun.value().json[1], (dir / "Downloads/Pelagon/foto.jpg").string());

  // No header at all, then a header with a newline: both count as a missing id.
  EXPECT_EQ(failure(raw("save_append", "abc", {})), "Falta o id do arquivo.");
  EXPECT_EQ(failure(raw("save_append", "abc", {{"x-id", "w1\n"}})), "Falta o id do arquivo.");
  // A JSON body fails even with the right header; without the header the
  // header is what is reported.
  EXPECT_EQ(failure(call("save_append", {{"x-id", "w1"}}, {{"x-id", "w1"}})), "Dados inválidos.");
  // Arguments in the JSON body are not headers, so the id is still missing.
  EXPECT_EQ(failure(call("save_append", {{"x-id", "w1"}})), "Falta o id do arquivo.");
  ASSERT_TRUE(raw("save_append", "abc", {{"x-id", id}}));
  auto done = call("save_finish", {{"id", id}});
  ASSERT_TRUE(done) << failure(done);
  // Finishing puts the appended bytes at the final path.
  EXPECT_EQ(testing::readFile(dir / "Downloads/Pelagon/foto.jpg"), "abc");
  // After finish the id is closed for both append and finish.
  EXPECT_EQ(failure(raw("save_append", "x", {{"x-id", id}})), "Arquivo não está aberto.");
  EXPECT_EQ(failure(call("save_finish", {{"id", id}})), "Arquivo não está aberto.");
  EXPECT_TRUE(call("save_abort", {{"id", "w77"}}));

  // Saved this run: open_path may open it; the same file elsewhere may not.
  EXPECT_TRUE(call("open_path", {{"path", done.value().json.get<std::string>()}}));
  auto cached = call("save_begin", {{"name", "doc.pdf"}, {"cacheKey", "item9"}});
  ASSERT_TRUE(cached);
  ASSERT_TRUE(raw("save_append", "12345", {{"x-id", cached.value().json[0].get<std::string>()}}));
  ASSERT_TRUE(call("save_finish", {{"id", cached.value().json[0]}}));
  // A match needs the key, the name and the size; size 6 against 5 stored bytes answers null.
  EXPECT_EQ(call("find_cached", {{"key", "item9"}, {"name", "doc.pdf"}, {"size", 5}}).value().json,
            (dir / "cache/Vantor/open/item9/doc.pdf").string());
  EXPECT_TRUE(
      call("find_cached", {{"key", "item9"}, {"name", "doc.pdf"}, {"size", 6}}).value().json.is_null());
  // Only the 5 cached bytes count; the file in the downloads folder doesn't.
  EXPECT_EQ(call("cache_size", Json::object()).value().json, 5);
  EXPECT_TRUE(call("clear_cache", Json::object()));
  EXPECT_EQ(call("cache_size", Json::object()).value().json, 0);
  EXPECT_EQ(call("downloads_dir", Json::object()).value().json, (dir / "Downloads/Pelagon").string());
}

TEST_F(CommandsTest, FolderCommandsNeedAnAllowedFolder) {
  writeFile(dir / "Fotos/a.jpg", "0123456789");
  writeFile(dir / "Fotos2/b.jpg", "x");
  // An existing folder that was never allowed is refused; a missing one is reported as not found.
  EXPECT_EQ(failure(call("scan_dir", {{"path", (dir / "Fotos").string()}})), kNotAllowedText);
  EXPECT_EQ(failure(call("scan_dir", {{"path", (dir / "Nada").string()}})), kNotFoundText);
  ASSERT_TRUE(call("migrate_folders", {{"paths", {(dir / "Fotos").string()}}}));
  // ".." is resolved before the allowed check, so the path lands inside Fotos.
  auto scanned = call("scan_dir", {{"path", (dir / "Fotos/../Fotos").string()}});
  ASSERT_TRUE(scanned) << failure(scanned);
  EXPECT_EQ(scanned.value().json[0]["rel"], "a.jpg");
  EXPECT_EQ(scanned.value().json[0]["size"], 10);
  EXPECT_EQ(scanned.value().json[0]["dir"], false);
  EXPECT_EQ(failure(call("scan_dir", {{"path", (dir / "Fotos/a.jpg").string()}})),
            "O caminho não é uma pasta.");
  // Fotos2 shares a prefix with Fotos but is not inside it, so it stays refused.
  EXPECT_EQ(failure(call("scan_dir", {{"path", (dir / "Fotos2").string()}})), kNotAllowedText);

  auto chunk = call("read_chunk", {{"path", (dir / "Fotos/a.jpg").string()}, {"offset", 2}, {"len", 3}});
  ASSERT_TRUE(chunk);
  EXPECT_TRUE(chunk.value().raw);
  EXPECT_EQ(chunk.value().bytes, "234");
  // Offset 10 is the file's size; with len 0 the answer is empty, not a failure.
  EXPECT_EQ(call("read_chunk", {{"path", (dir / "Fotos/a.jpg").string()}, {"offset", 10}, {"len", 0}})
                .value()
                .bytes,
            "");
  // A negative offset fails the table's UInt check before the handler runs.
  EXPECT_FALSE(call("read_chunk", {{"path", (dir / "Fotos/a.jpg").string()}, {"offset", -1}, {"len", 3}}));
  // The first field of file_info is the size, 10 bytes here.
  EXPECT_EQ(call("file_info", {{"path", (dir / "Fotos/a.jpg").string()}}).value().json[0], 10);

  // Headless: no picker, a clear answer.
  EXPECT_EQ(failure(call("pick_folder", Json::object())), kNoWindowText);
}

TEST_F(CommandsTest, WatchEmitsFsChangeWithItsId) {
  fs::create_directories(dir / "Fotos");
  ASSERT_TRUE(call("migrate_folders", {{"paths", {(dir / "Fotos").string()}}}));
  ASSERT_TRUE(call("watch_dir", {{"id", "par1"}, {"path", (dir / "Fotos").string()}}));
  writeFile(dir / "Fotos/novo.txt", "x");
  // Polls up to 1000 times, 10 ms apart, about 10 s, taking the lock each time.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(events.mutex);
      if (!events.seen.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Unwatching first stops further events before the checks.
  ASSERT_TRUE(call("unwatch_dir", {{"id", "par1"}}));
  std::lock_guard lock(events.mutex);
  ASSERT_FALSE(events.seen.empty());
  EXPECT_EQ(events.seen[0].first, "fs-change");
  EXPECT_EQ(events.seen[0].second, (Json{{"id", "par1"}}));
}

TEST_F(CommandsTest, SecretsKeepInTrayAndLinks) {
  EXPECT_TRUE(call("secure_get", {{"key", "session"}}).value().json.is_null());
  ASSERT_TRUE(call("secure_set", {{"key", "session"}, {"value", "s1"}}));
  EXPECT_EQ(call("secure_get", {{"key", "session"}}).value().json, "s1");
  ASSERT_TRUE(call("secure_set", {{"key", "session"}}));  // value left out: deleted
  EXPECT_TRUE(secrets.values.empty());
  // A key with a non-ASCII letter is refused by secureSet with its own text.
  EXPECT_EQ(failure(call("secure_set", {{"key", "sessão"}, {"value", "x"}})), "chave inválida");

  EXPECT_FALSE(state->keepInTray);
  ASSERT_TRUE(call("set_keep_in_tray", {{"enabled", true}}));
  EXPECT_TRUE(state->keepInTray);
  // A wrong type or a missing argument fails in the table, so the flag stays true.
  EXPECT_FALSE(call("set_keep_in_tray", {{"enabled", "sim"}}));
  EXPECT_FALSE(call("set_keep_in_tray", Json::object()));
  EXPECT_TRUE(state->keepInTray);

  EXPECT_EQ(failure(call("open_link", {{"url", "http://pelagon.app/"}})), "Endereço não permitido.");
  EXPECT_TRUE(shell.uris.empty());
  // The pages the program links to: the site's and Telegram's API-key page.
  for (const char* url : {"https://pelagon.app/privacidade.html", "https://my.telegram.org/apps"}) {
    EXPECT_TRUE(call("open_link", {{"url", url}})) << url;
    EXPECT_EQ(shell.uris.back(), url);
  }
  // A host that only begins with an allowed name is not an exact entry and is refused.
  EXPECT_EQ(failure(call("open_link", {{"url", "https://telegram.org.evil.test/apps"}})), "Endereço não permitido.");
  EXPECT_EQ(call("is_store", Json::object()).value().json, false);
  // A JSON call is refused; a two-byte raw body is refused as not a valid program.
  EXPECT_EQ(failure(call("self_update", {{"x", 1}})), "Dados de atualização inválidos.");
  EXPECT_EQ(failure(raw("self_update", "MZ", {})), "O arquivo de atualização não é um programa válido.");
}

}  // namespace
}  // namespace vantor::host
