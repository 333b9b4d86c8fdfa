/*
 * Runs the server half of MTProto 2.0 for one connection: onPacket sends each packet by its key id
 * either to the unencrypted key exchange (onPlain) or to encrypted traffic (onEncrypted). The
 * exchange keeps its progress in a Handshake object that req_pq creates and that dh_gen_ok or
 * dh_gen_fail drops, and it stores the new key in the shared KeyStore, tied to this connection's
 * data centre. Encrypted packets are checked for key, session, message id and salt; onMessage then
 * unpacks containers and gzip, answers service messages itself and passes calls to the Api.
 * Replies leave through sendPlain or sendEncrypted, which take ids from nextMessageId and sequence
 * numbers from m_contentSent, and World updates arrive through a subscription guarded by m_alive.
 */
#include "tgemu/mtproto.h"

#include <openssl/bn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/log.h"
#include "base/random.h"
#include "telegram/crypto.h"
#include "telegram/key_exchange.h"
#include "telegram/transport.h"
#include "tgemu/srp.h"

namespace vantor::tgemu {
namespace {

// Upper bound on the message count a client container may declare; a larger count drops the whole
// container unread.
constexpr size_t kMaxContainer = 1024;
// Accepted age of a client message id, in seconds, before it is answered with bad_msg_notification
// 16.
constexpr int64_t kMsgIdPastSeconds = 300;
constexpr int64_t kMsgIdFutureSeconds = 30;
// Cap on m_seen; past it the smallest (oldest) id is evicted, so a very old resend would be
// handled again.
constexpr size_t kMaxSeen = 4096;

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads a T in host byte order from s at offset at; callers must have checked that at + sizeof(T)
// fits in s.
template <typename T>
T load(const std::string& s, size_t at) {
  T v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}
// Appends the raw host-order bytes of v, the inverse of load.
template <typename T>
void store(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string fromArray(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
template <size_t N>
std::string str(const std::array<uint8_t, N>& a) { return fromArray(a.data(), N); }
// Copies the first N bytes of s into an array and zero-fills the rest when s is shorter, e.g. a
// 20-byte SHA1 sliced to 16 for the nonce hashes.
template <size_t N>
std::array<uint8_t, N> arr(const std::string& s) {
  std::array<uint8_t, N> a{};
  std::memcpy(a.data(), s.data(), std::min(N, s.size()));
  return a;
}

// Serialised rpc_error, used as the result inside rpcResult for both Api failures and the
// connection's own input errors.
std::string rpcErrorBody(int code, const std::string& message) {
  tl::rpc_error e;
  e.error_code = code;
  e.error_message = message;
  return e.serialize();
}

// rpc_result is the constructor id, the req_msg_id of the client message it answers, then the
// already-serialised result bytes with no length prefix.
std::string rpcResult(int64_t reqMsgId, const std::string& result) {
  tl::Writer w;
  w.u32(tl::kRpcResultId);
  w.i64(reqMsgId);
  w.raw(result.data(), result.size());
  return w.take();
}

}  // namespace

// ---------------------------------------------------------------- key store

AuthKeyRecord* KeyStore::find(uint64_t id) {
  auto it = m_keys.find(id);
  return it == m_keys.end() ? nullptr : &it->second;
}

// Bumps the version even when the id already exists; emplace then keeps the old record and the
// call returns false.
bool KeyStore::add(uint64_t id, AuthKeyRecord record) {
  ++m_version;
  return m_keys.emplace(id, std::move(record)).second;
}

// Sessions are not written, so a reloaded key starts with an empty session set and its first
// message gets new_session_created again.
void KeyStore::saveTo(const std::string& dir) const {
  Json j = Json::array();
  for (auto& [id, k] : m_keys) j.push_back({{"id", id}, {"key", toHex(k.key)}, {"dc", k.dc}, {"salt", k.salt}});
  std::filesystem::create_directories(dir);
  std::string path = dir + "/keys.json", tmp = path + ".tmp";
  {
    // The file is written under a temporary name, restricted to 0600, then renamed over keys.json,
    // so a reader sees either the old file or the complete new one.
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump();
  }
  ::chmod(tmp.c_str(), 0600);
  std::filesystem::rename(tmp, path);
}

// A missing file or text that is not a JSON array leaves the store unchanged; loading does not
// bump the version.
void KeyStore::loadFrom(const std::string& dir) {
  std::ifstream in(dir + "/keys.json");
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto j = parseJson(text);
  if (!j || !j->is_array()) return;
  for (auto& k : *j) {
    try {
      std::string hex = k.at("key");
      std::string key;
      // Decodes two hex digits at a time; an odd last digit is ignored and a bad digit throws,
      // which skips only this entry.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      // Only 256-byte keys are kept, matching the 2048-bit DH result; loaded entries overwrite any
      // key already under the same id.
      if (key.size() != 256) continue;
      m_keys[k.at("id").get<uint64_t>()] = {key, k.value("dc", 1), k.value("salt", int64_t{0}), {}};
    } catch (const std::exception&) {
    }
  }
}

// ---------------------------------------------------------------- handshake

struct MtprotoConnection::Handshake {
  // The client's nonce and the server's nonce bind every later step; each request must repeat both
  // exactly.
  tl::Int128 nonce{}, serverNonce{};
  tl::Int256 newNonce{};
  // The factors handed out in resPQ, stored as p < q so the client's p and q can be compared
  // directly.
  uint64_t p = 0, q = 0;
  std::string a;  // DH secret
  std::string tmpKey, tmpIv;
  // Set only after server_DH_params_ok is sent; set_client_DH_params before that closes the
  // connection.
  bool dhSent = false;
  // Taken from the temp variants of p_q_inner_data; the plain variants leave it at 0.
  int64_t expiresIn = 0;
};

MtprotoConnection::MtprotoConnection(ServerContext ctx, int dc, uint64_t connectionId, Send send)
    : m_ctx(ctx), m_dc(dc), m_connectionId(connectionId), m_send(std::move(send)),
      m_alive(std::make_shared<bool>(true)) {}

// Clearing the shared flag first makes any World callback still holding a weak_ptr skip
// sendUpdates once this object is gone.
MtprotoConnection::~MtprotoConnection() {
  *m_alive = false;
  if (m_subscribed) m_ctx.world->unsubscribe(m_connectionId);
}

// Builds a message id as Unix seconds in the high 32 bits and the fraction of a second scaled to
// 2^32 in the low bits.
int64_t MtprotoConnection::nextMessageId(bool response) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Example: ns = 1,500,000,000 gives seconds 1 and fraction 500,000,000 * 2^32 / 10^9 = 2^31, so
  // id = 0x180000000; the product stays below 2^63 because the fraction is under 10^9.
  int64_t id = (ns / 1000000000) << 32 | ((ns % 1000000000) * 4294967296LL / 1000000000);
  id &= ~int64_t{3};
  // Keeps ids strictly increasing when the clock repeats or steps back: last id ...07 becomes
  // ...04 + 4 = ...08 before the low bits are set.
  if (id <= m_lastMsgId) id = (m_lastMsgId & ~int64_t{3}) + 4;
  // The low two bits are 1 for a response and 3 for a message the server starts; client ids must
  // be multiples of 4, as onEncrypted checks.
  id |= response ? 1 : 3;
  m_lastMsgId = id;
  return id;
}

bool MtprotoConnection::onPacket(const std::string& packet) {
  // The 8-byte auth key id is the minimum; id 0 means an unencrypted message.
  if (packet.size() < 8) return false;
  uint64_t keyId = load<uint64_t>(packet, 0);
  if (keyId == 0) return onPlain(packet);
  return onEncrypted(packet);
}

void MtprotoConnection::sendPlain(const std::string& body) {
  m_send(telegram::wrapPlain(nextMessageId(true), body));
}

bool MtprotoConnection::onPlain(const std::string& packet) {
  std::string body;
  try {
    // unwrapPlain throws Error on a malformed unencrypted header, which closes the connection.
    body = std::string(telegram::unwrapPlain(packet));
  } catch (const Error&) {
    return false;
  }
  if (body.size() < 4) return false;
  std::shared_ptr<tl::Function> fn;
  try {
    tl::Reader r(body);
    fn = tl::readFunction(r);
  } catch (const std::exception&) {
    return false;
  }
  try {
    // req_pq_multi and req_pq are answered alike, and each one replaces any handshake in progress
    // with a fresh one.
    if (auto* f = dynamic_cast<tl::fn::req_pq_multi*>(fn.get()); f || dynamic_cast<tl::fn::req_pq*>(fn.get())) {
      tl::Int128 nonce = f ? f->nonce : static_cast<tl::fn::req_pq*>(fn.get())->nonce;
      m_handshake = std::make_unique<Handshake>();
      m_handshake->nonce = nonce;
      randomBytes(m_handshake->serverNonce.data(), 16);
      // pq: a product of two random 31-bit primes, as big-endian bytes.
      auto prime = [] {
        BIGNUM* b = BN_new();
        BN_generate_prime_ex(b, 31, 0, nullptr, nullptr, nullptr);
        uint64_t v = BN_get_word(b);
        BN_free(b);
        return v;
      };
      uint64_t p = prime(), q = prime();
      while (q == p) q = prime();
      // p < q is the order the client is expected to send back, so the later num(p)/num(q) checks
      // compare them directly.
      if (p > q) std::swap(p, q);
      m_handshake->p = p;
      m_handshake->q = q;
      uint64_t pq = p * q;
      std::string pqBytes;
      // Both primes are below 2^31, so pq < 2^62 fits in 8 big-endian bytes.
      for (int i = 7; i >= 0; --i) pqBytes += static_cast<char>((pq >> (8 * i)) & 255);
      tl::resPQ res;
      res.nonce = nonce;
      res.server_nonce = m_handshake->serverNonce;
      res.pq = pqBytes;
      // Only this server's key is offered, so req_DH_params must name the same fingerprint.
      res.server_public_key_fingerprints = {m_ctx.rsa->fingerprint()};
      sendPlain(res.serialize());
      return true;
    }
    if (auto* f = dynamic_cast<tl::fn::req_DH_params*>(fn.get())) {
      Handshake* h = m_handshake.get();
      // Without a handshake, or with nonces from another one, the step is out of order and the
      // connection closes.
      if (!h || h->nonce != f->nonce || h->serverNonce != f->server_nonce) return false;
      if (f->public_key_fingerprint != m_ctx.rsa->fingerprint()) return false;
      // At most 256 bytes, the RSA modulus size; shorter data is left-padded with zeros because a
      // number may lose leading zero bytes.
      if (f->encrypted_data.size() > 256 || f->encrypted_data.empty()) return false;
      std::shared_ptr<tl::Object> inner;
      // RSA_PAD (the client's own unpadding), then the older padding.
      std::string padded = m_ctx.rsa->rsaPadDecrypt(std::string(256 - f->encrypted_data.size(), '\0') +
                                                    f->encrypted_data);
      if (!padded.empty()) {
        try {
          tl::Reader r(padded);
          inner = tl::readObject(r);
        } catch (const std::exception&) {
        }
      }
      // The older padding: SHA1(data) | data | random, as a number below n.
      if (!inner) {
        // The raw decryption must give a full 256-byte block for the SHA1 check below.
        std::string dec = m_ctx.rsa->decryptRaw(f->encrypted_data);
        if (dec.size() != 256) return false;
        // A 255-byte block, as clients build it, decrypts with one leading zero byte, so skipping
        // 1 is tried first and skipping 0 covers a block using all 256 bytes.
        for (size_t skip : {size_t{1}, size_t{0}}) {
          std::string rest = dec.substr(skip);
          if (rest.size() < 20) continue;
          try {
            tl::Reader r(std::string_view(rest).substr(20));
            auto obj = tl::readObject(r);
            // used is the exact length of the parsed object, so the hash covers it and not the
            // random filler after it.
            size_t used = rest.size() - 20 - r.remaining();
            if (sha1(rest.substr(20, used)) == rest.substr(0, 20)) {
              inner = obj;
              break;
            }
          } catch (const std::exception&) {
          }
        }
      }
      if (!inner) return false;
      std::string pq, p, q;
      tl::Int128 nonce{}, serverNonce{};
      tl::Int256 newNonce{};
      // The four inner-data variants carry the same core fields; only the temp ones add
      // expires_in.
      if (auto* d = tl::as<tl::p_q_inner_data>(inner)) {
        pq = d->pq, p = d->p, q = d->q, nonce = d->nonce, serverNonce = d->server_nonce, newNonce = d->new_nonce;
      } else if (auto* d = tl::as<tl::p_q_inner_data_dc>(inner)) {
        pq = d->pq, p = d->p, q = d->q, nonce = d->nonce, serverNonce = d->server_nonce, newNonce = d->new_nonce;
      } else if (auto* d = tl::as<tl::p_q_inner_data_temp>(inner)) {
        pq = d->pq, p = d->p, q = d->q, nonce = d->nonce, serverNonce = d->server_nonce, newNonce = d->new_nonce;
        h->expiresIn = d->expires_in;
      } else if (auto* d = tl::as<tl::p_q_inner_data_temp_dc>(inner)) {
        pq = d->pq, p = d->p, q = d->q, nonce = d->nonce, serverNonce = d->server_nonce, newNonce = d->new_nonce;
        h->expiresIn = d->expires_in;
      } else {
        return false;
      }
      auto num = [](const std::string& b) {
        uint64_t v = 0;
        // More than 8 bytes returns 0, which never matches the stored nonzero factors, so such
        // input is refused.
        if (b.size() > 8) return uint64_t{0};
        for (unsigned char ch : b) v = v << 8 | ch;
        return v;
      };
      // The client must echo both nonces and the exact factorisation of this handshake's pq, else
      // the exchange stops.
      if (nonce != h->nonce || serverNonce != h->serverNonce || num(p) != h->p || num(q) != h->q ||
          num(pq) != h->p * h->q)
        return false;
      h->newNonce = newNonce;
      // Diffie-Hellman with Telegram's 2048-bit safe prime and g = 3.
      h->a = randomBytes(256);
      tl::server_DH_inner_data answer;
      answer.nonce = h->nonce;
      answer.server_nonce = h->serverNonce;
      answer.g = 3;
      answer.dh_prime = srpPrime();
      answer.g_a = telegram::modPow(std::string(1, '\x03'), h->a, srpPrime());
      answer.server_time = static_cast<int32_t>(unixNow());
      std::string body = answer.serialize();
      // The answer is SHA1(body) + body, then random bytes up to a multiple of 16 for AES-IGE: for
      // example 580 bytes get 12 more, and 576 get none.
      std::string withHash = sha1(body) + body;
      withHash += randomBytes((16 - withHash.size() % 16) % 16);
      // The temporary AES key and 32-byte IGE IV both come from new_nonce and server_nonce, so
      // only the holder of new_nonce can read the answer.
      telegram::KeyIv tmp = telegram::tmpAesKeyIv(h->newNonce.data(), h->serverNonce.data());
      h->tmpKey = fromArray(tmp.key, 32);
      h->tmpIv = fromArray(tmp.iv, 32);
      tl::server_DH_params_ok ok;
      ok.nonce = h->nonce;
      ok.server_nonce = h->serverNonce;
      ok.encrypted_answer = aesIgeEncrypt(withHash, h->tmpKey, h->tmpIv);
      h->dhSent = true;
      sendPlain(ok.serialize());
      return true;
    }
    if (auto* f = dynamic_cast<tl::fn::set_client_DH_params*>(fn.get())) {
      Handshake* h = m_handshake.get();
      if (!h || !h->dhSent || h->nonce != f->nonce || h->serverNonce != f->server_nonce) return false;
      // Ciphertext must be non-empty, whole AES blocks, and at most 1024 bytes.
      if (f->encrypted_data.empty() || f->encrypted_data.size() % 16 || f->encrypted_data.size() > 1024)
        return false;
      std::string plain = aesIgeDecrypt(f->encrypted_data, h->tmpKey, h->tmpIv);
      if (plain.size() < 20) return false;
      std::shared_ptr<tl::Object> obj;
      size_t used = 0;
      try {
        tl::Reader r(std::string_view(plain).substr(20));
        obj = tl::readObject(r);
        used = plain.size() - 20 - r.remaining();
      } catch (const std::exception&) {
        return false;
      }
      auto* inner = tl::as<tl::client_DH_inner_data>(obj);
      // As in req_DH_params, the 20-byte SHA1 prefix must hash exactly the parsed object.
      if (!inner || sha1(plain.substr(20, used)) != plain.substr(0, 20)) return false;
      if (inner->nonce != h->nonce || inner->server_nonce != h->serverNonce) return false;
      // 2^(2048-64) <= g_b <= p - 2^(2048-64), as the client checks g_a.
      bool good = true;
      try {
        telegram::checkDhValue(inner->g_b, srpPrime());
      } catch (const Error&) {
        good = false;
      }
      // An out-of-range g_b ends the exchange with dh_gen_fail and drops the handshake, so no key
      // is stored.
      if (!good) {
        tl::dh_gen_fail fail;
        fail.nonce = h->nonce;
        fail.server_nonce = h->serverNonce;
        std::string nn = str(h->newNonce);
        // With no key made, the auxiliary hash part is 8 zero bytes; the result is bytes 4..20 of
        // SHA1(new_nonce + 0x03 + zeros).
        fail.new_nonce_hash3 = arr<16>(sha1(nn + '\x03' + std::string(8, '\0')).substr(4, 16));
        sendPlain(fail.serialize());
        m_handshake.reset();
        return true;
      }
      std::string authKey = telegram::modPow(inner->g_b, h->a, srpPrime());
      std::string keyHash = sha1(authKey);
      // The key id is bytes 12..20 of SHA1(auth_key), its low 64 bits, read in host order.
      uint64_t keyId = load<uint64_t>(keyHash, 12);
      std::string nn = str(h->newNonce), sn = str(h->serverNonce);
      // The first salt is the first 8 bytes of new_nonce XOR the first 8 bytes of server_nonce.
      int64_t salt = load<int64_t>(nn, 0) ^ load<int64_t>(sn, 0);
      // If the id already exists, dh_gen_retry is sent and the handshake is kept, so the client
      // can send another g_b with the same nonces.
      if (m_ctx.keys->find(keyId)) {
        tl::dh_gen_retry retry;
        retry.nonce = h->nonce;
        retry.server_nonce = h->serverNonce;
        retry.new_nonce_hash2 = arr<16>(sha1(nn + '\x02' + keyHash.substr(0, 8)).substr(4, 16));
        sendPlain(retry.serialize());
        return true;
      }
      // The record stores m_dc, and onEncrypted refuses this key on a connection to any other data
      // centre.
      m_ctx.keys->add(keyId, {authKey, m_dc, salt, {}});
      tl::dh_gen_ok ok;
      ok.nonce = h->nonce;
      ok.server_nonce = h->serverNonce;
      ok.new_nonce_hash1 = arr<16>(sha1(nn + '\x01' + keyHash.substr(0, 8)).substr(4, 16));
      // The handshake is dropped before replying, so a repeated set_client_DH_params closes the
      // connection.
      m_handshake.reset();
      sendPlain(ok.serialize());
      return true;
    }
  } catch (const std::exception& e) {
    logWarn("tgemu", std::string("key exchange failed: ") + e.what());
    return false;
  }
  return false;  // anything else unencrypted: Telegram drops the connection
}

// ---------------------------------------------------------------- encrypted

bool MtprotoConnection::onEncrypted(const std::string& packet) {
  uint64_t keyId = load<uint64_t>(packet, 0);
  AuthKeyRecord* key = m_ctx.keys->find(keyId);
  // An unknown key, or a key of another data centre, gets the 4-byte -404 and closes the
  // connection.
  if (!key || key->dc != m_dc) {
    // Telegram's transport error for an auth key it does not know.
    std::string err;
    store<int32_t>(err, -404);
    m_send(std::move(err));
    return false;
  }
  // Key id and msg_key take 24 bytes, and the encrypted part must hold at least 32.
  if (packet.size() < 24 + 32) return false;
  // Padded transports may add up to 15 bytes after the message.
  std::string buffer(telegram::trimPadding(packet));
  std::string_view bodyView;
  telegram::MessageHeader header;
  try {
    header = telegram::decryptMessage(telegram::AuthKey(key->key), telegram::Direction::ClientToServer, buffer,
                                      bodyView);
  } catch (const Error&) {
    return false;  // a wrong msg_key, length or padding closes the connection
  }
  // The body must at least contain a 4-byte constructor id for onMessage to read.
  if (bodyView.size() < 4) return false;
  const int64_t salt = header.salt, sessionId = header.sessionId, msgId = header.msgId;
  const int32_t seqNo = header.seqNo;
  std::string body(bodyView);

  m_keyId = keyId;
  // Points into the KeyStore's std::map, whose nodes stay at the same address while other keys are
  // added.
  m_key = key;
  if (!m_subscribed) {
    m_subscribed = true;
    std::weak_ptr<bool> alive = m_alive;
    // Subscribes once per connection; the lambda checks the weak flag, so an update racing the
    // destructor does nothing.
    m_ctx.world->subscribe(Caller{m_dc, m_keyId, m_connectionId},
                           [this, alive](const std::vector<ChannelUpdate>& ups) {
                             if (auto a = alive.lock(); a && *a) sendUpdates(ups);
                           });
  }
  bool newSession = sessionId != m_sessionId;
  m_sessionId = sessionId;
  // A new session id restarts server sequence numbers at 0 for the replies that follow.
  if (newSession) m_contentSent = 0;
  // The session set belongs to the key, so only the first message of a session on any connection
  // gets new_session_created, sent before the id and salt checks.
  if (key->sessions.insert(sessionId).second) {
    tl::new_session_created created;
    created.first_msg_id = msgId;
    created.unique_id = static_cast<int64_t>(randomU64());
    created.server_salt = key->salt;
    sendEncrypted(created.serialize(), true, false);
  }
  // Message id checks: in the time window, divisible by 4, not seen.
  int64_t secs = msgId >> 32, now = unixNow();
  int code = 0;
  // Checked in order: 18 for an id not divisible by 4, 16 for more than 300 s in the past, 17 for
  // more than 30 s ahead; the connection stays open.
  if (msgId % 4 != 0) code = 18;
  else if (secs < now - kMsgIdPastSeconds) code = 16;
  else if (secs > now + kMsgIdFutureSeconds) code = 17;
  if (code) {
    tl::bad_msg_notification bad;
    bad.bad_msg_id = msgId;
    bad.bad_msg_seqno = seqNo;
    bad.error_code = code;
    sendEncrypted(bad.serialize(), false, false);
    return true;
  }
  // The salt is checked after the id; the reply carries the current salt so the client can resend.
  if (salt != key->salt) {
    tl::bad_server_salt bad;
    bad.bad_msg_id = msgId;
    bad.bad_msg_seqno = seqNo;
    bad.error_code = 48;
    bad.new_server_salt = key->salt;
    sendEncrypted(bad.serialize(), false, false);
    return true;
  }
  onMessage(msgId, seqNo, body, 0);
  return true;
}

// Handles one message: top level is depth 0, container items depth 1, and a gzip body is one level
// deeper; anything past depth 2 is dropped.
void MtprotoConnection::onMessage(int64_t msgId, int32_t seqNo, const std::string& body, int depth) {
  if (body.size() < 4 || depth > 2) return;
  // Ids are recorded before parsing, so a resend of a message that failed to parse is ignored too.
  if (!m_seen.insert(msgId).second) return;  // a resent message already handled
  if (m_seen.size() > kMaxSeen) m_seen.erase(m_seen.begin());
  uint32_t id = load<uint32_t>(body, 0);
  if (id == tl::kMsgContainerId) {
    // Containers are accepted only at the top level, never inside another container or gzip.
    if (depth > 0) return;
    tl::Reader r(body);
    try {
      r.u32();
      uint32_t count = r.u32();
      if (count > kMaxContainer) return;
      for (uint32_t i = 0; i < count; ++i) {
        int64_t innerId = r.i64();
        int32_t innerSeq = r.i32();
        int32_t bytes = r.i32();
        // Each item length must be a non-negative multiple of 4; a bad length or a read past the
        // end stops the container, keeping answers to earlier items.
        if (bytes < 0 || bytes % 4) return;
        std::string inner(r.raw(static_cast<size_t>(bytes)));
        onMessage(innerId, innerSeq, inner, depth + 1);
      }
    } catch (const std::exception&) {
    }
    return;
  }
  if (id == tl::kGzipPackedId) {
    std::string inner;
    try {
      tl::Reader r(body);
      r.u32();
      inner = r.gunzipBody();
    } catch (const std::exception&) {
      sendEncrypted(rpcResult(msgId, rpcErrorBody(400, "INPUT_FETCH_ERROR")), true, true);
      return;
    }
    // The unpacked body reuses the gzip message's id, so it is removed from m_seen first or the
    // recursive call would see a duplicate.
    m_seen.erase(msgId);
    onMessage(msgId, seqNo, inner, depth + 1);
    return;
  }
  // Acks are never themselves acknowledged or answered.
  if (id == tl::msgs_ack::ID) return;
  // An odd seqNo marks a content-related message, which gets a msgs_ack before any answer.
  bool content = seqNo % 2 == 1;
  if (content) {
    tl::msgs_ack ack;
    ack.msg_ids = {msgId};
    sendEncrypted(ack.serialize(), false, false);
  }
  if (id == tl::msgs_state_req::ID) {
    tl::msgs_state_info info;
    info.req_msg_id = msgId;
    try {
      tl::Reader r(body);
      auto obj = tl::readObject(r);
      // Answers state 0x01 for each asked id; if the request does not parse, info stays empty.
      if (auto* req = tl::as<tl::msgs_state_req>(obj)) info.info = std::string(req->msg_ids.size(), '\x01');
    } catch (const std::exception&) {
    }
    sendEncrypted(info.serialize(), false, true);
    return;
  }
  std::shared_ptr<tl::Function> fn;
  try {
    tl::Reader r(body);
    fn = tl::readFunction(r);
  } catch (const std::exception&) {
    char hex[9];
    // The unknown constructor id in 8 hex digits plus the terminator, e.g. 0x12345678 gives
    // INPUT_METHOD_INVALID_12345678.
    std::snprintf(hex, sizeof hex, "%08x", id);
    sendEncrypted(rpcResult(msgId, rpcErrorBody(400, std::string("INPUT_METHOD_INVALID_") + hex)), true, true);
    return;
  }
  if (auto* ping = dynamic_cast<tl::fn::ping*>(fn.get())) {
    tl::pong p;
    p.msg_id = msgId;
    p.ping_id = ping->ping_id;
    sendEncrypted(p.serialize(), true, true);
    return;
  }
  if (auto* ping = dynamic_cast<tl::fn::ping_delay_disconnect*>(fn.get())) {
    tl::pong p;
    p.msg_id = msgId;
    p.ping_id = ping->ping_id;
    sendEncrypted(p.serialize(), true, true);
    return;
  }
  if (auto* f = dynamic_cast<tl::fn::get_future_salts*>(fn.get())) {
    tl::future_salts salts;
    salts.req_msg_id = msgId;
    salts.now = static_cast<int32_t>(unixNow());
    // Between 1 and 64 salts; all carry the key's one salt, each valid an hour, the first starting
    // 30 minutes ago: now T gives T-1800..T+1800, then T+1800..T+5400.
    int n = std::clamp(f->num, 1, 64);
    for (int i = 0; i < n; ++i) {
      auto s = std::make_shared<tl::future_salt>();
      s->valid_since = salts.now - 1800 + i * 3600;
      s->valid_until = s->valid_since + 3600;
      s->salt = m_key->salt;
      salts.salts.push_back(s);
    }
    sendEncrypted(salts.serialize(), true, true);
    return;
  }
  if (auto* f = dynamic_cast<tl::fn::destroy_session*>(fn.get())) {
    tl::destroy_session_ok ok;
    ok.session_id = f->session_id;
    // Removing the session from the key means a later message on that id is a new session again.
    m_key->sessions.erase(f->session_id);
    sendEncrypted(rpcResult(msgId, ok.serialize()), true, true);
    return;
  }
  if (dynamic_cast<tl::fn::rpc_drop_answer*>(fn.get())) {
    sendEncrypted(rpcResult(msgId, tl::rpc_answer_unknown().serialize()), true, true);
    return;
  }
  if (dynamic_cast<tl::fn::destroy_auth_key*>(fn.get())) {
    sendEncrypted(tl::destroy_auth_key_ok().serialize(), true, true);
    return;
  }
  // Everything else goes to the Api as this data centre, key and connection; a failure becomes
  // rpc_error inside rpc_result.
  Caller caller{m_dc, m_keyId, m_connectionId};
  auto answer = m_ctx.api->call(caller, *fn);
  if (answer.ok())
    sendEncrypted(rpcResult(msgId, answer.value()), true, true);
  else
    sendEncrypted(rpcResult(msgId, rpcErrorBody(answer.error().code, answer.error().message)), true, true);
}

void MtprotoConnection::sendEncrypted(const std::string& body, bool contentRelated, bool response) {
  // Nothing is sent before the first encrypted message has set m_key.
  if (!m_key) return;
  telegram::MessageHeader header;
  header.salt = m_key->salt;
  header.sessionId = m_sessionId;
  header.msgId = nextMessageId(response);
  // Content messages get 2n+1 and advance the counter, others reuse 2n: with m_contentSent = 2,
  // content gets 5 (counter then 3) and a service message gets 6.
  header.seqNo = contentRelated ? m_contentSent++ * 2 + 1 : m_contentSent * 2;
  // The body follows kEncryptedHeadroom zero bytes, the layout encryptMessage works on in place.
  std::string out(telegram::kEncryptedHeadroom, '\0');
  out += body;
  telegram::encryptMessage(telegram::AuthKey(m_key->key), telegram::Direction::ServerToClient, header, out);
  m_send(std::move(out));
}

void MtprotoConnection::sendUpdates(const std::vector<ChannelUpdate>& updates) {
  // Updates need a session the client has used, so none are sent while m_sessionId is 0.
  if (!m_key || !m_sessionId) return;
  sendEncrypted(m_ctx.api->updatesFor(Caller{m_dc, m_keyId, m_connectionId}, updates), true, false);
}

}  // namespace vantor::tgemu
