/*
 * Tests the offer address builder, the HTTP getter against a loopback server, and the update
 * commands end to end, each run on a local io_context. LoopbackHttp serves one fixed reply per
 * connection and records request lines, so a test can assert whether and how often the backend was
 * asked. Each fixture test gets a fresh prefs directory and makes the service with the first
 * automatic check an hour away, so only the commands trigger checks. Fake host commands (is_store,
 * self_update) can be added before or after the service exists.
 */
#include "bridge/update_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/random.h"
#include "base/run_task.h"
#include "bridge/engine_calls.h"
#include "bridge/http_get.h"
#include "bridge/recording_sink.h"
#include "engine/model/local_prefs.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An HTTP server on loopback that answers `reply` to each request (closing
// the connection after it) and keeps the requests' first lines.
class LoopbackHttp {
 public:
  // Binding port 0 lets the system pick a free port. The accept loop runs on its own thread and
  // serves one connection at a time until told to stop.
  explicit LoopbackHttp(std::string reply) : m_reply(std::move(reply)) {
    m_acceptor.open(asio::ip::tcp::v4());
    m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_acceptor.listen();
    m_thread = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket(m_io);
        m_acceptor.accept(socket, ec);
        // m_stopping is checked after accept returns, so the destructor's wake connection ends the
        // loop without being served.
        if (ec || m_stopping) return;
        std::string got;
        char buf[1024];
        // Only the headers are read; the GETs sent here carry no body.
        while (got.find("\r\n\r\n") == std::string::npos) {
          size_t n = socket.read_some(asio::buffer(buf), ec);
          if (ec) break;
          got.append(buf, n);
        }
        {
          std::lock_guard lock(m_lock);
          // Only the request line is kept, such as "GET /x HTTP/1.1". If reading failed first,
          // whatever arrived up to the first CRLF is stored.
          m_requests.push_back(got.substr(0, got.find("\r\n")));
        }
        asio::write(socket, asio::buffer(m_reply), ec);
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      }
    });
  }
  ~LoopbackHttp() {
    // A blocked accept() does not notice its socket closing: one more
    // connection wakes it.
    m_stopping = true;
    boost::system::error_code ec;
    asio::io_context io;
    asio::ip::tcp::socket wake(io);
    wake.connect(m_acceptor.local_endpoint(), ec);
    m_thread.join();
    m_acceptor.close(ec);
  }
  // The address is plain http, so offer requests reach this server but downloads that must be
  // HTTPS are refused before connecting.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(m_lock);
    return m_requests;
  }

 private:
  std::string m_reply;
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io};
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_requests;
};

// Content-Length and "Connection: close" let the client know where the body ends, as the server
// closes after each reply.
std::string httpReply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(UpdateOfferUrl, TakesTheOriginOfAnHttpsAddress) {
  struct Case {
    const char* in;
    const char* platform;
    const char* out;
  };
  // The port is kept and the query and fragment after the host are dropped. A non-https scheme, an
  // empty host, an empty platform or a platform with '&' or '=' each yield "".
  const std::vector<Case> cases = {
      {"https://pelagon.app/tg-config.json", "exe", "https://pelagon.app/api/atualizacao?plataforma=exe"},
      {"https://pelagon.app", "linux-x86_64", "https://pelagon.app/api/atualizacao?plataforma=linux-x86_64"},
      {"https://pelagon.app:8443?x#y", "exe", "https://pelagon.app:8443/api/atualizacao?plataforma=exe"},
      {"http://pelagon.app/tg-config.json", "exe", ""},
      {"https:///tg-config.json", "exe", ""},
      {"", "exe", ""},
      {"https://pelagon.app", "", ""},  // a program that cannot install any build asks for none
      {"https://pelagon.app", "x&y=z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(updateOfferUrl(c.in, c.platform), c.out) << c.in << " " << c.platform;
}

// Covers the status and body, progress reporting, the size limit, the HTTPS-only rule and
// cancellation against the same servers.
TEST(HttpGet, AnswersAnyStatusWithTheBodyAndRefusesWhatItMustNotFetch) {
  const std::string body(3000, 'b');
  LoopbackHttp ok(httpReply("200 OK", body));
  LoopbackHttp missing(httpReply("404 Not Found", "{}"));

  engine::UpdateRequest request;
  request.url = ok.url("/x");
  std::vector<uint64_t> seen;
  uint64_t announced = 0;
  // Each call reports the bytes received so far and the announced total, so the last call should
  // show the full 3000 bytes.
  request.onProgress = [&](uint64_t received, uint64_t total) {
    seen.push_back(received);
    announced = total;
  };
  auto got = httpGet(request);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got.value().status, 200);
  EXPECT_EQ(got.value().body, body);
  EXPECT_EQ(got.value().length, body.size());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), body.size());
  EXPECT_EQ(announced, body.size());

  engine::UpdateRequest notFound;
  notFound.url = missing.url("/x");
  auto gone = httpGet(notFound);
  ASSERT_TRUE(gone);
  // A 404 is still a successful fetch carrying its status; judging the status is left to the
  // caller.
  EXPECT_EQ(gone.value().status, 404);

  // Beyond the limit the answer is refused, not cut.
  engine::UpdateRequest small = request;
  small.maxBytes = 1000;
  // The 3000-byte body exceeds the 1000-byte limit, so the whole fetch fails.
  EXPECT_FALSE(httpGet(small));

  // A download that must be HTTPS never goes out over plain HTTP.
  const size_t asked = ok.requests().size();
  engine::UpdateRequest plain = request;
  plain.httpsOnly = true;
  EXPECT_FALSE(httpGet(plain));
  // The request count is unchanged, which shows the refusal happened before any connection.
  EXPECT_EQ(ok.requests().size(), asked);

  // The flag is already set, so the fetch ends with an abort error instead of a body.
  std::atomic<bool> cancelled{true};
  auto stopped = httpGet(request, {}, &cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().isAbort());
}

class UpdateCommandsTest : public ::testing::Test {
 protected:
  // A random id keeps each test's prefs directory separate from those of other runs.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vantor-update-commands-" + newId());
    prefs = std::make_unique<engine::LocalPrefs>(dir);
    context.events = &sink;
  }
  // The service goes first: its destructor sets the cancel flag and the checker it owns uses the
  // prefs, which are freed next, before the directory is removed.
  void TearDown() override {
    service.reset();
    prefs.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void make(const std::string& offerUrl) {
    UpdateServices s;
    s.core = &context;
    s.prefs = prefs.get();
    s.pool = &pool;
    s.engine = io.get_executor();
    s.offerUrl = offerUrl;
    s.fetch = fetch;
    engine::UpdateOptions options;
    options.firstCheck = std::chrono::hours(1);  // only the commands ask here
    service = std::make_unique<UpdateService>(table, s, options);
  }
  // call returns a command's JSON result, and failure returns the error text of a command expected
  // to fail.
  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    return testing::engineFailure(table, io, name, std::move(args));
  }
  // Both fake host commands are synchronous handlers. self_update takes a raw body and copies it
  // into *handedOver so a test can compare the bytes.
  void addHost(bool store, std::string* handedOver) {
    Command isStore;
    isStore.name = "is_store";
    isStore.handler = [store](const Call&) { return Reply::value(store); };
    table.add(isStore);
    Command selfUpdate;
    selfUpdate.name = "self_update";
    selfUpdate.rawBody = true;
    selfUpdate.handler = [handedOver](const Call& c) {
      *handedOver = c.body;
      return Reply::null();
    };
    table.add(selfUpdate);
  }

  asio::io_context io;
  WorkerPool pool{2};
  fs::path dir;
  std::unique_ptr<engine::LocalPrefs> prefs;
  CoreContext context;
  testing::RecordingSink sink;
  CommandTable table;
  std::unique_ptr<UpdateService> service;
  std::function<Task<engine::UpdateResponse>(engine::UpdateRequest)> fetch;
};

// A manual check returns the offer after exactly one GET on the offer path. The state matches the
// last published event, and dismissing stores the skipped version in the prefs.
TEST_F(UpdateCommandsTest, ManualCheckOffersPublishesAndDismissKeepsItAway) {
  LoopbackHttp backend(
      httpReply("200 OK", R"({"versao": "0.39.0", "url": "https://dl.test/v.exe", "tamanho": 5})"));
  make(backend.url("/api/atualizacao?plataforma=exe"));
  Json offer = call("update_check", {{"manual", true}});
  EXPECT_EQ(offer["versao"], "0.39.0");
  EXPECT_EQ(offer["tamanho"], 5);
  EXPECT_EQ(backend.requests(), std::vector<std::string>{"GET /api/atualizacao?plataforma=exe HTTP/1.1"});

  Json state = call("update_state");
  EXPECT_EQ(state["available"]["versao"], "0.39.0");
  EXPECT_EQ(state["progress"], nullptr);
  EXPECT_EQ(state["checking"], false);
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().first, "update-state");
  EXPECT_EQ(sink.events.back().second, state);

  EXPECT_EQ(call("update_dismiss"), nullptr);
  EXPECT_EQ(call("update_state")["available"], nullptr);
  EXPECT_EQ(prefs->get(engine::kUpdateSkippedKey), "0.39.0");
}

// "<html>" is not JSON, so the check fails. Manual mode throws and leaves the error in the state,
// while an automatic check returns null and clears the error back to "".
TEST_F(UpdateCommandsTest, ManualCheckWithoutAnAnswerFailsInsteadOfSayingUpToDate) {
  LoopbackHttp broken(httpReply("200 OK", "<html>"));
  make(broken.url("/api/atualizacao?plataforma=exe"));
  EXPECT_EQ(failure("update_check", {{"manual", true}}), engine::kUpdateCheckFailed);
  EXPECT_EQ(call("update_state")["error"], engine::kUpdateCheckFailed);
  // An automatic one stays silent.
  EXPECT_EQ(call("update_check", {{"manual", false}}), nullptr);
  EXPECT_EQ(call("update_state")["error"], "");
}

// With is_store answering true, no request reaches the backend, even for a manual check.
TEST_F(UpdateCommandsTest, StoreCopyNeverAsks) {
  LoopbackHttp backend(httpReply("200 OK", R"({"versao": "0.39.0", "url": "http://dl.test/v.exe"})"));
  std::string handedOver;
  addHost(true, &handedOver);
  make(backend.url("/api/atualizacao?plataforma=exe"));
  EXPECT_EQ(call("update_check", {{"manual", true}}), nullptr);
  EXPECT_TRUE(backend.requests().empty());
}

// The fake fetch tells the offer request (not HTTPS-only) from the download (HTTPS-only). The host
// is added after the service, and the second install still reaches it because host commands are
// looked up by name at call time.
TEST_F(UpdateCommandsTest, InstallHandsTheDownloadToTheHostsSelfUpdate) {
  const std::string exe = "MZ" + std::string(100, 'x');
  fetch = [exe](engine::UpdateRequest r) -> Task<engine::UpdateResponse> {
    if (r.httpsOnly) co_return engine::UpdateResponse{200, exe, exe.size()};
    co_return engine::UpdateResponse{200, R"({"versao": "0.39.0", "url": "https://dl.test/v.exe"})", {}};
  };
  // Without a host there is no program to replace.
  make("https://backend.test/api/atualizacao?plataforma=exe");
  ASSERT_NE(call("update_check", {{"manual", true}}), nullptr);
  call("update_install");
  EXPECT_EQ(call("update_state")["error"],
            "A atualização só pode ser instalada pelo programa para computador.");

  std::string handedOver;
  addHost(false, &handedOver);
  call("update_install");
  EXPECT_EQ(handedOver, exe);
  Json state = call("update_state");
  EXPECT_EQ(state["error"], "");
  EXPECT_EQ(state["progress"], nullptr);
}

// The offer's download address is plain http, so install fails with kUpdateAddressRefused while
// the offer stays available.
TEST_F(UpdateCommandsTest, InstallRefusesAPlainDownloadAndWithoutAHostCannotSwap) {
  LoopbackHttp backend(httpReply("200 OK", R"({"versao": "0.39.0", "url": "http://dl.test/v.exe"})"));
  make(backend.url("/api/atualizacao?plataforma=exe"));
  ASSERT_NE(call("update_check", {{"manual", true}}), nullptr);
  EXPECT_EQ(call("update_install"), nullptr);
  Json state = call("update_state");
  EXPECT_EQ(state["error"], engine::kUpdateAddressRefused);
  EXPECT_EQ(state["progress"], nullptr);
  EXPECT_EQ(state["available"]["versao"], "0.39.0");
}

// The original drive_wake throws every time. A "focus" wake starts no check, while a "visible"
// wake runs both the check and the original task, and the error still propagates.
TEST_F(UpdateCommandsTest, BecomingVisibleAgainChecksAutomatically) {
  LoopbackHttp backend(httpReply("200 OK", R"({"versao": "0.39.0", "url": "https://dl.test/v.exe"})"));
  int wakes = 0;
  Command wake;
  wake.name = "drive_wake";
  wake.args = {{"reason", ArgType::String}};
  wake.runs = Runs::Engine;
  wake.task = [&wakes](Call) -> Task<Reply> {
    ++wakes;
    throw Error("Sem conexão com o Telegram");  // no drive open: the check still runs
    co_return Reply::null();
  };
  table.add(wake);
  make(backend.url("/api/atualizacao?plataforma=exe"));

  EXPECT_THROW(call("drive_wake", {{"reason", "focus"}}), Error);
  // The predicate never holds, so this just runs the loop for 50ms to give a wrongly started check
  // time to send its request.
  runUntil(
      io, [] { return false; }, 50ms);
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_THROW(call("drive_wake", {{"reason", "visible"}}), Error);
  EXPECT_EQ(wakes, 2);
  ASSERT_TRUE(runUntil(
      io, [&] { return !call("update_state")["available"].is_null(); }, 10s));
  EXPECT_EQ(backend.requests().size(), 1u);
}

// An empty offer address means no request is made and no state event is ever published.
TEST_F(UpdateCommandsTest, WithoutAnEndpointNothingIsAsked) {
  make("");
  EXPECT_EQ(call("update_check", {{"manual", true}}), nullptr);
  EXPECT_EQ(call("update_state")["available"], nullptr);
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace vantor::bridge
