// The client against a small scripted MTProto server on loopback TCP: real
// key exchange, encryption, framing and reconnection, with answers chosen
// per test.
#include "telegram/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <deque>
#include <set>

#include "base/loop.h"
#include "base/random.h"
#include "base/version.h"
#include "telegram/key_exchange.h"
#include "telegram/transport.h"

namespace vantor::telegram {
namespace {

using tcp = asio::ip::tcp;

// Made once per process on first use and then shared. The fake server runs key exchanges with it,
// and withServer hands its public PEM to the client, so both sides agree on the key fingerprint.
const RsaPrivateKey& serverKey() {
  static RsaPrivateKey key = RsaPrivateKey::generate(2048);
  return key;
}

// What the scripted server does with one call.
struct Reply {
  // handleCall sends these bytes unchanged inside an rpc_result, so an rpcError string reaches the
  // client as an RPC failure.
  std::string body;      // the serialised answer (or rpc_error)
  // When set, body is ignored and the socket is closed mid-request, so the client has to reconnect
  // and send the call again.
  bool drop = false;     // close the connection instead of answering
};
using Script = std::function<Reply(int dc, const std::shared_ptr<tl::Function>& fn)>;

// Serialised rpc_error for use as Reply::body. For example, rpcError(420, "FLOOD_WAIT_7") is what
// basicScript answers to help_getConfig.
std::string rpcError(int code, const std::string& msg) {
  tl::rpc_error e;
  e.error_code = code;
  e.error_message = msg;
  return e.serialize();
}

// Binds port 0 on all IPv4 interfaces so the OS picks a free port, and serves each accepted socket
// in its own coroutine. Keys made by key exchange go into the shared keys map, so a key created on
// one connection is recognised on every later connection to the same server object; a new
// FakeServer starts with none.
class FakeServer {
 public:
  // The accept loop is only queued here; nothing is accepted until the io_context runs.
  FakeServer(asio::io_context& io, Script script) : m_io(io), m_acceptor(io, tcp::endpoint(tcp::v4(), 0)), m_script(std::move(script)) {
    asio::co_spawn(io, accept(), asio::detached);
  }
  uint16_t port() const { return m_acceptor.local_endpoint().port(); }
  std::map<uint64_t, AuthKey> keys;  // every key made, by id
  int connections = 0;
  bool saltTrick = true;  // answer the first message of a session with bad_server_salt
  std::function<void(tcp::socket&, Framing&, const AuthKey&, int64_t session)> onFirstCall;

 private:
  Task<void> accept() {
    while (true) {
      // Held by shared_ptr so the socket lives as long as its serve coroutine and handleCall can
      // close it.
      auto sock = std::make_shared<tcp::socket>(co_await m_acceptor.async_accept(asio::use_awaitable));
      ++connections;
      asio::co_spawn(m_io, serve(sock), asio::detached);
    }
  }

  Task<void> write(tcp::socket& s, Framing& f, const std::string& packet) {
    std::string out;
    f.encode(packet, out);
    co_await asio::async_write(s, asio::buffer(out), asio::use_awaitable);
  }

  // Handles one connection: recognise the transport from the first bytes, then answer packets in
  // arrival order. An auth_key_id of zero starts a plaintext key exchange, an unknown id gets a
  // -404 reply, and anything else is decrypted, checked for salt and dispatched. Any exception,
  // including the read error after the client or handleCall closes the socket, ends the loop
  // silently.
  Task<void> serve(std::shared_ptr<tcp::socket> sock) {
    try {
      TransportDetector detector;
      std::unique_ptr<Framing> framing;
      // Filled in by the detector from the client's transport preamble; it decides which DC number
      // the script sees.
      int16_t dcTag = 0;
      std::array<char, 65536> buf;
      std::deque<std::string> packets;
      // Resolves to the next whole packet, reading from the socket only while none is queued; one
      // read may queue several packets.
      auto next = [&]() -> Task<std::string> {
        while (packets.empty()) {
          size_t n = co_await sock->async_read_some(asio::buffer(buf), asio::use_awaitable);
          std::string_view chunk(buf.data(), n);
          if (!framing) {
            framing = detector.feed(chunk, &dcTag);
            if (!framing) continue;
            // The bytes given to the detector are not decoded a second time.
            chunk = {};
          }
          for (auto& p : framing->decode(chunk)) packets.push_back(std::move(p));
        }
        std::string p = std::string(trimPadding(packets.front()));
        packets.pop_front();
        co_return p;
      };
      std::optional<AuthKey> key;
      // The salt stays 0x1111 until a key exchange on this connection sets it. session echoes the
      // client's last message, and lastMsgId keeps server message ids increasing.
      int64_t salt = 0x1111, session = 0, lastMsgId = 0;
      int32_t seq = 0;
      // salted is per connection, so each new connection gets its own bad_server_salt first.
      bool salted = false;
      auto sendMsg = [&](const std::string& body, bool content) -> Task<void> {
        // Room reserved at the front lets encryptMessage write the key id, msg_key and header in
        // place before the body.
        std::string buf(kEncryptedHeadroom, '\0');
        buf += body;
        // Content messages take an odd seqno and advance the counter; others reuse the even one.
        // With seq 0 a reply gets 1 and seq becomes 1, then a bad_server_salt notice gets 2.
        MessageHeader h{salt, session, 0, content ? seq++ * 2 + 1 : seq * 2};
        // Unix time in the upper 32 bits, id % 4 == 1, and at least 4 above the previous id, so
        // two replies in the same second end in 1 and then 5.
        lastMsgId = std::max(lastMsgId + 4, (int64_t(::time(nullptr)) << 32) | 1);
        h.msgId = lastMsgId;
        encryptMessage(*key, Direction::ServerToClient, h, buf);
        co_await write(*sock, *framing, buf);
      };
      while (true) {
        std::string packet = co_await next();
        uint64_t keyId;
        std::memcpy(&keyId, packet.data(), 8);
        // Key id 0 marks an unencrypted message, which here can only start a key exchange. Its
        // three request and answer steps are read strictly in order from this same connection.
        if (keyId == 0) {
          KeyExchangeServer kx(serverKey(), telegramDhPrime(), 3);
          co_await write(*sock, *framing, wrapPlain(1, kx.onReqPq(unwrapPlain(packet))));
          co_await write(*sock, *framing, wrapPlain(5, kx.onReqDhParams(unwrapPlain(co_await next()))));
          co_await write(*sock, *framing, wrapPlain(9, kx.onSetClientDhParams(unwrapPlain(co_await next()))));
          // The new key is stored for every connection; this connection's key variable is only set
          // once the client's first encrypted message names it.
          keys[kx.result()->key.id()] = kx.result()->key;
          salt = kx.result()->serverSalt;
          continue;
        }
        auto it = keys.find(keyId);
        // A key this server never made gets a raw four-byte -404 instead of an encrypted reply,
        // and the connection stays open. The first test relies on the client turning this into
        // AUTH_KEY_UNREGISTERED.
        if (it == keys.end()) {
          int32_t code = -404;
          co_await write(*sock, *framing, std::string(reinterpret_cast<char*>(&code), 4));
          continue;
        }
        key = it->second;
        std::string_view body;
        // decryptMessage throws on a wrong msg_key or bad length, which ends this connection.
        MessageHeader h = decryptMessage(*key, Direction::ClientToServer, packet, body);
        session = h.sessionId;
        // The first encrypted message is refused with error 48 and the new salt 0x2222. Changing
        // salt here means any message the client resends with the old salt trips the check below.
        if (saltTrick && !salted) {
          salted = true;
          tl::bad_server_salt bad;
          bad.bad_msg_id = h.msgId;
          bad.bad_msg_seqno = h.seqNo;
          bad.error_code = 48;
          bad.new_server_salt = salt = 0x2222;
          co_await sendMsg(bad.serialize(), false);
          continue;
        }
        // Records a test failure but still answers the message.
        if (h.salt != salt) ADD_FAILURE() << "message with a stale salt";
        tl::Reader r(body);
        if (r.peekU32() == 0x62d6b459) continue;  // msgs_ack
        // The inner call of a gzip_packed message is unpacked and dispatched like an unwrapped
        // one, using the outer header's msg id.
        if (r.peekU32() == tl::kGzipPackedId) {
          r.u32();
          std::string inner = r.gunzipBody();
          tl::Reader ir(inner);
          // Test DCs arrive as 10000 + n, possibly negative, so a tag of 10002 or -10002 reaches
          // the script as DC 2.
          co_await handleCall(std::abs(dcTag) % 10000, tl::readFunction(ir), h, sendMsg, sock);
          continue;
        }
        co_await handleCall(std::abs(dcTag) % 10000, tl::readFunction(r), h, sendMsg, sock);
      }
    } catch (const std::exception&) {
    }
  }

  // Strips the invokeWithLayer and initConnection wrappers while checking the layer, app version
  // and language the client sends, ignores pings, then asks the script. A dropped reply closes the
  // socket, which ends serve's read loop; otherwise the body goes out as an rpc_result tied to the
  // request's msg id.
  template <typename Send>
  Task<void> handleCall(int dc, std::shared_ptr<tl::Function> fn, const MessageHeader& h, Send& sendMsg,
                        std::shared_ptr<tcp::socket> sock) {
    // Unwrap invokeWithLayer(initConnection(query)).
    if (auto* layer = tl::as<tl::fn::invokeWithLayer>(fn)) {
      EXPECT_EQ(layer->layer, kApiLayer);
      auto* init = tl::as<tl::fn::initConnection>(layer->query);
      EXPECT_NE(init, nullptr);
      if (init) {
        EXPECT_EQ(init->app_version, kAppVersion);
        EXPECT_EQ(init->lang_code, "pt");
        fn = init->query;
      }
    }
    // Pings reach neither the script nor the client as an answer.
    if (auto* ping = tl::as<tl::fn::ping_delay_disconnect>(fn)) {
      (void)ping;
      co_return;
    }
    Reply reply = m_script(dc, fn);
    if (reply.drop) {
      boost::system::error_code ec;
      sock->close(ec);
      co_return;
    }
    tl::Writer w;
    // rpc_result consists of the constructor id, the request's msg id, then the script's bytes as
    // they are; it is sent as a content message.
    w.u32(tl::kRpcResultId);
    w.i64(h.msgId);
    w.raw(reply.body.data(), reply.body.size());
    co_await sendMsg(w.take(), true);
  }

  asio::io_context& m_io;
  tcp::acceptor m_acceptor;
  Script m_script;
};

// Answers that this DC and the nearest DC are both the one asked, so the client has no reason to
// move.
std::string nearestDc(int dc) {
  tl::nearestDc n;
  n.country = "BR";
  n.this_dc = dc;
  n.nearest_dc = dc;
  return n.serialize();
}

// Runs `body` as a coroutine on a fresh loop with a fake server.
void withServer(Script script, std::function<Task<void>(Client&, FakeServer&)> body, ClientSettings settings = {}) {
  asio::io_context io;
  FakeServer server(io, std::move(script));
  settings.retryDelayMs = 20;
  Client client(io.get_executor(),
                ServerConfig::testServer("127.0.0.1", server.port(), serverKey().publicPem(), {1, 2, 3, 4, 5}),
                settings);
  bool finished = false;
  std::exception_ptr error;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        try {
          co_await body(client, server);
        } catch (...) {
          // An exception thrown on the loop is kept and rethrown after run_for returns, so it
          // fails the test on the test's own thread.
          error = std::current_exception();
        }
        finished = true;
        client.disconnect();
        // Stopping the loop matters because the accept and serve coroutines never finish on their
        // own; without it run_for would wait out all 60 seconds.
        io.stop();
      },
      asio::detached);
  io.run_for(std::chrono::seconds(60));
  // finished stays false only if body did not complete within the 60 seconds.
  ASSERT_TRUE(finished) << "timed out";
  if (error) std::rethrow_exception(error);
}

// Echoes the DC for help_getNearestDc and answers users_getUsers with one userEmpty whose id is
// 1000 plus the DC, gzip-packed so the client's unpacking runs. It refuses help_getConfig with
// FLOOD_WAIT_7 and everything else with METHOD_UNKNOWN.
Script basicScript() {
  return [](int dc, const std::shared_ptr<tl::Function>& fn) -> Reply {
    if (tl::as<tl::fn::help_getNearestDc>(fn)) return {nearestDc(dc)};
    if (tl::as<tl::fn::users_getUsers>(fn)) {
      tl::Writer w;
      w.vectorHeader(1);
      tl::userEmpty u;
      u.id = 1000 + dc;
      u.write(w);
      // Answers may come gzip-packed.
      return {tl::gzipPacked(w.buffer())};
    }
    if (tl::as<tl::fn::help_getConfig>(fn)) return {rpcError(420, "FLOOD_WAIT_7")};
    return {rpcError(400, "METHOD_UNKNOWN")};
  };
}

// Connecting to DC 2 without a session makes exactly one key, and user id 1002 (1000 + 2) shows
// the call reached DC 2. The saved session string must carry DC 2. The second server starts with
// no keys, so reusing that session is refused.
TEST(Client, CreatesKeyInvokesAndResumesFromItsSession) {
  std::string saved;
  withServer(basicScript(), [&](Client& c, FakeServer& s) -> Task<void> {
    co_await c.connect(std::nullopt, 2);
    EXPECT_EQ(s.keys.size(), 1u);
    auto users = co_await c.invoke(tl::fn::users_getUsers{});
    EXPECT_EQ(users.size(), 1u);
    EXPECT_EQ(tl::as<tl::userEmpty>(users.at(0))->id, 1002);
    saved = c.sessionString();
  });
  auto session = decodeSession(saved);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->dc, 2);
  // A server that has never seen the key answers -404: the call fails as a
  // revoked session would, without endless reconnection.
  withServer(basicScript(), [&](Client& c, FakeServer&) -> Task<void> {
    try {
      co_await c.connect(session, 2);
      ADD_FAILURE() << "connected with an unknown key";
    } catch (const Error& e) {
      EXPECT_EQ(e.telegram(), "AUTH_KEY_UNREGISTERED");
    }
  });
}

// FLOOD_WAIT_7 must come back as kind FloodWait with 7 seconds while keeping the original text.
TEST(Client, RpcErrorsAreTyped) {
  withServer(basicScript(), [](Client& c, FakeServer&) -> Task<void> {
    co_await c.connect();
    try {
      co_await c.invoke(tl::fn::help_getConfig{});
      ADD_FAILURE() << "no error";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.kind(), RpcError::Kind::FloodWait);
      EXPECT_EQ(e.seconds(), 7);
      EXPECT_EQ(e.telegram(), "FLOOD_WAIT_7");
    }
  });
}

// Every DC but 4 answers auth_sendCode with PHONE_MIGRATE_4. The client must therefore make a
// second key on DC 4, repeat the call there and adopt DC 4 as its home, in the session string as
// well.
TEST(Client, FollowsPhoneMigrationToAnotherDataCentre) {
  auto script = [](int dc, const std::shared_ptr<tl::Function>& fn) -> Reply {
    if (tl::as<tl::fn::help_getNearestDc>(fn)) return {nearestDc(dc)};
    if (tl::as<tl::fn::auth_sendCode>(fn)) {
      if (dc != 4) return {rpcError(303, "PHONE_MIGRATE_4")};
      tl::auth_sentCode sent;
      sent.type = std::make_shared<tl::auth_sentCodeTypeApp>();
      sent.phone_code_hash = "hash-from-4";
      return {sent.serialize()};
    }
    return {rpcError(400, "METHOD_UNKNOWN")};
  };
  withServer(script, [](Client& c, FakeServer& s) -> Task<void> {
    co_await c.connect(std::nullopt, 2);
    tl::fn::auth_sendCode send;
    send.phone_number = "+5565999999999";
    send.api_id = 1;
    send.api_hash = "0123456789abcdef0123456789abcdef";
    send.settings = std::make_shared<tl::codeSettings>();
    auto sent = co_await c.invoke(send);
    EXPECT_EQ(tl::as<tl::auth_sentCode>(sent)->phone_code_hash, "hash-from-4");
    EXPECT_EQ(c.homeDc(), 4);
    EXPECT_EQ(decodeSession(c.sessionString())->dc, 4);
    EXPECT_EQ(s.keys.size(), 2u);  // a key for DC 2 and one for DC 4
  });
}

// The first updates_getState closes the connection unanswered; calls == 2 and connections == 2
// show the client reconnected once and sent the call once more.
TEST(Client, SurvivesAConnectionDroppedMidRequest) {
  int calls = 0;
  auto script = [&](int dc, const std::shared_ptr<tl::Function>& fn) -> Reply {
    if (tl::as<tl::fn::help_getNearestDc>(fn)) return {nearestDc(dc)};
    if (tl::as<tl::fn::updates_getState>(fn)) {
      if (++calls == 1) return {"", true};
      tl::updates_state st;
      st.pts = 77;
      return {st.serialize()};
    }
    return {rpcError(400, "METHOD_UNKNOWN")};
  };
  withServer(script, [&](Client& c, FakeServer& s) -> Task<void> {
    co_await c.connect();
    auto st = co_await c.invoke(tl::fn::updates_getState{});
    EXPECT_EQ(tl::as<tl::updates_state>(st)->pts, 77);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s.connections, 2);
    EXPECT_EQ(s.keys.size(), 1u);  // the key survives the reconnection
  });
}

TEST(Client, RandomIdsDiffer) {
  std::set<int64_t> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(Client::randomId());
  EXPECT_EQ(ids.size(), 1000u);
}

// Numbers are parsed strictly: a missing number, trailing characters or an overlong DC number all
// leave the error as Other with zero seconds and DC. migrateWhat is the part before _MIGRATE_, so
// PHONE_MIGRATE_5 gives Migrate, DC 5 and PHONE.
TEST(RpcErrorParsing, Table) {
  struct Case {
    std::string text;
    RpcError::Kind kind;
    int seconds, dc;
    std::string what;
  };
  const Case cases[] = {
      {"FLOOD_WAIT_120", RpcError::Kind::FloodWait, 120, 0, ""},
      {"FLOOD_PREMIUM_WAIT_5", RpcError::Kind::FloodPremiumWait, 5, 0, ""},
      {"FILE_MIGRATE_3", RpcError::Kind::Migrate, 0, 3, "FILE"},
      {"PHONE_MIGRATE_5", RpcError::Kind::Migrate, 0, 5, "PHONE"},
      {"NETWORK_MIGRATE_1", RpcError::Kind::Migrate, 0, 1, "NETWORK"},
      {"USER_MIGRATE_2", RpcError::Kind::Migrate, 0, 2, "USER"},
      {"FILE_REFERENCE_EXPIRED", RpcError::Kind::FileReference, 0, 0, ""},
      {"FILE_REFERENCE_INVALID", RpcError::Kind::FileReference, 0, 0, ""},
      {"FLOOD_WAIT_", RpcError::Kind::Other, 0, 0, ""},
      {"FLOOD_WAIT_12x", RpcError::Kind::Other, 0, 0, ""},
      {"USER_MIGRATE_99999999999", RpcError::Kind::Other, 0, 0, ""},
      {"SESSION_PASSWORD_NEEDED", RpcError::Kind::Other, 0, 0, ""},
  };
  for (const auto& c : cases) {
    RpcError e(400, c.text);
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(e.seconds(), c.seconds) << c.text;
    EXPECT_EQ(e.dc(), c.dc) << c.text;
    EXPECT_EQ(e.migrateWhat(), c.what) << c.text;
    EXPECT_EQ(e.telegram(), c.text);
  }
}

// A session string must round-trip DC, address and key bytes. Every damaged form must decode to
// nothing: empty, one character, truncated, first character changed, four extra characters, or a
// '*' in place of its eleventh character.
TEST(SessionString, RoundTripAndDamage) {
  SessionData s;
  s.dc = 4;
  s.address = {"149.154.167.91", 443};
  s.key = AuthKey(randomBytes(256));
  std::string text = encodeSession(s);
  auto back = decodeSession(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dc, 4);
  EXPECT_EQ(back->address.host, "149.154.167.91");
  EXPECT_EQ(back->address.port, 443);
  EXPECT_EQ(back->key.bytes(), s.key.bytes());
  for (const std::string& bad : {std::string(), std::string("1"), text.substr(0, text.size() - 4), "2" + text.substr(1),
                                 text + "AAAA", text.substr(0, 10) + "*" + text.substr(11)})
    EXPECT_FALSE(decodeSession(bad)) << bad;
}

// The production config has one key and five DCs. A test config's fingerprint must equal the one
// computed from the server key itself.
TEST(ServerConfigs, ProductionKeyFingerprint) {
  auto prod = ServerConfig::production();
  ASSERT_EQ(prod.keys.size(), 1u);
  EXPECT_EQ(static_cast<uint64_t>(prod.keys[0].fingerprint), 0xd09d1d85de64fd85ull);
  EXPECT_FALSE(prod.test);
  EXPECT_EQ(prod.dcs.size(), 5u);
  auto test = ServerConfig::testServer("127.0.0.1", 4430, serverKey().publicPem());
  EXPECT_TRUE(test.test);
  EXPECT_EQ(test.keys[0].fingerprint, serverKey().publicKey().fingerprint);
}

}  // namespace
}  // namespace vantor::telegram
