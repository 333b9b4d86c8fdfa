// The RSA key helpers use OpenSSL's PKCS#1 PEM functions, deprecated in 3.0
// but the simplest way to read and write the "RSA PUBLIC KEY" form Telegram
// publishes its keys in.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "telegram/crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTOR_AESNI 1
#endif

#include "base/random.h"
#include "telegram/tl/io.h"

namespace vantor::telegram {

namespace {

// Every failed protocol check in this file ends here, with an exception rather than a partial
// result.
[[noreturn]] void fail(const char* what) { throw Error("Falha de segurança na conexão com o Telegram: {0}", {what}); }

struct BnCtx {
  BN_CTX* ctx = BN_CTX_new();
  ~BnCtx() { BN_CTX_free(ctx); }
};
// Owns one BIGNUM; copying is deleted so it is freed exactly once. The string constructor reads
// big-endian bytes.
struct Bn {
  BIGNUM* bn = BN_new();
  Bn() = default;
  explicit Bn(std::string_view be) { BN_bin2bn(reinterpret_cast<const uint8_t*>(be.data()), int(be.size()), bn); }
  ~Bn() { BN_free(bn); }
  Bn(const Bn&) = delete;
  Bn& operator=(const Bn&) = delete;
  // Left-pads with zeros to pad bytes but never truncates. 0x0102 with pad 4 gives 00 00 01 02,
  // and zero with no pad gives an empty string.
  std::string bytes(size_t pad = 0) const {
    size_t n = static_cast<size_t>(BN_num_bytes(bn));
    std::string out(std::max(n, pad), '\0');
    BN_bn2bin(bn, reinterpret_cast<uint8_t*>(out.data()) + (out.size() - n));
    return out;
  }
  // Lets a Bn be passed straight to OpenSSL calls.
  operator BIGNUM*() const { return bn; }
};

std::string str(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

// Hashes the parts as one concatenated input without joining them.
Sha1 sha1(std::initializer_list<std::string_view> parts) {
  SHA_CTX c;
  SHA1_Init(&c);
  for (auto p : parts) SHA1_Update(&c, p.data(), p.size());
  Sha1 out;
  SHA1_Final(out.data(), &c);
  return out;
}

Sha256 sha256(std::initializer_list<std::string_view> parts) {
  SHA256_CTX c;
  SHA256_Init(&c);
  for (auto p : parts) SHA256_Update(&c, p.data(), p.size());
  Sha256 out;
  SHA256_Final(out.data(), &c);
  return out;
}

// ---- AES-IGE ------------------------------------------------------------------

namespace {

#ifdef VANTOR_AESNI
#define AESNI_TARGET __attribute__((target("aes,sse4.1")))

// Produces the next even-numbered AES-256 round key. t2 comes from aeskeygenassist on the previous
// odd key, and its top word (shuffle 0xff) holds the rotated, substituted word with the round
// constant. The three shifted XORs turn t1 into a running XOR of its own words before that word is
// mixed in.
AESNI_TARGET inline __m128i assistA(__m128i t1, __m128i t2) {
  t2 = _mm_shuffle_epi32(t2, 0xff);
  __m128i t4 = _mm_slli_si128(t1, 4);
  t1 = _mm_xor_si128(t1, t4);
  t4 = _mm_slli_si128(t4, 4);
  t1 = _mm_xor_si128(t1, t4);
  t4 = _mm_slli_si128(t4, 4);
  t1 = _mm_xor_si128(t1, t4);
  return _mm_xor_si128(t1, t2);
}
// Produces the next odd-numbered round key. It uses the same running XOR over t3, mixed with the
// substituted, unrotated word of the new even key (shuffle 0xaa, round constant 0).
AESNI_TARGET inline __m128i assistB(__m128i t1, __m128i t3) {
  __m128i t2 = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(t1, 0), 0xaa);
  __m128i t4 = _mm_slli_si128(t3, 4);
  t3 = _mm_xor_si128(t3, t4);
  t4 = _mm_slli_si128(t4, 4);
  t3 = _mm_xor_si128(t3, t4);
  t4 = _mm_slli_si128(t4, 4);
  t3 = _mm_xor_si128(t3, t4);
  return _mm_xor_si128(t3, t2);
}

// Fills all 15 AES-256 round keys. rk[0] and rk[1] are the two key halves, and ROUND i writes
// rk[2i] and, for i below 7, rk[2i+1], so the seventh round ends the table at rk[14]. The round
// constants double from 0x01 to 0x40.
AESNI_TARGET void expandKey(const uint8_t key[32], __m128i rk[15]) {
  __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i t3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  rk[0] = t1;
  rk[1] = t3;
#define ROUND(i, rcon)                                         \
  t1 = assistA(t1, _mm_aeskeygenassist_si128(t3, rcon));       \
  rk[2 * (i)] = t1;                                            \
  if ((i) < 7) {                                               \
    t3 = assistB(t1, t3);                                      \
    rk[2 * (i) + 1] = t3;                                      \
  }
  ROUND(1, 0x01) ROUND(2, 0x02) ROUND(3, 0x04) ROUND(4, 0x08) ROUND(5, 0x10) ROUND(6, 0x20) ROUND(7, 0x40)
#undef ROUND
}

// AES-256 in IGE mode, in place: c_i = E(p_i ^ c_{i-1}) ^ p_{i-1}, with the first 16 IV bytes as
// c_0 and the last 16 as p_0. Each block takes the initial key XOR, 13 aesenc rounds and
// aesenclast. The callers have already checked that size is a multiple of 16.
AESNI_TARGET void igeEncryptNi(const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size) {
  __m128i rk[15];
  expandKey(key, rk);
  __m128i prevC = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  __m128i prevP = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv + 16));
  for (size_t off = 0; off < size; off += 16) {
    __m128i* blk = reinterpret_cast<__m128i*>(data + off);
    __m128i p = _mm_loadu_si128(blk);
    __m128i s = _mm_xor_si128(_mm_xor_si128(p, prevC), rk[0]);
    for (int r = 1; r < 14; ++r) s = _mm_aesenc_si128(s, rk[r]);
    s = _mm_aesenclast_si128(s, rk[14]);
    __m128i c = _mm_xor_si128(s, prevP);
    _mm_storeu_si128(blk, c);
    prevP = p;
    prevC = c;
  }
}

// Computes the inverse, p_i = D(c_i ^ p_{i-1}) ^ c_{i-1}. AES-NI decryption uses the equivalent
// inverse cipher, so the round keys run in reverse order with the inner 13 passed through aesimc.
AESNI_TARGET void igeDecryptNi(const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size) {
  __m128i rk[15], dk[15];
  expandKey(key, rk);
  dk[0] = rk[14];
  for (int i = 1; i < 14; ++i) dk[i] = _mm_aesimc_si128(rk[14 - i]);
  dk[14] = rk[0];
  __m128i prevC = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  __m128i prevP = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv + 16));
  for (size_t off = 0; off < size; off += 16) {
    __m128i* blk = reinterpret_cast<__m128i*>(data + off);
    __m128i c = _mm_loadu_si128(blk);
    __m128i s = _mm_xor_si128(_mm_xor_si128(c, prevP), dk[0]);
    for (int r = 1; r < 14; ++r) s = _mm_aesdec_si128(s, dk[r]);
    s = _mm_aesdeclast_si128(s, dk[14]);
    __m128i p = _mm_xor_si128(s, prevC);
    _mm_storeu_si128(blk, p);
    prevC = c;
    prevP = p;
  }
}

// CPU support is asked once and cached in a static.
bool haveAesNi() {
  static const bool have = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

// Portable path: OpenSSL's AES in ECB mode, one block at a time.
void igeEvp(bool encrypt, const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) throw Error("Falha de criptografia");
  EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // With padding off, each 16-byte update yields exactly 16 bytes, so the loop does the IGE
  // chaining itself.
  uint8_t prevA[16], prevB[16], in[16], out[16];
  // Encrypt: A = previous ciphertext, B = previous plaintext; decrypt swaps them.
  std::memcpy(encrypt ? prevA : prevB, iv, 16);
  std::memcpy(encrypt ? prevB : prevA, iv + 16, 16);
  for (size_t off = 0; off < size; off += 16) {
    uint8_t* blk = data + off;
    for (int i = 0; i < 16; ++i) in[i] = blk[i] ^ prevA[i];
    int len = 0;
    EVP_CipherUpdate(ctx, out, &len, in, 16);
    for (int i = 0; i < 16; ++i) out[i] ^= prevB[i];
    // Next round: A is this round's output, B this round's input.
    std::memcpy(prevB, blk, 16);
    std::memcpy(prevA, out, 16);
    // blk still holds this round's input when it is copied to prevB above; overwriting blk first
    // would chain the output instead.
    std::memcpy(blk, out, 16);
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

// Tells whether the AES-NI path will be taken.
bool aesIgeHardware() {
#ifdef VANTOR_AESNI
  return haveAesNi();
#else
  return false;
#endif
}

void aesIgeEncrypt(const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size) {
  // IGE has no padding, so a length like 40 is refused; an empty buffer passes and nothing
  // changes.
  if (size % 16) throw Error("Falha de criptografia");
#ifdef VANTOR_AESNI
  if (haveAesNi()) return igeEncryptNi(key, iv, data, size);
#endif
  igeEvp(true, key, iv, data, size);
}

void aesIgeDecrypt(const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size) {
  if (size % 16) throw Error("Falha de criptografia");
#ifdef VANTOR_AESNI
  if (haveAesNi()) return igeDecryptNi(key, iv, data, size);
#endif
  igeEvp(false, key, iv, data, size);
}

// ---- MTProto 2.0 ------------------------------------------------------------------

AuthKey::AuthKey(std::string_view key256) : m_key(key256) {
  // An auth key is exactly 256 bytes. Its 64-bit id is bytes 12..19 of its SHA-1, read in host
  // byte order, and is what decryptMessage and FakeServer match packets by.
  if (m_key.size() != 256) fail("auth key size");
  Sha1 h = sha1({m_key});
  std::memcpy(&m_id, h.data() + 12, 8);
}

// msg_key is bytes 8..23 of SHA-256 over 32 key bytes starting at 88 + x and the whole plaintext
// including padding. x is dir's numeric value, so each direction uses its own slice of the key.
std::array<uint8_t, 16> messageKey(const AuthKey& key, Direction dir, std::string_view plaintext) {
  const size_t x = static_cast<size_t>(dir);
  Sha256 large = sha256({std::string_view(key.bytes()).substr(88 + x, 32), plaintext});
  std::array<uint8_t, 16> out;
  std::memcpy(out.data(), large.data() + 8, 16);
  return out;
}

// a = SHA-256(msg_key, key[x..x+36)) and b = SHA-256(key[40+x..76+x), msg_key). The AES key is
// a[0..8) b[8..24) a[24..32) and the IV is b[0..8) a[8..24) b[24..32), so a changed msg_key
// changes both.
KeyIv deriveKeyIv(const AuthKey& key, Direction dir, const uint8_t msgKey[16]) {
  const size_t x = static_cast<size_t>(dir);
  std::string_view k = key.bytes();
  std::string_view mk = view(msgKey, 16);
  Sha256 a = sha256({mk, k.substr(x, 36)});
  Sha256 b = sha256({k.substr(40 + x, 36), mk});
  KeyIv out;
  std::memcpy(out.key, a.data(), 8);
  std::memcpy(out.key + 8, b.data() + 8, 16);
  std::memcpy(out.key + 24, a.data() + 24, 8);
  std::memcpy(out.iv, b.data(), 8);
  std::memcpy(out.iv + 8, a.data() + 8, 16);
  std::memcpy(out.iv + 24, b.data() + 24, 8);
  return out;
}

// Encrypts in place. The buffer must start with kEncryptedHeadroom free bytes, followed by a body
// whose length is a multiple of 4. The key id and msg_key go in bytes 0..23 and the 32-byte header
// in 24..55, padding is appended, and everything from byte 24 to the end is encrypted.
void encryptMessage(const AuthKey& key, Direction dir, const MessageHeader& h, std::string& buffer) {
  if (buffer.size() < kEncryptedHeadroom) fail("message without header room");
  const size_t bodyLen = buffer.size() - kEncryptedHeadroom;
  if (bodyLen % 4) fail("message body not aligned");
  uint8_t* p = reinterpret_cast<uint8_t*>(buffer.data());
  // Plaintext starts after auth_key_id and msg_key.
  uint8_t* plain = p + 24;
  std::memcpy(plain, &h.salt, 8);
  std::memcpy(plain + 8, &h.sessionId, 8);
  std::memcpy(plain + 16, &h.msgId, 8);
  std::memcpy(plain + 24, &h.seqNo, 4);
  const uint32_t len32 = static_cast<uint32_t>(bodyLen);
  std::memcpy(plain + 28, &len32, 4);
  size_t plainLen = 32 + bodyLen;
  // Padding is 12 to 27 bytes, enough to reach a multiple of 16. A 20-byte body gives 52, (52 +
  // 12) % 16 = 0, so pad 12 and total 64; a 24-byte body gives 56, pad 24 and total 80.
  size_t pad = 12 + (16 - (plainLen + 12) % 16) % 16;
  uint8_t padding[32];
  randomBytes(padding, pad);
  buffer.append(reinterpret_cast<const char*>(padding), pad);
  // append may reallocate, so both pointers are taken again.
  p = reinterpret_cast<uint8_t*>(buffer.data());
  plain = p + 24;
  plainLen += pad;
  // msg_key covers header, body and padding before encryption; the key id and msg_key are written
  // last, outside the encrypted range.
  auto mk = messageKey(key, dir, view(plain, plainLen));
  KeyIv ki = deriveKeyIv(key, dir, mk.data());
  aesIgeEncrypt(ki.key, ki.iv, plain, plainLen);
  const uint64_t id = key.id();
  std::memcpy(p, &id, 8);
  std::memcpy(p + 8, mk.data(), 16);
}

MessageHeader decryptMessage(const AuthKey& key, Direction dir, std::string& buffer, std::string_view& body) {
  // Requires at least the 24-byte prefix, the 32-byte header and one more block, with everything
  // after the prefix in whole 16-byte blocks.
  if (buffer.size() < 24 + 32 + 16 || (buffer.size() - 24) % 16) fail("bad encrypted packet size");
  uint8_t* p = reinterpret_cast<uint8_t*>(buffer.data());
  uint64_t id;
  std::memcpy(&id, p, 8);
  if (id != key.id()) fail("unknown auth key");
  uint8_t mk[16];
  std::memcpy(mk, p + 8, 16);
  KeyIv ki = deriveKeyIv(key, dir, mk);
  uint8_t* plain = p + 24;
  const size_t plainLen = buffer.size() - 24;
  // Decrypts in place, so the buffer no longer holds ciphertext after this call, even when a later
  // check fails.
  aesIgeDecrypt(ki.key, ki.iv, plain, plainLen);
  auto expect = messageKey(key, dir, view(plain, plainLen));
  if (CRYPTO_memcmp(expect.data(), mk, 16) != 0) fail("msg_key mismatch");
  MessageHeader h;
  std::memcpy(&h.salt, plain, 8);
  std::memcpy(&h.sessionId, plain + 8, 8);
  std::memcpy(&h.msgId, plain + 16, 8);
  std::memcpy(&h.seqNo, plain + 24, 4);
  uint32_t len;
  std::memcpy(&len, plain + 28, 4);
  // Length must be a multiple of 4 and leave 12 to 1024 bytes of padding. With 64 plaintext bytes,
  // len 20 leaves 12 and passes, while len 24 leaves 8 and fails.
  if (len % 4 || len > plainLen - 32) fail("bad message length");
  size_t pad = plainLen - 32 - len;
  if (pad < 12 || pad > 1024) fail("bad padding");
  // body points into buffer and is valid only while buffer is unchanged.
  body = view(plain + 32, len);
  return h;
}

// ---- RSA ------------------------------------------------------------------------

int64_t rsaFingerprint(std::string_view n, std::string_view e) {
  // Serialises n and e as TL bytes values and takes bytes 12..19 of their SHA-1 in host byte
  // order.
  tl::Writer w;
  w.bytes(n);
  w.bytes(e);
  Sha1 h = sha1({w.buffer()});
  int64_t fp;
  std::memcpy(&fp, h.data() + 12, 8);
  return fp;
}

namespace {
std::string stripZeros(std::string s) {
  size_t i = 0;
  while (i + 1 < s.size() && s[i] == 0) ++i;
  return s.substr(i);
}

// Stores n and e as minimal big-endian bytes, then computes their fingerprint.
RsaPublicKey fromRsa(const RSA* rsa) {
  const BIGNUM *n = nullptr, *e = nullptr;
  RSA_get0_key(rsa, &n, &e, nullptr);
  RsaPublicKey k;
  k.n.resize(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, reinterpret_cast<uint8_t*>(k.n.data()));
  k.e.resize(static_cast<size_t>(BN_num_bytes(e)));
  BN_bn2bin(e, reinterpret_cast<uint8_t*>(k.e.data()));
  k.fingerprint = rsaFingerprint(k.n, k.e);
  return k;
}
}  // namespace

RsaPublicKey rsaPublicKeyFromPem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Tries the PKCS#1 form first, then the SubjectPublicKeyInfo form from a fresh BIO, since the
  // first read consumed the buffer; if neither matches, it throws.
  RSA* rsa = PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr);
  if (!rsa) {
    BIO_free(bio);
    bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    rsa = PEM_read_bio_RSA_PUBKEY(bio, nullptr, nullptr, nullptr);
  }
  BIO_free(bio);
  if (!rsa) throw Error("Chave pública do servidor inválida");
  RsaPublicKey k = fromRsa(rsa);
  RSA_free(rsa);
  return k;
}

// Data of up to 144 bytes is topped up with random bytes to 192, so 100 bytes get 92. The reversed
// copy plus SHA-256(temp_key, unreversed data) makes 224 bytes, encrypted with AES-IGE under
// temp_key and a zero IV; temp_key XOR SHA-256 of that ciphertext is put in front for 256 bytes. A
// value not below the modulus is retried with a new temp_key, up to 64 times.
std::string rsaPadEncrypt(std::string_view data, const RsaPublicKey& key) {
  if (data.size() > 144) fail("RSA_PAD data too long");
  std::string padded(data);
  padded += randomBytes(192 - data.size());
  std::string reversed(padded.rbegin(), padded.rend());
  Bn n(key.n), e(key.e);
  BnCtx ctx;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string tempKey = randomBytes(32);
    Sha256 h = sha256({tempKey, padded});
    std::string withHash = reversed + std::string(view(h));  // 224 bytes
    uint8_t zeroIv[32] = {};
    aesIgeEncrypt(reinterpret_cast<const uint8_t*>(tempKey.data()), zeroIv,
                  reinterpret_cast<uint8_t*>(withHash.data()), withHash.size());
    Sha256 ah = sha256({withHash});
    std::string keyAes(32, '\0');
    for (int i = 0; i < 32; ++i) keyAes[i] = static_cast<char>(tempKey[i] ^ ah[i]);
    keyAes += withHash;  // 256 bytes
    Bn m(keyAes);
    if (BN_cmp(m, n) >= 0) continue;
    Bn c;
    if (!BN_mod_exp(c, m, e, n, ctx.ctx)) fail("RSA");
    return c.bytes(256);
  }
  fail("RSA_PAD found no value below the modulus");
}

// Owns the RSA handle; the moves are defaulted where Impl is complete.
struct RsaPrivateKey::Impl {
  RSA* rsa = nullptr;
  ~Impl() { RSA_free(rsa); }
};

RsaPrivateKey::~RsaPrivateKey() = default;
RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&&) noexcept = default;

// Uses public exponent 65537; the key leaves Impl only as PEM or through publicKey.
RsaPrivateKey RsaPrivateKey::generate(int bits) {
  RsaPrivateKey k;
  k.m_impl = std::make_unique<Impl>();
  k.m_impl->rsa = RSA_new();
  Bn e;
  BN_set_word(e, 65537);
  if (!RSA_generate_key_ex(k.m_impl->rsa, bits, e, nullptr)) throw Error("Falha ao gerar chave RSA");
  return k;
}

RsaPrivateKey RsaPrivateKey::fromPem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  RSA* rsa = PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!rsa) throw Error("Chave privada RSA inválida");
  RsaPrivateKey k;
  k.m_impl = std::make_unique<Impl>();
  k.m_impl->rsa = rsa;
  return k;
}

namespace {
// Copies the memory BIO's contents and frees the BIO, so callers hand over ownership.
std::string bioString(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}
}  // namespace

std::string RsaPrivateKey::privatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_RSAPrivateKey(bio, m_impl->rsa, nullptr, nullptr, 0, nullptr, nullptr);
  return bioString(bio);
}

std::string RsaPrivateKey::publicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_RSAPublicKey(bio, m_impl->rsa);
  return bioString(bio);
}

RsaPublicKey RsaPrivateKey::publicKey() const { return fromRsa(m_impl->rsa); }

// Reverses rsaPadEncrypt. It checks the value is 256 bytes and below n and raises it to d with
// constant-time exponentiation. temp_key is recovered as the first 32 bytes XOR SHA-256 of the
// remaining 224, which are then decrypted, and their last 32 bytes are checked against
// SHA-256(temp_key, data). The 192 data bytes come back with their random padding, so the caller
// must know the real length.
std::string RsaPrivateKey::rsaPadDecrypt(std::string_view encrypted) const {
  if (encrypted.size() != 256) fail("RSA_PAD size");
  const BIGNUM *n = nullptr, *d = nullptr;
  RSA_get0_key(m_impl->rsa, &n, nullptr, &d);
  Bn c(encrypted), m;
  if (BN_cmp(c, n) >= 0) fail("RSA value above modulus");
  BnCtx ctx;
  if (!BN_mod_exp_mont_consttime(m, c, d, n, ctx.ctx, nullptr)) fail("RSA");
  std::string keyAes = m.bytes(256);
  // Only a modulus wider than 2048 bits could make this longer than 256 bytes.
  if (keyAes.size() != 256) fail("RSA_PAD size");
  std::string withHash = keyAes.substr(32);
  Sha256 ah = sha256({withHash});
  uint8_t tempKey[32];
  for (int i = 0; i < 32; ++i) tempKey[i] = static_cast<uint8_t>(keyAes[i]) ^ ah[i];
  uint8_t zeroIv[32] = {};
  aesIgeDecrypt(tempKey, zeroIv, reinterpret_cast<uint8_t*>(withHash.data()), withHash.size());
  // Reading backwards while skipping the trailing 32-byte hash yields bytes 191 down to 0.
  std::string padded(withHash.rbegin() + 32, withHash.rend());  // un-reverse the first 192 bytes
  Sha256 h = sha256({view(tempKey, 32), padded});
  if (CRYPTO_memcmp(h.data(), withHash.data() + 192, 32) != 0) fail("RSA_PAD hash mismatch");
  return padded;
}

// ---- numbers and DH -------------------------------------------------------------------

std::string modPow(std::string_view base, std::string_view exp, std::string_view mod) {
  // The result is left-padded to the modulus length; a zero modulus is refused.
  Bn b(base), e(exp), m(mod), r;
  BnCtx ctx;
  if (BN_is_zero(m.bn) || !BN_mod_exp(r, b, e, m, ctx.ctx)) fail("modpow");
  return r.bytes(mod.size());
}

uint64_t bytesToU64(std::string_view be) {
  // Reads big-endian, at most 8 bytes: 01 02 gives 258 and an empty input gives 0.
  if (be.size() > 8) fail("number too large");
  uint64_t v = 0;
  for (char c : be) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

// Writes the shortest big-endian form, so 258 gives 01 02; zero gives a single zero byte rather
// than an empty string.
std::string u64ToBytes(uint64_t v) {
  std::string out;
  while (v) {
    out.insert(out.begin(), static_cast<char>(v & 0xff));
    v >>= 8;
  }
  if (out.empty()) out.push_back('\0');
  return out;
}

namespace {
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  // The 128-bit product keeps a * b from overflowing before the reduction.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}
uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}
}  // namespace

// Returns the two factors, smaller first. Even input splits at once, so 6 gives 2 and 3. Otherwise
// each constant c from 1 to 63 is tried: gcds are taken over batches of up to 128 products of
// differences, and a batch whose gcd is all of pq is replayed step by step from ys. Only a proper
// factor ends the search.
std::pair<uint64_t, uint64_t> factorizePq(uint64_t pq) {
  if (pq < 4) fail("pq too small");
  if (pq % 2 == 0) return {2, pq / 2};
  // Pollard's rho with Brent's cycle detection; pq is a product of two
  // primes below 2^32, so this ends in microseconds.
  for (uint64_t c = 1; c < 64; ++c) {
    uint64_t y = 2, x = 2, g = 1, q = 1, ys = 2;
    uint64_t r = 1;
    const uint64_t m = 128;
    auto f = [&](uint64_t v) { return (mulMod(v, v, pq) + c) % pq; };
    do {
      x = y;
      for (uint64_t i = 0; i < r; ++i) y = f(y);
      uint64_t k = 0;
      do {
        ys = y;
        for (uint64_t i = 0; i < std::min(m, r - k); ++i) {
          y = f(y);
          q = mulMod(q, x > y ? x - y : y - x, pq);
        }
        g = gcd(q, pq);
        k += m;
      } while (k < r && g == 1);
      // r doubles each pass, and the loop stops once it reaches 2^40, which bounds the work per c.
      r *= 2;
    } while (g == 1 && r < (1ull << 40));
    if (g == pq) {
      do {
        ys = f(ys);
        g = gcd(x > ys ? x - ys : ys - x, pq);
      } while (g == 1);
    }
    if (g != 1 && g != pq) {
      uint64_t a = g, b = pq / g;
      return {std::min(a, b), std::max(a, b)};
    }
  }
  fail("pq not factorable");
}

// The size and generator checks run on every call. The costly primality tests of p and (p-1)/2 run
// once per distinct p and are remembered process-wide. The mutex is not held during those tests,
// so two threads may test the same p at once; both then insert it.
void checkDhParams(std::string_view pBytes, int g) {
  static std::mutex mu;
  static std::set<std::string> verified;
  Bn p(pBytes);
  if (BN_num_bits(p) != 2048) fail("DH prime is not 2048 bits");
  // g must generate the subgroup of order (p-1)/2: a quadratic-residue
  // condition on p for each allowed g.
  auto mod = [&](unsigned long m) { return BN_mod_word(p, m); };
  bool ok = false;
  switch (g) {
    // Each case is the condition on p for that g: for g = 2, p mod 8 must be 7, while g = 4 needs
    // none.
    case 2: ok = mod(8) == 7; break;
    case 3: ok = mod(3) == 2; break;
    case 4: ok = true; break;
    case 5: ok = mod(5) == 1 || mod(5) == 4; break;
    case 6: ok = mod(24) == 19 || mod(24) == 23; break;
    case 7: ok = mod(7) == 3 || mod(7) == 5 || mod(7) == 6; break;
    default: ok = false;
  }
  if (!ok) fail("bad DH generator");
  // The cache key is p in minimal form, so inputs differing only by leading zero bytes share one
  // entry.
  std::string key = Bn(pBytes).bytes();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (verified.count(key)) return;
  }
  BnCtx ctx;
  if (BN_check_prime(p, ctx.ctx, nullptr) != 1) fail("DH modulus is not prime");
  Bn half;
  // p is odd, so shifting right by one gives (p-1)/2.
  BN_rshift1(half, p);
  if (BN_check_prime(half, ctx.ctx, nullptr) != 1) fail("DH modulus is not a safe prime");
  std::lock_guard<std::mutex> lock(mu);
  verified.insert(key);
}

void checkDhValue(std::string_view vBytes, std::string_view pBytes) {
  // Accepts v only in [2^1984, p - 2^1984].
  Bn v(vBytes), p(pBytes), low, high, one;
  BN_one(one);
  // 2^(2048-64) <= v <= p - 2^(2048-64) also implies 1 < v < p - 1.
  BN_lshift(low, one, 2048 - 64);
  BN_sub(high, p, low);
  if (BN_cmp(v, low) < 0 || BN_cmp(v, high) > 0) fail("DH value out of range");
}

// Temporary AES key and IV for the key exchange. The key is SHA-1(new, server) plus the first 12
// bytes of SHA-1(server, new). The IV is the last 8 bytes of that, then SHA-1(new, new), then the
// first 4 bytes of new_nonce.
KeyIv tmpAesKeyIv(const uint8_t newNonce[32], const uint8_t serverNonce[16]) {
  std::string_view nn = view(newNonce, 32), sn = view(serverNonce, 16);
  Sha1 a = sha1({nn, sn});
  Sha1 b = sha1({sn, nn});
  Sha1 c = sha1({nn, nn});
  KeyIv out;
  std::memcpy(out.key, a.data(), 20);
  std::memcpy(out.key + 20, b.data(), 12);
  std::memcpy(out.iv, b.data() + 12, 8);
  std::memcpy(out.iv + 8, c.data(), 20);
  std::memcpy(out.iv + 28, newNonce, 4);
  return out;
}

// ---- SRP ---------------------------------------------------------------------------------

namespace {
// SHA-256 of the concatenated parts, returned as a string; SH below hashes data between two copies
// of the salt.
std::string H(std::initializer_list<std::string_view> parts) { return std::string(view(sha256(parts))); }
std::string SH(std::string_view data, std::string_view salt) { return H({salt, data, salt}); }
// Left-pads a big-endian number to 256 bytes; longer input is refused.
std::string pad256(std::string_view be) {
  if (be.size() > 256) fail("number too large");
  return std::string(256 - be.size(), '\0') + std::string(be);
}
std::string gBytes(int g) { return pad256(u64ToBytes(static_cast<uint64_t>(g))); }

struct SrpCommon {
  std::string p, g, k, x, v;
};
// Checks p and g, then computes k = H(p | g) with both 256 bytes wide, x from the password, and v
// = g^x mod p when asked.
SrpCommon srpCommon(std::string_view password, const SrpParams& params, bool computeV) {
  checkDhParams(params.p, params.g);
  SrpCommon c;
  c.p = pad256(params.p);
  c.g = gBytes(params.g);
  c.k = H({c.p, c.g});
  c.x = srpPasswordHash(password, params.salt1, params.salt2);
  if (computeV) c.v = modPow(c.g, c.x, c.p);
  return c;
}
std::string m1Of(const SrpCommon& c, const SrpParams& params, std::string_view A, std::string_view B,
                 std::string_view K) {
  // M1 = H(H(p) XOR H(g) | H(salt1) | H(salt2) | A | B | K).
  std::string hp = H({c.p}), hg = H({c.g});
  for (size_t i = 0; i < 32; ++i) hp[i] = static_cast<char>(hp[i] ^ hg[i]);
  return H({hp, H({params.salt1}), H({params.salt2}), A, B, K});
}
}  // namespace

std::string srpPasswordHash(std::string_view password, std::string_view salt1, std::string_view salt2) {
  // x = SH(PBKDF2-HMAC-SHA512(SH(SH(password, salt1), salt2), salt1, 100000 rounds, 64 bytes),
  // salt2).
  std::string ph1 = SH(SH(password, salt1), salt2);
  uint8_t dk[64];
  if (!PKCS5_PBKDF2_HMAC(ph1.data(), static_cast<int>(ph1.size()), reinterpret_cast<const uint8_t*>(salt1.data()),
                         static_cast<int>(salt1.size()), 100000, EVP_sha512(), 64, dk))
    fail("pbkdf2");
  return SH(view(dk, 64), salt2);
}

std::string srpVerifier(std::string_view password, const SrpParams& params) {
  return srpCommon(password, params, true).v;
}

// Client side of the password check. B must be non-zero, below p and within the DH range. a is 256
// random bytes unless aIn is given, which makes the answer reproducible. Then A = g^a mod p, u =
// H(A | B), S = (B - k v)^(a + u x) mod p and K = H(S as 256 bytes); the exponent a + u x is not
// reduced.
SrpAnswer srpCheck(std::string_view password, const SrpParams& params, std::string_view aIn) {
  SrpCommon c = srpCommon(password, params, true);
  std::string B = pad256(params.srpB);
  Bn p(c.p), b(B);
  if (BN_is_zero(b.bn) || BN_cmp(b, p) >= 0) fail("srp_B out of range");
  checkDhValue(B, c.p);
  std::string a = aIn.empty() ? randomBytes(256) : std::string(aIn);
  std::string A = modPow(c.g, a, c.p);
  checkDhValue(A, c.p);
  std::string u = H({A, B});
  BnCtx ctx;
  Bn k(c.k), v(c.v), kv, t, ub(u), x(c.x), exp, s, aBn(a);
  BN_mod_mul(kv, k, v, p, ctx.ctx);
  BN_mod_sub(t, b, kv, p, ctx.ctx);
  BN_mul(exp, ub, x, ctx.ctx);
  BN_add(exp, exp, aBn);
  BN_mod_exp(s, t, exp, p, ctx.ctx);
  std::string K = H({s.bytes(256)});
  SrpAnswer out;
  out.srpId = params.srpId;
  out.A = A;
  out.M1 = m1Of(c, params, A, B, K);
  return out;
}

// Server side: B = k v + g^b mod p, also used by srpExpectedM1.
std::string srpServerB(const SrpParams& params, std::string_view vBytes, std::string_view bSecret) {
  checkDhParams(params.p, params.g);
  std::string p = pad256(params.p), g = gBytes(params.g);
  BnCtx ctx;
  Bn pBn(p), k(H({p, g})), v(vBytes), gb(modPow(g, bSecret, p)), kv, B;
  BN_mod_mul(kv, k, v, pBn, ctx.ctx);
  BN_mod_add(B, kv, gb, pBn, ctx.ctx);
  return B.bytes(256);
}

// Computes the server's S = (A v^u)^b mod p, which equals the client's S only when the verifier
// matches the password. A is padded to 256 bytes so u hashes the same bytes the client hashed.
std::string srpExpectedM1(const SrpParams& params, std::string_view vBytes, std::string_view bSecret,
                          std::string_view AIn) {
  SrpCommon c;
  c.p = pad256(params.p);
  c.g = gBytes(params.g);
  std::string A = pad256(AIn);
  std::string B = srpServerB(params, vBytes, bSecret);
  std::string u = H({A, B});
  BnCtx ctx;
  Bn p(c.p), a(A), v(vBytes), ub(u), vu, base, s, bs(bSecret);
  BN_mod_exp(vu, v, ub, p, ctx.ctx);
  BN_mod_mul(base, a, vu, p, ctx.ctx);
  BN_mod_exp(s, base, bs, p, ctx.ctx);
  std::string K = H({s.bytes(256)});
  return m1Of(c, params, A, B, K);
}

}  // namespace vantor::telegram
