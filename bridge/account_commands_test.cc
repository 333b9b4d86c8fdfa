// The auth_* commands as the page calls them, against the emulator: the
// argument shapes the sign-in card and the settings page send and the
// answers they read.
#include "bridge/account_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tgemu/emulator.h"
#include "tgemu/server.h"

namespace vantor::bridge {
namespace {

// The emulator's world is set to accept this code, so submitting it signs in.
const char* kCode = "24680";
const char* kAna = "+5565900000001";
// This account gets a two-step password in SetUp.
const char* kCaio = "+5565900000003";

class AccountCommandsTest : public ::testing::Test {
 protected:
  // Each test gets its own emulator with a single data centre, two declared accounts and a server
  // on the loopback interface, with port 0 letting the system choose. The profile directory is
  // named from the process id and the fixture's address, so parallel runs never share preferences.
  void SetUp() override {
    tgemu::EmulatorOptions o;
    o.world.dcs = 1;
    o.world.code = kCode;
    emulator = std::make_unique<tgemu::Emulator>(o);
    ASSERT_TRUE(emulator->world().declareAccount(std::string(kAna) + ":Ana"));
    ASSERT_TRUE(emulator->world().declareAccount(std::string(kCaio) + ":Caio"));
    emulator->world().setPassword(kCaio, "segredo");
    // serverIo is built in its member initialiser, so it already exists here; the server runs on
    // its own thread.
    server = std::make_unique<tgemu::Server>(*serverIo, *emulator);
    auto dcs = server->listen("127.0.0.1", 0, 1);
    ASSERT_TRUE(dcs.ok());
    thread = std::thread([this] { serverIo->run(); });
    profile = std::filesystem::temp_directory_path() /
              ("vantor-auth-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(profile);
    prefs = std::make_unique<engine::LocalPrefs>(profile);
    store = std::make_unique<engine::LocalStore>(profile);
    sessions = std::make_unique<engine::SessionStore>(std::make_unique<engine::MemorySecretStore>(), *prefs);
    engine::AccountOptions options;
    // The client is pointed at the emulator's port and given the emulator's public RSA key, so its
    // handshake succeeds.
    options.servers =
        telegram::ServerConfig::testServer("127.0.0.1", dcs.value()[0].port, emulator->rsa().publicPem(), {1});
    // A short retry delay keeps reconnection attempts within the test's time.
    options.client.retryDelayMs = 20;
    // With fallback credentials, auth_state reports hasCredentials and builtInCredentials as true
    // before anything has been pasted.
    options.fallback = engine::ApiCredentials{12345, "0123456789abcdef0123456789abcdef"};
    account = std::make_unique<engine::AccountService>(io.get_executor(), *prefs, *store, *sessions, options);
    registerAccountCommands(table, *account, prefs.get());
  }
  void TearDown() override {
    // The account goes first, so that it winds down while the server can still answer.
    account.reset();
    // The stop is posted onto the server's loop so it runs on that thread; join then waits for
    // run() to return before the server is destroyed.
    asio::post(*serverIo, [this] {
      server->stop();
      serverIo->stop();
    });
    thread.join();
    server.reset();
    serverIo.reset();
    // The error_code overload means a failed removal cannot throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }

  // Calls `name` as the bridge would: checked arguments, then the task on
  // the engine's loop. Failures come back as {"error": message}.
  Json call(const std::string& name, Json args = Json::object()) {
    Call c;
    c.name = name;
    c.args = Args(std::move(args));
    // Arguments go through table.check just as they would from the bridge, so type errors come
    // back as {"error"} before the task starts.
    auto checked = table.check(c);
    if (!checked.ok()) return Json{{"error", checked.error().message()}};
    const Command* command = checked.value();
    EXPECT_EQ(command->runs, Runs::Engine) << name;
    Json out;
    bool done = false;
    // Only Error is caught, matching how the bridge reports failures to the page.
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          try {
            Reply r = co_await command->task(c);
            out = r.json;
          } catch (const Error& e) {
            out = Json{{"error", e.message()}};
          }
          done = true;
        },
        asio::detached);
    // restart is needed because the previous call's run_one_for left the context stopped once it
    // ran out of work.
    io.restart();
    // Handlers run one at a time until the task is done, or until 30 seconds pass with nothing to
    // run.
    while (!done && io.run_one_for(std::chrono::seconds(30))) {
    }
    EXPECT_TRUE(done) << name << " timed out";
    return out;
  }

  std::unique_ptr<asio::io_context> serverIo = std::make_unique<asio::io_context>(1);
  std::unique_ptr<tgemu::Emulator> emulator;
  std::unique_ptr<tgemu::Server> server;
  std::thread thread;
  asio::io_context io{1};
  std::filesystem::path profile;
  std::unique_ptr<engine::LocalPrefs> prefs;
  std::unique_ptr<engine::LocalStore> store;
  std::unique_ptr<engine::SessionStore> sessions;
  std::unique_ptr<engine::AccountService> account;
  CommandTable table;
};

TEST_F(AccountCommandsTest, SignInSignOutAndTheStateThePageReads) {
  EXPECT_EQ(call("auth_state"),
            (Json{{"signedIn", false}, {"hasCredentials", true}, {"builtInCredentials", true}}));
  // The phone is typed with spaces and a hyphen; the account row later shows it in its digits-only
  // form.
  EXPECT_EQ(call("auth_send_code", {{"phone", "+55 65 90000-0001"}}).at("viaApp").is_boolean(), true);
  // A wrong code fails with the user's text and leaves the sign-in open for a second try.
  EXPECT_EQ(call("auth_submit_code", {{"code", "11111"}}),
            (Json{{"error", "Código incorreto. Confira o código que chegou no Telegram."}}));
  EXPECT_EQ(call("auth_submit_code", {{"code", kCode}}), Json("ok"));
  Json state = call("auth_state");
  EXPECT_EQ(state.at("signedIn"), true);
  EXPECT_EQ(state.at("account"), "Ana");
  EXPECT_EQ(state.value("phone", ""), "+5565900000001");  // the settings' account row
  // The fallback credentials are the build's own, so no apiId is reported.
  EXPECT_FALSE(state.contains("apiId")) << "the build's own key is not the user's";

  Json list = call("auth_sessions");
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  for (const char* key : {"hash", "current", "device", "system", "lastActive", "place"})
    EXPECT_TRUE(list[0].contains(key)) << key;
  EXPECT_EQ(list[0].at("current"), true);
  EXPECT_TRUE(list[0].at("hash").is_string());
  // Ending a session whose hash matches no device fails.
  EXPECT_TRUE(call("auth_end_session", {{"hash", "zz"}}).contains("error"));

  EXPECT_EQ(call("auth_logout"), Json(nullptr));
  EXPECT_EQ(call("auth_state").at("signedIn"), false);
}

TEST_F(AccountCommandsTest, TwoStepPasswordAndItsHint) {
  call("auth_send_code", {{"phone", kCaio}});
  // The right code for an account with a two-step password answers "password" instead of "ok".
  EXPECT_EQ(call("auth_submit_code", {{"code", kCode}}), Json("password"));
  EXPECT_TRUE(call("auth_password_hint").is_string());
  EXPECT_EQ(call("auth_submit_password", {{"password", "errada"}}),
            (Json{{"error", "Senha da verificação em duas etapas incorreta."}}));
  EXPECT_EQ(call("auth_submit_password", {{"password", "segredo"}}), Json(nullptr));
  EXPECT_EQ(call("auth_state").at("account"), "Caio");
}

TEST_F(AccountCommandsTest, PastedCredentialsAreCheckedWhateverTheirJsonType) {
  const std::string hash = "0123456789abcdef0123456789abcdef";
  const std::string bad = "Confira os valores: o api_id é só números e o api_hash tem 32 letras e números.";
  // The number 777 is stored as the text "777", and auth_state gives it back as a number.
  EXPECT_EQ(call("auth_set_credentials", {{"apiId", 777}, {"apiHash", hash}}), Json(nullptr));
  EXPECT_EQ(prefs->get("apiId"), std::optional<std::string>("777"));
  // The settings name the pasted key by its id; the hash stays a secret.
  Json state = call("auth_state");
  EXPECT_EQ(state.value("apiId", 0), 777);
  EXPECT_EQ(state.dump().find(hash), std::string::npos);
  EXPECT_EQ(call("auth_set_credentials", {{"apiId", "778"}, {"apiHash", hash}}), Json(nullptr));
  // Null, zero, a fraction and a short hash are each refused with the same text, and the stored id
  // stays "778".
  EXPECT_EQ(call("auth_set_credentials", {{"apiId", nullptr}, {"apiHash", hash}}), (Json{{"error", bad}}));
  EXPECT_EQ(call("auth_set_credentials", {{"apiId", 0}, {"apiHash", hash}}), (Json{{"error", bad}}));
  EXPECT_EQ(call("auth_set_credentials", {{"apiId", 1.5}, {"apiHash", hash}}), (Json{{"error", bad}}));
  EXPECT_EQ(call("auth_set_credentials", {{"apiId", 779}, {"apiHash", "short"}}), (Json{{"error", bad}}));
  EXPECT_EQ(prefs->get("apiId"), std::optional<std::string>("778"));
  // A code submitted with no code asked for says what to do.
  EXPECT_EQ(call("auth_submit_code", {{"code", kCode}}), (Json{{"error", "O código expirou. Peça um novo."}}));
  EXPECT_EQ(call("auth_abort"), Json(nullptr));
  EXPECT_EQ(call("auth_forget_session"), Json(nullptr));
}

}  // namespace
}  // namespace vantor::bridge
