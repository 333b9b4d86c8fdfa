/*
 * Starts a real Server on a loopback port with a small command table, then drives it with plain
 * TCP, HTTP and WebSocket clients. The tests check sign-in, host and origin checks, command
 * replies, asset paths, event delivery, size limits, and recovery after file descriptors run out.
 * Each test gets a fresh fixture: SetUp registers the commands, sends immediate commands to a
 * SerialThread and worker commands to a two-thread WorkerPool, then starts the server and records
 * its host string. Most tests call signIn first, which trades the secret in authUrl for a cookie
 * that request then attaches to every later call. exchange sends hand-written request heads, so a
 * test can announce a body it never sends.
 */
#include "bridge/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/request_limits.h"

namespace vantor::bridge {
namespace {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Immediate commands run on this serial thread, as a host's UI thread would.
class SerialThread {
 public:
  // Members are initialized in declaration order, so m_io and m_guard exist before the thread
  // starts running. The work guard keeps run() from returning while the queue is empty.
  SerialThread() : m_guard(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
  ~SerialThread() {
    // Dropping the guard lets run() return once the queued handlers finish, so join does not block
    // forever.
    m_guard.reset();
    m_thread.join();
  }
  // Posted functions run one at a time on the single thread. The returned poster captures this, so
  // it must not outlive the SerialThread.
  ImmediatePoster poster() {
    return [this](std::function<void()> f) { asio::post(m_io, std::move(f)); };
  }

 private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  std::thread m_thread;
};

// Holds the parts of one response that a test inspects. A header missing from the response leaves
// its string empty.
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
    // echo takes one string argument, text, and returns it under echo. A wrong argument type is
    // answered with 400 naming the argument.
    m_commands.add({.name = "echo",
                    .args = {{"text", ArgType::String}},
                    .handler = [](const Call& c) { return Reply::value({{"echo", c.args.str("text")}}); }});
    // fail throws an Error with a {0} placeholder and its arguments; the test expects both back as
    // error.text and error.args.
    m_commands.add({.name = "fail",
                    .handler = [](const Call&) -> Reply { throw Error("Arquivo não encontrado: {0}", {"a.txt"}); }});
    // append runs on the worker pool and takes the raw body. It first requires an x-id header,
    // then a raw call. A JSON body therefore passes the header check but fails the raw one.
    m_commands.add({.name = "append",
                    .runs = Runs::Worker,
                    .rawBody = true,
                    .handler = [](const Call& c) {
                      auto id = c.headers.find("x-id");
                      if (id == c.headers.end()) throw Error("Falta o id do arquivo.");
                      if (!c.raw) throw Error("Dados inválidos.");
                      return Reply::value({{"id", id->second}, {"size", c.body.size()}});
                    }});
    // Three raw bytes including a NUL, to check that the result is neither passed through JSON nor
    // cut at the zero.
    m_commands.add({.name = "bytes",
                    .handler = [](const Call&) { return Reply::rawBytes(std::string("\x00\x01\x02", 3)); }});
    ServerOptions opts;
    opts.commands = &m_commands;
    opts.immediate = m_serial.poster();
    opts.pool = &m_pool;
    // The auth redirect's Location header is checked against this value.
    opts.landing = "/?demo";
    m_server = std::make_unique<Server>(std::move(opts));
    m_server->start();
    // The host string is built from the port after start, and request sends it as the Host header
    // on every call.
    m_host = "127.0.0.1:" + std::to_string(m_server->port());
  }

  // Opens a new connection for each call and sends one HTTP/1.1 request with the fixture's Host
  // and, once signed in, its cookie. Caller headers are set afterwards, so a Host or Cookie given
  // in headers replaces the default.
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
    // Sets the length headers to match the body before the request is written.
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

  // Sends `head` (and `body`, when given) as written and reads the answer.
  // The client gives up after a while, so a server that waits for a body
  // it should have refused fails the test instead of hanging it.
  Answer exchange(const std::string& head, const std::string& body = {}) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
    stream.expires_after(std::chrono::seconds(30));
    asio::write(stream.socket(), asio::buffer(head));
    if (!body.empty()) asio::write(stream.socket(), asio::buffer(body));
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // Caps the accepted answer at 1 MiB; a larger body makes the read fail.
    parser.body_limit(1u << 20);
    http::read(stream, buf, parser);
    Answer a;
    a.status = parser.get().result_int();
    a.body = parser.get().body();
    return a;
  }

  // Builds a POST head that ends with the blank line. extra must be whole header lines, each
  // ending in CRLF. No Content-Length is added, so callers announce any body themselves.
  std::string head(const std::string& target, const std::string& extra) {
    return "POST " + target + " HTTP/1.1\r\nHost: " + m_host + "\r\n" + extra + "\r\n";
  }
  // Cookie and Origin lines that pass the server's checks; they are only meaningful after signIn
  // has set m_cookie.
  std::string authHeaders() { return "Cookie: " + m_cookie + "\r\nOrigin: " + m_server->origin() + "\r\n"; }

  // Takes everything after the first k= in authUrl; for example, a URL ending in ?k=abc gives abc.
  std::string secret() {
    std::string url = m_server->authUrl();
    return url.substr(url.find("k=") + 2);
  }

  // Each fixture starts a new server, so the secret is still unused here. ASSERT_EQ only returns
  // from signIn on failure, so the caller keeps running with an empty cookie.
  void signIn() {
    Answer a = request(http::verb::get, "/auth?k=" + secret());
    ASSERT_EQ(a.status, 302);
    // Keeps only name=value before the first semicolon, so the cookie attributes are not sent
    // back.
    m_cookie = a.cookie.substr(0, a.cookie.find(';'));
  }

  Answer call(const std::string& name, const std::string& json) {
    return request(http::verb::post, "/ipc/" + name, json,
                   {{"Content-Type", "application/json"}, {"Origin", m_server->origin()}});
  }

  // Members are destroyed in reverse order, so m_server goes first and never outlives the table,
  // serial thread or pool it points to. It must stay declared after them.
  CommandTable m_commands;
  SerialThread m_serial;
  WorkerPool m_pool{2};
  std::unique_ptr<Server> m_server;
  std::string m_host;
  std::string m_cookie;
};

// A request without a cookie gets 401 and a wrong secret gets 403. The right secret is answered
// with a redirect to the landing page and a cookie carrying both attributes.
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
  // The explicit Cookie header replaces the stored one, so only the forged value is sent.
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Cookie", "vantor_auth=forged"}}).status, 401);
}

TEST_F(ServerTest, ForeignHostOrOriginIsRefused) {
  signIn();
  // Both Host values are refused, including localhost on the right port, so only the exact host
  // string passes.
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Host", "evil.example:80"}}).status, 403);
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Host", "localhost:" + std::to_string(m_server->port())}}).status,
            403);
  // A signed-in POST without an Origin header is refused, and so is one with a foreign Origin.
  // Only the call with the server's own origin passes.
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

  // Command names are matched case by case: Echo is unknown, and the 404 carries the name as the
  // placeholder's argument.
  Answer unknown = call("Echo", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(Json::parse(unknown.body)["error"]["text"], "Comando desconhecido: {0}");
  EXPECT_EQ(Json::parse(unknown.body)["error"]["args"], Json::array({"Echo"}));

  Answer bad = call("echo", R"({"text":1})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body)["error"]["args"][0], "text");

  // The empty body still reaches the handler, which throws; the Error's text and args come back
  // unchanged.
  Answer failed = call("fail", "");
  EXPECT_EQ(Json::parse(failed.body),
            (Json{{"error", {{"text", "Arquivo não encontrado: {0}"}, {"args", {"a.txt"}}}}}));

  // Malformed JSON arguments are answered with 400.
  Answer junk = call("echo", "{not json");
  EXPECT_EQ(junk.status, 400);
}

TEST_F(ServerTest, RawBodiesAndRawResults) {
  signIn();
  // 3 << 20 is 3145728 bytes. The reply's size must match exactly, so the whole raw body reaches
  // the handler.
  std::string payload(3u << 20, 'z');
  Answer a = request(http::verb::post, "/ipc/append", payload,
                     {{"Content-Type", "application/octet-stream"}, {"x-id", "7"}, {"Origin", m_server->origin()}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Json::parse(a.body), (Json{{"id", "7"}, {"size", payload.size()}}));
  // A JSON body is refused, but a missing header is what gets reported first.
  Answer asJson = request(http::verb::post, "/ipc/append", R"({"id":"7"})",
                          {{"Content-Type", "application/json"}, {"x-id", "7"}, {"Origin", m_server->origin()}});
  EXPECT_EQ(Json::parse(asJson.body)["error"]["text"], "Dados inválidos.");
  // call sends no x-id header, so the header check fails before the raw check is reached.
  Answer noHeader = call("append", R"({"id":"7"})");
  EXPECT_EQ(Json::parse(noHeader.body)["error"]["text"], "Falta o id do arquivo.");
  Answer bytes = call("bytes", "{}");
  EXPECT_EQ(bytes.body, std::string("\x00\x01\x02", 3));
}

TEST_F(ServerTest, AssetPathsCannotClimbOut) {
  signIn();
  // Each path tries to climb out of the asset root, or to slip an encoded slash, a backslash, a
  // NUL or a bad percent escape past decoding. Every one must be answered with 400.
  for (const char* path : {"/../etc/passwd", "/assets/../../x", "/%2e%2e/x", "/a%2Fb", "/a%5cb", "/a\\b", "/%00",
                           "/a%zz"})
    EXPECT_EQ(request(http::verb::get, path).status, 400) << path;
  // A route that is not a file is answered with 200 and the HTML page.
  Answer route = request(http::verb::get, "/drive/qualquer/coisa");
  EXPECT_EQ(route.status, 200);
  EXPECT_NE(route.body.find("<html"), std::string::npos);
  // When the client accepts br, the page comes back with Content-Encoding br.
  Answer br = request(http::verb::get, "/", "", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(br.encoding, "br");
}

TEST_F(ServerTest, EventsReachAConnectedPage) {
  signIn();
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
  // The decorator adds the cookie and origin to the upgrade request; without them the handshake
  // fails, as EventSocketNeedsCookieAndOrigin shows.
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
    req.set(http::field::cookie, m_cookie);
    req.set(http::field::origin, m_server->origin());
  }));
  ws.handshake(m_host, "/events");
  // The session registers right after the handshake; retry the emit until
  // the first message arrives.
  beast::flat_buffer buf;
  std::atomic<bool> got{false};
  // Emits every 10 ms for up to 200 tries, about 2 seconds, and stops once got is set. Copies that
  // arrive after the first one stay unread.
  std::thread emitter([&] {
    for (int i = 0; i < 200 && !got; ++i) {
      m_server->events().emit("fs-change", {{"id", "w1"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ws.read(buf);
  got = true;
  emitter.join();
  // Each event arrives as one JSON text message with the keys event and payload.
  EXPECT_EQ(Json::parse(beast::buffers_to_string(buf.data())),
            (Json{{"event", "fs-change"}, {"payload", {{"id", "w1"}}}}));
}

TEST_F(ServerTest, EventsPublishedInABurstArriveOnceEachInOrder) {
  // Publishes a burst from the server's own I/O thread (a Thread command
  // runs there), so every event is queued before the first one is written.
  constexpr int kBurst = 300;
  // The command is added after the server has started; the call below expects it to be found.
  m_commands.add({.name = "burst", .runs = Runs::Thread, .handler = [this](const Call&) {
                    // The payload is the plain int i, so the client expects payloads 0 through 299
                    // in order.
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
    // read appends to the buffer, so without consume the next parse would see the old message as
    // well.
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

// Without a cookie or origin the upgrade is refused, and Beast reports that by throwing
// system_error.
TEST_F(ServerTest, EventSocketNeedsCookieAndOrigin) {
  asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
  EXPECT_THROW(ws.handshake(m_host, "/events"), boost::system::system_error);
}

// Returns error.text from a JSON body. Plain text, invalid JSON, or a body without an error key
// all give an empty string.
std::string errorText(const Answer& a) {
  auto json = parseJson(a.body);
  return json && json->contains("error") ? (*json)["error"].value("text", "") : "";
}

TEST_F(ServerTest, OversizedRequestsGetAWordedAnswerBeforeTheirBodyIsRead) {
  signIn();
  // 300u << 20 is 314572800 bytes, announced in Content-Length but never sent.
  const std::string huge = "Content-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(300u << 20) + "\r\nx-id: 7\r\n";
  // The query alone is kMaxTarget bytes, so the whole target is longer than the limit.
  const std::string longTarget = "/ipc/echo?" + std::string(kMaxTarget, 'a');
  // A single header line that alone is longer than kMaxHeaderBytes.
  const std::string bigHeader = "X-Filler: " + std::string(kMaxHeaderBytes, 'b') + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
    std::string text;  // empty: a plain-text refusal
  };
  // Cookie, host and origin failures are expected as plain-text refusals. Size limits are expected
  // as JSON errors with {0} placeholders. A target that also exceeds the header bound must still
  // be reported as 414, not 431.
  const Case cases[] = {
      // None of these sends a byte of the 300 MiB it announces: an answer
      // at all proves the server did not wait for the body.
      {"no cookie", head("/ipc/append", huge + "Origin: " + m_server->origin() + "\r\n"), 401, ""},
      {"foreign host", "POST /ipc/append HTTP/1.1\r\nHost: evil.example\r\n" + huge + authHeaders() + "\r\n", 403,
       ""},
      {"foreign origin", head("/ipc/append", huge + "Cookie: " + m_cookie + "\r\nOrigin: http://evil.example\r\n"),
       403, ""},
      {"body past the bound", head("/ipc/append", huge + authHeaders()), 413,
       "O pedido passa do limite de {0} MiB do Pelagon."},
      {"long address", head(longTarget, authHeaders()), 414, "Endereço longo demais."},
      {"address past the header bound", head("/" + std::string(kMaxHeaderBytes, 'a'), authHeaders()), 414,
       "Endereço longo demais."},
      {"long headers", head("/ipc/echo", bigHeader + authHeaders()), 431, "Cabeçalhos grandes demais."},
  };
  for (const auto& c : cases) {
    // Each case opens a new connection, so one refusal cannot affect the next.
    Answer a = exchange(c.head);
    EXPECT_EQ(a.status, c.status) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(errorText(a), c.text) << c.what;
    }
  }
  // The server still serves afterwards.
  EXPECT_EQ(call("echo", R"({"text":"x"})").status, 200);
}

TEST_F(ServerTest, ChunkedBodyPastTheBoundIsRefused) {
  signIn();
  // 1 MiB chunks past the bound: the one that crosses it is refused.
  std::ostringstream chunk;
  // Writes 1 MiB chunks until at least kMaxRequestBody bytes are written, then one 64 KiB chunk
  // and the terminating zero chunk. The total is therefore over the bound whatever its value.
  // std::hex stays set, so each chunk size is written in hex, as chunked encoding requires.
  for (size_t sent = 0; sent < kMaxRequestBody; sent += 1u << 20)
    chunk << std::hex << (1u << 20) << "\r\n" << std::string(1u << 20, 'z') << "\r\n";
  chunk << std::hex << (64u << 10) << "\r\n" << std::string(64u << 10, 'z') << "\r\n0\r\n\r\n";
  Answer a = exchange(head("/ipc/append",
                           "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\nx-id: 7\r\n" +
                               authHeaders()),
                      chunk.str());
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(errorText(a), "O pedido passa do limite de {0} MiB do Pelagon.");
}

TEST_F(ServerTest, JsonArgumentsAreBoundedBeforeParsing) {
  signIn();
  // Builds depth opening brackets followed by depth closing ones; nested(3) is [[[]]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  // The first body stays inside the depth limit and must pass. 100000 levels must be refused as
  // too deep. A text value of kMaxJsonBytes, plus the quotes and keys, is over the byte bound.
  const Case cases[] = {
      {R"({"text":"x","deep":)" + nested(kMaxJsonDepth - 1) + "}", 200, ""},
      {R"({"text":"x","deep":)" + nested(100000) + "}", 400, "Argumentos aninhados demais: o limite é {0} níveis."},
      {R"({"text":")" + std::string(kMaxJsonBytes, 'a') + R"("})", 400,
       "Argumentos grandes demais: o limite é {0} MiB."},
  };
  for (const auto& c : cases) {
    Answer a = call("echo", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
    // For the accepted case errorText returns an empty string, which matches the empty expected
    // text.
    EXPECT_EQ(errorText(a), c.text) << c.body.substr(0, 40);
  }
}

// Captures standard error (where log lines go) into a file while alive.
class StderrCapture {
 public:
  // The process id in the name keeps parallel test processes from sharing one file.
  StderrCapture() : m_path(testing::TempDir() + "stderr-" + std::to_string(getpid()) + ".log") {
    // Flushes pending stderr output first, so it goes to the old target rather than the file.
    std::fflush(stderr);
    // Keeps a duplicate of the real stderr descriptor for restore to put back.
    m_saved = dup(2);
    int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // After dup2, descriptor 2 refers to the file; the temporary descriptor can be closed because
    // 2 keeps the file open.
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  // Can be called more than once: m_saved is -1 after the first call, so the destructor does
  // nothing after an explicit restore.
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
    m_saved = -1;
  }
  std::string text() const {
    // Reopens and reads the whole file on each call, so it sees lines logged since the last read.
    std::ifstream in(m_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string m_path;
  int m_saved = -1;
};

// The search restarts one past each match, so overlapping matches count too; count("aaa", "aa") is
// 2.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ServerTest, AcceptLoopWaitsOutMissingDescriptorsAndLogsItOnce) {
  signIn();
  StderrCapture captured;
  // The client's socket exists before the descriptors run out; connecting
  // needs none, but the server's accept does.
  asio::io_context io;
  beast::tcp_stream client(io);
  // Opening the socket now uses a descriptor while some are still free; connect later needs no new
  // one.
  client.socket().open(tcp::v4());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Lowers only the soft limit, to at most 512, so filling it is quick. The hard limit is
  // unchanged, so the old value can be set again.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  // Opens /dev/null until open fails, leaving no free descriptor for the server's accept.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
  // EMFILE confirms that the loop stopped at the per-process limit and not for another reason.
  ASSERT_EQ(errno, EMFILE);

  // The kernel completes the connection in the listen backlog even though the server cannot accept
  // it yet, so connect and write succeed.
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
  http::request<http::string_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, m_host);
  req.set(http::field::cookie, m_cookie);
  http::write(client, req);
  // Wait for the server to meet the condition (it logs it at once).
  for (int i = 0; i < 3000 && captured.text().find("accept failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above lasts at most 3000 × 10 ms, 30 seconds. Freeing every descriptor and restoring
  // the limit must let the server accept the waiting connection on its own.
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);

  // Once descriptors are back, the waiting connection is served.
  client.expires_after(std::chrono::seconds(30));
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(client, buf, res);
  // Restored before the checks, so failure output goes to the real stderr and the file holds
  // everything that was logged.
  captured.restore();
  EXPECT_EQ(res.result_int(), 200);
  // A spinning loop writes a line per attempt; this one wrote one.
  EXPECT_EQ(count(captured.text(), "accept failed"), 1u) << captured.text().substr(0, 2000);
}

}  // namespace
}  // namespace vantor::bridge
