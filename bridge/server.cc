#include "bridge/server.h"

#include <openssl/crypto.h>

#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "bridge/request_limits.h"
#include "bridge/stream.h"

namespace vantor::bridge {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxQueuedEvents = 512;      // a page this far behind is dropped
constexpr size_t kMaxPageMessage = 64u << 10;  // the page sends the socket nothing we need
// After refusing a request whose body was not read, the rest of what the
// client sends is read and dropped for a little while before closing:
// closing with unread bytes resets the connection, and a client may then
// lose the answer it has not read yet.
constexpr size_t kLingerBytes = 1u << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr const char* kCookieName = "vantor_auth";

using Response = http::response<http::string_body>;
using Request = http::request<http::string_body>;

Response textResponse(const Request& req, http::status status, std::string text) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

Json errorJson(const Error& e) {
  Json err = {{"text", e.text()}, {"args", e.args()}};
  if (!e.name().empty()) err["name"] = e.name();
  if (!e.telegram().empty()) err["telegram"] = e.telegram();
  return Json{{"error", err}};
}

Response jsonResponse(const Request& req, http::status status, const Json& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  res.prepare_payload();
  return res;
}

// An answer to a request that could not be read whole; the connection ends
// after it.
Response refusal(http::status status, const Error& e) {
  Response res{status, 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.body() = errorJson(e).dump(-1, ' ', false, Json::error_handler_t::replace);
  res.prepare_payload();
  return res;
}

// Answers and ends the connection, draining what the client still sends
// for a bounded time (see kLingerBytes).
Task<void> refuseAndClose(beast::tcp_stream& stream, Response& res) {
  beast::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kLingerTime);
  std::vector<char> sink(16u << 10);
  size_t drained = 0;
  while (drained < kLingerBytes) {
    size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

Error lockedError() { return Error("O Pelagon está bloqueado. Digite o PIN.", {}, "LockedError"); }

bool equalSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string queryValue(std::string_view query, std::string_view key) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=')
      return std::string(part.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return {};
}

std::string cookieValue(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
    size_t end = header.find(';', pos);
    std::string_view part = header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the path of a request for asset lookup. Refuses anything that
// could mean a different place once decoded: dot segments, encoded
// separators, backslashes, control bytes and malformed escapes.
std::optional<std::string> decodeAssetPath(std::string_view raw) {
  if (raw.empty() || raw[0] != '/') return std::nullopt;
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '/' || d == '\\' || static_cast<unsigned char>(d) < 0x20) return std::nullopt;
      out += d;
      i += 2;
    } else {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      out += c;
    }
  }
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('/', start + 1);
    std::string_view seg = std::string_view(out).substr(start + 1, end == std::string::npos ? std::string::npos
                                                                                            : end - start - 1);
    if (seg == ".." || seg == ".") return std::nullopt;
    if (end == std::string::npos) break;
    start = end;
  }
  return out;
}

class WsSession;

}  // namespace

struct Server::Impl : EventSink {
  ServerOptions opts;
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string secret = toHex(randomBytes(32));
  std::string cookie = toHex(randomBytes(32));
  std::atomic<bool> secretUsed{false};
  uint16_t boundPort = 0;
  std::string hostHeader;
  std::string originValue;

  std::mutex wsLock;  // guards wsSessions (emit comes from any thread)
  std::list<std::weak_ptr<WsSession>> wsSessions;

  explicit Impl(ServerOptions o) : opts(std::move(o)) {
    if (!opts.assets) opts.assets = &AssetSet::embedded();
  }

  void emit(const std::string& event, const Json& payload) override;
  Task<void> acceptLoop();
  Task<void> session(tcp::socket socket);
  Task<Response> handle(Request& req);
  Task<Response> dispatch(Request& req, std::string name);
  Response serveAsset(const Request& req, std::string_view path);
  std::optional<Response> gate(const Request& head) const;
  bool locked() const { return opts.lock && opts.lock->locked && opts.lock->locked(); }
  bool authorised(const Request& req) const {
    return equalSecret(cookieValue(req[http::field::cookie], kCookieName), cookie);
  }
};

namespace {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  explicit WsSession(websocket::stream<beast::tcp_stream> ws) : m_ws(std::move(ws)) {}

  Task<void> run(Request req) {
    auto self = shared_from_this();
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.read_message_max(kMaxPageMessage);
    co_await m_ws.async_accept(req, asio::use_awaitable);
    beast::flat_buffer buf;
    try {
      for (;;) {
        co_await m_ws.async_read(buf, asio::use_awaitable);  // the page sends nothing we need
        buf.consume(buf.size());
      }
    } catch (const std::exception&) {
    }
    m_closed = true;
  }

  // Called on the I/O thread.
  void close() {
    if (m_closed) return;
    m_closed = true;
    beast::error_code ec;
    beast::get_lowest_layer(m_ws).socket().close(ec);
  }

  // Called on the I/O thread.
  void push(std::shared_ptr<const std::string> text) {
    if (m_closed) return;
    if (m_queue.size() >= kMaxQueuedEvents) {
      // The page stopped reading. Closing makes it reconnect and ask for
      // fresh state, which is better than growing without bound.
      m_closed = true;
      beast::get_lowest_layer(m_ws).close();
      return;
    }
    m_queue.push_back(std::move(text));
    // Marked here, not when the loop starts: the loop starts later, and
    // another event pushed meanwhile would start a second writer, whose
    // writes overlap the first one's (a WebSocket takes one write at a time)
    // and pop what the other is still sending.
    if (m_writing) return;
    m_writing = true;
    asio::co_spawn(m_ws.get_executor(), writeLoop(shared_from_this()), asio::detached);
  }

 private:
  static Task<void> writeLoop(std::shared_ptr<WsSession> self) {
    try {
      while (!self->m_queue.empty() && !self->m_closed) {
        auto text = self->m_queue.front();
        self->m_ws.text(true);
        co_await self->m_ws.async_write(asio::buffer(*text), asio::use_awaitable);
        self->m_queue.pop_front();
      }
    } catch (const std::exception&) {
      self->m_closed = true;
    }
    self->m_writing = false;
  }

  websocket::stream<beast::tcp_stream> m_ws;
  std::deque<std::shared_ptr<const std::string>> m_queue;
  bool m_writing = false;
  bool m_closed = false;
};

// Runs `fn` through `post` and resumes the awaiting coroutine on its own
// executor with the Reply or the exception. Plain functions returning the
// initiation, not coroutines: g++ 12 mishandles coroutine parameters that are
// moved into lambdas.
using Poster = std::function<void(std::function<void()>)>;

auto runVia(Poster post, std::function<Reply()> fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Reply)>(
      [](auto handler, Poster post, std::function<Reply()> fn) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post([h, fn = std::move(fn), ex]() mutable {
          std::exception_ptr error;
          Reply reply;
          try {
            reply = fn();
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(ex, [h, error, reply = std::move(reply)]() mutable { (*h)(error, std::move(reply)); });
        });
      },
      asio::use_awaitable, std::move(post), std::move(fn));
}

auto runOnEngine(asio::any_io_executor engine, AsyncHandler task, Call call) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Reply)>(
      [](auto handler, asio::any_io_executor engine, AsyncHandler task, Call call) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // A handler written as a lambda coroutine keeps its captures in the
        // lambda object, so that object must outlive the coroutine.
        auto keep = std::make_shared<AsyncHandler>(std::move(task));
        asio::co_spawn(engine, (*keep)(std::move(call)), [h, ex, keep](std::exception_ptr error, Reply reply) mutable {
          asio::post(ex, [h, error, reply = std::move(reply)]() mutable { (*h)(error, std::move(reply)); });
        });
      },
      asio::use_awaitable, std::move(engine), std::move(task), std::move(call));
}

}  // namespace

void Server::Impl::emit(const std::string& event, const Json& payload) {
  auto text = std::make_shared<const std::string>(
      Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::vector<std::shared_ptr<WsSession>> live;
  {
    std::lock_guard lock(wsLock);
    for (auto it = wsSessions.begin(); it != wsSessions.end();) {
      if (auto s = it->lock()) {
        live.push_back(std::move(s));
        ++it;
      } else {
        it = wsSessions.erase(it);
      }
    }
  }
  if (live.empty()) return;
  if (locked()) {
    // Nothing reaches a page while locked; the pages ask again for what
    // they show once their socket is back after the unlock.
    asio::post(io, [live = std::move(live)] {
      for (const auto& s : live) s->close();
    });
    return;
  }
  asio::post(io, [live = std::move(live), text] {
    for (const auto& s : live) s->push(text);
  });
}

Task<void> Server::Impl::acceptLoop() {
  AcceptBackoff backoff;
  asio::steady_timer pause(io);
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      backoff.succeeded();
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
      continue;
    }
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    // Out of descriptors, the connection waits in the backlog and the next
    // accept fails at once: pause instead of spinning, and say so rarely.
    AcceptBackoff::Step step = backoff.failed(AcceptBackoff::Clock::now());
    if (step.log) {
      std::string line = "accept failed: " + ec.message() + "; retrying every " +
                         std::to_string(AcceptBackoff::kMaxPause.count()) + " ms at most";
      if (step.unlogged) line += " (" + std::to_string(step.unlogged) + " more failures since the last report)";
      logWarn("bridge", line);
    }
    pause.expires_after(step.pause);
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!acceptor.is_open()) co_return;
  }
}

Task<void> Server::Impl::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      // The body's bound is checked below, after who is asking: a parser
      // limit would fail the head itself when its Content-Length is over.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // (Boost 1.74 reads none as 0)
      stream.expires_after(std::chrono::minutes(10));
      // The head first: who is asking and how much they mean to send is
      // decided before a byte of the body is read.
      beast::error_code ec;
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::header_limit) {
        // The parser has the target once it read the request line whole;
        // without one, the line alone passed the bound.
        std::string_view target = parser.get().target();
        bool longLine = target.empty() || target.size() > kMaxTarget;
        Response res = longLine ? refusal(http::status::uri_too_long, targetTooLong())
                                : refusal(http::status::request_header_fields_too_large, headersTooLarge());
        co_await refuseAndClose(stream, res);
        break;
      }
      if (ec) throw boost::system::system_error(ec);
      if (parser.get().target().size() > kMaxTarget) {
        Response res = refusal(http::status::uri_too_long, targetTooLong());
        co_await refuseAndClose(stream, res);
        break;
      }
      std::optional<Response> refused = gate(parser.get());
      if (!refused && parser.content_length() && *parser.content_length() > kMaxRequestBody)
        refused = refusal(http::status::payload_too_large, bodyTooLarge());
      if (refused) {
        if (!parser.is_done()) {
          // The body stays unread: the connection cannot go on after it.
          refused->keep_alive(false);
          co_await refuseAndClose(stream, *refused);
          break;
        }
        bool keep = refused->keep_alive();
        co_await http::async_write(stream, *refused, asio::use_awaitable);
        if (!keep) break;
        continue;
      }
      if (!parser.is_done()) {
        parser.body_limit(kMaxRequestBody);  // counts a chunked body as it comes
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {  // a chunked body past the bound
          Response res = refusal(http::status::payload_too_large, bodyTooLarge());
          co_await refuseAndClose(stream, res);
          break;
        }
        if (ec) throw boost::system::system_error(ec);
      }
      Request req = parser.release();
      stream.expires_never();

      std::string_view streamPath = req.target().substr(0, req.target().find('?'));
      if ((websocket::is_upgrade(req) || (opts.streams && StreamService::handles(streamPath))) && locked()) {
        Response res = jsonResponse(req, http::status::locked, errorJson(lockedError()));
        bool keep = res.keep_alive();
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!keep) break;
        continue;
      }

      if (websocket::is_upgrade(req)) {
        if (req.target() != "/events") {
          Response res = textResponse(req, http::status::forbidden, "acesso negado");
          res.keep_alive(false);
          co_await http::async_write(stream, res, asio::use_awaitable);
          co_return;
        }
        auto ws = std::make_shared<WsSession>(websocket::stream<beast::tcp_stream>(std::move(stream)));
        {
          std::lock_guard lock(wsLock);
          wsSessions.push_back(ws);
        }
        co_await ws->run(std::move(req));
        co_return;
      }

      if (opts.streams && StreamService::handles(streamPath)) {
        // Streams write their own answers: a whole file goes out block by block.
        if (req.method() == http::verb::get || req.method() == http::verb::head) {
          bool keep = co_await opts.streams->serve(stream, req);
          if (!keep) break;
          continue;
        }
        Response res = textResponse(req, http::status::method_not_allowed, "método não permitido");
        bool keep = res.keep_alive();
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!keep) break;
        continue;
      }

      Response res = co_await handle(req);
      bool keep = res.keep_alive();
      co_await http::async_write(stream, res, asio::use_awaitable);
      if (!keep) break;
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != http::error::end_of_stream && e.code() != asio::error::eof &&
        e.code() != asio::error::connection_reset && e.code() != beast::error::timeout)
      logDebug("bridge", std::string("connection ended: ") + e.what());
  } catch (const std::exception& e) {
    logWarn("bridge", std::string("connection failed: ") + e.what());
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Runs once the whole request is read and gate() let it through.
Task<Response> Server::Impl::handle(Request& req) {
  std::string_view target = req.target();
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

  if (path == "/auth" && req.method() == http::verb::get) {
    bool fresh = !secretUsed && equalSecret(queryValue(query, "k"), secret);
    if (fresh) secretUsed = true;
    if (!fresh && !authorised(req)) co_return textResponse(req, http::status::forbidden, "endereço expirado");
    Response res{http::status::found, req.version()};
    res.set(http::field::location, opts.landing);
    res.set(http::field::set_cookie,
            std::string(kCookieName) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    co_return res;
  }

  bool reads = req.method() == http::verb::get || req.method() == http::verb::head;
  if (path.substr(0, 5) == "/ipc/") {
    if (req.method() != http::verb::post)
      co_return textResponse(req, http::status::method_not_allowed, "use POST");
    co_return co_await dispatch(req, std::string(path.substr(5)));
  }
  if (!reads) co_return textResponse(req, http::status::method_not_allowed, "método não permitido");
  co_return serveAsset(req, path);
}

// The checks every request passes on its head alone, before its body is
// read: the Host names this server, the cookie is ours (except for the
// secret's exchange at /auth, which handle() checks), and whatever changes
// state — every method but GET and HEAD, and the event socket — comes from
// our own page.
std::optional<Response> Server::Impl::gate(const Request& head) const {
  if (head[http::field::host] != hostHeader)
    return textResponse(head, http::status::forbidden, "endereço de servidor não permitido");
  std::string_view target = head.target();
  std::string_view path = target.substr(0, target.find('?'));
  bool reads = head.method() == http::verb::get || head.method() == http::verb::head;
  if (path == "/auth" && head.method() == http::verb::get) return std::nullopt;
  if (!authorised(head)) return textResponse(head, http::status::unauthorized, "não autorizado");
  if ((!reads || websocket::is_upgrade(head)) && head[http::field::origin] != originValue)
    return textResponse(head, http::status::forbidden, "origem não permitida");
  return std::nullopt;
}

Task<Response> Server::Impl::dispatch(Request& req, std::string name) {
  Call call;
  call.name = std::move(name);
  std::string_view type = req[http::field::content_type];
  bool json = type.substr(0, 16) == "application/json";
  if (json) {
    std::string_view body = req.body();
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) body = "{}";
    // Size and nesting are checked on the text: a deeply nested document
    // would exhaust the stack of whatever walks it after parsing.
    if (auto refused = checkJsonArguments(body))
      co_return jsonResponse(req, http::status::bad_request, errorJson(*refused));
    auto parsed = parseJson(body);
    if (!parsed) co_return jsonResponse(req, http::status::bad_request, errorJson(Error("Argumentos inválidos.")));
    call.args = Args(std::move(*parsed));
  } else {
    call.raw = true;
    call.body = std::move(req.body());
  }
  for (const auto& field : req) {
    std::string key(field.name_string());
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    call.headers[key] = std::string(field.value());
  }

  auto checked = opts.commands->check(call);
  if (!checked) {
    bool unknown = opts.commands->find(call.name) == nullptr;
    co_return jsonResponse(req, unknown ? http::status::not_found : http::status::bad_request,
                           errorJson(checked.error()));
  }
  const Command* cmd = checked.value();
  if (locked() && !(opts.lock->allows && opts.lock->allows(call)))
    co_return jsonResponse(req, http::status::locked, errorJson(lockedError()));

  try {
    // Named locals rather than temporaries inside co_await expressions:
    // g++ 12 destroys such temporaries twice.
    Reply reply;
    SyncHandler handler = cmd->handler;
    std::function<Reply()> work = [handler, call] { return handler(call); };
    switch (cmd->runs) {
      case Runs::Immediate: {
        std::function<void(std::function<void()>)> post = opts.immediate;
        reply = co_await runVia(std::move(post), std::move(work));
        break;
      }
      case Runs::Worker: {
        if (!opts.pool) throw Error("Comando indisponível: {0}", {call.name});
        auto ex = opts.pool->executor();
        std::function<void(std::function<void()>)> post = [ex](std::function<void()> f) {
          asio::post(ex, std::move(f));
        };
        reply = co_await runVia(std::move(post), std::move(work));
        break;
      }
      case Runs::Thread:
        reply = work();
        break;
      case Runs::Engine: {
        if (!opts.engine) throw Error("Comando indisponível: {0}", {call.name});
        AsyncHandler task = cmd->task;
        reply = co_await runOnEngine(*opts.engine, std::move(task), call);
        break;
      }
    }
    if (reply.raw) {
      Response res{http::status::ok, req.version()};
      res.set(http::field::content_type, reply.contentType);
      res.set(http::field::cache_control, "no-store");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(reply.bytes);
      res.prepare_payload();
      co_return res;
    }
    co_return jsonResponse(req, http::status::ok, reply.json);
  } catch (const Error& e) {
    co_return jsonResponse(req, http::status::unprocessable_entity, errorJson(e));
  } catch (const std::exception& e) {
    logError("bridge", "command " + call.name + " failed: " + e.what());
    co_return jsonResponse(req, http::status::internal_server_error,
                           errorJson(Error("Falha inesperada: {0}", {e.what()})));
  }
}

Response Server::Impl::serveAsset(const Request& req, std::string_view rawPath) {
  auto path = decodeAssetPath(rawPath);
  if (!path) return textResponse(req, http::status::bad_request, "caminho inválido");
  std::string resolved;
  const Asset* asset = opts.assets->resolve(*path, &resolved);
  if (!asset) return textResponse(req, http::status::not_found, "não encontrado");

  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, std::string(asset->contentType));
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::vary, "Accept-Encoding");
  // Hashed build outputs never change under the same name; the page and
  // everything else is checked on each load.
  bool immutable = resolved.rfind("/assets/", 0) == 0;
  res.set(http::field::cache_control, immutable ? "public, max-age=31536000, immutable" : "no-cache");
  std::string_view accept = req[http::field::accept_encoding];
  if (accept.find("br") != std::string_view::npos) {
    res.set(http::field::content_encoding, "br");
    res.body().assign(asset->brotli.data(), asset->brotli.size());
  } else {
    auto plain = decompress(*asset);
    if (!plain) return textResponse(req, http::status::internal_server_error, "arquivo corrompido");
    res.body() = std::move(*plain);
  }
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

Server::Server(ServerOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

void Server::start() {
  Impl& d = *m_impl;
  if (!d.opts.commands || !d.opts.immediate) throw Error("Servidor sem comandos configurados.");
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), d.opts.port);
  d.acceptor.open(ep.protocol(), ec);
  if (!ec) d.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) d.acceptor.bind(ep, ec);
  if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error("Não foi possível abrir a porta {0}: {1}", {std::to_string(d.opts.port), ec.message()});
  d.boundPort = d.acceptor.local_endpoint().port();
  d.hostHeader = "127.0.0.1:" + std::to_string(d.boundPort);
  d.originValue = "http://" + d.hostHeader;
  d.guard.emplace(d.io.get_executor());
  asio::co_spawn(d.io, d.acceptLoop(), asio::detached);
  d.thread = std::thread([&d] { d.io.run(); });
}

void Server::stop() {
  Impl& d = *m_impl;
  if (!d.thread.joinable()) return;
  asio::post(d.io, [&d] {
    boost::system::error_code ec;
    d.acceptor.close(ec);
  });
  d.guard.reset();
  d.io.stop();
  d.thread.join();
}

uint16_t Server::port() const { return m_impl->boundPort; }
std::string Server::origin() const { return m_impl->originValue; }
std::string Server::authUrl() const { return m_impl->originValue + "/auth?k=" + m_impl->secret; }
EventSink& Server::events() { return *m_impl; }

}  // namespace vantor::bridge
