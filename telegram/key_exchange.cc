/*
 * Runs the MTProto key exchange that creates an auth key, with a client state machine and a server
 * counterpart built on crypto.h. The client calls start, onResPq, onServerDhParams and
 * onDhGenAnswer in that order on one object; each step consumes the previous reply's TL body and
 * returns the next request. Nonces, new_nonce, the DH prime, g_a and the computed key stay in
 * members between steps. The server mirrors this with onReqPq, onReqDhParams and
 * onSetClientDhParams, keeping its secret b and storing the result. Messages sent before a key
 * exists are framed by wrapPlain/unwrapPlain with auth_key_id 0, and every failed check throws
 * vantor::Error through fail().
 */
#include "telegram/key_exchange.h"

#include <openssl/bn.h>

#include <chrono>
#include <cstring>

#include "base/random.h"
#include "telegram/tl/types.h"

namespace vantor::telegram {

namespace {

// Formats the reason into a single Error message. Being [[noreturn]], it can end a path where a
// value would be due, as at the end of onDhGenAnswer.
[[noreturn]] void fail(const char* what) { throw Error("Falha ao criar a chave de acesso ao Telegram: {0}", {what}); }

// Whole seconds since the epoch, truncated to int32. It is used for server_time and for the
// client's timeOffset.
int32_t unixNow() {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Fills a fixed-size nonce from randomBytes.
template <size_t N>
std::array<uint8_t, N> randomArray() {
  std::array<uint8_t, N> a;
  randomBytes(a.data(), N);
  return a;
}

// new_nonce_hashN: the low 128 bits of SHA1(new_nonce + N + auth_key_aux_hash).
tl::Int128 newNonceHash(const tl::Int256& newNonce, uint8_t n, const std::string& authKey) {
  // auth_key_aux_hash is SHA1(auth_key); only its first 8 bytes enter the hash.
  Sha1 aux = sha1({authKey});
  Sha1 h = sha1({view(newNonce), std::string_view(reinterpret_cast<const char*>(&n), 1), view(aux.data(), 8)});
  tl::Int128 out;
  // Bytes 4..19 are the last 16 of the 20-byte digest, its low 128 bits. N is 1 for dh_gen_ok and
  // 2 for dh_gen_retry.
  std::memcpy(out.data(), h.data() + 4, 16);
  return out;
}

// The server salt is the first 8 bytes of new_nonce XOR the first 8 bytes of server_nonce. Both
// are read by memcpy in host byte order.
int64_t saltOf(const tl::Int256& newNonce, const tl::Int128& serverNonce) {
  int64_t a, b;
  std::memcpy(&a, newNonce.data(), 8);
  std::memcpy(&b, serverNonce.data(), 8);
  return a ^ b;
}

// SHA1(data) + data + random padding to a multiple of 16, AES-IGE encrypted.
std::string encryptWithHash(const std::string& data, const KeyIv& ki) {
  Sha1 h = sha1({data});
  std::string buf(view(h));
  buf += data;
  // The padding fills out to a whole block. For example, 100 bytes of data give a 120-byte buffer,
  // so (16 - 8) % 16 = 8 bytes are added for 128. The outer % 16 makes an aligned length add 0
  // bytes, not 16.
  buf += randomBytes((16 - buf.size() % 16) % 16);
  aesIgeEncrypt(ki.key, ki.iv, reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  return buf;
}

// Decrypts an answer made by encryptWithHash and parses the boxed T in it,
// checking the hash over exactly the bytes T took.
template <typename T>
std::shared_ptr<T> decryptWithHash(std::string_view enc, const KeyIv& ki) {
  // The answer must be whole blocks and at least two of them: the 20-byte hash alone needs more
  // than one block.
  if (enc.size() % 16 || enc.size() < 32) fail("encrypted answer size");
  std::string buf(enc);
  aesIgeDecrypt(ki.key, ki.iv, reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  // The boxed T is parsed right after the 20-byte hash, and the reader stops where T ends.
  tl::Reader r(std::string_view(buf).substr(20));
  std::shared_ptr<T> out;
  tl::readValue(r, out);
  // `used` is the number of bytes T took, which separates the object from the random padding
  // behind it.
  size_t used = buf.size() - 20 - r.remaining();
  // encryptWithHash adds at most 15 bytes of padding, so 16 or more left over is refused.
  if (r.remaining() >= 16) fail("answer padding");
  // The hash covers only the parsed bytes, never the padding.
  Sha1 h = sha1({std::string_view(buf).substr(20, used)});
  if (std::memcmp(h.data(), buf.data(), 20) != 0) fail("answer hash");
  return out;
}

template <typename T>
std::shared_ptr<T> parseBody(std::string_view body) {
  // Any failed parse becomes the key-exchange error "unexpected answer".
  auto r = tl::parse<T>(body);
  if (!r.ok()) fail("unexpected answer");
  return std::move(r).value();
}

}  // namespace

// A plain packet is auth_key_id 0 (8 bytes), msg_id (8) and body length (4), followed by the body.
// That 20-byte header is why the writer reserves 20 + size.
std::string wrapPlain(int64_t msgId, std::string_view body) {
  tl::Writer w(20 + body.size());
  w.i64(0);
  w.i64(msgId);
  w.u32(static_cast<uint32_t>(body.size()));
  w.raw(body.data(), body.size());
  return w.take();
}

std::string_view unwrapPlain(std::string_view packet, int64_t* msgId) {
  tl::Reader r(packet);
  // A nonzero auth_key_id means the packet is encrypted and cannot be read here.
  if (r.i64() != 0) fail("encrypted message where a plain one was expected");
  int64_t id = r.i64();
  uint32_t len = r.u32();
  // A length beyond the remaining bytes is refused; bytes after the body are ignored.
  if (len > r.remaining()) fail("plain message length");
  // msgId may be null when the caller does not need the id.
  if (msgId) *msgId = id;
  return packet.substr(20, len);
}

// ---- client -------------------------------------------------------------------

KeyExchangeClient::KeyExchangeClient(std::vector<RsaPublicKey> keys, int dc) : m_keys(std::move(keys)), m_dc(dc) {}

std::string KeyExchangeClient::start() {
  // Every exchange starts from a fresh client nonce, which all later answers must echo.
  m_nonce = randomArray<16>();
  tl::fn::req_pq_multi req;
  req.nonce = m_nonce;
  return req.serialize();
}

std::string KeyExchangeClient::onResPq(std::string_view body) {
  auto res = parseBody<tl::resPQ>(body);
  if (res->nonce != m_nonce) fail("nonce");
  m_serverNonce = res->server_nonce;
  const RsaPublicKey* key = nullptr;
  // Takes a server-offered fingerprint that matches a trusted key; when several match, the last
  // one found wins.
  for (int64_t fp : res->server_public_key_fingerprints)
    for (const auto& k : m_keys)
      if (k.fingerprint == fp) key = &k;
  if (!key) fail("no trusted server key");
  // pq arrives as big-endian bytes of at most 64 bits and is split into p < q.
  auto [p, q] = factorizePq(bytesToU64(res->pq));
  // new_nonce is created here and is sent only inside the RSA-encrypted inner data, so the
  // temporary AES key built from it is shared only with the holder of the private key.
  m_newNonce = randomArray<32>();
  tl::p_q_inner_data_dc inner;
  inner.pq = res->pq;
  inner.p = u64ToBytes(p);
  inner.q = u64ToBytes(q);
  inner.nonce = m_nonce;
  inner.server_nonce = m_serverNonce;
  inner.new_nonce = m_newNonce;
  inner.dc = m_dc;
  tl::fn::req_DH_params req;
  req.nonce = m_nonce;
  req.server_nonce = m_serverNonce;
  req.p = inner.p;
  req.q = inner.q;
  req.public_key_fingerprint = key->fingerprint;
  // The serialised inner data must fit RSA_PAD's limit of 144 bytes.
  req.encrypted_data = rsaPadEncrypt(inner.serialize(), *key);
  return req.serialize();
}

std::string KeyExchangeClient::onServerDhParams(std::string_view body) {
  auto params = parseBody<tl::Server_DH_Params>(body);
  if (auto* f = tl::as<tl::server_DH_params_fail>(params)) {
    (void)f;
    fail("server refused the DH parameters");
  }
  auto* ok = tl::as<tl::server_DH_params_ok>(params);
  if (!ok) fail("unexpected answer");
  if (ok->nonce != m_nonce || ok->server_nonce != m_serverNonce) fail("nonce");
  // The temporary key and iv come from new_nonce and server_nonce, the same derivation the server
  // uses in onReqDhParams.
  KeyIv ki = tmpAesKeyIv(m_newNonce.data(), m_serverNonce.data());
  auto inner = decryptWithHash<tl::server_DH_inner_data>(ok->encrypted_answer, ki);
  // The nonces are checked again inside the encrypted part, binding it to this exchange.
  if (inner->nonce != m_nonce || inner->server_nonce != m_serverNonce) fail("nonce");
  // The prime and g are checked before any use, and g_a is range-checked against that prime.
  checkDhParams(inner->dh_prime, inner->g);
  checkDhValue(inner->g_a, inner->dh_prime);
  m_dhPrime = inner->dh_prime;
  m_g = inner->g;
  m_gA = inner->g_a;
  // For example, a server_time of 1000 and a local time of 990 give an offset of +10 seconds.
  m_timeOffset = inner->server_time - unixNow();
  return clientDhParams();
}

// Used for the first attempt and for each retry, so every call draws a fresh b and recomputes both
// g_b and auth_key.
std::string KeyExchangeClient::clientDhParams() {
  std::string b = randomBytes(256);
  std::string g = u64ToBytes(static_cast<uint64_t>(m_g));
  std::string gB = modPow(g, b, m_dhPrime);
  // g_b must pass the same range check the client applied to the server's g_a.
  checkDhValue(gB, m_dhPrime);
  // auth_key = g_a^b mod p, left-padded by modPow to the size of the prime.
  m_authKey = modPow(m_gA, b, m_dhPrime);
  tl::client_DH_inner_data inner;
  inner.nonce = m_nonce;
  inner.server_nonce = m_serverNonce;
  inner.retry_id = m_retryId;
  inner.g_b = gB;
  KeyIv ki = tmpAesKeyIv(m_newNonce.data(), m_serverNonce.data());
  tl::fn::set_client_DH_params req;
  req.nonce = m_nonce;
  req.server_nonce = m_serverNonce;
  req.encrypted_data = encryptWithHash(inner.serialize(), ki);
  return req.serialize();
}

std::optional<KeyExchangeResult> KeyExchangeClient::onDhGenAnswer(std::string_view body, std::string* retry) {
  auto ans = parseBody<tl::Set_client_DH_params_answer>(body);
  if (auto* ok = tl::as<tl::dh_gen_ok>(ans)) {
    if (ok->nonce != m_nonce || ok->server_nonce != m_serverNonce) fail("nonce");
    // Hash 1 shows that the server derived the same auth_key.
    if (ok->new_nonce_hash1 != newNonceHash(m_newNonce, 1, m_authKey)) fail("new_nonce_hash1");
    KeyExchangeResult res;
    res.key = AuthKey(m_authKey);
    res.serverSalt = saltOf(m_newNonce, m_serverNonce);
    res.timeOffset = m_timeOffset;
    return res;
  }
  if (auto* again = tl::as<tl::dh_gen_retry>(ans)) {
    if (again->nonce != m_nonce || again->server_nonce != m_serverNonce) fail("nonce");
    if (again->new_nonce_hash2 != newNonceHash(m_newNonce, 2, m_authKey)) fail("new_nonce_hash2");
    // Up to five retries are allowed, and only when the caller supplied `retry` to receive the new
    // request.
    if (++m_retries > 5 || !retry) fail("too many retries");
    Sha1 aux = sha1({m_authKey});
    // The next retry_id is the first 8 bytes of SHA1 of the key just computed, its aux hash,
    // copied in host byte order.
    std::memcpy(&m_retryId, aux.data(), 8);
    *retry = clientDhParams();
    return std::nullopt;
  }
  // Reached for dh_gen_fail or any answer that is neither ok nor retry.
  fail("server refused the key");
}

// ---- server ---------------------------------------------------------------------

KeyExchangeServer::KeyExchangeServer(const RsaPrivateKey& key, std::string dhPrime, int g)
    : m_rsa(key), m_dhPrime(std::move(dhPrime)), m_g(g) {}

std::string KeyExchangeServer::onReqPq(std::string_view body) {
  tl::Reader r(body);
  auto fn = tl::readFunction(r);
  // Both req_pq_multi and req_pq are accepted; either way only the nonce is kept.
  if (auto* multi = tl::as<tl::fn::req_pq_multi>(fn)) m_nonce = multi->nonce;
  else if (auto* single = tl::as<tl::fn::req_pq>(fn)) m_nonce = single->nonce;
  else fail("req_pq expected");
  m_serverNonce = randomArray<16>();
  // pq: a product of two random 31-bit primes.
  BIGNUM* p = BN_new();
  BIGNUM* q = BN_new();
  // 31-bit primes keep pq below 2^62, so it fits in 64 bits and the product of the two words
  // cannot overflow.
  BN_generate_prime_ex(p, 31, 0, nullptr, nullptr, nullptr);
  // The loop repeats until the two primes differ, so the client's split yields p < q.
  do BN_generate_prime_ex(q, 31, 0, nullptr, nullptr, nullptr);
  while (BN_cmp(p, q) == 0);
  uint64_t pq = uint64_t(BN_get_word(p)) * uint64_t(BN_get_word(q));
  BN_free(p);
  BN_free(q);
  m_pq = u64ToBytes(pq);
  tl::resPQ res;
  res.nonce = m_nonce;
  res.server_nonce = m_serverNonce;
  res.pq = m_pq;
  // Only this key's fingerprint is offered, so the check in onReqDhParams expects exactly it.
  res.server_public_key_fingerprints = {m_rsa.publicKey().fingerprint};
  return res.serialize();
}

std::string KeyExchangeServer::onReqDhParams(std::string_view body) {
  auto req = parseBody<tl::Function>(body);
  auto* dh = tl::as<tl::fn::req_DH_params>(req);
  if (!dh) fail("req_DH_params expected");
  if (dh->nonce != m_nonce || dh->server_nonce != m_serverNonce) fail("nonce");
  if (dh->public_key_fingerprint != m_rsa.publicKey().fingerprint) fail("unknown key fingerprint");
  // rsaPadDecrypt throws when the hash inside the padding does not match.
  std::string data = m_rsa.rsaPadDecrypt(dh->encrypted_data);
  tl::Reader r(data);
  std::shared_ptr<tl::P_Q_inner_data> innerAny;
  tl::readValue(r, innerAny);
  auto* inner = tl::as<tl::p_q_inner_data_dc>(innerAny);
  if (!inner) fail("p_q_inner_data_dc expected");
  if (inner->nonce != m_nonce || inner->server_nonce != m_serverNonce || inner->pq != m_pq) fail("nonce");
  // Rejects factors whose product does not give back the pq that was sent.
  if (bytesToU64(inner->p) * bytesToU64(inner->q) != bytesToU64(m_pq)) fail("p and q");
  m_newNonce = inner->new_nonce;
  m_clientDc = inner->dc;
  // The secret b is kept for onSetClientDhParams, which raises g_b to it.
  m_b = randomBytes(256);
  tl::server_DH_inner_data answer;
  answer.nonce = m_nonce;
  answer.server_nonce = m_serverNonce;
  answer.g = m_g;
  answer.dh_prime = m_dhPrime;
  // g_a = g^b mod p, with g turned into big-endian bytes for modPow.
  answer.g_a = modPow(u64ToBytes(static_cast<uint64_t>(m_g)), m_b, m_dhPrime);
  answer.server_time = unixNow();
  KeyIv ki = tmpAesKeyIv(m_newNonce.data(), m_serverNonce.data());
  tl::server_DH_params_ok ok;
  ok.nonce = m_nonce;
  ok.server_nonce = m_serverNonce;
  ok.encrypted_answer = encryptWithHash(answer.serialize(), ki);
  return ok.serialize();
}

std::string KeyExchangeServer::onSetClientDhParams(std::string_view body) {
  auto req = parseBody<tl::Function>(body);
  auto* set = tl::as<tl::fn::set_client_DH_params>(req);
  if (!set) fail("set_client_DH_params expected");
  if (set->nonce != m_nonce || set->server_nonce != m_serverNonce) fail("nonce");
  // The same temporary key and iv that encrypted the server's answer decrypt the client's inner
  // data.
  KeyIv ki = tmpAesKeyIv(m_newNonce.data(), m_serverNonce.data());
  auto inner = decryptWithHash<tl::client_DH_inner_data>(set->encrypted_data, ki);
  if (inner->nonce != m_nonce || inner->server_nonce != m_serverNonce) fail("nonce");
  // g_b is range-checked before the key is computed from it.
  checkDhValue(inner->g_b, m_dhPrime);
  std::string authKey = modPow(inner->g_b, m_b, m_dhPrime);
  KeyExchangeResult res;
  res.key = AuthKey(authKey);
  res.serverSalt = saltOf(m_newNonce, m_serverNonce);
  // The result is stored for the caller; this server always answers dh_gen_ok, never retry.
  m_result = res;
  tl::dh_gen_ok ok;
  ok.nonce = m_nonce;
  ok.server_nonce = m_serverNonce;
  ok.new_nonce_hash1 = newNonceHash(m_newNonce, 1, authKey);
  return ok.serialize();
}

// Returns the 2048-bit DH prime as big-endian bytes, the same prime the tests use.
std::string telegramDhPrime() {
  static const char* hex =
      "c71caeb9c6b1c9048e6c522f70f13f73980d40238e3e21c14934d037563d930f48198a0aa7c14058229493d22530f4db"
      "fa336f6e0ac925139543aed44cce7c3720fd51f69458705ac68cd4fe6b6b13abdc9746512969328454f18faf8c595f64"
      "2477fe96bb2a941d5bcd1d4ac8cc49880708fa9b378e3c4f3a9060bee67cf9a4a4a695811051907e162753b56b0f6b41"
      "0dba74d8a84b2a14b3144e0ef1284754fd17ed950d5965b4b9dd46582db1178d169c6bc465b0d6ff9ca3928fef5b9ae4"
      "e418fc15e83ebea0f87fa9ff5eed70050ded2849f47bf959d956850ce929851f0d8115f635b105ee2e4e15d04b2454bf"
      "6f4fadf034b10403119cd8e3b92fcc5b";
  std::string out;
  // Decodes hex pairs until the terminating NUL; the 512 hex digits give 256 bytes.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

}  // namespace vantor::telegram
