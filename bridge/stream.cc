/*
 * Serves drive files to the page's media elements over HTTP from the engine's stream cache, and
 * registers the page commands that hand out and manage stream addresses. serve() reads the request
 * on the server's I/O thread and moves every cache call onto the engine executor through onEngine,
 * which co_spawns the work there and posts the result or exception back to the caller's executor.
 * A first engine trip finds the size, the range and the first chunk. The answer is then a 502, 404
 * or 416, or headers followed by that chunk. A whole-file 200 goes on with one engine trip per
 * further chunk until the declared length is written.
 */
#include "bridge/stream.h"

#include <exception>
#include <memory>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/error.h"
#include "base/log.h"

namespace vantor::bridge {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Request = http::request<http::string_body>;

// A decimal number; saturates instead of wrapping so that a huge position
// still reads as "past the end" rather than as a small one.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // v*10 + digit would exceed UINT64_MAX exactly when v > (UINT64_MAX - digit) / 10; from then
    // on v stays pinned at the maximum, so "99999999999999999999999" yields UINT64_MAX and
    // parseRange answers 416.
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  return v;
}

// Only spaces and tabs are stripped, which lets forms like "Bytes = 10 - 19" parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// What the engine side found for one request.
struct Found {
  // Stays false for an empty or unregistered token, and is reset when a read comes back empty;
  // either way the answer is 404.
  bool known = false;
  uint64_t size = 0;
  RangeAsk ask;
  // Left empty for Unsatisfiable asks, which need no bytes.
  std::optional<engine::StreamChunk> chunk;  // the first bytes to send
};

// Runs `work` on the engine's loop and resumes the caller on its own
// executor with the result or the exception. Not a coroutine itself: g++ 12
// mishandles coroutine parameters moved into lambdas.
template <typename T>
auto onEngine(asio::any_io_executor engine, std::function<Task<T>()> work) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [](auto handler, asio::any_io_executor engine, std::function<Task<T>()> work) {
        auto ex = asio::get_associated_executor(handler);
        // The handler and the work function go into shared_ptrs so the completion lambda can be
        // copied, and `keep` holds the function (and its captures) alive until the coroutine it
        // produced has finished.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto keep = std::make_shared<std::function<Task<T>()>>(std::move(work));
        asio::co_spawn(engine, (*keep)(), [h, ex, keep](std::exception_ptr error, T value) mutable {
          // Posting to the caller's associated executor resumes serve() on the I/O thread rather
          // than on the engine loop.
          asio::post(ex, [h, error, value = std::move(value)]() mutable { (*h)(error, std::move(value)); });
        });
      },
      asio::use_awaitable, std::move(engine), std::move(work));
}

// Applied to every answer, errors included.
void commonHeaders(http::fields& f) {
  f.set("X-Content-Type-Options", "nosniff");
  f.set("Content-Security-Policy", "default-src 'none'; sandbox");
  f.set(http::field::accept_ranges, "bytes");
  f.set(http::field::cache_control, "no-store");
}

http::response<http::string_body> textAnswer(const Request& req, http::status status, std::string text) {
  http::response<http::string_body> res{status, req.version()};
  commonHeaders(res);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  // Error answers keep the client's keep-alive choice, so a 404, 416 or 502 leaves the connection
  // usable for the next request.
  res.keep_alive(req.keep_alive());
  res.body() = std::move(text);
  // Sets Content-Length from the body so the answer is framed exactly on a persistent connection.
  res.prepare_payload();
  return res;
}

}  // namespace

RangeAsk parseRange(std::string_view header, uint64_t size) {
  RangeAsk whole;
  header = trim(header);
  size_t eq = header.find('=');
  // Anything without '=' or with a unit other than bytes is ignored and the whole file is sent.
  if (eq == std::string_view::npos || !iequals(trim(header.substr(0, eq)), "bytes")) return whole;
  std::string_view rangeSet = trim(header.substr(eq + 1));
  if (rangeSet.find(',') != std::string_view::npos) return whole;  // several ranges: answer them all at once
  size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first = trim(rangeSet.substr(0, dash));
  std::string_view last = trim(rangeSet.substr(dash + 1));
  RangeAsk ask;
  ask.kind = RangeAsk::Kind::Part;
  if (first.empty()) {
    // "bytes=-N": the last N bytes.
    auto n = decimal(last);
    if (!n) return whole;
    // "bytes=-0" and any suffix on an empty file have nothing to send, so 416.
    if (*n == 0 || size == 0) return RangeAsk{RangeAsk::Kind::Unsatisfiable};
    // For size 1000: "bytes=-100" gives [900, 1000); "bytes=-5000" is clamped to [0, 1000).
    ask.start = *n >= size ? 0 : size - *n;
    ask.end = size;
    return ask;
  }
  auto s = decimal(first);
  if (!s) return whole;
  std::optional<uint64_t> e;
  if (!last.empty()) {
    e = decimal(last);
    // "bytes=20-10" and "bytes=5-x" fall back to the whole file rather than 416.
    if (!e || *e < *s) return whole;  // malformed: ignored, as HTTP says
  }
  // Only a valid start at or past the end is unsatisfiable: "bytes=1000-" on 1000 bytes, or any
  // start on an empty file.
  if (*s >= size) return RangeAsk{RangeAsk::Kind::Unsatisfiable};
  ask.start = *s;
  // Turns the inclusive last byte into an exclusive end, capped at the size: "bytes=10-19" gives
  // end 20, "bytes=990-5000" gives 1000. Without a last byte the end stays empty and the cache
  // decides where the chunk stops.
  if (e) ask.end = *e >= size - 1 ? size : *e + 1;
  return ask;
}

// Passes the type through only as "audio/" or "video/" followed by a non-empty run of letters,
// digits, '.', '+' or '-'. Parameters such as "; codecs=…", CR/LF or any other type give
// "application/octet-stream".
std::string streamContentType(std::string_view mime) {
  std::string_view rest;
  if (mime.substr(0, 6) == "audio/" || mime.substr(0, 6) == "video/")
    rest = mime.substr(6);
  else
    return "application/octet-stream";
  if (rest.empty()) return "application/octet-stream";
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
              c == '-';
    if (!ok) return "application/octet-stream";
  }
  return std::string(mime);
}

StreamService::StreamService(engine::StreamCache& cache, asio::any_io_executor engine)
    : m_cache(cache), m_engine(std::move(engine)) {}

// Matches on the leading bytes of the path only.
bool StreamService::handles(std::string_view path) { return path.substr(0, engine::kStreamPrefix.size()) == engine::kStreamPrefix; }

Task<bool> StreamService::serve(beast::tcp_stream& stream, const Request& req) {
  std::string_view target = req.target();
  // The query string is cut off before the token is taken from the path.
  std::string token = engine::StreamCache::tokenFrom(target.substr(0, target.find('?')));
  std::string range(req[http::field::range]);
  const bool head = req.method() == http::verb::head;
  // A plain pointer is copied into the engine-side lambdas so none of them captures the service
  // itself.
  engine::StreamCache* cache = &m_cache;

  Found found;
  std::exception_ptr failure;
  try {
    // Token and range are captured by value, so nothing in the request is touched while the work
    // runs on the engine loop.
    std::function<Task<Found>()> work = [cache, token, range]() -> Task<Found> {
      Found f;
      auto size = cache->sizeOf(token);
      if (token.empty() || !size) co_return f;
      f.known = true;
      f.size = *size;
      f.ask = parseRange(range, *size);
      if (f.ask.kind == RangeAsk::Kind::Part)
        f.chunk = co_await cache->read(token, f.ask.start, f.ask.end);
      else if (f.ask.kind == RangeAsk::Kind::Whole)
        f.chunk = co_await cache->read(token, 0, std::nullopt);
      // The size was known but the read found nothing, so the file was dropped between the two
      // calls and the request reads as unknown.
      if (f.ask.kind != RangeAsk::Kind::Unsatisfiable && !f.chunk) f.known = false;  // dropped meanwhile
      co_return f;
    };
    found = co_await onEngine<Found>(m_engine, std::move(work));
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    // Error messages are sent as they are; other exceptions are logged and the client gets only
    // "erro".
    std::string text = "erro";
    try {
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      text = e.message();
    } catch (const std::exception& e) {
      logWarn("bridge", std::string("stream read failed: ") + e.what());
    }
    auto res = textAnswer(req, http::status::bad_gateway, text);
    co_await http::async_write(stream, res, asio::use_awaitable);
    // A connection that cannot stay open ends after this answer.
    co_return res.keep_alive();
  }
  if (!found.known) {
    auto res = textAnswer(req, http::status::not_found, "não encontrado");
    co_await http::async_write(stream, res, asio::use_awaitable);
    co_return res.keep_alive();
  }
  if (found.ask.kind == RangeAsk::Kind::Unsatisfiable) {
    auto res = textAnswer(req, http::status::range_not_satisfiable, "");
    res.set(http::field::content_range, "bytes */" + std::to_string(found.size));
    co_await http::async_write(stream, res, asio::use_awaitable);
    co_return res.keep_alive();
  }

  // A chunk is present here: any non-416 ask without one already turned `known` off.
  const engine::StreamChunk& first = *found.chunk;
  const bool part = found.ask.kind == RangeAsk::Kind::Part;
  http::response<http::empty_body> res{part ? http::status::partial_content : http::status::ok, req.version()};
  commonHeaders(res);
  res.set(http::field::content_type, streamContentType(first.mime));
  // Content-Range is built from the chunk actually read, which may stop at its block's end.
  // "bytes=1048000-1049000" gives "bytes 1048000-1048575/…".
  if (part)
    res.set(http::field::content_range, "bytes " + std::to_string(first.start) + "-" +
                                            std::to_string(first.start + first.size() - 1) + "/" +
                                            std::to_string(found.size));
  // A partial answer is just the first chunk; a whole answer announces the full size and the loop
  // below supplies the rest.
  const uint64_t length = part ? first.size() : found.size;
  res.content_length(length);
  res.keep_alive(req.keep_alive());
  // The empty_body serializer writes only the header, and the body bytes go raw onto the socket
  // afterwards, so their total must equal content_length.
  http::response_serializer<http::empty_body> header(res);
  co_await http::async_write_header(stream, header, asio::use_awaitable);
  // HEAD gets the same headers, including Content-Length, and no body.
  if (head) co_return res.keep_alive();

  std::string_view bytes = first.bytes();
  co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  // Range answers never go past the first chunk.
  if (part) co_return res.keep_alive();

  // The whole file, one block after another; each block comes through the
  // cache, so read-ahead keeps the next ones coming while this one is sent.
  uint64_t pos = first.size();
  // Each later read starts where the bytes sent so far end.
  while (pos < found.size) {
    std::optional<engine::StreamChunk> next;
    try {
      std::function<Task<std::optional<engine::StreamChunk>>()> work =
          [cache, token, pos]() -> Task<std::optional<engine::StreamChunk>> {
        co_return co_await cache->read(token, pos, std::nullopt);
      };
      next = co_await onEngine<std::optional<engine::StreamChunk>>(m_engine, std::move(work));
    } catch (const std::exception& e) {
      logWarn("bridge", std::string("stream cut off: ") + e.what());
    }
    // A missing, empty or misplaced chunk would send wrong bytes or loop forever, so the answer is
    // cut short instead.
    if (!next || next->start != pos || next->size() == 0) {
      // The status line is gone already: closing short of Content-Length is
      // the only way left to tell the client the body is incomplete.
      co_return false;
    }
    std::string_view more = next->bytes();
    co_await asio::async_write(stream, asio::buffer(more.data(), more.size()), asio::use_awaitable);
    pos += next->size();
  }
  co_return res.keep_alive();
}

void registerStreamCommands(CommandTable& table, engine::StreamCache& cache, ItemLookup lookup) {
  // The commands capture this pointer, so the cache must outlive every copy of the table's
  // handlers.
  engine::StreamCache* c = &cache;
  table.add({.name = "stream_url",
             .args = {{"id", ArgType::String}},
             .runs = Runs::Engine,
             .task = [c, lookup](Call call) -> Task<Reply> {
               // Without a lookup function, or for an unknown id, the reply is JSON null.
               std::optional<engine::DriveItem> item = lookup ? lookup(call.args.str("id")) : std::nullopt;
               // The cache decides whether the item can be streamed; when it cannot, the reply is
               // null too.
               std::optional<std::string> url = item ? c->url(*item) : std::nullopt;
               co_return Reply::value(url ? Json(*url) : Json(nullptr));
             }});
  table.add({.name = "stream_stats",
             .args = {{"url", ArgType::String}},
             .runs = Runs::Engine,
             .task = [c](Call call) -> Task<Reply> {
               auto stats = c->stats(call.args.str("url"));
               // An address the cache does not know gives null rather than an error.
               if (!stats) co_return Reply::null();
               co_return Reply::value({{"bytes", stats->bytes},
                                       {"since", stats->since},
                                       {"lastAt", stats->lastAt},
                                       {"waiting", stats->waiting}});
             }});
  table.add({.name = "stream_release",
             .args = {{"url", ArgType::String}},
             .runs = Runs::Engine,
             .task = [c](Call call) -> Task<Reply> {
               // The reply is null whether or not the address was known.
               c->release(call.args.str("url"));
               co_return Reply::null();
             }});
}

}  // namespace vantor::bridge
