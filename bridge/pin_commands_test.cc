/*
 * Tests the PIN gate end to end by running a real Server in front of a CoreRuntime and talking to
 * it over loopback HTTP and WebSocket. The server hands its work to a serial io_context that runs
 * on a thread of its own. start() follows the server's auth address to get a session cookie, and
 * request() keeps that cookie for every later call. restart() rebuilds the core and the server
 * over the same profile folder, which checks that the PIN, the try count and the wait survive
 * between runs.
 */
#include "bridge/pin_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <thread>

#include "bridge/core_runtime.h"

namespace vantor::bridge {
namespace {
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

struct Answer {
  int status = 0;
  Json body;
};

// A core of the fixed demo sample behind a real server, restarted at will
// over the same profile folder.
class PinGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name combines the process id and the test name, so concurrent runs do not share
    // it. Any leftover folder is removed before each test.
    m_dir = fs::temp_directory_path() / ("vantor-pin-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    start();
  }
  void TearDown() override {
    stop();
    fs::remove_all(m_dir);
  }

  void start() {
    m_core = std::make_unique<CoreRuntime>(m_dir, true);
    asio::any_io_executor serial = m_serial;
    m_server = std::make_unique<Server>(
        m_core->serverOptions([serial](std::function<void()> f) { asio::post(serial, std::move(f)); }));
    m_server->start();
    // The events are wired only after the server exists, because the core receives a pointer into
    // the server.
    m_core->setEvents(&m_server->events());
    m_host = "127.0.0.1:" + std::to_string(m_server->port());
    std::string url = m_server->authUrl();
    // Following the auth path sets the session cookie, and the 302 shows the auth step succeeded.
    // Every later request depends on that cookie.
    Answer a = request(http::verb::get, url.substr(url.find("/auth")), "", false);
    ASSERT_EQ(a.status, 302);
  }
  void stop() {
    // The core is detached from the server's events before the server is destroyed, so the core
    // never holds a pointer to a server that is gone.
    if (m_core) m_core->setEvents(nullptr);
    m_server.reset();
    m_core.reset();
  }
  void restart() {
    stop();
    start();
  }

  // Each request opens a fresh connection on its own io_context and blocks until the reply
  // arrives. A Set-Cookie reply replaces the stored cookie, keeping only the part before the first
  // ';'.
  Answer request(http::verb verb, const std::string& target, const std::string& body = {}, bool json = true) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
    stream.expires_after(std::chrono::seconds(60));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, m_host);
    req.set(http::field::origin, m_server->origin());
    if (!m_cookie.empty()) req.set(http::field::cookie, m_cookie);
    if (verb == http::verb::post) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    if (auto cookie = res[http::field::set_cookie]; !cookie.empty())
      m_cookie = std::string(cookie.substr(0, cookie.find(';')));
    Answer a;
    a.status = res.result_int();
    // Parsing is done without exceptions, so a body that is not JSON becomes a discarded value
    // instead of aborting the test.
    if (json) a.body = Json::parse(res.body(), nullptr, false);
    return a;
  }
  Answer call(const std::string& name, Json args = Json::object()) {
    return request(http::verb::post, "/ipc/" + name, args.dump());
  }

  // The event socket's handshake: the status the server answered with.
  int openEvents(std::unique_ptr<beast::websocket::stream<beast::tcp_stream>>& ws) {
    // The socket runs on m_io. The result is 0 when the handshake fails and the HTTP status
    // otherwise, which is 101 on a successful upgrade.
    ws = std::make_unique<beast::websocket::stream<beast::tcp_stream>>(m_io);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
    beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(60));
    std::string cookie = m_cookie, origin = m_server->origin();
    ws->set_option(beast::websocket::stream_base::decorator([cookie, origin](beast::websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, origin);
    }));
    beast::websocket::response_type res;
    boost::system::error_code ec;
    ws->handshake(res, m_host, "/events", ec);
    return ec ? 0 : res.result_int();
  }

  // The answer to an event socket's opening request, read as plain HTTP.
  Answer upgradeAnswer() {
    // The upgrade request is built by hand because a failed WebSocket handshake hides the
    // refusal's body. Read as plain HTTP, the 423 status and its JSON error can be checked.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
    stream.expires_after(std::chrono::seconds(60));
    http::request<http::empty_body> req{http::verb::get, "/events", 11};
    req.set(http::field::host, m_host);
    req.set(http::field::origin, m_server->origin());
    req.set(http::field::cookie, m_cookie);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    return Answer{res.result_int(), Json::parse(res.body(), nullptr, false)};
  }

  // Only a 423 status that also carries the exact locked-error text and the name "LockedError"
  // counts as the lock's refusal.
  static bool isLockedError(const Answer& a) {
    return a.status == 423 && a.body["error"]["text"] == "O Pelagon está bloqueado. Digite o PIN." &&
           a.body["error"]["name"] == "LockedError";
  }

  fs::path m_dir;
  asio::io_context m_io;
  asio::io_context m_serialIo;
  asio::executor_work_guard<asio::io_context::executor_type> m_serialGuard{m_serialIo.get_executor()};
  // The thread starts while the object is being built, after the work guard exists, so run() does
  // not return early for lack of work.
  std::thread m_serialThread{[this] { m_serialIo.run(); }};
  asio::io_context::executor_type m_serial = m_serialIo.get_executor();
  std::unique_ptr<CoreRuntime> m_core;
  std::unique_ptr<Server> m_server;
  std::string m_host;
  std::string m_cookie;

 public:
  // Runs after TearDown has already stopped the server and the core. Releasing the guard lets
  // run() return, and the join must happen before the thread member is destroyed.
  ~PinGateTest() override {
    m_serialGuard.reset();
    m_serialThread.join();
  }
};

TEST_F(PinGateTest, ALockedCoreAnswersOnlyTheLockScreen) {
  // These preferences are written before the PIN is set, so they can be read back while the lock
  // is closed.
  ASSERT_EQ(call("prefs_set", {{"key", "vantor-demo.settings"}, {"value", R"({"theme":"dark"})"}}).status, 200);
  ASSERT_EQ(call("prefs_set", {{"key", "vantor.lang"}, {"value", "es"}}).status, 200);
  ASSERT_EQ(call("prefs_set", {{"key", "vantor-demo.drive.recent"}, {"value", "[\"f1\"]"}}).status, 200);
  // Setting a PIN does not lock the program that is running; the lock closes on the next start.
  Answer set = call("pin_set", {{"pin", "4321"}});
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body["enabled"], true);
  EXPECT_EQ(set.body["locked"], false);
  // After the restart the stored PIN closes the lock.
  restart();

  EXPECT_EQ(call("pin_state").body["locked"], true);
  // Refused: the drive, a preference that names files, setting or clearing
  // the PIN, a media stream and the event socket.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"drive_snapshot", Json::object()},
           {"prefs_get", {{"key", "vantor-demo.drive.recent"}}},
           {"prefs_set", {{"key", "vantor-demo.settings"}, {"value", "{}"}}},
           {"pin_clear", Json::object()},
           {"pin_set", {{"pin", "0000"}}},
       })
    EXPECT_TRUE(isLockedError(call(name, args))) << name;
  EXPECT_TRUE(isLockedError(request(http::verb::get, "/__vantor_stream/abc/arquivo.mp4")));
  EXPECT_TRUE(isLockedError(upgradeAnswer()));
  // An unknown command still says so, but only after the names are known
  // to exist can the lock answer: nothing else is told.
  EXPECT_EQ(call("no_such_command").status, 404);

  // What the lock screen itself needs.
  EXPECT_EQ(call("app_info").status, 200);
  EXPECT_EQ(call("prefs_get", {{"key", "vantor.lang"}}).body, "es");
  EXPECT_EQ(call("prefs_get", {{"key", "vantor-demo.settings"}}).body, R"({"theme":"dark"})");
  // The page itself still loads while locked.
  EXPECT_EQ(request(http::verb::get, "/", "", false).status, 200);

  // A wrong PIN counts one try and leaves the lock closed.
  Answer wrong = call("pin_unlock", {{"pin", "1111"}});
  ASSERT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body["opened"], false);
  EXPECT_EQ(wrong.body["tries"], 1);
  EXPECT_TRUE(isLockedError(call("drive_snapshot")));

  // The right PIN opens the lock and resets the try count to 0.
  Answer right = call("pin_unlock", {{"pin", "4321"}});
  EXPECT_EQ(right.body["opened"], true);
  EXPECT_EQ(right.body["locked"], false);
  EXPECT_EQ(right.body["tries"], 0);
  EXPECT_EQ(call("drive_snapshot").status, 200);
  EXPECT_EQ(call("prefs_get", {{"key", "vantor-demo.drive.recent"}}).body, "[\"f1\"]");
  // Once the lock is open, the stream path gets past the gate and is answered 404 rather than 423.
  EXPECT_EQ(request(http::verb::get, "/__vantor_stream/abc/arquivo.mp4", "", false).status, 404);
  std::unique_ptr<beast::websocket::stream<beast::tcp_stream>> ws;
  EXPECT_EQ(openEvents(ws), 101);
}

TEST_F(PinGateTest, LockingClosesTheOpenEventSockets) {
  // A "lockAfterMin" of 0 makes hiding the window lock the program at once.
  ASSERT_EQ(call("prefs_set", {{"key", "vantor-demo.settings"}, {"value", R"({"lockAfterMin":0})"}}).status, 200);
  ASSERT_EQ(call("pin_set", {{"pin", "12345678"}}).status, 200);
  std::unique_ptr<beast::websocket::stream<beast::tcp_stream>> ws;
  ASSERT_EQ(openEvents(ws), 101);
  // Before the lock, an event reaches the open socket normally.
  m_server->events().emit("before", 1);
  beast::flat_buffer buf;
  ws->read(buf);
  EXPECT_NE(beast::buffers_to_string(buf.data()).find("before"), std::string::npos);

  // "Sempre": hiding the window locks at once.
  ASSERT_EQ(call("pin_hidden").status, 200);
  EXPECT_TRUE(isLockedError(call("drive_snapshot")));
  // An event sent after the lock closes is never delivered: the read fails because the socket was
  // closed, and the buffer holds no "secret".
  m_server->events().emit("secret", "file name");
  buf.consume(buf.size());
  boost::system::error_code ec;
  ws->read(buf, ec);  // the socket ends instead of carrying the event
  EXPECT_TRUE(ec);
  EXPECT_EQ(beast::buffers_to_string(buf.data()).find("secret"), std::string::npos);

  // Showing the window again does not open the lock; only the PIN does.
  Answer back = call("pin_visible");
  EXPECT_EQ(back.body["locked"], true);
  EXPECT_EQ(call("pin_unlock", {{"pin", "12345678"}}).body["opened"], true);
  EXPECT_EQ(call("drive_snapshot").status, 200);
}

TEST_F(PinGateTest, ThePinKeysAreOutOfThePreferenceCommands) {
  ASSERT_EQ(call("pin_set", {{"pin", "0000"}}).status, 200);
  for (const char* key : {"vantor-demo.pin.hash", "vantor-demo.pin.salt", "vantor.pin.hash", "pin.tries"}) {
    // The PIN's keys are refused with 422 by both prefs_get and prefs_set, whichever prefix they
    // use, and even with no prefix.
    EXPECT_EQ(call("prefs_get", {{"key", key}}).status, 422) << key;
    EXPECT_EQ(call("prefs_set", {{"key", key}, {"value", nullptr}}).status, 422) << key;
  }
  restart();
  // The program is still locked after a restart, which shows that the attempts to clear the keys
  // through prefs_set (value null) removed nothing.
  EXPECT_EQ(call("pin_state").body["locked"], true);
}

TEST_F(PinGateTest, TheWaitIsEnforcedByTheCoreAndForgettingRemovesThePin) {
  ASSERT_EQ(call("pin_set", {{"pin", "2580"}}).status, 200);
  restart();
  // Five wrong entries start the wait.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call("pin_unlock", {{"pin", "0000"}}).body["opened"], false);
  // Even the right PIN is refused with 422 while the wait runs.
  Answer waiting = call("pin_unlock", {{"pin", "2580"}});  // right, but during the wait
  EXPECT_EQ(waiting.status, 422);
  EXPECT_EQ(waiting.body["error"]["text"], "Muitas tentativas. Aguarde {0} s.");
  // The try count and the wait are stored, so a restart does not end the wait.
  restart();  // a restart does not end the wait
  Answer state = call("pin_state");
  EXPECT_EQ(state.body["tries"], 5);
  EXPECT_GT(state.body["waitSeconds"].get<int>(), 0);
  EXPECT_EQ(call("pin_unlock", {{"pin", "2580"}}).status, 422);

  // In demo mode forgetting only clears the PIN. The state returns to all zero, and the program
  // stays open after a restart.
  EXPECT_EQ(call("pin_forget").status, 200);
  EXPECT_EQ(call("pin_state").body, (Json{{"enabled", false}, {"locked", false}, {"tries", 0}, {"waitSeconds", 0}}));
  EXPECT_EQ(call("drive_snapshot").status, 200);
  restart();
  EXPECT_EQ(call("pin_state").body["locked"], false);
}

}  // namespace
}  // namespace vantor::bridge
