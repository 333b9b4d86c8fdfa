// The account service against the emulator: sign-in saves the session and
// a later start resumes it, errors come worded for the user, a revoked or
// unreachable session, credentials from each source, the clean-up when a
// different account signs in, sign-out, and the connected devices.
#include "engine/account/account_service.h"

#include <gtest/gtest.h>
#include "base/run_task.h"

#include <filesystem>
#include <thread>

#include "base/loop.h"
#include "engine/model/channel.h"
#include "tgemu/testing/local_emulator.h"

// Assertions inside coroutines: a failure ends the coroutine.
#define CO_ASSERT_TRUE(c)                    \
  do {                                       \
    if (!(c)) {                              \
      ADD_FAILURE() << "assertion failed: " #c; \
      co_return;                             \
    }                                        \
  } while (0)
// EXPECT_EQ records the mismatch and co_return ends the coroutine. The ASSERT_ macros use a plain
// return, which a coroutine cannot use.
#define CO_ASSERT_EQ(a, b) \
  do {                     \
    EXPECT_EQ(a, b);       \
    if (!((a) == (b))) co_return; \
  } while (0)

namespace vantor::engine {
namespace {

// The code the emulator accepts for every account; SetUp passes it to the emulator's world.
const char* kCode = "24680";
const char* kAna = "+5565900000001";
const char* kBia = "+5565900000002";
const char* kCaio = "+5565900000003";  // has a two-step password
// A non-zero id with 32 hex digits, the form setCredentials accepts; options() also uses it as the
// fallback.
const ApiCredentials kKey{12345, "0123456789abcdef0123456789abcdef"};

// Each test gets its own one-DC emulator with three accounts, a fresh profile directory and a
// session store backed by memory.
class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tgemu::testing::LocalEmulatorOptions o;
    o.emulator.world.dcs = 1;
    o.emulator.world.code = kCode;
    o.accounts = {std::string(kAna) + ":Ana", std::string(kBia) + ":Bia", std::string(kCaio) + ":Caio"};
    o.passwords[kCaio] = "segredo";
    local = std::make_unique<tgemu::testing::LocalEmulator>(o);
    emulator = &local->emulator();
    port = local->addresses().at(1).port;
    // The directory name joins the process id with the fixture's address, so tests and parallel
    // runs do not share prefs or store.
    profile = std::filesystem::temp_directory_path() /
              ("vantor-account-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(profile);
    prefs = std::make_unique<LocalPrefs>(profile);
    store = std::make_unique<LocalStore>(profile);
    // secrets keeps a raw pointer to the in-memory store while ownership passes to the
    // SessionStore, so tests can inspect the saved session.
    auto memory = std::make_unique<MemorySecretStore>();
    secrets = memory.get();
    sessions = std::make_unique<SessionStore>(std::move(memory), *prefs);
  }
  void TearDown() override {
    // The service goes first, which expires its background fetches. restart then lets poll run the
    // handlers still queued on io, so they finish before the emulator is torn down.
    account.reset();
    io.restart();
    io.poll();
    local.reset();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }

  // atPort 0 means the emulator's own port. The short retry delay and two connect retries keep the
  // unreachable-server case quick.
  AccountOptions options(uint16_t atPort = 0) {
    AccountOptions o;
    o.servers = telegram::ServerConfig::testServer("127.0.0.1", atPort ? atPort : port, emulator->rsa().publicPem(), {1});
    o.client.retryDelayMs = 20;
    o.client.connectRetries = 2;
    o.fallback = kKey;
    return o;
  }
  // A service as a fresh start of the program would make it.
  AccountService& start(AccountOptions o) {
    // The previous service is destroyed before the new one is built, as at a real restart.
    account.reset();
    account = std::make_unique<AccountService>(io.get_executor(), *prefs, *store, *sessions, std::move(o));
    account->onReset([this] { ++resets; });
    account->onSignedInChanged([this](bool in) { changes.push_back(in); });
    return *account;
  }
  // A start that reads the session store again, as the next run would.
  void restartStores() {
    // Only the "session" secret is carried into a new in-memory store, as a new run would find it.
    account.reset();
    auto keep = secrets->get("session").value();
    auto memory = std::make_unique<MemorySecretStore>();
    if (keep) (void)memory->set("session", keep);
    secrets = memory.get();
    sessions = std::make_unique<SessionStore>(std::move(memory), *prefs);
  }

  void run(const std::function<Task<void>()>& body) { runTask(io, body()); }

  // Expects the code alone to sign in, so it does not suit Caio, whose sign-in needs a password.
  Task<void> signIn(AccountService& a, const std::string& phone) {
    co_await a.sendCode(phone);
    EXPECT_EQ(co_await a.submitCode(kCode), CodeOutcome::SignedIn);
  }

  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  tgemu::Emulator* emulator = nullptr;
  uint16_t port = 0;
  asio::io_context io{1};
  std::filesystem::path profile;
  std::unique_ptr<LocalPrefs> prefs;
  std::unique_ptr<LocalStore> store;
  MemorySecretStore* secrets = nullptr;
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<AccountService> account;
  int resets = 0;
  std::vector<bool> changes;
};

// Runs f and returns the message of the Error it throws, or "(no error)" when it throws nothing.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST_F(AccountServiceTest, SignInSavesTheSessionAndTheNextStartResumesIt) {
  run([&]() -> Task<void> {
    auto& a = start(options());
    EXPECT_FALSE(co_await a.resume());  // nothing saved yet
    // The spaces, brackets and dash are normalised before the code is sent, so this still reaches
    // Ana.
    co_await signIn(a, "+55 (65) 90000-0001");
    EXPECT_TRUE(a.signedIn());
    EXPECT_EQ(a.info().name, std::string("Ana"));
  });
  // One notification from the sign-in; the resume with nothing saved sends none.
  EXPECT_EQ(changes, std::vector<bool>{true});
  auto saved = secrets->get("session").value();
  ASSERT_TRUE(saved && !saved->empty());
  // The prefs hold the account's user id, and the saved session is not in them.
  EXPECT_EQ(prefs->get("account"), std::to_string(account->session().userId()));
  EXPECT_EQ(prefs->get("session"), std::nullopt);  // never in the plain prefs

  restartStores();
  run([&]() -> Task<void> {
    auto& a = start(options());
    // Two starts at once (the page may ask twice) share one connection.
    bool second = false;
    // The spawned resume runs once the first call suspends. It finds m_resuming set and waits for
    // the first call to finish.
    asio::co_spawn(io, [&]() -> Task<void> { second = co_await a.resume(); }, asio::detached);
    EXPECT_TRUE(co_await a.resume());
    // Polls up to 100 times 5 ms for the spawned call to report.
    for (int i = 0; i < 100 && !second; ++i) co_await sleepFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(second);
    EXPECT_EQ(changes, (std::vector<bool>{true, true}));  // one per sign-in, not per call
    EXPECT_EQ(a.info().name, std::string("Ana"));
    EXPECT_EQ(a.info().phone, std::optional<std::string>("+5565900000001"));
  });
  EXPECT_EQ(resets, 0);  // the same account: nothing cleared
}

TEST_F(AccountServiceTest, StepFailuresAreWordedForTheUser) {
  run([&]() -> Task<void> {
    auto& a = start(options());
    co_await a.sendCode(kAna);
    std::string wrongCode;
    try {
      // "11111" differs from kCode, so it is rejected.
      co_await a.submitCode("11111");
    } catch (const Error& e) {
      wrongCode = e.message();
    }
    EXPECT_EQ(wrongCode, std::string("Código incorreto. Confira o código que chegou no Telegram."));

    // A number with no account in the emulator.
    co_await a.sendCode("+5565900000099");
    std::string unknown;
    try {
      co_await a.submitCode(kCode);
    } catch (const Error& e) {
      unknown = e.message();
    }
    EXPECT_EQ(unknown, std::string("Não existe conta do Telegram com este número."));

    co_await a.sendCode(kCaio);
    // Caio's sign-in stops at the password step, so it stays pending and nobody is signed in.
    EXPECT_EQ(co_await a.submitCode(kCode), CodeOutcome::PasswordNeeded);
    EXPECT_FALSE(a.signedIn());
    std::string wrongPassword;
    try {
      // A wrong password throws but keeps the pending sign-in, so the right password still works
      // afterwards.
      co_await a.submitPassword("errada");
    } catch (const Error& e) {
      wrongPassword = e.message();
    }
    EXPECT_EQ(wrongPassword, std::string("Senha da verificação em duas etapas incorreta."));
    co_await a.submitPassword("segredo");
    EXPECT_TRUE(a.signedIn());
    EXPECT_EQ(a.info().name, std::string("Caio"));
  });
}

TEST_F(AccountServiceTest, CredentialsComeFromPastedFetchedOrBuiltInSources) {
  // Without a fallback and without a fetcher, only pasted credentials can serve.
  AccountOptions none = options();
  none.fallback.reset();
  auto& a = start(none);
  EXPECT_FALSE(a.hasCredentials());
  EXPECT_FALSE(a.builtInCredentials());
  // Id "0" is rejected even with a valid hash; below, "xyz" is rejected as a hash.
  EXPECT_EQ(messageOf([&] { a.setCredentials("0", std::string("0123456789abcdef0123456789abcdef")); }),
            std::string(kBadCredentialsText));
  EXPECT_EQ(messageOf([&] { a.setCredentials("12345", std::string("xyz")); }), std::string(kBadCredentialsText));
  std::string noKey;
  run([&]() -> Task<void> {
    try {
      co_await a.sendCode(kAna);
    } catch (const Error& e) {
      noKey = e.message();
    }
  });
  EXPECT_EQ(noKey, std::string("Configure a chave da API (api_id e api_hash) antes de entrar."));
  // Surrounding spaces and upper-case hex digits are both accepted.
  a.setCredentials(" 12345 ", "0123456789ABCDEF0123456789abcdef");
  EXPECT_TRUE(a.hasCredentials());
  run([&]() -> Task<void> { co_await signIn(a, kAna); });

  // The deployment file serves when nothing else does.
  prefs->remove("apiId");
  // Together with the line above, removes the pasted credentials, so only the deployment file is
  // left.
  prefs->remove("apiHash");
  AccountOptions fetched = none;
  int fetches = 0;
  // Counts its calls and always answers with a valid file holding the test key.
  fetched.fetchConfig = [&]() -> Task<std::optional<std::string>> {
    ++fetches;
    co_return std::string(R"({"apiId": 12345, "apiHash": "0123456789abcdef0123456789abcdef"})");
  };
  auto& b = start(fetched);
  // The fetcher has not run yet; it is only called during sign-in.
  EXPECT_FALSE(b.hasCredentials());
  run([&]() -> Task<void> { co_await signIn(b, kAna); });
  // sendCode always fetches, so there is at least one call.
  EXPECT_GE(fetches, 1);
  EXPECT_TRUE(b.hasCredentials());

  // A later start signs in without waiting for the file, and asks for it
  // in the background for the start after.
  const int before = fetches;
  restartStores();
  run([&]() -> Task<void> {
    auto& c = start(fetched);
    // Credentials are already stored, so resume does not wait for the file; the background fetch
    // runs afterwards.
    EXPECT_TRUE(co_await c.resume());
    // Waits up to 50 times 2 ms for the background fetch to be counted.
    for (int i = 0; i < 50 && fetches == before; ++i) co_await sleepFor(std::chrono::milliseconds(2));
  });
  EXPECT_GT(fetches, before);
}

TEST_F(AccountServiceTest, RevokedSessionIsForgottenButAnUnreachableServerKeepsIt) {
  std::string saved;
  run([&]() -> Task<void> {
    auto& a = start(options());
    co_await signIn(a, kAna);
  });
  saved = secrets->get("session").value().value_or("");
  ASSERT_FALSE(saved.empty());

  // A server that does not answer: the start fails with the network text and
  // the session stays for the next try.
  restartStores();
  {
    asio::io_context other;
    // Binding port 0 picks a free port. Closing the acceptor then leaves nothing listening on it.
    asio::ip::tcp::acceptor closed(other, {asio::ip::make_address("127.0.0.1"), 0});
    const uint16_t deadPort = closed.local_endpoint().port();
    closed.close();
    std::string failure;
    run([&]() -> Task<void> {
      auto& a = start(options(deadPort));
      try {
        co_await a.resume();
      } catch (const Error& e) {
        failure = e.message();
      }
    });
    // The connection failure reaches the user through worded as the full network message.
    EXPECT_EQ(failure, std::string("Sem conexão com o Telegram. Verifique a internet."));
    // The thrown-error path keeps the saved session.
    EXPECT_EQ(secrets->get("session").value(), std::optional<std::string>(saved));
  }

  // Signed out elsewhere (the key is no longer authorised): forgotten.
  restartStores();
  run([&]() -> Task<void> {
    // A separate client resumes the same session and logs it out, so the server no longer accepts
    // it.
    TelegramSession other(io.get_executor(), options().servers, [] {
      telegram::ClientSettings s;
      s.apiId = 12345;
      s.apiHash = "0123456789abcdef0123456789abcdef";
      return s;
    }());
    EXPECT_TRUE(co_await other.resume(saved));
    co_await other.logout();
    auto& a = start(options());
    // options() sets no fetcher, so nothing can change the credentials and resume returns false
    // without a retry.
    EXPECT_FALSE(co_await a.resume());
  });
  // A session the server rejects is forgotten.
  EXPECT_EQ(secrets->get("session").value(), std::nullopt);
}

TEST_F(AccountServiceTest, AnotherAccountOnThisDeviceClearsTheFormerOnesData) {
  run([&]() -> Task<void> {
    auto& a = start(options());
    co_await signIn(a, kAna);
  });
  // Ana's user id, as stored by the sign-in.
  const std::string ana = *prefs->get("account");
  // Ana's device state.
  prefs->set("sync.pairs", "[1]");
  prefs->set("sync.last.x", "1");
  prefs->set("offline.pins", "[\"a\"]");
  prefs->set("settings", "{\"theme\":\"dark\"}");
  store->setKv("drive.recent", OrderedJson::array({"a"}));
  // Counts only the resets caused by the steps below.
  resets = 0;

  run([&]() -> Task<void> {
    // Ana signs out and then Bia signs in; the checks below cover both steps together.
    co_await account->logout();
    auto& b = start(options());
    co_await signIn(b, kBia);
  });
  EXPECT_NE(*prefs->get("account"), ana);
  EXPECT_EQ(prefs->get("sync.pairs"), std::nullopt);
  EXPECT_EQ(prefs->get("sync.last.x"), std::nullopt);
  EXPECT_EQ(prefs->get("offline.pins"), std::nullopt);
  EXPECT_EQ(prefs->get("settings"), std::optional<std::string>("{\"theme\":\"dark\"}"));  // the device's own
  EXPECT_EQ(store->getKv("drive.recent"), std::nullopt);
  EXPECT_GE(resets, 1);
  // Ana's account in Telegram is untouched.
  EXPECT_NE(emulator->world().accountByPhone("5565900000001"), nullptr);
}

TEST_F(AccountServiceTest, LogoutClearsTheDeviceAndTheNextStartAsksForSignIn) {
  run([&]() -> Task<void> {
    auto& a = start(options());
    // Whatever runs on the session stops while it is still signed in.
    bool signedInAtStop = false;
    // Replaces the fixture's handler so it also records whether the session was still signed in
    // when false arrived.
    a.onSignedInChanged([&](bool in) {
      changes.push_back(in);
      if (!in) signedInAtStop = a.signedIn();
    });
    co_await signIn(a, kAna);
    store->setKv("drive.recent", OrderedJson::array({"a"}));
    prefs->set("offline.pins", "[\"a\"]");
    co_await a.logout();
    EXPECT_FALSE(a.signedIn());
    EXPECT_TRUE(signedInAtStop);
  });
  // One true from the sign-in and one false from logout.
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(secrets->get("session").value(), std::nullopt);
  EXPECT_EQ(store->getKv("drive.recent"), std::nullopt);
  EXPECT_EQ(prefs->get("offline.pins"), std::nullopt);
  EXPECT_GE(resets, 1);
  restartStores();
  // The session was forgotten, so resume finds nothing saved.
  run([&]() -> Task<void> {
    auto& a = start(options());
    EXPECT_FALSE(co_await a.resume());
  });
}

TEST_F(AccountServiceTest, ConnectedDevicesAndTheFreshResetRule) {
  run([&]() -> Task<void> {
    auto& a = start(options());
    co_await signIn(a, kAna);
    auto list = co_await a.sessions();
    // The list must not be empty; this device is expected first and marked current.
    CO_ASSERT_TRUE(!(list.empty()));
    EXPECT_TRUE(list[0].current);

    // A second device of the account, signed in just now.
    telegram::ClientSettings s;
    s.apiId = 12345;
    s.apiHash = "0123456789abcdef0123456789abcdef";
    // A second client for Ana with the same credentials, outside the service.
    TelegramSession other(io.get_executor(), options().servers, s);
    co_await other.sendCode(kAna);
    co_await other.submitCode(kCode);
    int64_t otherHash = 0;
    // The second device's hash is the authorization it marks as its own current one.
    for (auto& x : co_await other.authorizations())
      if (x.current) otherHash = x.hash;
    std::string fresh;
    try {
      // `a` signed in moments ago, so Telegram refuses to end another device's session, and the
      // FRESH_RESET text comes through unchanged.
      co_await a.endSession(std::to_string(otherHash));
    } catch (const Error& e) {
      fresh = e.message();
    }
    EXPECT_EQ(fresh,
              "O Telegram só permite desconectar outros aparelhos depois de 24 horas do seu login neste aparelho.");
    std::string bad;
    try {
      // Digits followed by other text.
      co_await a.endSession("12x");
    } catch (const Error& e) {
      bad = e.message();
    }
    EXPECT_EQ(bad, std::string("Aparelho desconhecido."));
  });
}

TEST_F(AccountServiceTest, DeleteAccountDeletesTheRememberedChannelOnly) {
  ChannelRef ref;
  run([&]() -> Task<void> {
    auto& a = start(options());
    co_await signIn(a, kAna);
    // Creates the storage channel and remembers it under the account's channel key, which the
    // check below relies on, so deleteAccount takes the remembered-channel branch.
    ref = co_await ensureChannel(a.session().directory(), *prefs, a.session().userId());
    const int64_t userId = a.session().userId();
    co_await a.deleteAccount();
    EXPECT_FALSE(a.signedIn());
    EXPECT_EQ(prefs->get(channelPrefKey(userId)), std::nullopt);
  });
  auto* channel = emulator->world().channelById(ref.id);
  // The emulator may either drop the channel or mark it deleted; both count.
  EXPECT_TRUE(channel == nullptr || channel->deleted);
  // Only the channel goes; the Telegram account itself remains.
  EXPECT_NE(emulator->world().accountByPhone("5565900000001"), nullptr);
  EXPECT_EQ(secrets->get("session").value(), std::nullopt);
}

// One-connection HTTP servers on loopback for the deployment file: each
// answers `reply` to the first request (nothing at all when it is empty)
// and keeps what was asked.
class OneShotHttp {
 public:
  // Binds a free loopback port and serves a single connection from its own thread.
  explicit OneShotHttp(std::string reply) : m_reply(std::move(reply)) {
    m_acceptor.open(asio::ip::tcp::v4());
    m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_acceptor.listen();
    m_thread = std::thread([this] {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(m_io);
      m_acceptor.accept(socket, ec);
      if (ec) return;
      std::string got;
      char buf[1024];
      // Reads until the blank line that ends the request headers; any read error ends the thread.
      while (got.find("\r\n\r\n") == std::string::npos) {
        size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec) return;
        got.append(buf, n);
      }
      request = got;
      if (m_reply.empty()) {
        // With no reply, blocks on the connection until the client closes it after its timeout.
        socket.read_some(asio::buffer(buf), ec);  // until the client gives up
        return;
      }
      asio::write(socket, asio::buffer(m_reply), ec);
    });
  }
  // Closes the acceptor and then joins the serving thread.
  ~OneShotHttp() {
    boost::system::error_code ec;
    m_acceptor.close(ec);
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/tg-config.json"; }
  std::string request;

 private:
  std::string m_reply;
  asio::io_context m_io;
  // Declared after m_io, which it uses, so m_io is built first and destroyed last.
  asio::ip::tcp::acceptor m_acceptor{m_io};
  std::thread m_thread;
};

// Builds a complete HTTP/1.1 response whose Content-Length matches body and which closes the
// connection.
std::string httpReply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(AccountServiceTest, DeploymentFileIsFetchedUncachedAndAnythingElseReadsAsNothing) {
  // One worker thread runs all the blocking GETs.
  WorkerPool pool(1);
  const std::string config = R"({"apiId": 4242, "apiHash": "00112233445566778899aabbccddeeff"})";
  std::optional<std::string> ok, missing, silent;
  OneShotHttp good(httpReply("200 OK", config));
  // A 404 reads as nothing even though its body is a valid file.
  OneShotHttp notFound(httpReply("404 Not Found", config));
  OneShotHttp mute("");
  auto fetchGood = deploymentConfigFetcher(pool, good.url());
  auto fetchMissing = deploymentConfigFetcher(pool, notFound.url());
  // A 200 ms timeout makes the silent server fail quickly.
  auto fetchSilent = deploymentConfigFetcher(pool, mute.url(), 200);
  run([&]() -> Task<void> {
    ok = co_await fetchGood();
    missing = co_await fetchMissing();
    silent = co_await fetchSilent();
  });
  EXPECT_EQ(ok, std::optional<std::string>(config));
  EXPECT_NE(good.request.find("GET /tg-config.json "), std::string::npos);
  // The request carried the no-cache header that httpGet sets.
  EXPECT_NE(good.request.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_EQ(silent, std::nullopt);

  // Fetched credentials serve a sign-in when nothing else is there.
  AccountOptions o = options();
  // With no fallback, only the fetched file can supply credentials.
  o.fallback.reset();
  OneShotHttp again(httpReply("200 OK", R"({"apiId": 12345, "apiHash": "0123456789abcdef0123456789abcdef"})"));
  o.fetchConfig = deploymentConfigFetcher(pool, again.url());
  auto& a = start(o);
  run([&]() -> Task<void> { co_await signIn(a, kAna); });
  EXPECT_TRUE(a.signedIn());
  // The fetched credentials were stored; this only checks that the "apiRemote" key exists.
  EXPECT_NE(prefs->get("apiRemote"), std::nullopt);
}

}  // namespace
}  // namespace vantor::engine
