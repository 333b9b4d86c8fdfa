// The vault's cryptography and stored formats: the record that wraps the vault
// key under the password, encrypted item names, and the chunked encrypted file
// format with its readers.
//
// Everything here must stay byte-compatible with the other builds of the
// product, which implement the same formats with Web Crypto:
// - password key: PBKDF2-HMAC-SHA-256 over the NFC-normalised UTF-8 password,
//   the record's salt and iteration count, 32 bytes, used as an AES-256-GCM key;
// - vault key: 32 random bytes, wrapped with AES-256-GCM (record `iv`, no
//   additional data) into 48 bytes (`key`);
// - names: "🔒v1:" + base64url(no padding) of a fresh 12-byte IV followed by the
//   AES-GCM ciphertext and tag of the UTF-8 name;
// - files: "VTV1", an 8-byte nonce prefix, then chunks of 65,536 clear bytes,
//   each stored as ciphertext + 16-byte tag under the IV prefix ‖ uint32be(i)
//   with one byte of additional data: 1 for the last chunk, 0 otherwise. An
//   empty file is one empty chunk, so reordering, cutting or extending a file
//   is always detected.
//
// Thread rules: VaultKey is an immutable value and may be shared or copied
// across threads. Each cipher, reader and decryptor object is used by one
// thread at a time; separate objects may run in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace vantor {

inline constexpr std::string_view kVaultMagic = "VTV1";
inline constexpr size_t kVaultHeaderSize = 12;  // magic + nonce prefix
inline constexpr size_t kVaultNoncePrefixSize = 8;
inline constexpr size_t kVaultChunkSize = 65536;
inline constexpr size_t kVaultTagSize = 16;
inline constexpr size_t kVaultStoredChunkSize = kVaultChunkSize + kVaultTagSize;
// Both random-access readers keep this many chunks.
inline constexpr size_t kVaultCachedChunks = 48;

// Iteration count written into new records, and the range accepted on read.
inline constexpr int kVaultIterations = 310000;
inline constexpr double kVaultMinIterations = 100000;
inline constexpr double kVaultMaxIterations = 10000000;
inline constexpr size_t kVaultMinSaltSize = 16;

// "🔒v1:"
inline constexpr std::string_view kEncryptedNamePrefix = "\xF0\x9F\x94\x92v1:";

// User-facing texts (Portuguese source texts, translated by the interface).
inline constexpr const char* kVaultInvalidConfigText = "Configuração do cofre inválida.";
inline constexpr const char* kVaultWrongPasswordText = "Senha incorreta.";
inline constexpr const char* kVaultWrongCurrentPasswordText = "Senha atual incorreta.";
inline constexpr const char* kVaultDamagedText = "Arquivo do cofre danificado.";
inline constexpr const char* kVaultUnreadableText =
    "Não foi possível abrir: arquivo do cofre danificado ou senha diferente.";
inline constexpr const char* kVaultSourceChangedText =
    "O arquivo mudou durante o envio. Tente de novo.";

// The 256-bit vault key. The bytes are wiped when the object dies; they are
// never logged and never stored outside the wrapped record.
class VaultKey {
 public:
  static constexpr size_t kSize = 32;
  static VaultKey generate();
  // std::nullopt unless `raw` is exactly 32 bytes.
  static std::optional<VaultKey> fromBytes(std::string_view raw);

  VaultKey(const VaultKey& other) = default;
  VaultKey& operator=(const VaultKey& other) = default;
  ~VaultKey();

  const unsigned char* data() const { return m_bytes.data(); }
  bool operator==(const VaultKey& other) const;

 private:
  VaultKey() = default;
  std::array<unsigned char, kSize> m_bytes{};
};

// The `vault` member of the account-wide app-data document.
struct VaultRecord {
  int v = 1;
  std::string salt;  // base64, standard alphabet, padded
  double iter = 0;   // kept as read: the check happens when a key is derived
  std::string iv;    // base64
  std::string key;   // base64 of the wrapped vault key
  int64_t u = 0;     // last write, epoch ms
  std::string id;    // random UUID naming this vault
  int64_t c = 0;     // creation, epoch ms
  std::optional<int64_t> r;  // reset generation; absent for an account's first vault
  bool wiped = false;

  bool operator==(const VaultRecord&) const = default;
};

// Reads the record from the app-data document's `vault` value; std::nullopt
// when it is not an object. Fields of the wrong type read as absent.
std::optional<VaultRecord> parseVaultRecord(const Json& value);
Json vaultRecordToJson(const VaultRecord& record);

// A vault exists when the record is present and not wiped.
bool vaultExists(const std::optional<VaultRecord>& record);

// Merges this device's record with the one read from the channel: a missing
// one yields the other; a larger reset generation wins; the same vault (same
// `r` and `id`) keeps the later write; two vaults created at once keep the
// earlier creation. Ties fall to a fixed order so every device picks the same.
std::optional<VaultRecord> reconcileVaultRecords(const std::optional<VaultRecord>& local,
                                                 const std::optional<VaultRecord>& remote);

// Wraps `key` under `password` with a new salt and IV (310,000 iterations).
// A first record, or one replacing a wiped record, gets a new id, c = now and
// r = previous r + 1 when there was a previous record; a live previous record
// keeps its id, c and r. Slow (PBKDF2): call it off the event loop.
VaultRecord sealVaultKey(const VaultKey& key, std::string_view password,
                         const std::optional<VaultRecord>& previous, int64_t nowMs);

// Unwraps the vault key. Fails with "Configuração do cofre inválida." for a
// record outside the accepted parameters and "Senha incorreta." when the
// password does not open it. Slow (PBKDF2).
Result<VaultKey> openVaultKey(const VaultRecord& record, std::string_view password);

// Re-wraps the same vault key under `newPassword`; "Senha atual incorreta."
// when `currentPassword` does not open the record.
Result<VaultRecord> changeVaultPassword(const VaultRecord& record, std::string_view currentPassword,
                                        std::string_view newPassword, int64_t nowMs);

// The record that marks an erased vault: id and c kept, r + 1, wiped, empty
// salt, IV and key, iter 0, u = now.
VaultRecord wipedVaultRecord(const VaultRecord& record, int64_t nowMs);

// --- names ---

bool isEncryptedVaultName(std::string_view stored);
std::string encryptVaultName(const VaultKey& key, std::string_view name);
// The clear name, or std::nullopt when `stored` is not an encrypted name or
// does not open with `key`. Invalid UTF-8 in the clear name is replaced by
// U+FFFD, as a text decoder would.
std::optional<std::string> decryptVaultName(const VaultKey& key, std::string_view stored);

// --- files ---

// Number of stored chunks: an empty file still has one.
uint64_t vaultChunkCount(uint64_t plainSize);
// 12 + plain size + 16 × chunk count.
uint64_t vaultStoredSize(uint64_t plainSize);

// One AES-256-GCM context bound to a key and a file's nonce prefix.
class VaultChunkCipher {
 public:
  VaultChunkCipher(const VaultKey& key, std::string_view noncePrefix);
  ~VaultChunkCipher();
  VaultChunkCipher(const VaultChunkCipher&) = delete;
  VaultChunkCipher& operator=(const VaultChunkCipher&) = delete;

  // Ciphertext followed by the 16-byte tag.
  std::string encrypt(uint32_t index, std::string_view plain, bool last);
  // Fails with the "danificado ou senha diferente" text when the tag does not
  // verify (wrong key, wrong position, wrong last flag, altered bytes).
  Result<std::string> decrypt(uint32_t index, std::string_view stored, bool last);

  // The same, appending to `out` (no intermediate buffers on bulk paths). A
  // failed decryption leaves `out` as it was.
  void appendEncrypted(uint32_t index, std::string_view plain, bool last, std::string& out);
  bool appendDecrypted(uint32_t index, std::string_view stored, bool last, std::string& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Whole-buffer helpers (note contents, tests). `noncePrefix` empty means a
// fresh random one.
std::string encryptVaultFile(const VaultKey& key, std::string_view plain,
                             std::string_view noncePrefix = {});
Result<std::string> decryptVaultFile(const VaultKey& key, std::string_view stored);

// Reads exactly `length` bytes at `offset`, or fails.
using VaultByteSource = std::function<Result<std::string>(uint64_t offset, size_t length)>;

// Decrypts a download as its bytes arrive, holding at most about two chunks.
// Needs the stored size (from the item's clear size) so that it knows which
// chunk is the last one.
class VaultStreamDecryptor {
 public:
  VaultStreamDecryptor(const VaultKey& key, uint64_t storedSize);
  ~VaultStreamDecryptor();

  // Feeds the next stored bytes; returns the clear bytes now available
  // (possibly none). After a failure every call fails the same way.
  Result<std::string> push(std::string_view bytes);
  // Call when the download has ended: fails unless every expected byte has
  // arrived and verified, so a cut download is never taken for a whole file.
  Result<void> finish();

 private:
  Result<std::string> fail(const char* text);

  VaultKey m_key;
  uint64_t m_storedSize;
  uint64_t m_received = 0;
  std::string m_pending;  // the header, or the start of the next stored chunk
  uint32_t m_next = 0;    // index of the next chunk
  bool m_done = false;
  std::optional<Error> m_error;
  std::unique_ptr<VaultChunkCipher> m_cipher;
};

// The most recently used chunks (clear or stored), for the two random-access
// readers: playback and uploads revisit nearby ranges, and a cached chunk is
// neither fetched nor run through AES again.
class VaultChunkCache {
 public:
  const std::string* find(uint32_t index);  // moves a hit to the front
  void put(uint32_t index, std::string bytes);

 private:
  std::list<std::pair<uint32_t, std::string>> m_chunks;  // most recent first
};

// Random-access reads of the clear content of a stored vault file (playback
// and moving files out). Works either with a synchronous source through
// read(), or step by step for asynchronous callers:
//   for i in firstChunk(s)..lastChunk(e): if !hasChunk(i): addChunk(i, fetch(storedSpan(i)))
//   then copy each chunk's part with clearSlice(i, s, e).
class VaultRangeDecryptor {
 public:
  VaultRangeDecryptor(const VaultKey& key, uint64_t plainSize);

  uint64_t size() const { return m_plainSize; }
  bool hasHeader() const { return m_cipher != nullptr; }
  // The first 12 stored bytes; "Arquivo do cofre danificado." when they are
  // not a vault file header.
  Result<void> setHeader(std::string_view header);

  uint32_t chunkOf(uint64_t clearOffset) const { return uint32_t(clearOffset / kVaultChunkSize); }
  // Stored offset and length of chunk i.
  std::pair<uint64_t, size_t> storedSpan(uint32_t index) const;
  bool hasChunk(uint32_t index) { return m_cache.find(index) != nullptr; }
  Result<void> addChunk(uint32_t index, std::string_view stored);
  // The part of chunk i inside clear [start, end); the chunk must be cached.
  std::string_view clearSlice(uint32_t index, uint64_t start, uint64_t end);

  // Clear bytes [start, end), clamped to the file; reads the header first
  // when needed.
  Result<std::string> read(uint64_t start, uint64_t end, const VaultByteSource& stored);

 private:
  VaultKey m_key;
  uint64_t m_plainSize;
  std::unique_ptr<VaultChunkCipher> m_cipher;
  VaultChunkCache m_cache;
};

// The stored layout of a clear source, produced on demand for upload: reads
// of [start, end) take the header from memory and encrypt only the chunks
// they touch. A fresh nonce prefix per reader (per upload). Like the range
// decryptor it works with a synchronous source through read(), or step by
// step for asynchronous sources:
//   for each i in chunksFor(s, e): if !hasChunk(i): addPlain(i, fetch(plainSpan(i)))
//   then append storedSlice(i, s, e) (and headerSlice(s, e) first).
class VaultEncryptingReader {
 public:
  // `plain` may be empty when only the step-by-step calls are used.
  VaultEncryptingReader(const VaultKey& key, uint64_t plainSize, VaultByteSource plain = {},
                        std::string_view noncePrefix = {});

  // Stored size.
  uint64_t size() const { return vaultStoredSize(m_plainSize); }
  // Stored bytes [start, end), clamped to size(). A source that returns fewer
  // bytes than asked fails with "O arquivo mudou durante o envio. Tente de novo.".
  Result<std::string> read(uint64_t start, uint64_t end);

  // The chunks whose stored bytes overlap [start, end), as [first, last];
  // std::nullopt when the range touches no chunk (only the header, or nothing).
  std::optional<std::pair<uint32_t, uint32_t>> chunksFor(uint64_t start, uint64_t end) const;
  // Clear offset and length of chunk i.
  std::pair<uint64_t, size_t> plainSpan(uint32_t index) const;
  bool hasChunk(uint32_t index) { return m_cache.find(index) != nullptr; }
  // Encrypts and caches chunk i from its clear bytes; fails with the "mudou"
  // text when they are not exactly plainSpan(i).second bytes.
  Result<void> addPlain(uint32_t index, std::string_view plain);
  // The part of [start, end) inside the header, and inside chunk i (cached).
  std::string_view headerSlice(uint64_t start, uint64_t end) const;
  std::string_view storedSlice(uint32_t index, uint64_t start, uint64_t end);

 private:
  VaultKey m_key;
  uint64_t m_plainSize;
  VaultByteSource m_plain;
  std::string m_header;
  std::unique_ptr<VaultChunkCipher> m_cipher;
  VaultChunkCache m_cache;
};

}  // namespace vantor
