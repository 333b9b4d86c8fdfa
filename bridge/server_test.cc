#include "bridge/server.h"

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vantor::bridge {
namespace {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Immediate commands run on this serial thread, as a host's UI thread would.
class SerialThread {
 public:
  SerialThread() : m_guard(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
  ~SerialThread() {
    m_guard.reset();
    m_thread.join();
  }
  ImmediatePoster poster() {
    return [this](std::function<void()> f) { asio::post(m_io, std::move(f)); };
  }

 private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  std::thread m_thread;
};

struct Answer {
  int status = 0;
  std::string body;
  std::string cookie;
  std::string location;
  std::string encoding;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_commands.add({.name = "echo",
                    .args = {{"text", ArgType::String}},
                    .handler = [](const Call& c) { return Reply::value({{"echo", c.args.str("text")}}); }});
    m_commands.add({.name = "fail",
                    .handler = [](const Call&) -> Reply { throw Error("Arquivo não encontrado: {0}", {"a.txt"}); }});
    m_commands.add({.name = "append",
                    .runs = Runs::Worker,
                    .rawBody = true,
                    .handler = [](const Call& c) {
                      auto id = c.headers.find("x-id");
                      if (id == c.headers.end()) throw Error("Falta o id do arquivo.");
                      if (!c.raw) throw Error("Dados inválidos.");
                      return Reply::value({{"id", id->second}, {"size", c.body.size()}});
                    }});
    m_commands.add({.name = "bytes",
                    .handler = [](const Call&) { return Reply::rawBytes(std::string("\x00\x01\x02", 3)); }});
    ServerOptions opts;
    opts.commands = &m_commands;
    opts.immediate = m_serial.poster();
    opts.pool = &m_pool;
    opts.landing = "/?demo";
    m_server = std::make_unique<Server>(std::move(opts));
    m_server->start();
    m_host = "127.0.0.1:" + std::to_string(m_server->port());
  }

  Answer request(http::verb verb, const std::string& target, const std::string& body = {},
                 std::map<std::string, std::string> headers = {}) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, m_host);
    if (!m_cookie.empty()) req.set(http::field::cookie, m_cookie);
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    Answer a;
    a.status = res.result_int();
    a.body = res.body();
    a.cookie = std::string(res[http::field::set_cookie]);
    a.location = std::string(res[http::field::location]);
    a.encoding = std::string(res[http::field::content_encoding]);
    return a;
  }

  std::string secret() {
    std::string url = m_server->authUrl();
    return url.substr(url.find("k=") + 2);
  }

  void signIn() {
    Answer a = request(http::verb::get, "/auth?k=" + secret());
    ASSERT_EQ(a.status, 302);
    m_cookie = a.cookie.substr(0, a.cookie.find(';'));
  }

  Answer call(const std::string& name, const std::string& json) {
    return request(http::verb::post, "/ipc/" + name, json,
                   {{"Content-Type", "application/json"}, {"Origin", m_server->origin()}});
  }

  CommandTable m_commands;
  SerialThread m_serial;
  WorkerPool m_pool{2};
  std::unique_ptr<Server> m_server;
  std::string m_host;
  std::string m_cookie;
};

TEST_F(ServerTest, SecretIsExchangedOnceForAStrictHttpOnlyCookie) {
  EXPECT_EQ(request(http::verb::get, "/").status, 401);
  EXPECT_EQ(request(http::verb::get, "/auth?k=wrong").status, 403);
  Answer a = request(http::verb::get, "/auth?k=" + secret());
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(a.location, "/?demo");
  EXPECT_NE(a.cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(a.cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(a.cookie.find(secret()), std::string::npos);  // the cookie is not the URL secret
  // The address is single-use: without the cookie it no longer opens.
  EXPECT_EQ(request(http::verb::get, "/auth?k=" + secret()).status, 403);
  m_cookie = a.cookie.substr(0, a.cookie.find(';'));
  EXPECT_EQ(request(http::verb::get, "/").status, 200);
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Cookie", "vantor_auth=forged"}}).status, 401);
}

TEST_F(ServerTest, ForeignHostOrOriginIsRefused) {
  signIn();
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Host", "evil.example:80"}}).status, 403);
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Host", "localhost:" + std::to_string(m_server->port())}}).status,
            403);
  EXPECT_EQ(request(http::verb::post, "/ipc/echo", R"({"text":"x"})", {{"Content-Type", "application/json"}}).status,
            403);
  EXPECT_EQ(request(http::verb::post, "/ipc/echo", R"({"text":"x"})",
                    {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}})
                .status,
            403);
  EXPECT_EQ(call("echo", R"({"text":"x"})").status, 200);
}

TEST_F(ServerTest, CommandsAnswerJsonOrANamedError) {
  signIn();
  Answer ok = call("echo", R"({"text":"olá"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(Json::parse(ok.body), (Json{{"echo", "olá"}}));

  Answer unknown = call("Echo", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(Json::parse(unknown.body)["error"]["text"], "Comando desconhecido: {0}");
  EXPECT_EQ(Json::parse(unknown.body)["error"]["args"], Json::array({"Echo"}));

  Answer bad = call("echo", R"({"text":1})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body)["error"]["args"][0], "text");

  Answer failed = call("fail", "");
  EXPECT_EQ(Json::parse(failed.body),
            (Json{{"error", {{"text", "Arquivo não encontrado: {0}"}, {"args", {"a.txt"}}}}}));

  Answer junk = call("echo", "{not json");
  EXPECT_EQ(junk.status, 400);
}

TEST_F(ServerTest, RawBodiesAndRawResults) {
  signIn();
  std::string payload(3u << 20, 'z');
  Answer a = request(http::verb::post, "/ipc/append", payload,
                     {{"Content-Type", "application/octet-stream"}, {"x-id", "7"}, {"Origin", m_server->origin()}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Json::parse(a.body), (Json{{"id", "7"}, {"size", payload.size()}}));
  // A JSON body is refused, but a missing header is what gets reported first.
  Answer asJson = request(http::verb::post, "/ipc/append", R"({"id":"7"})",
                          {{"Content-Type", "application/json"}, {"x-id", "7"}, {"Origin", m_server->origin()}});
  EXPECT_EQ(Json::parse(asJson.body)["error"]["text"], "Dados inválidos.");
  Answer noHeader = call("append", R"({"id":"7"})");
  EXPECT_EQ(Json::parse(noHeader.body)["error"]["text"], "Falta o id do arquivo.");
  Answer bytes = call("bytes", "{}");
  EXPECT_EQ(bytes.body, std::string("\x00\x01\x02", 3));
}

TEST_F(ServerTest, AssetPathsCannotClimbOut) {
  signIn();
  for (const char* path : {"/../etc/passwd", "/assets/../../x", "/%2e%2e/x", "/a%2Fb", "/a%5cb", "/a\\b", "/%00",
                           "/a%zz"})
    EXPECT_EQ(request(http::verb::get, path).status, 400) << path;
  Answer route = request(http::verb::get, "/drive/qualquer/coisa");
  EXPECT_EQ(route.status, 200);
  EXPECT_NE(route.body.find("<html"), std::string::npos);
  Answer br = request(http::verb::get, "/", "", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(br.encoding, "br");
}

TEST_F(ServerTest, EventsReachAConnectedPage) {
  signIn();
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
    req.set(http::field::cookie, m_cookie);
    req.set(http::field::origin, m_server->origin());
  }));
  ws.handshake(m_host, "/events");
  // The session registers right after the handshake; retry the emit until
  // the first message arrives.
  beast::flat_buffer buf;
  std::atomic<bool> got{false};
  std::thread emitter([&] {
    for (int i = 0; i < 200 && !got; ++i) {
      m_server->events().emit("fs-change", {{"id", "w1"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ws.read(buf);
  got = true;
  emitter.join();
  EXPECT_EQ(Json::parse(beast::buffers_to_string(buf.data())),
            (Json{{"event", "fs-change"}, {"payload", {{"id", "w1"}}}}));
}

TEST_F(ServerTest, EventsPublishedInABurstArriveOnceEachInOrder) {
  // Publishes a burst from the server's own I/O thread (a Thread command
  // runs there), so every event is queued before the first one is written.
  constexpr int kBurst = 300;
  m_commands.add({.name = "burst", .runs = Runs::Thread, .handler = [this](const Call&) {
                    for (int i = 0; i < kBurst; ++i) m_server->events().emit("n", i);
                    return Reply::null();
                  }});
  signIn();
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
    req.set(http::field::cookie, m_cookie);
    req.set(http::field::origin, m_server->origin());
  }));
  ws.handshake(m_host, "/events");
  beast::flat_buffer buf;
  std::atomic<bool> got{false};
  std::thread emitter([&] {
    for (int i = 0; i < 200 && !got; ++i) {
      m_server->events().emit("ready", nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ws.read(buf);
  got = true;
  emitter.join();
  // The "ready" events still on their way go first.
  m_server->events().emit("mark", nullptr);
  for (;;) {
    buf.consume(buf.size());
    ws.read(buf);
    if (Json::parse(beast::buffers_to_string(buf.data()))["event"] == "mark") break;
  }
  ASSERT_EQ(call("burst", "{}").status, 200);
  // One writer at a time: each event goes out once, in order.
  for (int i = 0; i < kBurst; ++i) {
    buf.consume(buf.size());
    ws.read(buf);
    ASSERT_EQ(Json::parse(beast::buffers_to_string(buf.data())), (Json{{"event", "n"}, {"payload", i}}));
  }
}

TEST_F(ServerTest, EventSocketNeedsCookieAndOrigin) {
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
  EXPECT_THROW(ws.handshake(m_host, "/events"), boost::system::system_error);
}

}  // namespace
}  // namespace vantor::bridge
