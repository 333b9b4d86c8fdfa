/*
 * Protects vault keys, file names and file contents with AES-256-GCM. A random VaultKey is wrapped
 * under a PBKDF2 key derived from the password, and the wrapped key, salt, IV and iteration count
 * form a VaultRecord that converts to and from JSON and is reconciled between a local and a remote
 * copy. Contents are split into fixed-size chunks, each sealed under an IV of a nonce prefix plus
 * its big-endian index, with one byte of additional data marking the final chunk; a stored file is
 * the magic and prefix followed by the chunks. VaultChunkCipher does the per-chunk work for the
 * whole-buffer functions, the streaming decryptor, the range decryptor and the encrypting reader,
 * and the last two keep recent chunks in a VaultChunkCache.
 */
#include "formats/vault.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/random.h"
#include "base/text.h"
#include "formats/base64.h"

namespace vantor {
namespace {

// Length of the random IVs used to wrap the vault key and to encrypt names; chunk IVs come from
// ivFor instead.
constexpr size_t kIvSize = 12;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Throws on allocation failure, so every CtxPtr handed out is non-null.
CtxPtr newCtx() {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  return ctx;
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Holds secret bytes (derived keys, unwrapped keys) and wipes them on exit.
struct Secret {
  std::string bytes;
  // Zero-filled to the final size so OpenSSL can write into data() directly.
  explicit Secret(size_t size) : bytes(size, '\0') {}
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
};

// One-shot AES-256-GCM with any IV length (Web Crypto accepts any non-empty
// IV, so a record written elsewhere may carry one that is not 12 bytes).
std::string gcmSeal(const unsigned char* key, std::string_view iv, std::string_view plain) {
  CtxPtr ctx = newCtx();
  // The output is the ciphertext followed by the kVaultTagSize-byte tag; any OpenSSL failure
  // throws rather than returning.
  std::string out(plain.size() + kVaultTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // The IV length must be set after choosing the cipher and before the key and IV are loaded,
  // which is why initialisation comes in two calls.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, bytesOf(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, bytesOf(plain), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kVaultTagSize),
                          o + plain.size()) != 1)
    throw std::runtime_error("AES-GCM encryption failed");
  return out;
}

// Opens into `out`; false when the tag does not verify.
bool gcmOpen(const unsigned char* key, std::string_view iv, std::string_view sealed,
             std::string& out) {
  // An empty IV or data shorter than a tag fails before OpenSSL is used.
  if (iv.empty() || sealed.size() < kVaultTagSize) return false;
  size_t plainSize = sealed.size() - kVaultTagSize;
  CtxPtr ctx = newCtx();
  out.assign(plainSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The trailing tag is copied into a writable buffer, as the SET_TAG control takes a non-const
  // pointer.
  std::string tag(sealed.substr(plainSize));
  int len = 0;
  // Only DecryptFinal checks the tag; on false `out` has already been filled, and callers must
  // discard it.
  return EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1 &&
         EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, bytesOf(iv)) == 1 &&
         EVP_DecryptUpdate(ctx.get(), o, &len, bytesOf(sealed), int(plainSize)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kVaultTagSize), tag.data()) ==
             1 &&
         EVP_DecryptFinal_ex(ctx.get(), o + len, &len) == 1;
}

// PBKDF2-HMAC-SHA-256 over the NFC form of the password, so that the same
// password typed with composed or decomposed accents opens the same vault.
Result<void> derivePasswordKey(const VaultRecord& record, std::string_view password, Secret& out) {
  // Web Crypto truncates a fractional iteration count; anything outside the
  // range (or not a number) is refused before any work.
  if (!std::isfinite(record.iter) || record.iter < kVaultMinIterations ||
      record.iter > kVaultMaxIterations)
    return Error(kVaultInvalidConfigText);
  // A salt that is not base64 or is shorter than kVaultMinSaltSize is a configuration error, like
  // a bad iteration count.
  std::optional<std::string> salt = base64Decode(record.salt);
  if (!salt || salt->size() < kVaultMinSaltSize) return Error(kVaultInvalidConfigText);
  std::string nfc = toNfc(password);
  // The int cast drops any fraction of the iteration count, as noted above; the derived key fills
  // `out` with VaultKey::kSize bytes.
  int ok = PKCS5_PBKDF2_HMAC(nfc.data(), int(nfc.size()), bytesOf(*salt), int(salt->size()),
                             int(record.iter), EVP_sha256(), int(VaultKey::kSize), out.data());
  OPENSSL_cleanse(nfc.data(), nfc.size());
  // Bad records come back as an Error; only a failure inside OpenSSL throws.
  if (ok != 1) throw std::runtime_error("PBKDF2 failed");
  return {};
}

// Random version 4 UUID in 8-4-4-4-12 lower-case hex: the version nibble and variant bits are
// forced, and the other 122 bits are random.
std::string newUuid() {
  unsigned char b[16];
  randomBytes(b, sizeof b);
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  std::string hex = toHex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Missing, non-numeric and non-finite values read as absent, as do magnitudes past 9e15, which
// keeps the conversion where doubles hold integers exactly; fractions are cut toward zero.
std::optional<int64_t> readInt(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return std::nullopt;
  return int64_t(v);
}

// Missing or non-string fields read as an empty string.
std::string readString(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Chunk IV: the nonce prefix followed by the index in big-endian order; index 258 appends 00 00 01
// 02.
std::string ivFor(std::string_view prefix, uint32_t index) {
  std::string iv(prefix);
  iv += char(index >> 24);
  iv += char(index >> 16);
  iv += char(index >> 8);
  iv += char(index);
  return iv;
}

// Even an empty file has chunk 0, so this never wraps below zero.
uint32_t lastChunkIndex(uint64_t plainSize) { return uint32_t(vaultChunkCount(plainSize) - 1); }

// The chunk index is a 32-bit counter in the IV; beyond that (256 TiB) the
// format cannot describe the file.
void checkEncryptable(uint64_t plainSize) {
  // Indices 0 to 2^32 - 1 fit, so at most 2^32 chunks are allowed.
  if (vaultChunkCount(plainSize) > (uint64_t(1) << 32))
    throw std::length_error("file too large for the vault format");
}

}  // namespace

// --- key ---

VaultKey VaultKey::generate() {
  VaultKey key;
  randomBytes(key.m_bytes.data(), kSize);
  return key;
}

std::optional<VaultKey> VaultKey::fromBytes(std::string_view raw) {
  // Only exactly kSize bytes make a key.
  if (raw.size() != kSize) return std::nullopt;
  VaultKey key;
  std::copy(raw.begin(), raw.end(), key.m_bytes.begin());
  return key;
}

// Every VaultKey, copies included, wipes its bytes when destroyed.
VaultKey::~VaultKey() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

// Constant-time comparison of the key bytes.
bool VaultKey::operator==(const VaultKey& other) const {
  return CRYPTO_memcmp(m_bytes.data(), other.m_bytes.data(), kSize) == 0;
}

// --- record ---

std::optional<VaultRecord> parseVaultRecord(const Json& value) {
  // Any JSON object yields a record. Defaults are v 1, u 0, c 0 and no r; a missing or non-numeric
  // iter becomes NaN so that derivePasswordKey refuses it later; wiped is set by a non-zero number
  // or true.
  if (!value.is_object()) return std::nullopt;
  VaultRecord r;
  r.v = int(readInt(value, "v").value_or(1));
  r.salt = readString(value, "salt");
  auto iter = value.find("iter");
  r.iter = iter != value.end() && iter->is_number() ? iter->get<double>()
                                                    : std::numeric_limits<double>::quiet_NaN();
  r.iv = readString(value, "iv");
  r.key = readString(value, "key");
  r.u = readInt(value, "u").value_or(0);
  r.id = readString(value, "id");
  r.c = readInt(value, "c").value_or(0);
  r.r = readInt(value, "r");
  auto wiped = value.find("wiped");
  r.wiped = wiped != value.end() &&
            ((wiped->is_number() && wiped->get<double>() != 0) ||
             (wiped->is_boolean() && wiped->get<bool>()));
  return r;
}

Json vaultRecordToJson(const VaultRecord& record) {
  Json j = Json::object();
  j["v"] = record.v;
  j["salt"] = record.salt;
  // Whole iteration counts are written as integers, fractional ones as doubles and non-finite ones
  // as null, which parseVaultRecord reads back as NaN.
  if (std::isfinite(record.iter) && record.iter == std::floor(record.iter))
    j["iter"] = int64_t(record.iter);
  else
    j["iter"] = std::isfinite(record.iter) ? Json(record.iter) : Json(nullptr);
  j["iv"] = record.iv;
  j["key"] = record.key;
  j["u"] = record.u;
  j["id"] = record.id;
  j["c"] = record.c;
  // r and wiped are written only when set, and parsing their absence restores the same defaults.
  if (record.r) j["r"] = *record.r;
  if (record.wiped) j["wiped"] = 1;
  return j;
}

// A wiped record counts as no vault, just like no record.
bool vaultExists(const std::optional<VaultRecord>& record) { return record && !record->wiped; }

// Picks the winning copy: the higher generation r (absent counts as 0); for the same vault id the
// later update u, remote on a tie; for different vaults of one generation the earlier creation c,
// then the smaller id. Local r 2 beats remote r 1 whatever their times.
std::optional<VaultRecord> reconcileVaultRecords(const std::optional<VaultRecord>& local,
                                                 const std::optional<VaultRecord>& remote) {
  if (!local) return remote;
  if (!remote) return local;
  int64_t lr = local->r.value_or(0), rr = remote->r.value_or(0);
  if (lr != rr) return lr > rr ? local : remote;
  if (local->id == remote->id) return local->u > remote->u ? local : remote;
  if (local->c != remote->c) return local->c < remote->c ? local : remote;
  return local->id < remote->id ? local : remote;
}

VaultRecord sealVaultKey(const VaultKey& key, std::string_view password,
                         const std::optional<VaultRecord>& previous, int64_t nowMs) {
  VaultRecord r;
  // A live previous record keeps its identity, making this a password change; otherwise a new
  // vault starts, and after a wiped one it takes the next generation so it outranks the wipe in
  // reconcileVaultRecords.
  if (previous && !previous->wiped) {
    r.id = previous->id;
    r.c = previous->c;
    r.r = previous->r;
  } else {
    r.id = newUuid();
    r.c = nowMs;
    if (previous) r.r = previous->r.value_or(0) + 1;
  }
  // Salt and IV are fresh on every sealing; the record's own iter and salt feed the derivation, so
  // openVaultKey repeats exactly this path.
  r.iter = kVaultIterations;
  r.salt = base64Encode(randomBytes(kVaultMinSaltSize));
  std::string iv = randomBytes(kIvSize);
  r.iv = base64Encode(iv);
  Secret passwordKey(VaultKey::kSize);
  derivePasswordKey(r, password, passwordKey).value();
  // The wrapped key is the GCM ciphertext of the raw key plus its tag, stored as base64.
  r.key = base64Encode(gcmSeal(passwordKey.data(),
                               iv, std::string_view(reinterpret_cast<const char*>(key.data()),
                                                    VaultKey::kSize)));
  r.u = nowMs;
  return r;
}

Result<VaultKey> openVaultKey(const VaultRecord& record, std::string_view password) {
  Secret passwordKey(VaultKey::kSize);
  // Configuration problems surface before any decryption; a failed tag reads as a wrong password,
  // and an unwrapped key of the wrong length as invalid configuration.
  if (Result<void> derived = derivePasswordKey(record, password, passwordKey); !derived)
    return derived.error();
  std::optional<std::string> iv = base64Decode(record.iv);
  std::optional<std::string> wrapped = base64Decode(record.key);
  if (!iv || !wrapped) return Error(kVaultInvalidConfigText);
  // Secret wipes the unwrapped bytes when the function returns, on every path.
  Secret raw(0);
  if (!gcmOpen(passwordKey.data(), *iv, *wrapped, raw.bytes)) return Error(kVaultWrongPasswordText);
  std::optional<VaultKey> key = VaultKey::fromBytes(raw.bytes);
  if (!key) return Error(kVaultInvalidConfigText);
  return *key;
}

Result<VaultRecord> changeVaultPassword(const VaultRecord& record, std::string_view currentPassword,
                                        std::string_view newPassword, int64_t nowMs) {
  Result<VaultKey> key = openVaultKey(record, currentPassword);
  if (!key) {
    // Only the wrong-password case is reworded to name the current password; other errors pass
    // through unchanged.
    if (key.error().text() == kVaultWrongPasswordText) return Error(kVaultWrongCurrentPasswordText);
    return key.error();
  }
  // Passing the old record keeps its id, c and r, as sealVaultKey does for a live previous record.
  return sealVaultKey(key.value(), newPassword, record, nowMs);
}

VaultRecord wipedVaultRecord(const VaultRecord& record, int64_t nowMs) {
  // Keeps the vault's identity and bumps r so the wipe outranks the record it replaces; salt, IV
  // and key stay empty, and iter 0 is written as the integer 0.
  VaultRecord w;
  w.id = record.id;
  w.c = record.c;
  w.r = record.r.value_or(0) + 1;
  w.wiped = true;
  w.iter = 0;
  w.u = nowMs;
  return w;
}

// --- names ---

bool isEncryptedVaultName(std::string_view stored) {
  // substr limits the comparison to what the input holds, so shorter inputs simply fail.
  return stored.substr(0, kEncryptedNamePrefix.size()) == kEncryptedNamePrefix;
}

std::string encryptVaultName(const VaultKey& key, std::string_view name) {
  std::string iv = randomBytes(kIvSize);
  // Stored form: the prefix plus base64url of IV, ciphertext and tag; a fresh IV each time makes
  // the same name encrypt differently.
  return std::string(kEncryptedNamePrefix) + base64UrlEncode(iv + gcmSeal(key.data(), iv, name));
}

std::optional<std::string> decryptVaultName(const VaultKey& key, std::string_view stored) {
  if (!isEncryptedVaultName(stored)) return std::nullopt;
  std::optional<std::string> raw = base64UrlDecode(stored.substr(kEncryptedNamePrefix.size()));
  // A blob too short for IV and tag is rejected before decryption, and so is any tag failure.
  if (!raw || raw->size() < kIvSize + kVaultTagSize) return std::nullopt;
  std::string clear;
  if (!gcmOpen(key.data(), std::string_view(*raw).substr(0, kIvSize),
               std::string_view(*raw).substr(kIvSize), clear))
    return std::nullopt;
  // Authenticated bytes still go through sanitizeUtf8 before being returned.
  return sanitizeUtf8(clear);
}

// --- chunk cipher ---

uint64_t vaultChunkCount(uint64_t plainSize) {
  // Ceiling division with a floor of one: with chunk size C, sizes 0 and C give one chunk and C +
  // 1 gives two.
  return std::max<uint64_t>(1, (plainSize + kVaultChunkSize - 1) / kVaultChunkSize);
}

uint64_t vaultStoredSize(uint64_t plainSize) {
  // The header, the plaintext bytes and one tag per chunk.
  return kVaultHeaderSize + plainSize + kVaultTagSize * vaultChunkCount(plainSize);
}

// Holds its own copy of the key and the nonce prefix; each context is created on first use and
// reused for every later chunk.
struct VaultChunkCipher::Impl {
  VaultKey key;
  std::string prefix;
  CtxPtr enc;
  CtxPtr dec;
};

VaultChunkCipher::VaultChunkCipher(const VaultKey& key, std::string_view noncePrefix)
    : m_impl(new Impl{key, std::string(noncePrefix), nullptr, nullptr}) {
  // The prefix must be exactly kVaultNoncePrefixSize bytes so that prefix and the 4-byte index
  // form the IV.
  if (noncePrefix.size() != kVaultNoncePrefixSize)
    throw std::invalid_argument("vault nonce prefix must be 8 bytes");
}

VaultChunkCipher::~VaultChunkCipher() = default;

std::string VaultChunkCipher::encrypt(uint32_t index, std::string_view plain, bool last) {
  std::string out;
  appendEncrypted(index, plain, last, out);
  return out;
}

Result<std::string> VaultChunkCipher::decrypt(uint32_t index, std::string_view stored, bool last) {
  std::string out;
  // Any size or authentication failure becomes kVaultUnreadableText.
  if (!appendDecrypted(index, stored, last, out)) return Error(kVaultUnreadableText);
  return out;
}

void VaultChunkCipher::appendEncrypted(uint32_t index, std::string_view plain, bool last,
                                       std::string& out) {
  Impl& m = *m_impl;
  // The key schedule is set once per context; each chunk only changes the IV.
  if (!m.enc) {
    m.enc = newCtx();
    if (EVP_EncryptInit_ex(m.enc.get(), EVP_aes_256_gcm(), nullptr, m.key.data(), nullptr) != 1)
      throw std::runtime_error("AES-GCM setup failed");
  }
  std::string iv = ivFor(m.prefix, index);
  // One byte of additional data marks the final chunk; with the index in the IV, a chunk fails to
  // open at any other position or under the other last flag, which exposes a file cut at a chunk
  // boundary.
  unsigned char aad = last ? 1 : 0;
  size_t at = out.size();
  // Appends in place: ciphertext, then tag, after whatever `out` already held.
  out.resize(at + plain.size() + kVaultTagSize);
  auto* o = reinterpret_cast<unsigned char*>(out.data() + at);
  int len = 0;
  // Re-initialising with only an IV resets the GCM state; the update with a null output feeds the
  // AAD byte before the plaintext.
  if (EVP_EncryptInit_ex(m.enc.get(), nullptr, nullptr, nullptr, bytesOf(iv)) != 1 ||
      EVP_EncryptUpdate(m.enc.get(), nullptr, &len, &aad, 1) != 1 ||
      EVP_EncryptUpdate(m.enc.get(), o, &len, bytesOf(plain), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(m.enc.get(), o + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(m.enc.get(), EVP_CTRL_GCM_GET_TAG, int(kVaultTagSize),
                          o + plain.size()) != 1)
    throw std::runtime_error("AES-GCM encryption failed");
}

bool VaultChunkCipher::appendDecrypted(uint32_t index, std::string_view stored, bool last,
                                       std::string& out) {
  Impl& m = *m_impl;
  // A stored chunk lies between a bare tag and kVaultStoredChunkSize bytes.
  if (stored.size() < kVaultTagSize || stored.size() > kVaultStoredChunkSize) return false;
  if (!m.dec) {
    m.dec = newCtx();
    if (EVP_DecryptInit_ex(m.dec.get(), EVP_aes_256_gcm(), nullptr, m.key.data(), nullptr) != 1)
      throw std::runtime_error("AES-GCM setup failed");
  }
  std::string iv = ivFor(m.prefix, index);
  unsigned char aad = last ? 1 : 0;
  size_t plainSize = stored.size() - kVaultTagSize;
  unsigned char tag[kVaultTagSize];
  std::copy_n(bytesOf(stored) + plainSize, kVaultTagSize, tag);
  size_t at = out.size();
  out.resize(at + plainSize);
  auto* o = reinterpret_cast<unsigned char*>(out.data() + at);
  int len = 0;
  bool ok =
      EVP_DecryptInit_ex(m.dec.get(), nullptr, nullptr, nullptr, bytesOf(iv)) == 1 &&
      EVP_DecryptUpdate(m.dec.get(), nullptr, &len, &aad, 1) == 1 &&
      EVP_DecryptUpdate(m.dec.get(), o, &len, bytesOf(stored), int(plainSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(m.dec.get(), EVP_CTRL_GCM_SET_TAG, int(kVaultTagSize), tag) == 1 &&
      EVP_DecryptFinal_ex(m.dec.get(), o + len, &len) == 1;
  if (!ok) {
    // Never hand out bytes that failed authentication.
    OPENSSL_cleanse(o, plainSize);
    // Shrinks `out` back to its size on entry, so it holds only earlier, verified output.
    out.resize(at);
  }
  return ok;
}

// --- whole buffers ---

std::string encryptVaultFile(const VaultKey& key, std::string_view plain,
                             std::string_view noncePrefix) {
  checkEncryptable(plain.size());
  // An empty noncePrefix asks for a random one; a given prefix makes the output repeatable.
  std::string prefix =
      noncePrefix.empty() ? randomBytes(kVaultNoncePrefixSize) : std::string(noncePrefix);
  VaultChunkCipher cipher(key, prefix);
  std::string out;
  out.reserve(vaultStoredSize(plain.size()));
  out += kVaultMagic;
  out += prefix;
  uint32_t last = lastChunkIndex(plain.size());
  // substr clamps at the end, so the last chunk may be short and an empty input yields one empty
  // final chunk; the 64-bit product keeps offsets past 4 GiB from wrapping.
  for (uint32_t i = 0; i <= last; ++i)
    cipher.appendEncrypted(i, plain.substr(uint64_t(i) * kVaultChunkSize, kVaultChunkSize),
                           i == last, out);
  return out;
}

Result<std::string> decryptVaultFile(const VaultKey& key, std::string_view stored) {
  // One push with the stored size as the expected total; for an empty buffer push returns nothing
  // and finish reports the damage.
  VaultStreamDecryptor decryptor(key, stored.size());
  Result<std::string> clear = decryptor.push(stored);
  if (!clear) return clear;
  if (Result<void> done = decryptor.finish(); !done) return done.error();
  return clear;
}

// --- streaming decryption ---

VaultStreamDecryptor::VaultStreamDecryptor(const VaultKey& key, uint64_t storedSize)
    : m_key(key), m_storedSize(storedSize) {}

VaultStreamDecryptor::~VaultStreamDecryptor() = default;

// Errors are sticky: later push and finish calls return the same one, and buffered bytes are
// dropped.
Result<std::string> VaultStreamDecryptor::fail(const char* text) {
  m_error = Error(text);
  m_pending.clear();
  return *m_error;
}

Result<std::string> VaultStreamDecryptor::push(std::string_view bytes) {
  if (m_error) return *m_error;
  if (bytes.empty()) return std::string();
  // Anything past the expected size means the stored file is not the one the
  // record describes.
  if (m_done || bytes.size() > m_storedSize - m_received) return fail(kVaultUnreadableText);
  m_received += bytes.size();
  // `all` marks the push that delivers the final expected byte; it decides which chunk is treated
  // as the last.
  const bool all = m_received == m_storedSize;
  std::string_view in = bytes;

  if (!m_cipher) {
    // Header bytes are gathered across pushes until kVaultHeaderSize are held; then the magic is
    // checked and the rest becomes the nonce prefix.
    size_t take = std::min(in.size(), kVaultHeaderSize - m_pending.size());
    m_pending.append(in.substr(0, take));
    in.remove_prefix(take);
    if (m_pending.size() < kVaultHeaderSize) {
      // The file ended inside its header.
      if (all) return fail(kVaultDamagedText);
      return std::string();
    }
    if (std::string_view(m_pending).substr(0, 4) != kVaultMagic) return fail(kVaultDamagedText);
    m_cipher = std::make_unique<VaultChunkCipher>(m_key, std::string_view(m_pending).substr(4));
    m_pending.clear();
  }

  std::string out;
  out.reserve(m_pending.size() + in.size());
  bool lastOpened = false;
  // Opens one chunk at the next expected index, appending to `out`, and records whether it was the
  // last.
  auto open = [&](std::string_view chunk, bool last) {
    if (!m_cipher->appendDecrypted(m_next, chunk, last, out)) return false;
    ++m_next;
    lastOpened = last;
    return true;
  };
  // A stored chunk is known not to be the last only once at least one byte
  // follows it; until then it waits in m_pending.
  if (!m_pending.empty()) {
    size_t take = std::min(in.size(), kVaultStoredChunkSize - m_pending.size());
    m_pending.append(in.substr(0, take));
    in.remove_prefix(take);
    // The buffered chunk opens once it is full and more input follows (not last), or when the file
    // ends with it (last).
    if (!in.empty() || all) {
      if (!open(m_pending, in.empty())) return fail(kVaultUnreadableText);
      m_pending.clear();
    }
  }
  // Whole chunks straight from the input, without copying them first.
  while (in.size() > kVaultStoredChunkSize) {
    if (!open(in.substr(0, kVaultStoredChunkSize), false)) return fail(kVaultUnreadableText);
    in.remove_prefix(kVaultStoredChunkSize);
  }
  if (all) {
    // The rest is the last chunk; with nothing left the file lacks its final
    // chunk and is cut.
    if (!in.empty() && !open(in, true)) return fail(kVaultUnreadableText);
    // Fails when the final push opened no last chunk, as when nothing follows the header.
    if (!lastOpened) return fail(kVaultUnreadableText);
    m_done = true;
  } else {
    // Not yet the end: the remainder, at most one stored chunk, waits for more input.
    m_pending.append(in);
  }
  return out;
}

// Called after the last push: success only once the last chunk was opened; a stream that stopped
// inside its header is damaged, one that stopped later is unreadable.
Result<void> VaultStreamDecryptor::finish() {
  if (m_error) return *m_error;
  if (m_done) return {};
  if (m_received < kVaultHeaderSize) return Error(kVaultDamagedText);
  return Error(kVaultUnreadableText);
}

// --- cache ---

const std::string* VaultChunkCache::find(uint32_t index) {
  // Linear search; a hit moves to the front, so the back holds the least recently used chunk. The
  // pointer stays valid until put replaces or evicts that entry.
  for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it) {
    if (it->first == index) {
      if (it != m_chunks.begin()) m_chunks.splice(m_chunks.begin(), m_chunks, it);
      return &m_chunks.front().second;
    }
  }
  return nullptr;
}

// Replaces any entry with the same index, inserts at the front and evicts the least recently used
// entry beyond kVaultCachedChunks.
void VaultChunkCache::put(uint32_t index, std::string bytes) {
  for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it) {
    if (it->first == index) {
      m_chunks.erase(it);
      break;
    }
  }
  m_chunks.emplace_front(index, std::move(bytes));
  if (m_chunks.size() > kVaultCachedChunks) m_chunks.pop_back();
}

// --- random-access decryption ---

VaultRangeDecryptor::VaultRangeDecryptor(const VaultKey& key, uint64_t plainSize)
    : m_key(key), m_plainSize(plainSize) {}

Result<void> VaultRangeDecryptor::setHeader(std::string_view header) {
  // Only the magic is checked; the bytes after it become the nonce prefix.
  if (header.size() < kVaultHeaderSize || header.substr(0, 4) != kVaultMagic)
    return Error(kVaultDamagedText);
  m_cipher = std::make_unique<VaultChunkCipher>(m_key, header.substr(4, kVaultNoncePrefixSize));
  return {};
}

// Offsets assume every earlier chunk is full, which holds for all but the last; the length is the
// clear length plus a tag, so a final chunk with 10 clear bytes spans 10 + kVaultTagSize stored
// bytes.
std::pair<uint64_t, size_t> VaultRangeDecryptor::storedSpan(uint32_t index) const {
  uint64_t clearStart = uint64_t(index) * kVaultChunkSize;
  uint64_t clearLength =
      clearStart < m_plainSize ? std::min<uint64_t>(kVaultChunkSize, m_plainSize - clearStart) : 0;
  return {kVaultHeaderSize + uint64_t(index) * kVaultStoredChunkSize,
          size_t(clearLength + kVaultTagSize)};
}

Result<void> VaultRangeDecryptor::addChunk(uint32_t index, std::string_view stored) {
  if (!m_cipher) return Error(kVaultDamagedText);
  // Indices past the last chunk and stored bytes of the wrong length are refused before
  // decryption; the last flag must match how the chunk was sealed.
  if (index > lastChunkIndex(m_plainSize) || stored.size() != storedSpan(index).second)
    return Error(kVaultUnreadableText);
  Result<std::string> clear = m_cipher->decrypt(index, stored, index == lastChunkIndex(m_plainSize));
  if (!clear) return clear.error();
  m_cache.put(index, std::move(clear).value());
  return {};
}

// Intersects [start, end) with the cached chunk's span in clear-text offsets; an uncached chunk or
// an empty overlap gives an empty view.
std::string_view VaultRangeDecryptor::clearSlice(uint32_t index, uint64_t start, uint64_t end) {
  const std::string* chunk = m_cache.find(index);
  if (!chunk) return {};
  uint64_t chunkStart = uint64_t(index) * kVaultChunkSize;
  uint64_t from = std::max(start, chunkStart);
  uint64_t to = std::min(end, chunkStart + chunk->size());
  if (from >= to) return {};
  return std::string_view(*chunk).substr(from - chunkStart, to - from);
}

Result<std::string> VaultRangeDecryptor::read(uint64_t start, uint64_t end,
                                              const VaultByteSource& stored) {
  // Reads past the end are clipped; an empty range returns without touching `stored`.
  end = std::min(end, m_plainSize);
  if (start >= end) return std::string();
  // The header is fetched on the first read and must arrive whole.
  if (!m_cipher) {
    Result<std::string> header = stored(0, kVaultHeaderSize);
    if (!header) return header;
    if (header.value().size() != kVaultHeaderSize) return Error(kVaultDamagedText);
    if (Result<void> set = setHeader(header.value()); !set) return set.error();
  }
  // The size comes from an item record written elsewhere: a range beyond what
  // the format can index is damage, not a reason to loop or to reserve
  // gigabytes before the first byte has arrived.
  uint64_t first = start / kVaultChunkSize, last = (end - 1) / kVaultChunkSize;
  if (last > UINT32_MAX) return Error(kVaultUnreadableText);
  std::string out;
  out.reserve(size_t(std::min<uint64_t>(end - start, kVaultCachedChunks * kVaultChunkSize)));
  for (uint64_t k = first; k <= last; ++k) {
    uint32_t i = uint32_t(k);
    // When hasChunk is false, the chunk's stored span is fetched, authenticated and cached; any
    // source or decryption error ends the read with that error.
    if (!hasChunk(i)) {
      auto [offset, length] = storedSpan(i);
      Result<std::string> bytes = stored(offset, length);
      if (!bytes) return bytes;
      if (Result<void> added = addChunk(i, bytes.value()); !added) return added.error();
    }
    out += clearSlice(i, start, end);
  }
  return out;
}

// --- encrypting reader ---

VaultEncryptingReader::VaultEncryptingReader(const VaultKey& key, uint64_t plainSize,
                                             VaultByteSource plain, std::string_view noncePrefix)
    : m_key(key), m_plainSize(plainSize), m_plain(std::move(plain)) {
  // Refuses sizes the 32-bit chunk index cannot cover, then fixes the header from the given or a
  // random prefix.
  checkEncryptable(plainSize);
  std::string prefix =
      noncePrefix.empty() ? randomBytes(kVaultNoncePrefixSize) : std::string(noncePrefix);
  m_header = std::string(kVaultMagic) + prefix;
  m_cipher = std::make_unique<VaultChunkCipher>(m_key, prefix);
}

// Maps a stored byte range to the first and last chunk it touches, leaving out the header; nullopt
// means the range holds only header bytes or nothing.
std::optional<std::pair<uint32_t, uint32_t>> VaultEncryptingReader::chunksFor(uint64_t start,
                                                                             uint64_t end) const {
  end = std::min(end, size());
  start = std::max<uint64_t>(start, kVaultHeaderSize);
  if (start >= end) return std::nullopt;
  return std::make_pair(uint32_t((start - kVaultHeaderSize) / kVaultStoredChunkSize),
                        uint32_t((end - 1 - kVaultHeaderSize) / kVaultStoredChunkSize));
}

std::pair<uint64_t, size_t> VaultEncryptingReader::plainSpan(uint32_t index) const {
  uint64_t start = uint64_t(index) * kVaultChunkSize;
  // A chunk's clear offset and length; the length is 0 only past the end, which for chunk 0 of an
  // empty file still yields one empty chunk.
  return {start, start < m_plainSize ? size_t(std::min<uint64_t>(kVaultChunkSize, m_plainSize - start)) : 0};
}

Result<void> VaultEncryptingReader::addPlain(uint32_t index, std::string_view plain) {
  // A source returning a length other than the recorded size means the file changed under the
  // reader.
  if (index > lastChunkIndex(m_plainSize) || plain.size() != plainSpan(index).second)
    return Error(kVaultSourceChangedText);
  std::string stored;
  stored.reserve(plain.size() + kVaultTagSize);
  // Encrypted on demand and cached in stored form, so repeated reads of a chunk reuse the same
  // bytes.
  m_cipher->appendEncrypted(index, plain, index == lastChunkIndex(m_plainSize), stored);
  m_cache.put(index, std::move(stored));
  return {};
}

std::string_view VaultEncryptingReader::headerSlice(uint64_t start, uint64_t end) const {
  end = std::min<uint64_t>(end, kVaultHeaderSize);
  if (start >= end) return {};
  return std::string_view(m_header).substr(start, end - start);
}

// Like clearSlice, but in stored-file offsets: the header first, then chunks at full stored
// stride.
std::string_view VaultEncryptingReader::storedSlice(uint32_t index, uint64_t start, uint64_t end) {
  const std::string* chunk = m_cache.find(index);
  if (!chunk) return {};
  uint64_t chunkStart = kVaultHeaderSize + uint64_t(index) * kVaultStoredChunkSize;
  uint64_t from = std::max(start, chunkStart);
  uint64_t to = std::min(end, chunkStart + chunk->size());
  if (from >= to) return {};
  return std::string_view(*chunk).substr(from - chunkStart, to - from);
}

Result<std::string> VaultEncryptingReader::read(uint64_t start, uint64_t end) {
  end = std::min(end, size());
  if (start >= end) return std::string();
  std::string out;
  out.reserve(size_t(std::min<uint64_t>(end - start, kVaultCachedChunks * kVaultStoredChunkSize)));
  // A range may start in the header, whose bytes come first.
  out += headerSlice(start, end);
  if (auto chunks = chunksFor(start, end)) {
    for (uint32_t i = chunks->first;; ++i) {
      if (!hasChunk(i)) {
        auto [offset, length] = plainSpan(i);
        std::string plain;
        // Only an empty file's single chunk has length 0, and the source is not asked for it.
        if (length > 0) {
          if (!m_plain) return Error(kVaultSourceChangedText);
          Result<std::string> got = m_plain(offset, length);
          if (!got) return got.error();
          plain = std::move(got).value();
        }
        Result<void> added = addPlain(i, plain);
        // The plaintext copy is wiped whether or not encryption succeeded.
        OPENSSL_cleanse(plain.data(), plain.size());
        if (!added) return added.error();
      }
      out += storedSlice(i, start, end);
      // Stops after the chunk that holds the range's last byte.
      if (i == chunks->second) break;
    }
  }
  return out;
}

}  // namespace vantor
