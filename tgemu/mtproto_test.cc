// The wire protocol end to end in-process: a minimal client written here
// creates an auth key with the server (the older SHA1 padding of
// req_DH_params), then calls the API through encrypted messages.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "base/random.h"
#include "tgemu/emulator.h"
#include "tgemu/srp.h"

namespace vantor::tgemu {
namespace {

// The message key and AES key/IV of MTProto 2.0, written out here from the
// protocol (x = 0 from the client, 8 from the server) so the test checks
// the server against an independent client side.
std::string msgKeyFor(std::string_view authKey, std::string_view plaintext, int x) {
  // msg_key is bytes 8..24 of SHA256 of 32 auth-key bytes from offset 88 + x followed by the whole
  // padded plaintext.
  return sha256(std::string(authKey.substr(88 + x, 32)) + std::string(plaintext)).substr(8, 16);
}
void deriveAesKeyIv(std::string_view authKey, std::string_view msgKey, int x, std::string& key, std::string& iv) {
  // Two SHA256 values over msg_key and 36-byte auth-key slices at x and 40 + x; key and IV
  // interleave pieces of both, each 32 bytes.
  std::string a = sha256(std::string(msgKey) + std::string(authKey.substr(x, 36)));
  std::string b = sha256(std::string(authKey.substr(40 + x, 36)) + std::string(msgKey));
  key = a.substr(0, 8) + b.substr(8, 16) + a.substr(24, 8);
  iv = b.substr(0, 8) + a.substr(8, 16) + b.substr(24, 8);
}

template <typename T>
T load(const std::string& s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}
template <typename T>
void store(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <size_t N>
std::string str(const std::array<uint8_t, N>& a) { return std::string(reinterpret_cast<const char*>(a.data()), N); }
template <size_t N>
std::array<uint8_t, N> arr(const std::string& s) {
  std::array<uint8_t, N> a{};
  std::memcpy(a.data(), s.data(), std::min(N, s.size()));
  return a;
}
// Big-endian bytes left-padded with zeros to pad, e.g. an RSA ciphertext or DH value that must be
// exactly 256 bytes.
std::string bnBytes(const BIGNUM* n, int pad) {
  std::string out(pad, '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), pad);
  return out;
}
BIGNUM* bn(const std::string& b) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()), nullptr);
}

// Splits the server's pq with f(x) = x^2 + c mod pq; the square goes through 128 bits so pq near
// 2^62 does not overflow. Example pq = 15, c = 1: x = 5, y = 11, gcd(6, 15) = 3, so it returns
// min(3, 5) = 3.
uint64_t factor(uint64_t pq) {
  for (uint64_t c = 1;; ++c) {  // Pollard's rho
    auto f = [&](uint64_t x) { return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * x + c) % pq); };
    uint64_t x = 2, y = 2, d = 1;
    while (d == 1) {
      x = f(x);
      y = f(f(y));
      d = std::gcd(x > y ? x - y : y - x, pq);
    }
    // gcd equal to pq means the cycle closed without a factor, so the next c is tried.
    if (d != pq) return std::min(d, pq / d);
  }
}

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatorOptions o;
    // The login code that auth_signIn later sends; two data centres let the test try the key on
    // the wrong one.
    o.world.code = "13579";
    o.world.dcs = 2;
    emulator = std::make_unique<Emulator>(o);
    ASSERT_TRUE(emulator->world().declareAccount("5511955554444:Carla"));
    emulator->api().setDcs({{1, "127.0.0.1", 4001}, {2, "127.0.0.1", 4002}});
    connect();
  }
  void connect(int dc = 1) {
    inbox.clear();
    conn = std::make_unique<LocalConnection>(*emulator, dc, [this](std::string bytes) { inbox += bytes; });
    // Four 0xee bytes choose the intermediate transport, where each packet is a 4-byte length
    // followed by the packet.
    ASSERT_TRUE(conn->write("\xee\xee\xee\xee"));  // intermediate
  }
  bool sendPacket(const std::string& packet) {
    std::string frame;
    store<uint32_t>(frame, static_cast<uint32_t>(packet.size()));
    return conn->write(frame + packet);
  }
  // The next packet the server sent.
  std::string nextPacket() {
    // An empty result means nothing more arrived, which ends the loop in received().
    if (inbox.size() < 4) return {};
    uint32_t len = load<uint32_t>(inbox, 0);
    std::string p = inbox.substr(4, len);
    inbox.erase(0, 4 + len);
    return p;
  }
  // Unencrypted framing is key id 0, msg id, body length, body; the reply's object starts after
  // the same 20-byte header.
  std::shared_ptr<tl::Object> plainCall(const tl::Object& fn) {
    std::string body = fn.serialize(), packet;
    store<uint64_t>(packet, 0);
    store<int64_t>(packet, msgId());
    store<int32_t>(packet, static_cast<int32_t>(body.size()));
    EXPECT_TRUE(sendPacket(packet + body));
    std::string answer = nextPacket();
    if (answer.size() < 20) return nullptr;
    tl::Reader r(std::string_view(answer).substr(20));
    return tl::readObject(r);
  }
  int64_t msgId() {
    // Seconds in the high half plus a counter shifted by 2, so ids rise within a second and are
    // multiples of 4; counter 1 gives low bits 4.
    int64_t id = (static_cast<int64_t>(time(nullptr)) << 32) + (++counter << 2);
    return id;
  }

  // `badGb`: send this g_b instead of a proper one and expect dh_gen_fail.
  void createKey(const std::string& badGb = {}) {
    tl::fn::req_pq_multi pq;
    randomBytes(pq.nonce.data(), 16);
    auto res = tl::asShared<tl::resPQ>(plainCall(pq));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->server_public_key_fingerprints.at(0), emulator->rsa().fingerprint());
    uint64_t pqv = 0;
    for (unsigned char ch : res->pq) pqv = pqv << 8 | ch;
    uint64_t p = factor(pqv), q = pqv / p;
    // 4 big-endian bytes are enough since each factor is below 2^31; the server accepts any length
    // up to 8.
    auto be = [](uint64_t v) {
      std::string s;
      for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 255);
      return s;
    };
    tl::p_q_inner_data_dc inner;
    inner.pq = res->pq;
    inner.p = be(p);
    inner.q = be(q);
    inner.nonce = pq.nonce;
    inner.server_nonce = res->server_nonce;
    randomBytes(inner.new_nonce.data(), 32);
    // Matches data centre 1, the one connect() opens by default.
    inner.dc = 1;
    std::string data = inner.serialize();
    // SHA1(data) + data + random filled to 255 bytes stays below the 2048-bit modulus and takes
    // the server's older-padding path.
    std::string padded = sha1(data) + data;
    padded += randomBytes(255 - padded.size());
    // Encrypt with the public key from the PEM, as a client would.
    std::string pem = emulator->rsa().publicPem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RSA* rsa = PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(rsa, nullptr);
    const BIGNUM *n = nullptr, *e = nullptr;
    RSA_get0_key(rsa, &n, &e, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = bn(padded), *c = BN_new();
    // Raw RSA, m^e mod n, with no library padding, as the older scheme uses.
    BN_mod_exp(c, m, e, n, ctx);
    tl::fn::req_DH_params dh;
    dh.nonce = pq.nonce;
    dh.server_nonce = res->server_nonce;
    dh.p = inner.p;
    dh.q = inner.q;
    dh.public_key_fingerprint = res->server_public_key_fingerprints[0];
    dh.encrypted_data = bnBytes(c, 256);
    RSA_free(rsa);
#pragma GCC diagnostic pop
    BIO_free(bio);
    BN_free(m);
    BN_free(c);
    auto ok = tl::asShared<tl::server_DH_params_ok>(plainCall(dh));
    ASSERT_TRUE(ok);
    std::string nn = str(inner.new_nonce), sn = str(res->server_nonce);
    // Temporary key: SHA1(nn + sn) plus 12 bytes of SHA1(sn + nn), 32 bytes; IV: 8 more bytes of
    // SHA1(sn + nn), SHA1(nn + nn) and 4 bytes of nn, also 32.
    std::string tmpKey = sha1(nn + sn) + sha1(sn + nn).substr(0, 12);
    std::string tmpIv = sha1(sn + nn).substr(12, 8) + sha1(nn + nn) + nn.substr(0, 4);
    std::string answer = aesIgeDecrypt(ok->encrypted_answer, tmpKey, tmpIv);
    // Skips the 20-byte SHA1 prefix of the decrypted answer.
    tl::Reader ar(std::string_view(answer).substr(20));
    auto dhInner = tl::asShared<tl::server_DH_inner_data>(tl::readObject(ar));
    ASSERT_TRUE(dhInner);
    EXPECT_EQ(dhInner->dh_prime, srpPrime());
    BIGNUM *prime = bn(dhInner->dh_prime), *ga = bn(dhInner->g_a), *b = bn(randomBytes(256)), *g = BN_new(),
           *gb = BN_new(), *key = BN_new();
    BN_set_word(g, 3);
    // The client's half of the exchange: g_b = 3^b, and the key is g_a^b mod p, padded to 256
    // bytes as the server stores it.
    BN_mod_exp(gb, g, b, prime, ctx);
    BN_mod_exp(key, ga, b, prime, ctx);
    authKey = bnBytes(key, 256);
    tl::client_DH_inner_data client;
    client.nonce = pq.nonce;
    client.server_nonce = res->server_nonce;
    // badGb replaces only the value sent; the locally computed authKey is then not what any server
    // would share.
    client.g_b = badGb.empty() ? bnBytes(gb, 256) : badGb;
    std::string cd = client.serialize();
    std::string cdh = sha1(cd) + cd;
    cdh += randomBytes((16 - cdh.size() % 16) % 16);
    tl::fn::set_client_DH_params set;
    set.nonce = pq.nonce;
    set.server_nonce = res->server_nonce;
    set.encrypted_data = aesIgeEncrypt(cdh, tmpKey, tmpIv);
    for (BIGNUM* x : {prime, ga, b, g, gb, key}) BN_free(x);
    BN_CTX_free(ctx);
    // The failure path stops before keyId, salt and sessionId are set, so no encrypted call should
    // follow it.
    if (!badGb.empty()) {
      auto fail = tl::asShared<tl::dh_gen_fail>(plainCall(set));
      ASSERT_TRUE(fail);
      EXPECT_EQ(str(fail->new_nonce_hash3), sha1(nn + '\x03' + std::string(8, '\0')).substr(4, 16));
      return;
    }
    auto gen = tl::asShared<tl::dh_gen_ok>(plainCall(set));
    ASSERT_TRUE(gen);
    std::string keyHash = sha1(authKey);
    EXPECT_EQ(str(gen->new_nonce_hash1), sha1(nn + '\x01' + keyHash.substr(0, 8)).substr(4, 16));
    // Key id and first salt are derived exactly as the server derives them, so encrypted calls
    // must match the stored record.
    keyId = load<uint64_t>(keyHash, 12);
    salt = load<int64_t>(nn, 0) ^ load<int64_t>(sn, 0);
    sessionId = static_cast<int64_t>(randomU64());
  }

  std::string encrypt(const std::string& body, int64_t id, int64_t useSalt) {
    std::string plain;
    store<int64_t>(plain, useSalt);
    store<int64_t>(plain, sessionId);
    store<int64_t>(plain, id);
    // Every test message is content-related, with odd sequence numbers 1, 3, 5 and so on.
    store<int32_t>(plain, seq++ * 2 + 1);
    store<int32_t>(plain, static_cast<int32_t>(body.size()));
    plain += body;
    // At least 12 random bytes, topping up to a multiple of 16: 52 bytes get 12 (64 in all), 50
    // bytes get 14.
    plain += randomBytes(12 + (16 - (plain.size() + 12) % 16) % 16);
    std::string msgKey = msgKeyFor(authKey, plain, 0), k, iv;
    deriveAesKeyIv(authKey, msgKey, 0, k, iv);
    std::string packet;
    store<uint64_t>(packet, keyId);
    // The packet is the key id, the 16-byte msg_key, then the AES-IGE ciphertext.
    return packet + msgKey + aesIgeEncrypt(plain, k, iv);
  }
  // Every message body the server sent since the last call, unpacked.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (std::string p = nextPacket(); !p.empty(); p = nextPacket()) {
      // Anything shorter than key id and msg_key cannot be encrypted, so it is kept as is, such as
      // the 4-byte -404.
      if (p.size() < 24) {
        out.push_back(p);  // a transport error
        continue;
      }
      std::string msgKey = p.substr(8, 16), k, iv;
      // x = 8 selects the server-to-client slices of the auth key.
      deriveAesKeyIv(authKey, msgKey, 8, k, iv);
      std::string plain = aesIgeDecrypt(std::string_view(p).substr(24), k, iv);
      EXPECT_EQ(msgKeyFor(authKey, plain, 8), msgKey);
      EXPECT_EQ(load<int64_t>(plain, 8), sessionId);
      // Server message ids must end in binary 01 or 11, never a multiple of 4 like client ids.
      EXPECT_EQ(load<int64_t>(plain, 16) % 4 == 1 || load<int64_t>(plain, 16) % 4 == 3, true);
      // The body starts at 32, after salt, session id, msg id, seqno and its 4-byte length at
      // offset 28.
      out.push_back(plain.substr(32, load<int32_t>(plain, 28)));
    }
    return out;
  }
  // The rpc_result for `id` among what arrived: the result's bytes.
  std::optional<std::string> resultFor(const std::vector<std::string>& bodies, int64_t id) {
    // rpc_result is a 4-byte constructor and the 8-byte request id, so the result begins at offset
    // 12.
    for (auto& b : bodies)
      if (b.size() >= 12 && load<uint32_t>(b, 0) == tl::kRpcResultId && load<int64_t>(b, 4) == id)
        return b.substr(12);
    return std::nullopt;
  }
  std::optional<std::string> call(const tl::Object& fn) {
    int64_t id = msgId();
    EXPECT_TRUE(sendPacket(encrypt(fn.serialize(), id, salt)));
    return resultFor(received(), id);
  }

  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<LocalConnection> conn;
  std::string inbox, authKey;
  uint64_t keyId = 0;
  int64_t salt = 0, sessionId = 0, counter = 0;
  int32_t seq = 0;
};

TEST_F(WireTest, KeyExchangeThenConfigThroughWrappers) {
  createKey();
  auto init = std::make_shared<tl::fn::initConnection>();
  init->api_id = 7;
  init->device_model = "Bancada";
  init->system_version = "Linux";
  init->app_version = "0.1";
  init->system_lang_code = init->lang_code = "pt";
  init->query = std::make_shared<tl::fn::help_getConfig>();
  tl::fn::invokeWithLayer layer;
  // The call travels inside invokeWithLayer and initConnection; the device model given here is
  // checked later in the authorisations list.
  layer.layer = 198;
  layer.query = init;
  auto result = call(layer);
  ASSERT_TRUE(result);
  tl::Reader r(*result);
  auto cfg = tl::asShared<tl::config>(tl::readObject(r));
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->dc_options.size(), 2u);
  EXPECT_EQ(cfg->this_dc, 1);

  // Not signed in yet.
  auto state = call(tl::fn::updates_getState());
  ASSERT_TRUE(state);
  tl::Reader er(*state);
  auto error = tl::asShared<tl::rpc_error>(tl::readObject(er));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code, 401);
  EXPECT_EQ(error->error_message, "AUTH_KEY_UNREGISTERED");

  // Sign in and see the device in the authorisations.
  tl::fn::auth_sendCode send;
  send.phone_number = "+55 11 95555-4444";
  send.api_id = 7;
  send.api_hash = "x";
  send.settings = std::make_shared<tl::codeSettings>();
  auto sent = call(send);
  ASSERT_TRUE(sent);
  tl::Reader sr(*sent);
  auto code = tl::asShared<tl::auth_sentCode>(tl::readObject(sr));
  ASSERT_TRUE(code);
  tl::fn::auth_signIn in;
  in.phone_number = send.phone_number;
  in.phone_code_hash = code->phone_code_hash;
  // The code configured in SetUp.
  in.phone_code = "13579";
  ASSERT_TRUE(call(in));
  auto auths = call(tl::fn::account_getAuthorizations());
  ASSERT_TRUE(auths);
  tl::Reader ar(*auths);
  auto list = tl::asShared<tl::account_authorizations>(tl::readObject(ar));
  ASSERT_TRUE(list);
  auto* me = tl::as<tl::authorization>(list->authorizations.at(0));
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->current);
  EXPECT_EQ(me->device_model, "Bancada");
  EXPECT_EQ(me->api_id, 7);
}

// A client value outside the safe range (too small, or p - 1) ends the
// exchange with dh_gen_fail and makes no key.
TEST_F(WireTest, KeyExchangeRefusesAnUnsafeClientValue) {
  std::string pMinus1 = srpPrime();
  // The safe prime is odd, so lowering its last byte by one gives p - 1 without a borrow.
  pMinus1[255] = static_cast<char>(pMinus1[255] - 1);
  // The values 2 and p - 1 are both refused; each round runs a new handshake on the same
  // connection and the key count must not grow.
  for (const std::string& gb : {std::string(255, '\0') + '\x02', pMinus1}) {
    size_t keys = emulator->keys().size();
    createKey(gb);
    EXPECT_EQ(emulator->keys().size(), keys);
  }
}

TEST_F(WireTest, ServiceMessagesAndErrors) {
  createKey();
  // A wrong salt gets bad_server_salt with the right one.
  int64_t id = msgId();
  // salt ^ 1 differs from the real salt in one bit, enough to get bad_server_salt.
  ASSERT_TRUE(sendPacket(encrypt(tl::fn::help_getNearestDc().serialize(), id, salt ^ 1)));
  bool sawSalt = false;
  for (auto& b : received())
    if (load<uint32_t>(b, 0) == tl::bad_server_salt::ID) {
      tl::Reader r(b);
      auto bad = tl::asShared<tl::bad_server_salt>(tl::readObject(r));
      EXPECT_EQ(bad->new_server_salt, salt);
      EXPECT_EQ(bad->bad_msg_id, id);
      sawSalt = true;
    }
  EXPECT_TRUE(sawSalt);
  // A message id far in the past: bad_msg_notification 16.
  int64_t old = (static_cast<int64_t>(time(nullptr)) - 3600) << 32;
  ASSERT_TRUE(sendPacket(encrypt(tl::fn::help_getNearestDc().serialize(), old, salt)));
  bool saw16 = false;
  for (auto& b : received())
    if (load<uint32_t>(b, 0) == tl::bad_msg_notification::ID) {
      tl::Reader r(b);
      saw16 = tl::asShared<tl::bad_msg_notification>(tl::readObject(r))->error_code == 16;
    }
  EXPECT_TRUE(saw16);
  // Ping in a container, and an unknown method id.
  tl::fn::ping ping;
  ping.ping_id = 77;
  std::string pingBody = ping.serialize(), unknown;
  store<uint32_t>(unknown, 0x12345678);
  tl::Writer w;
  w.u32(tl::kMsgContainerId);
  w.u32(2);
  int64_t pingId = msgId(), unknownId = msgId();
  w.i64(pingId);
  // Both items have odd seqnos, so each is content-related and acknowledged.
  w.i32(1);
  w.i32(static_cast<int32_t>(pingBody.size()));
  w.raw(pingBody.data(), pingBody.size());
  w.i64(unknownId);
  w.i32(3);
  // The unknown item is just its 4-byte constructor id.
  w.i32(4);
  w.raw(unknown.data(), 4);
  ASSERT_TRUE(sendPacket(encrypt(w.take(), msgId(), salt)));
  auto bodies = received();
  bool pong = false;
  for (auto& b : bodies)
    if (load<uint32_t>(b, 0) == tl::pong::ID) {
      tl::Reader r(b);
      auto p = tl::asShared<tl::pong>(tl::readObject(r));
      pong = p->ping_id == 77 && p->msg_id == pingId;
    }
  EXPECT_TRUE(pong);
  auto bad = resultFor(bodies, unknownId);
  ASSERT_TRUE(bad);
  tl::Reader br(*bad);
  auto e = tl::asShared<tl::rpc_error>(tl::readObject(br));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_message.rfind("INPUT_METHOD_INVALID", 0), 0u);
  // A flood on the n-th call reaches the client as rpc_error 420.
  emulator->faults().update([](FaultOptions& o) { o.floodNth["help.getNearestDc"] = 1; o.floodSeconds = 9; });
  auto flood = call(tl::fn::help_getNearestDc());
  ASSERT_TRUE(flood);
  // help.getNearestDc is a set-up call and never floods.
  tl::Reader fr(*flood);
  EXPECT_TRUE(tl::asShared<tl::nearestDc>(tl::readObject(fr)));
  emulator->faults().update([](FaultOptions& o) { o.floodNth["updates.getState"] = 1; });
  auto state = call(tl::fn::updates_getState());
  tl::Reader sr(*state);
  auto fe = tl::asShared<tl::rpc_error>(tl::readObject(sr));
  ASSERT_TRUE(fe);
  EXPECT_EQ(fe->error_code, 420);
  EXPECT_EQ(fe->error_message, "FLOOD_WAIT_9");
}

TEST_F(WireTest, BrokenPacketsCloseTheConnection) {
  createKey();
  // A flipped byte fails the message key check.
  std::string packet = encrypt(tl::fn::help_getNearestDc().serialize(), msgId(), salt);
  // Offset 40 lies in the ciphertext after the 24-byte prefix, so the msg_key check fails and the
  // server closes.
  packet[40] ^= 1;
  EXPECT_FALSE(sendPacket(packet));
  // An unknown auth key gets the transport error -404.
  connect();
  std::string unknown = packet;
  // Changing the key id's first byte makes a key the store lacks, which gets -404.
  unknown[0] ^= 1;
  EXPECT_FALSE(sendPacket(unknown));
  std::string err = nextPacket();
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(load<int32_t>(err, 0), -404);
  // The key belongs to data centre 1 only.
  connect(2);
  // Same key and salt on data centre 2: the record says dc 1, so the server refuses the packet.
  EXPECT_FALSE(sendPacket(encrypt(tl::fn::help_getNearestDc().serialize(), msgId(), salt)));
  // Random junk on a fresh connection never crashes the server.
  for (int i = 0; i < 100; ++i) {
    connect();
    // Random bodies of 8 to 207 bytes; only the absence of a crash matters, so the result is
    // ignored.
    sendPacket(randomBytes(8 + randomU64() % 200));
  }
  // A key exchange step out of order closes the connection.
  connect();
  // set_client_DH_params with no handshake begun must close the connection.
  tl::fn::set_client_DH_params early;
  std::string body = early.serialize(), p;
  store<uint64_t>(p, 0);
  store<int64_t>(p, msgId());
  store<int32_t>(p, static_cast<int32_t>(body.size()));
  EXPECT_FALSE(sendPacket(p + body));
}

}  // namespace
}  // namespace vantor::tgemu
