/*
 * Runs Telegram's MTProto protocol over TCP. Client hands out DcConnection objects: one main
 * connection per data centre, plus up to four transfer connections per data centre that are reused
 * in rotation. invokeRaw sends each serialised query through one of them and moves the home data
 * centre when the server answers with a migrate error. A DcConnection connects lazily from call
 * through ensureConnected, which opens the socket, runs the key exchange if that data centre has
 * no key, starts a fresh session and spawns reader and ping coroutines tagged with a generation
 * number. Outgoing messages are sealed (msg_id, seq_no, encryption, framing) and queued in an
 * outbox that one writer coroutine drains, while each caller waits on its Pending until the reader
 * finishes it with a result or an error. A drop or close bumps the generation so stale coroutines
 * stop, and pending calls are either resent on the next connection or failed.
 */
#include "telegram/client.h"

#include <chrono>
#include <cstring>
#include <deque>

#include "base/log.h"
#include "base/random.h"
#include "telegram/key_exchange.h"
#include "telegram/transport.h"

namespace vantor::telegram {

namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Thrown when every connect attempt failed, when a waiter finds the connect it waited for did not
// succeed, and for pending calls after a drop with autoReconnect off.
Error noConnection() { return Error("Sem conexão com o Telegram"); }

// Wall-clock time, not the steady clock used for timers, because msg_ids carry Unix seconds and
// handleMessage compares the server's msg_id seconds against this.
int64_t unixNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Constructor ids matched in handleMessage; readLoop also writes kMsgsAck at the head of each
// acknowledgement it sends.
constexpr uint32_t kMsgsAck = 0x62d6b459;
constexpr uint32_t kBadServerSalt = 0xedab447b;
constexpr uint32_t kBadMsgNotification = 0xa7eff811;
constexpr uint32_t kNewSessionCreated = 0x9ec20908;

}  // namespace

// One TCP connection with its MTProto session to one data centre.
class DcConnection : public std::enable_shared_from_this<DcConnection> {
 public:
  // m_client is a reference used from every coroutine of this connection, and those coroutines
  // keep the connection alive through shared_from_this, so the Client has to outlive them.
  DcConnection(Client& client, int dc, bool transfer)
      : m_client(client), m_dc(dc), m_transfer(transfer), m_socket(client.m_executor) {}
  ~DcConnection() { close(); }

  Task<std::string> call(std::string query);
  // Bumping the generation stops the current read, ping and write loops. Cancelling the waiters
  // wakes coroutines parked in ensureConnected, which then throw because m_connected is false.
  // failAll wakes every pending caller with an abort error.
  void close() {
    m_closed = true;
    ++m_generation;
    m_connected = false;
    for (auto& t : m_connectWaiters) t->cancel();
    boost::system::error_code ec;
    m_socket.close(ec);
    failAll(Error::aborted());
  }

 private:
  // One call in flight. The timer expires at time_point::max, so it never fires on its own:
  // finish() cancels it to wake the waiting caller, which then reads result or error. body is kept
  // so resend can seal it again under a new msg_id.
  struct Pending {
    explicit Pending(asio::any_io_executor ex) : timer(ex, Clock::time_point::max()) {}
    std::string body;  // the serialised query, as sent
    // The msg_id of the latest send; resend replaces it, and it always matches this call's key in
    // m_pending.
    int64_t msgId = 0;
    bool done = false;
    std::string result;
    std::exception_ptr error;
    asio::steady_timer timer;
    void finish() {
      done = true;
      timer.cancel();
    }
  };

  Task<void> ensureConnected();
  Task<void> openSocket();
  Task<std::string> readPacket();
  Task<void> createKey();
  void startReader();
  Task<void> readLoop(uint64_t generation);
  Task<void> pingLoop(uint64_t generation);
  // Encrypts and frames one message; assigns its msg_id synchronously.
  std::string seal(const std::string& body, bool contentRelated, int64_t* msgIdOut = nullptr);
  // Queues framed bytes; one writer drains the queue so packets never interleave.
  void post(std::string bytes);
  Task<void> writeLoop(uint64_t generation);
  void sendDetached(std::string body, bool contentRelated);
  int64_t nextMsgId();
  int32_t nextSeqNo(bool contentRelated);
  void handleMessage(int64_t msgId, int32_t seqNo, std::string_view body);
  void handleRpcResult(std::string_view body);
  void resend(int64_t badMsgId);
  void resendAll();
  void failAll(const Error& e);
  void onDrop(uint64_t generation);
  std::string wrapInit(const std::string& query);

  Client& m_client;
  int m_dc;
  bool m_transfer;
  tcp::socket m_socket;
  std::unique_ptr<Framing> m_framing;
  // m_connecting lets one coroutine run the connect loop while the others wait in
  // m_connectWaiters. m_initDone says whether this session's first call has already been wrapped
  // by wrapInit.
  bool m_connected = false, m_connecting = false, m_closed = false, m_initDone = false;
  std::vector<std::shared_ptr<asio::steady_timer>> m_connectWaiters;
  std::string m_lastConnectError;
  // Bumped when the reader starts, on a drop and on close; coroutines capture the value when
  // spawned and stop once it differs.
  uint64_t m_generation = 0;
  // m_lastMsgId keeps msg_ids strictly increasing. m_salt comes from the key exchange,
  // new_session_created or bad_server_salt.
  int64_t m_sessionId = 0, m_salt = 0, m_lastMsgId = 0;
  // Counts content-related messages sent in this session; it is reset whenever a new session id is
  // chosen.
  int32_t m_seq = 0;
  // Seconds added to the local clock so msg_ids follow the server's time.
  int32_t m_timeOffset = 0;
  // Keyed by each waiting call's current msg_id, which is the id the server echoes back in
  // rpc_result.
  std::map<int64_t, std::shared_ptr<Pending>> m_pending;
  // Ids of received odd-seq_no messages; readLoop sends them in one msgs_ack after handling each
  // packet.
  std::vector<int64_t> m_acks;
  std::deque<std::string> m_inbox;  // packets read but not yet handled (during the key exchange)
  std::deque<std::string> m_outbox;
  bool m_writing = false;
  int32_t m_transportCode = 0;  // the last transport error the server sent
};

// ---- connection --------------------------------------------------------------------

Task<void> DcConnection::openSocket() {
  // An unknown data centre throws before any resolving or connecting is done.
  auto it = m_client.m_servers.dcs.find(m_dc);
  if (it == m_client.m_servers.dcs.end()) throw Error("Data center desconhecido: {0}", {std::to_string(m_dc)});
  const DcAddress& addr = it->second;
  tcp::resolver resolver(m_client.m_executor);
  auto endpoints = co_await resolver.async_resolve(addr.host, std::to_string(addr.port), asio::use_awaitable);
  boost::system::error_code ec;
  // Replacing the socket discards whatever a failed earlier attempt left behind, so async_connect
  // starts on a fresh socket.
  m_socket.close(ec);
  m_socket = tcp::socket(m_client.m_executor);
  co_await asio::async_connect(m_socket, endpoints, asio::use_awaitable);
  m_socket.set_option(tcp::no_delay(true), ec);
  // Test servers add 10000 and transfer connections negate the tag. For example, data centre 2 on
  // test servers gives 10002, or -10002 for a transfer connection.
  const int16_t dcTag = static_cast<int16_t>((m_client.m_servers.test ? 10000 : 0) + m_dc);
  m_framing = Framing::client(FramingKind::PaddedIntermediate, true, m_transfer ? static_cast<int16_t>(-dcTag) : dcTag);
  // The framing's start bytes go out before any packet the framing encodes.
  std::string start = m_framing->start();
  co_await asio::async_write(m_socket, asio::buffer(start), asio::use_awaitable);
}

Task<std::string> DcConnection::readPacket() {
  // A single read may yield no packet, one or several. Extras wait in m_inbox, so later calls
  // return them without reading the socket again.
  std::array<char, 65536> buf;
  while (m_inbox.empty()) {
    size_t n = co_await m_socket.async_read_some(asio::buffer(buf), asio::use_awaitable);
    for (auto& p : m_framing->decode(std::string_view(buf.data(), n))) m_inbox.push_back(std::move(p));
  }
  std::string p = std::move(m_inbox.front());
  m_inbox.pop_front();
  // A packet of exactly four bytes carries a transport error code rather than a message. It is
  // stored for readLoop, which checks it for -404, and then thrown.
  if (p.size() == 4) {
    int32_t code;
    std::memcpy(&code, p.data(), 4);
    m_transportCode = code;
    throw Error("Erro de transporte do Telegram: {0}", {std::to_string(code)});
  }
  co_return std::string(trimPadding(p));
}

Task<void> DcConnection::createKey() {
  // The same tag rule as in openSocket: test servers add 10000 and transfer connections negate it.
  const int dcTag = (m_client.m_servers.test ? 10000 : 0) + m_dc;
  KeyExchangeClient kx(m_client.m_servers.keys, m_transfer ? -dcTag : dcTag);
  // Each step sends one unencrypted message with a fresh msg_id and reads exactly one answer. The
  // steps must run in order because each answer feeds the next step.
  auto exchange = [&](const std::string& body) -> Task<std::string> {
    std::string out;
    m_framing->encode(wrapPlain(nextMsgId(), body), out);
    co_await asio::async_write(m_socket, asio::buffer(out), asio::use_awaitable);
    std::string packet = co_await readPacket();
    co_return std::string(unwrapPlain(packet));
  };
  std::string resPq = co_await exchange(kx.start());
  std::string dhParams = co_await exchange(kx.onResPq(resPq));
  std::string answer = co_await exchange(kx.onServerDhParams(dhParams));
  // onDhGenAnswer either returns the finished key or fills retry with another request, so the loop
  // repeats until a key results.
  while (true) {
    std::string retry;
    auto done = kx.onDhGenAnswer(answer, &retry);
    if (done) {
      // The key is stored on the Client so every connection to this data centre uses it, transfer
      // ones included. The salt and time offset seed this connection's headers and msg_ids.
      m_client.m_keys[m_dc] = done->key;
      m_salt = done->serverSalt;
      m_timeOffset = done->timeOffset;
      co_return;
    }
    answer = co_await exchange(retry);
  }
}

Task<void> DcConnection::ensureConnected() {
  if (m_connected) co_return;
  if (m_closed) throw Error::aborted();
  // A caller arriving during a connect waits on a timer that never expires. The connecting
  // coroutine (or close) cancels it, and the waiter then checks m_connected.
  if (m_connecting) {
    auto t = std::make_shared<asio::steady_timer>(m_client.m_executor, Clock::time_point::max());
    m_connectWaiters.push_back(t);
    boost::system::error_code ec;
    co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!m_connected) throw noConnection();
    co_return;
  }
  m_connecting = true;
  const auto& s = m_client.m_settings;
  std::exception_ptr last;
  // There is at least one attempt even when connectRetries is zero or negative. For example,
  // connectRetries 3 with retryDelayMs 500 gives up to three tries with 500 ms pauses between
  // them. close() stops further attempts.
  for (int attempt = 0; attempt < std::max(1, s.connectRetries) && !m_closed; ++attempt) {
    if (attempt > 0) {
      asio::steady_timer pause(m_client.m_executor, std::chrono::milliseconds(s.retryDelayMs));
      co_await pause.async_wait(asio::use_awaitable);
    }
    try {
      // Packets buffered from a failed attempt belong to the old socket.
      m_inbox.clear();
      co_await openSocket();
      // Transfer connections never run the key exchange themselves; they wait until the main
      // connection to this data centre has made the key.
      if (m_client.m_keys[m_dc].empty()) {
        // A transfer connection waits for the main one to make the key.
        if (m_transfer) {
          co_await m_client.connection(m_dc, false).ensureConnected();
        } else {
          co_await createKey();
        }
      }
      // Each successful connect starts a new session: a fresh id, seq 0, and the next call wrapped
      // in initConnection again. The outbox is cleared because its sealed bytes carry the old
      // session id.
      m_sessionId = static_cast<int64_t>(randomU64());
      m_seq = 0;
      m_initDone = false;
      m_outbox.clear();
      m_connected = true;
      break;
    } catch (const Error& e) {
      // Abort errors end the loop at once, with no further retries.
      if (e.isAbort()) throw;
      last = std::current_exception();
      logWarn("telegram", "connect to DC " + std::to_string(m_dc) + " failed: " + e.message());
    } catch (const std::exception& e) {
      last = std::current_exception();
      logWarn("telegram", "connect to DC " + std::to_string(m_dc) + " failed: " + e.what());
    }
  }
  // Waiters are woken whether or not the connect succeeded; each one checks m_connected itself.
  m_connecting = false;
  for (auto& t : m_connectWaiters) t->cancel();
  m_connectWaiters.clear();
  if (!m_connected) throw noConnection();
  startReader();
}

// Starts a new generation, spawns its reader and pinger, then seals every pending call again under
// the new session.
void DcConnection::startReader() {
  const uint64_t gen = ++m_generation;
  // The coroutines hold the connection alive until they notice it closed.
  asio::co_spawn(m_client.m_executor, [self = shared_from_this(), gen] { return self->readLoop(gen); }, asio::detached);
  asio::co_spawn(m_client.m_executor, [self = shared_from_this(), gen] { return self->pingLoop(gen); }, asio::detached);
  // resendAll runs after ensureConnected has set m_connected; otherwise resend would only re-file
  // each call without sending it.
  resendAll();
}

Task<void> DcConnection::readLoop(uint64_t gen) {
  try {
    while (gen == m_generation && !m_closed) {
      std::string packet = co_await readPacket();
      // A newer generation may have started during the read; the packet then belongs to an old
      // socket and is dropped.
      if (gen != m_generation) co_return;
      const AuthKey& key = m_client.m_keys[m_dc];
      std::string_view body;
      MessageHeader h = decryptMessage(key, Direction::ServerToClient, packet, body);
      if (h.sessionId != m_sessionId) continue;  // an old session's late answer
      // A malformed message is logged and skipped, so one bad message does not end the read loop.
      try {
        handleMessage(h.msgId, h.seqNo, body);
      } catch (const Error& e) {
        logWarn("telegram", "bad message ignored: " + e.message());
      }
      // Acks gathered while handling this packet go out in one msgs_ack, sent as not
      // content-related.
      if (!m_acks.empty()) {
        tl::Writer w;
        w.u32(kMsgsAck);
        w.vectorHeader(static_cast<uint32_t>(m_acks.size()));
        for (int64_t id : m_acks) w.i64(id);
        m_acks.clear();
        sendDetached(w.take(), false);
      }
    }
  } catch (const std::exception& e) {
    if (gen == m_generation && !m_closed) logWarn("telegram", std::string("connection lost: ") + e.what());
  }
  if (gen == m_generation && !m_closed && m_transportCode == -404) {
    // The server does not know our key: retrying cannot help. Calls fail the
    // way a revoked session does, and the next connection makes a new key.
    m_transportCode = 0;
    m_client.m_keys.erase(m_dc);
    failAll(RpcError(401, "AUTH_KEY_UNREGISTERED"));
  }
  // Reached on every exit from the loop; onDrop's own generation check makes it do nothing once
  // close or an earlier drop has moved the generation on.
  onDrop(gen);
}

// Every 60 seconds sends ping_delay_disconnect with a 75-second delay, so the server can close a
// connection that stops pinging.
Task<void> DcConnection::pingLoop(uint64_t gen) {
  while (gen == m_generation && !m_closed) {
    asio::steady_timer t(m_client.m_executor, std::chrono::seconds(60));
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Re-checked after the wait, because the connection may have dropped or closed while sleeping.
    if (gen != m_generation || m_closed || !m_connected) co_return;
    tl::fn::ping_delay_disconnect ping;
    ping.ping_id = static_cast<int64_t>(randomU64());
    ping.disconnect_delay = 75;
    sendDetached(ping.serialize(), true);
  }
}

void DcConnection::onDrop(uint64_t gen) {
  if (gen != m_generation || m_closed) return;
  // Bumping the generation stops this generation's reader, pinger and writer.
  ++m_generation;
  m_connected = false;
  boost::system::error_code ec;
  m_socket.close(ec);
  if (!m_client.m_settings.autoReconnect) {
    failAll(noConnection());
    return;
  }
  // With no calls waiting, reconnection is left to the next call's ensureConnected.
  if (m_pending.empty()) return;  // reconnect lazily on the next call
  // On success, startReader resends the pending calls. On failure they all fail with the abort
  // error if the connection was closed, otherwise with noConnection.
  asio::co_spawn(
      m_client.m_executor,
      [self = shared_from_this()]() -> Task<void> {
        try {
          co_await self->ensureConnected();
        } catch (const Error& e) {
          self->failAll(e.isAbort() ? e : noConnection());
        }
      },
      asio::detached);
}

// ---- sending ---------------------------------------------------------------------------

int64_t DcConnection::nextMsgId() {
  // The high 32 bits hold Unix seconds adjusted by the offset; the low 32 bits hold the fraction
  // of a second scaled to 2^32, with the bottom two bits cleared. For example, a fraction of
  // 500,000,000 ns gives (5e8 << 32) / 1e9 = 2^31. The shift cannot overflow because the remainder
  // is below 2^30.
  const int64_t ns = unixNowNs() + int64_t(m_timeOffset) * 1000000000LL;
  const int64_t sec = ns / 1000000000LL;
  const int64_t frac = ((ns % 1000000000LL) << 32) / 1000000000LL;
  int64_t id = (sec << 32) | (frac & ~int64_t(3));
  // Two ids in the same tick, or a clock that moved backwards, still give a strictly increasing id
  // by stepping 4 past the last one.
  if (id <= m_lastMsgId) id = m_lastMsgId + 4;
  m_lastMsgId = id;
  return id;
}

// Content-related messages take the odd number 2n+1 and advance the counter; others take the even
// 2n. For example, with m_seq 3 a call gets 7 and m_seq becomes 4, and an ack after it gets 8.
int32_t DcConnection::nextSeqNo(bool contentRelated) {
  if (contentRelated) return m_seq++ * 2 + 1;
  return m_seq * 2;
}

std::string DcConnection::seal(const std::string& body, bool contentRelated, int64_t* msgIdOut) {
  std::string buf;
  // Leaves kEncryptedHeadroom bytes at the front for encryptMessage; the body follows them.
  buf.reserve(kEncryptedHeadroom + body.size() + 64);
  buf.resize(kEncryptedHeadroom);
  // Big requests travel compressed when that pays (not file parts, which
  // are large and already dense).
  if (body.size() > 1024 && body.size() < 65536) {
    // The packed form is used only when it is smaller; for example, a 2000-byte body that packs to
    // 600 bytes is sent as 600.
    std::string packed = tl::gzipPacked(body);
    buf += packed.size() < body.size() ? packed : body;
  } else {
    buf += body;
  }
  MessageHeader h;
  h.salt = m_salt;
  h.sessionId = m_sessionId;
  h.msgId = nextMsgId();
  h.seqNo = nextSeqNo(contentRelated);
  // Lets call and resend key m_pending by the same msg_id the server will echo in rpc_result.
  if (msgIdOut) *msgIdOut = h.msgId;
  encryptMessage(m_client.m_keys[m_dc], Direction::ClientToServer, h, buf);
  std::string out;
  out.reserve(buf.size() + 24);
  m_framing->encode(buf, out);
  return out;
}

void DcConnection::post(std::string bytes) {
  m_outbox.push_back(std::move(bytes));
  // A running writer will pick up the new bytes. Otherwise a writer is spawned for the current
  // generation.
  if (m_writing) return;
  m_writing = true;
  asio::co_spawn(m_client.m_executor, [self = shared_from_this(), gen = m_generation] { return self->writeLoop(gen); },
                 asio::detached);
}

Task<void> DcConnection::writeLoop(uint64_t gen) {
  try {
    // Stops once the queue is empty or the generation has changed.
    while (!m_outbox.empty() && gen == m_generation) {
      std::string next = std::move(m_outbox.front());
      m_outbox.pop_front();
      co_await asio::async_write(m_socket, asio::buffer(next), asio::use_awaitable);
    }
  } catch (const std::exception&) {
    // The reader sees the broken socket and reconnects.
    boost::system::error_code ec;
    if (gen == m_generation) m_socket.close(ec);
  }
  // Cleared before the check so that a later post can start a writer again.
  m_writing = false;
  // A reconnection may have queued packets meanwhile.
  if (!m_outbox.empty() && m_connected) {
    m_writing = true;
    asio::co_spawn(m_client.m_executor, [self = shared_from_this(), gen = m_generation] { return self->writeLoop(gen); },
                   asio::detached);
  }
}

// Sealed under the current session but not entered in m_pending, so no answer is awaited and
// nothing resends them after a drop.
void DcConnection::sendDetached(std::string body, bool contentRelated) {
  if (!m_connected) return;  // pings and acks are not worth a reconnection
  post(seal(body, contentRelated));
}

std::string DcConnection::wrapInit(const std::string& query) {
  const auto& s = m_client.m_settings;
  // invokeWithLayer(layer, initConnection(..., query)): written by hand so
  // the inner query stays the bytes the caller serialised.
  tl::Writer w(query.size() + 256);
  // Only the first call of each session is sent this way, so the server learns the layer and the
  // client details.
  w.u32(tl::fn::invokeWithLayer::ID);
  w.i32(kApiLayer);
  w.u32(tl::fn::initConnection::ID);
  w.u32(0);  // flags: no proxy, no params
  w.i32(s.apiId);
  w.bytes(s.deviceModel);
  w.bytes(s.systemVersion);
  w.bytes(s.appVersion);
  w.bytes(s.systemLangCode);
  w.bytes("");  // lang_pack
  w.bytes(s.langCode);
  // The inner query is appended as raw bytes, not as a bytes field, because it is the function the
  // wrapper invokes.
  w.raw(query.data(), query.size());
  return w.take();
}

Task<std::string> DcConnection::call(std::string query) {
  co_await ensureConnected();
  auto p = std::make_shared<Pending>(m_client.m_executor);
  // The flag is set before sending, so later calls on the same session go unwrapped. A resent call
  // keeps the body it was first sealed with, wrapped or not.
  p->body = m_initDone ? std::move(query) : wrapInit(query);
  m_initDone = true;
  int64_t id = 0;
  std::string bytes = seal(p->body, true, &id);
  p->msgId = id;
  m_pending[id] = p;
  post(std::move(bytes));
  while (!p->done) {
    boost::system::error_code ec;
    co_await p->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Errors set by handleRpcResult, bad_msg_notification handling or failAll are thrown here, in
  // the caller's coroutine.
  if (p->error) std::rethrow_exception(p->error);
  co_return std::move(p->result);
}

// ---- receiving ---------------------------------------------------------------------------

void DcConnection::handleMessage(int64_t msgId, int32_t seqNo, std::string_view body) {
  // An odd seq_no marks a content-related message, which has to be acknowledged.
  if (seqNo & 1) m_acks.push_back(msgId);
  tl::Reader r(body);
  const uint32_t id = r.peekU32();
  switch (id) {
    // Each inner message carries its own id, seq_no and length, and is handled recursively, so
    // acks and results inside are treated like top-level ones.
    case tl::kMsgContainerId: {
      r.u32();
      uint32_t n = r.vectorCount();
      for (uint32_t i = 0; i < n; ++i) {
        int64_t innerId = r.i64();
        int32_t innerSeq = r.i32();
        uint32_t len = r.u32();
        std::string_view inner = r.raw(len);
        handleMessage(innerId, innerSeq, inner);
      }
      return;
    }
    case tl::kGzipPackedId: {
      r.u32();
      std::string inner = r.gunzipBody();
      // The low bit is cleared because the outer message id was already queued for acknowledgement
      // above; this avoids a second ack.
      handleMessage(msgId, seqNo & ~1, inner);
      return;
    }
    case tl::kRpcResultId:
      handleRpcResult(body);
      return;
    case kBadServerSalt: {
      auto v = tl::parse<tl::bad_server_salt>(body).value();
      m_salt = v->new_server_salt;
      // The refused message is sealed again with the new salt under a new msg_id.
      resend(v->bad_msg_id);
      return;
    }
    case kBadMsgNotification: {
      auto v = tl::parse<tl::bad_msg_notification>(body).value();
      if (v->error_code == 16 || v->error_code == 17) {
        // Our clock is off: take the server's time from its msg_id.
        const int64_t serverSec = msgId >> 32;
        // For example, if the server's msg_id second is S and the local second is S-30, the offset
        // becomes 30.
        m_timeOffset = static_cast<int32_t>(serverSec - unixNowNs() / 1000000000LL);
        // Resetting lets new ids follow the corrected clock even when it moved back; otherwise
        // nextMsgId would keep stepping by 4 from ids built on the wrong time.
        m_lastMsgId = 0;
        resend(v->bad_msg_id);
      } else if (v->error_code == 32 || v->error_code == 33) {
        // seq_no too low/high: start a fresh session and send again.
        m_sessionId = static_cast<int64_t>(randomU64());
        m_seq = 0;
        resend(v->bad_msg_id);
      } else {
        // Any other code fails only the matching call; an id with no pending call is ignored.
        auto it = m_pending.find(v->bad_msg_id);
        if (it != m_pending.end()) {
          auto p = it->second;
          m_pending.erase(it);
          p->error = std::make_exception_ptr(
              Error("Mensagem recusada pelo Telegram (código {0})", {std::to_string(v->error_code)}));
          p->finish();
        }
      }
      return;
    }
    case kNewSessionCreated: {
      auto v = tl::parse<tl::new_session_created>(body).value();
      m_salt = v->server_salt;
      return;
    }
    // These need no action here; content-related ones were already queued for acknowledgement
    // above.
    case kMsgsAck:
    case tl::pong::ID:
    case tl::future_salts::ID:
    case tl::msg_detailed_info::ID:
    case tl::msg_new_detailed_info::ID:
      return;
    default:
      break;
  }
  // Anything else is an update.
  std::shared_ptr<tl::Updates> updates;
  try {
    // Whatever does not read as Updates is logged at debug level and dropped.
    tl::readValue(r, updates);
  } catch (const Error&) {
    logDebug("telegram", "unhandled message");
    return;
  }
  // Passed to the handler set through setUpdateHandler, if there is one.
  m_client.dispatchUpdates(updates);
}

void DcConnection::handleRpcResult(std::string_view body) {
  tl::Reader r(body);
  r.u32();
  // The msg_id of the call being answered.
  const int64_t reqId = r.i64();
  auto it = m_pending.find(reqId);
  if (it == m_pending.end()) return;  // a ping's answer or a call we gave up on
  auto p = it->second;
  m_pending.erase(it);
  // peekU32 does not advance the reader, so rest still starts at the result's own constructor id.
  std::string_view rest(reinterpret_cast<const char*>(r.position()), r.remaining());
  const uint32_t id = r.peekU32();
  if (id == tl::kRpcErrorId) {
    auto e = tl::parse<tl::rpc_error>(rest).value();
    p->error = std::make_exception_ptr(RpcError(e->error_code, e->error_message));
  } else if (id == tl::kGzipPackedId) {
    r.u32();
    p->result = r.gunzipBody();
    // The length check comes before reading the constructor id from the unpacked bytes.
    if (p->result.size() >= 4) {
      uint32_t inner;
      std::memcpy(&inner, p->result.data(), 4);
      if (inner == tl::kRpcErrorId) {
        auto e = tl::parse<tl::rpc_error>(p->result).value();
        p->error = std::make_exception_ptr(RpcError(e->error_code, e->error_message));
      }
    }
  } else {
    p->result.assign(rest);
  }
  p->finish();
}

void DcConnection::resend(int64_t badMsgId) {
  auto it = m_pending.find(badMsgId);
  if (it == m_pending.end()) return;
  auto p = it->second;
  m_pending.erase(it);
  // While disconnected, the call stays under its old id; startReader's resendAll seals it after
  // reconnection.
  if (!m_connected) {
    m_pending[badMsgId] = p;  // goes out after reconnection
    return;
  }
  int64_t id = 0;
  // Sealed with the current salt, session and seq_no under a new msg_id, which replaces the old
  // key. A late answer to the old id then finds nothing in handleRpcResult.
  std::string bytes = seal(p->body, true, &id);
  p->msgId = id;
  m_pending[id] = p;
  post(std::move(bytes));
}

void DcConnection::resendAll() {
  // Ids are copied first because resend erases and inserts entries in m_pending.
  std::vector<int64_t> ids;
  for (auto& [id, p] : m_pending) ids.push_back(id);
  for (int64_t id : ids) resend(id);
}

void DcConnection::failAll(const Error& e) {
  // The map is taken out before any call is finished; clear() follows because a moved-from map is
  // valid but has unspecified contents.
  auto pending = std::move(m_pending);
  m_pending.clear();
  for (auto& [id, p] : pending) {
    p->error = std::make_exception_ptr(e);
    p->finish();
  }
}

// ---- client -----------------------------------------------------------------------------------

Client::Client(asio::any_io_executor executor, ServerConfig servers, ClientSettings settings)
    : m_executor(std::move(executor)), m_servers(std::move(servers)), m_settings(std::move(settings)) {}

Client::~Client() { disconnect(); }

int64_t Client::randomId() { return static_cast<int64_t>(randomU64()); }

// True once a main connection object exists for the home data centre and the client is not closed;
// it says nothing about whether its socket is up.
bool Client::connected() const { return !m_closed && m_main.count(m_home) != 0; }

// The first four transfer requests for a data centre each create a new connection. After that,
// requests rotate through the pool with m_nextTransfer, a counter shared by all data centres; for
// example, a counter of 6 picks pool[2].
DcConnection& Client::connection(int dc, bool transfer) {
  if (!transfer) {
    auto& c = m_main[dc];
    if (!c) c = std::make_shared<DcConnection>(*this, dc, false);
    return *c;
  }
  auto& pool = m_transfer[dc];
  constexpr size_t kPoolSize = 4;
  if (pool.size() < kPoolSize) {
    pool.push_back(std::make_shared<DcConnection>(*this, dc, true));
    return *pool.back();
  }
  return *pool[m_nextTransfer++ % pool.size()];
}

Task<void> Client::connect(std::optional<SessionData> session, int dc) {
  m_closed = false;
  if (session) {
    // A saved session sets the home data centre and its key. The session's address is used only
    // when the configuration lacks that data centre.
    m_home = session->dc;
    m_keys[m_home] = session->key;
    if (!m_servers.dcs.count(m_home) && !session->address.host.empty()) m_servers.dcs[m_home] = session->address;
  } else {
    m_home = dc;
  }
  // Connecting is the first call's job; make one now so that an unreachable
  // server or an unknown key shows here. Any other refusal of this harmless
  // call still proves the connection.
  try {
    (void)co_await invokeRaw(tl::fn::help_getNearestDc{}.serialize());
  } catch (const RpcError& e) {
    if (e.telegram() == "AUTH_KEY_UNREGISTERED") throw;
  }
}

void Client::disconnect() {
  // With m_closed set, later invokeRaw calls throw an abort error at once.
  m_closed = true;
  for (auto& [dc, c] : m_main) c->close();
  for (auto& [dc, pool] : m_transfer)
    for (auto& c : pool) c->close();
}

// The address and key are left default-constructed when the home data centre has none.
SessionData Client::session() const {
  SessionData s;
  s.dc = m_home;
  auto it = m_servers.dcs.find(m_home);
  if (it != m_servers.dcs.end()) s.address = it->second;
  auto k = m_keys.find(m_home);
  if (k != m_keys.end()) s.key = k->second;
  return s;
}

Task<void> Client::ensureAuthorized(int dc) {
  // The lookup inserts false for a data centre seen for the first time.
  if (dc == m_home || m_imported[dc]) co_return;
  try {
    tl::fn::auth_exportAuthorization ex;
    ex.dc_id = dc;
    // The export runs on the home data centre through invoke. The import calls the target's main
    // connection directly, because going through invokeRaw would enter ensureAuthorized again.
    auto exported = co_await invoke(ex);
    auto* a = tl::as<tl::auth_exportedAuthorization>(exported);
    // When the answer is not auth_exportedAuthorization, nothing is imported, but the data centre
    // is still marked as done.
    if (a) {
      tl::fn::auth_importAuthorization im;
      im.id = a->id;
      im.bytes = a->bytes;
      (void)co_await connection(dc, false).call(im.serialize());
    }
    m_imported[dc] = true;
  } catch (const RpcError& e) {
    // Not signed in yet: nothing to carry over.
    if (e.telegram().find("AUTH_KEY_UNREGISTERED") == std::string::npos) throw;
  }
}

Task<std::string> Client::invokeRaw(std::string query, int dc, bool transfer) {
  if (m_closed) throw Error::aborted();
  for (int moves = 0;; ++moves) {
    // dc 0 means the home data centre, which is read again on every pass so that a migration takes
    // effect.
    const int target = dc ? dc : m_home;
    try {
      if (target != m_home) co_await ensureAuthorized(target);
      co_return co_await connection(target, transfer).call(query);
    } catch (const RpcError& e) {
      // Retries only when the caller asked for the home data centre, the error is a migrate other
      // than FILE or STATS, fewer than three moves have happened and the target data centre is
      // configured. For example, USER_MIGRATE to a configured data centre 4 moves home there and
      // retries; a fourth migrate in a row is rethrown.
      if (e.kind() != RpcError::Kind::Migrate || e.migrateWhat() == "FILE" || e.migrateWhat() == "STATS" ||
          dc != 0 || moves >= 3 || !m_servers.dcs.count(e.dc()))
        throw;
      logInfo("telegram", "home data centre moves to " + std::to_string(e.dc()));
      m_home = e.dc();
    }
  }
}

}  // namespace vantor::telegram
