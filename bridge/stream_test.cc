#include "bridge/stream.h"

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>

#include "base/loop.h"
#include "bridge/server.h"

namespace vantor::bridge {
namespace {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// 10,000,000 bytes spans ten 1,048,576-byte blocks, so whole-file answers have to go through the
// block-by-block loop.
constexpr uint64_t kTen = 10'000'000;

// Each byte is a mix of its position's four low bytes, so a slice read from the wrong offset is
// unlikely to pass holdsFileBytes.
char byteAt(uint64_t pos) { return static_cast<char>((pos ^ (pos >> 8) ^ (pos >> 16) ^ (pos >> 24)) & 0xff); }

// Checks that `body` holds the file's bytes starting at position `from`.
bool holdsFileBytes(const std::string& body, uint64_t from) {
  for (size_t i = 0; i < body.size(); ++i)
    if (body[i] != byteAt(from + i)) return false;
  return true;
}

// Builds an item stored as one part spanning its whole size.
engine::DriveItem item(std::string id, int64_t size, std::string name, std::string mime) {
  engine::DriveItem it;
  it.id = std::move(id);
  it.name = std::move(name);
  it.size = size;
  it.mime = std::move(mime);
  it.totalParts = 1;
  it.parts = {engine::PartRef{7, 0, size}};
  return it;
}

// Produces exactly the requested span from byteAt. The id "broken" throws an Error so the 502 path
// can be checked against its message.
Task<std::string> fakeRead(std::string id, uint64_t offset, uint64_t length) {
  if (id == "broken") throw Error("Parte do arquivo não encontrada no Telegram.");
  std::string out(length, '\0');
  for (uint64_t i = 0; i < length; ++i) out[i] = byteAt(offset + i);
  co_return out;
}

struct Answer {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  bool keepAlive = false;
};

class StreamServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_engine.start();
    m_items["film"] = item("film", kTen, "Férias.mp4", "video/mp4");
    // An HTML file under a media-looking name, used to check that its type is not passed through.
    m_items["page"] = item("page", 5000, "falso.mp4", "text/html");
    m_items["broken"] = item("broken", 3000, "quebrado.mp3", "audio/mpeg");
    engine::DriveItem vault = item("cofre", 4000, "segredo.mp4", "video/mp4");
    // Marked encrypted; stream_url is expected to give null for it.
    vault.enc = true;
    m_items["cofre"] = vault;
    registerStreamCommands(m_commands, m_cache, [this](const std::string& id) -> std::optional<engine::DriveItem> {
      auto it = m_items.find(id);
      if (it == m_items.end()) return std::nullopt;
      return it->second;
    });
    ServerOptions opts;
    opts.commands = &m_commands;
    // Runs immediate work inline on the calling thread.
    opts.immediate = [](std::function<void()> f) { f(); };
    opts.engine = m_engine.executor();
    opts.streams = &m_service;
    m_server = std::make_unique<Server>(std::move(opts));
    m_server->start();
    m_host = "127.0.0.1:" + std::to_string(m_server->port());
    m_stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_server->port()));
    // The auth answer is a 302 whose Set-Cookie gives the session; only the part before the first
    // ';' is sent back.
    Answer auth = send(http::verb::get, "/auth?k=" + secret());
    ASSERT_EQ(auth.status, 302);
    m_cookie = auth.headers["set-cookie"].substr(0, auth.headers["set-cookie"].find(';'));
  }

  void TearDown() override {
    m_server->stop();
    m_engine.stop();
  }

  std::string secret() {
    std::string url = m_server->authUrl();
    // The secret is the query value after "k=" in the server's auth URL.
    return url.substr(url.find("k=") + 2);
  }

  // One request on the test's connection (kept open between requests, so
  // every answer must be framed exactly).
  Answer send(http::verb verb, const std::string& target, std::map<std::string, std::string> headers = {},
              std::string body = {}) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, m_host);
    if (!m_cookie.empty()) req.set(http::field::cookie, m_cookie);
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(m_stream, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(uint64_t{1} << 40);  // (Boost 1.74 compares a disabled limit wrongly)
    // A HEAD answer carries Content-Length but no body, and skip keeps the parser from waiting for
    // one.
    if (verb == http::verb::head) parser.skip(true);
    http::read(m_stream, m_buffer, parser);
    auto res = parser.release();
    Answer a;
    a.status = res.result_int();
    a.body = std::move(res.body());
    a.keepAlive = res.keep_alive();
    for (const auto& f : res) {
      std::string key(f.name_string());
      // Header names are lowercased so the tests can look them up in one spelling.
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[key] = std::string(f.value());
    }
    return a;
  }

  Answer get(const std::string& target, const std::string& range = {}) {
    if (range.empty()) return send(http::verb::get, target);
    return send(http::verb::get, target, {{"Range", range}});
  }

  Answer call(const std::string& name, const std::string& json) {
    // Commands are POSTs to /ipc/<name> with a JSON body and the server's own Origin.
    return send(http::verb::post, "/ipc/" + name, {{"Content-Type", "application/json"}, {"Origin", m_server->origin()}},
                json);
  }

  std::string urlOf(const std::string& id) {
    Answer a = call("stream_url", "{\"id\":\"" + id + "\"}");
    EXPECT_EQ(a.status, 200) << a.body;
    auto j = parseJson(a.body);
    // A null reply (an item that cannot be streamed) becomes an empty string.
    if (!j || !j->is_string()) return {};
    return j->get<std::string>();
  }

  EventLoop m_engine;
  // The cache reads through fakeRead and ignores the cancel signal.
  engine::StreamCache m_cache{m_engine.executor(),
                              [](const engine::DriveItem& i, uint64_t off, uint64_t len, CancelSignal) {
                                return fakeRead(i.id, off, len);
                              }};
  StreamService m_service{m_cache, m_engine.executor()};
  std::map<std::string, engine::DriveItem> m_items;
  CommandTable m_commands;
  std::unique_ptr<Server> m_server;
  std::string m_host;
  std::string m_cookie;
  // A separate client-side context; all client calls are synchronous.
  asio::io_context m_io;
  beast::tcp_stream m_stream{m_io};
  beast::flat_buffer m_buffer;
};

TEST(StreamRange, ReadsTheRangeHeader) {
  using K = RangeAsk::Kind;
  struct Case {
    const char* header;
    K kind;
    uint64_t start;
    std::optional<uint64_t> end;
  };
  const uint64_t size = 1000;
  // Each case is checked against a 1000-byte file; start and end are compared only for Part cases.
  const Case cases[] = {
      {"", K::Whole, 0, {}},
      {"bytes=0-", K::Part, 0, {}},
      {"bytes=10-19", K::Part, 10, 20},
      {"Bytes = 10 - 19", K::Part, 10, 20},
      {"bytes=990-5000", K::Part, 990, 1000},  // the end is held within the file
      {"bytes=999-999", K::Part, 999, 1000},
      {"bytes=-100", K::Part, 900, 1000},      // the last 100 bytes
      {"bytes=-5000", K::Part, 0, 1000},
      {"bytes=-0", K::Unsatisfiable, 0, {}},
      {"bytes=1000-", K::Unsatisfiable, 0, {}},
      {"bytes=99999999999999999999999-", K::Unsatisfiable, 0, {}},
      {"bytes=20-10", K::Whole, 0, {}},  // malformed ranges are ignored
      {"bytes=0-1,5-9", K::Whole, 0, {}},
      {"bytes=a-", K::Whole, 0, {}},
      {"bytes=-", K::Whole, 0, {}},
      {"bytes=5", K::Whole, 0, {}},
      {"items=0-5", K::Whole, 0, {}},
      {"bytes=0x10-", K::Whole, 0, {}},
  };
  for (const Case& c : cases) {
    RangeAsk ask = parseRange(c.header, size);
    EXPECT_EQ(ask.kind, c.kind) << c.header;
    if (c.kind != K::Part) continue;
    EXPECT_EQ(ask.start, c.start) << c.header;
    EXPECT_EQ(ask.end, c.end) << c.header;
  }
}

TEST(StreamRange, OnlyAudioAndVideoTypesAreSentAsTheyAre) {
  const std::pair<const char*, const char*> cases[] = {
      {"video/mp4", "video/mp4"},
      {"audio/mpeg", "audio/mpeg"},
      {"video/x-matroska", "video/x-matroska"},
      {"audio/vnd.wave", "audio/vnd.wave"},
      {"text/html", "application/octet-stream"},
      {"image/svg+xml", "application/octet-stream"},
      {"video/mp4; codecs=avc1", "application/octet-stream"},
      {"video/", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"video/mp4\r\nX-Evil: 1", "application/octet-stream"},
  };
  for (const auto& [mime, want] : cases) EXPECT_EQ(streamContentType(mime), want) << mime;
}

TEST_F(StreamServeTest, AnswersRangesWith206AndTheirHeaders) {
  std::string url = urlOf("film");
  // The address carries the item's id and size in its token.
  ASSERT_EQ(url, "/__vantor_stream/film-10000000/arquivo.mp4");
  struct Case {
    const char* range;
    const char* contentRange;
    uint64_t from;
    size_t length;
  };
  // Each expected length comes from the chunk the cache returns: an open "bytes=0-" yields only
  // the first block, 0–1048575, not the whole file.
  const Case cases[] = {
      {"bytes=0-", "bytes 0-1048575/10000000", 0, 1'048'576},
      {"bytes=5000000-5000099", "bytes 5000000-5000099/10000000", 5'000'000, 100},
      {"bytes=-100", "bytes 9999900-9999999/10000000", 9'999'900, 100},
      {"bytes=9999999-", "bytes 9999999-9999999/10000000", 9'999'999, 1},
      {"bytes=1048000-1049000", "bytes 1048000-1048575/10000000", 1'048'000, 576},  // up to the block's end
  };
  for (const Case& c : cases) {
    Answer a = get(url, c.range);
    ASSERT_EQ(a.status, 206) << c.range;
    EXPECT_EQ(a.headers["content-range"], c.contentRange);
    EXPECT_EQ(a.headers["content-length"], std::to_string(c.length));
    ASSERT_EQ(a.body.size(), c.length);
    EXPECT_TRUE(holdsFileBytes(a.body, c.from)) << c.range;
    EXPECT_EQ(a.headers["content-type"], "video/mp4");
    EXPECT_EQ(a.headers["accept-ranges"], "bytes");
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(a.headers["content-security-policy"], "default-src 'none'; sandbox");
    EXPECT_EQ(a.headers["cache-control"], "no-store");
    EXPECT_TRUE(a.keepAlive);
  }
  // HEAD: the same headers, no bytes.
  Answer head = send(http::verb::head, url, {{"Range", "bytes=100-199"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers["content-length"], "100");
  EXPECT_EQ(head.headers["content-range"], "bytes 100-199/10000000");
}

TEST_F(StreamServeTest, RangesPastTheEndAre416) {
  std::string url = urlOf("film");
  // 10000000 is the file's size, so it and any start beyond it are 416, as is the empty suffix
  // "-0".
  for (const char* range : {"bytes=10000000-", "bytes=20000000-20000099", "bytes=-0"}) {
    Answer a = get(url, range);
    EXPECT_EQ(a.status, 416) << range;
    EXPECT_EQ(a.headers["content-range"], "bytes */10000000") << range;
    EXPECT_TRUE(a.body.empty());
  }
  // A 416 answer leaves the persistent connection in step for the next request.
  EXPECT_EQ(get(url, "bytes=0-9").status, 206);  // the connection still serves
}

TEST_F(StreamServeTest, WithoutARangeTheWholeFileComesWith200) {
  std::string url = urlOf("film");
  // No range, several ranges and a reversed range all fall back to the full 200 answer.
  for (const char* range : {"", "bytes=0-1,5-9", "bytes=50-10"}) {
    Answer a = get(url, range);
    ASSERT_EQ(a.status, 200) << range;
    EXPECT_EQ(a.headers["content-length"], "10000000");
    EXPECT_EQ(a.headers.count("content-range"), 0u);
    EXPECT_EQ(a.headers["accept-ranges"], "bytes");
    ASSERT_EQ(a.body.size(), kTen);
    EXPECT_TRUE(holdsFileBytes(a.body, 0));
  }
  Answer head = send(http::verb::head, url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "10000000");
  // After whole-file bodies the same connection still parses a 3-byte range answer.
  EXPECT_EQ(get(url, "bytes=3-5").body.size(), 3u);
}

TEST_F(StreamServeTest, UnknownTokensAre404) {
  urlOf("film");
  // An unknown id, a wrong size, a broken percent escape and an empty token all give 404.
  for (const char* target : {"/__vantor_stream/nada-10/arquivo.mp4", "/__vantor_stream/film-999/arquivo.mp4",
                             "/__vantor_stream/film%2-10000000/arquivo.mp4", "/__vantor_stream/"}) {
    Answer a = get(target, "bytes=0-");
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "não encontrado") << target;
  }
  // The address is found however its token is encoded.
  EXPECT_EQ(get("/__vantor_stream/%66ilm-10000000/x", "bytes=0-0").status, 206);
}

TEST_F(StreamServeTest, StreamsNeedTheSessionCookieAndOwnHost) {
  std::string url = urlOf("film");
  std::string cookie = std::exchange(m_cookie, "");
  // Without the cookie, and with a cookie of the wrong value, the answer is 401. A foreign Host
  // gives 403 and a POST gives 405, while the restored request still gets 206.
  EXPECT_EQ(get(url, "bytes=0-").status, 401);
  m_cookie = "vantor_auth=" + std::string(64, '0');
  EXPECT_EQ(get(url, "bytes=0-").status, 401);
  m_cookie = cookie;
  std::string host = std::exchange(m_host, "evil.example:80");
  EXPECT_EQ(get(url, "bytes=0-").status, 403);
  m_host = host;
  EXPECT_EQ(send(http::verb::post, url, {{"Origin", m_server->origin()}}).status, 405);
  EXPECT_EQ(get(url, "bytes=0-").status, 206);
}

TEST_F(StreamServeTest, OtherTypesGoOutAsOpaqueBytes) {
  Answer a = get(urlOf("page"), "bytes=0-");
  ASSERT_EQ(a.status, 206);
  EXPECT_EQ(a.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(a.headers["content-security-policy"], "default-src 'none'; sandbox");
}

TEST_F(StreamServeTest, AFailedReadIs502WithItsText) {
  Answer a = get(urlOf("broken"), "bytes=0-");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Parte do arquivo não encontrada no Telegram.");
  // A 502 leaves the connection usable for the next request.
  EXPECT_EQ(get(urlOf("film"), "bytes=0-0").status, 206);
}

TEST_F(StreamServeTest, Commands) {
  EXPECT_EQ(call("stream_url", R"({"id":"nada"})").body, "null");
  // The stream_url request without an id gets 400, since the argument is required.
  EXPECT_EQ(call("stream_url", R"({"id":"cofre"})").body, "null");  // vault bytes are ciphertext
  EXPECT_EQ(call("stream_url", R"({})").status, 400);
  std::string url = urlOf("film");
  EXPECT_EQ(call("stream_stats", R"({"url":"/__vantor_stream/nada-1/arquivo"})").body, "null");
  ASSERT_EQ(get(url, "bytes=0-").status, 206);
  auto stats = parseJson(call("stream_stats", "{\"url\":\"" + url + "\"}").body);
  ASSERT_TRUE(stats && stats->is_object());
  // After one "bytes=0-" read the stats count at least that first block's 1,048,576 bytes.
  EXPECT_GE((*stats)["bytes"].get<uint64_t>(), 1'048'576u);
  EXPECT_EQ((*stats)["waiting"], 0);
  EXPECT_TRUE(stats->contains("since"));
  EXPECT_TRUE(stats->contains("lastAt"));
  EXPECT_EQ(call("stream_release", "{\"url\":\"" + url + "\"}").body, "null");
  // Release ends pending reads but keeps the address registered.
  EXPECT_EQ(get(url, "bytes=0-0").status, 206);  // released streams stay addressable
}

}  // namespace
}  // namespace vantor::bridge
