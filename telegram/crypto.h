// Cryptography of the MTProto protocol, usable by a client and by a server:
// hashes, AES-256-IGE, MTProto 2.0 message keys and message encryption in
// both directions, RSA_PAD, RSA key fingerprints, Diffie-Hellman parameter
// checks, pq factorisation and the SRP check of two-step passwords.
//
// All functions are pure and thread-safe. Big numbers travel as big-endian
// byte strings (as TL carries them). Failed checks throw vantor::Error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::telegram {

using Sha1 = std::array<uint8_t, 20>;
using Sha256 = std::array<uint8_t, 32>;

Sha1 sha1(std::initializer_list<std::string_view> parts);
Sha256 sha256(std::initializer_list<std::string_view> parts);
inline std::string_view view(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }
template <size_t N>
std::string_view view(const std::array<uint8_t, N>& a) {
  return view(a.data(), N);
}

// AES-256 in IGE mode, in place. `size` must be a multiple of 16; `iv` is
// 32 bytes (the first half pairs with the previous ciphertext block, the
// second with the previous plaintext block). Uses AES-NI when the processor
// has it, OpenSSL's AES otherwise.
void aesIgeEncrypt(const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size);
void aesIgeDecrypt(const uint8_t key[32], const uint8_t iv[32], uint8_t* data, size_t size);
bool aesIgeHardware();

// A 2048-bit authorization key and its 64-bit id (the low 8 bytes of its SHA-1).
class AuthKey {
 public:
  AuthKey() = default;
  explicit AuthKey(std::string_view key256);
  bool empty() const { return m_key.empty(); }
  const std::string& bytes() const { return m_key; }
  uint64_t id() const { return m_id; }

 private:
  std::string m_key;
  uint64_t m_id = 0;
};

// Direction of an encrypted message: x = 0 from client to server, 8 from
// server to client.
enum class Direction { ClientToServer = 0, ServerToClient = 8 };

// msg_key: the middle 16 bytes of SHA-256(auth_key[88+x, 32) + plaintext).
std::array<uint8_t, 16> messageKey(const AuthKey& key, Direction dir, std::string_view plaintext);
struct KeyIv {
  uint8_t key[32];
  uint8_t iv[32];
};
KeyIv deriveKeyIv(const AuthKey& key, Direction dir, const uint8_t msgKey[16]);

// Header room a Writer must leave before a message body for
// encryptMessage(): auth_key_id, msg_key, salt, session_id, msg_id,
// seq_no, length.
inline constexpr size_t kEncryptedHeadroom = 8 + 16 + 8 + 8 + 8 + 4 + 4;

struct MessageHeader {
  int64_t salt = 0;
  int64_t sessionId = 0;
  int64_t msgId = 0;
  int32_t seqNo = 0;
};

// Encrypts in place. `buffer` holds kEncryptedHeadroom bytes of room and then
// the message body; on return it is the whole encrypted packet (auth_key_id,
// msg_key, ciphertext). Random padding of 12..1024 bytes is appended.
void encryptMessage(const AuthKey& key, Direction dir, const MessageHeader& header, std::string& buffer);

// Decrypts a whole packet in place and checks msg_key, the auth_key_id, the
// length and the padding. Returns the header and sets `body` to a view of
// the message body inside `buffer`.
MessageHeader decryptMessage(const AuthKey& key, Direction dir, std::string& buffer, std::string_view& body);

// ---- RSA --------------------------------------------------------------------

// An RSA public key (n, e) as Telegram's servers publish them.
struct RsaPublicKey {
  std::string n;  // big-endian
  std::string e;
  int64_t fingerprint = 0;
};
// Parses a PEM public key ("RSA PUBLIC KEY" or "PUBLIC KEY").
RsaPublicKey rsaPublicKeyFromPem(std::string_view pem);
// Low 64 bits of SHA-1 of the TL-serialised rsa_public_key n:bytes e:bytes.
int64_t rsaFingerprint(std::string_view n, std::string_view e);

// RSA_PAD of `data` (at most 144 bytes): the 256-byte encrypted_data of
// req_DH_params.
std::string rsaPadEncrypt(std::string_view data, const RsaPublicKey& key);

// A server's RSA private key (for the emulator and tests).
class RsaPrivateKey {
 public:
  static RsaPrivateKey generate(int bits = 2048);
  static RsaPrivateKey fromPem(std::string_view pem);
  std::string privatePem() const;
  std::string publicPem() const;  // "RSA PUBLIC KEY" (PKCS#1)
  RsaPublicKey publicKey() const;
  // Undoes RSA_PAD: the 192-byte padded data, or throws when the hash
  // inside does not match.
  std::string rsaPadDecrypt(std::string_view encrypted) const;
  ~RsaPrivateKey();
  RsaPrivateKey(RsaPrivateKey&&) noexcept;
  RsaPrivateKey& operator=(RsaPrivateKey&&) noexcept;

 private:
  RsaPrivateKey() = default;
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// ---- big numbers and Diffie-Hellman --------------------------------------------

// base^exp mod m, big-endian in and out; the result is left-padded to the
// size of `m`.
std::string modPow(std::string_view base, std::string_view exp, std::string_view mod);

// Checks a DH group: p a 2048-bit safe prime and g a generator of the
// subgroup of order (p-1)/2 as the protocol requires. Throws when not.
// Primes already verified are remembered, so repeated checks are cheap.
void checkDhParams(std::string_view p, int g);
// Checks 1 < v < p-1 and 2^(2048-64) <= v <= p - 2^(2048-64).
void checkDhValue(std::string_view v, std::string_view p);
// Splits pq (big-endian, < 2^64) into primes p < q.
std::pair<uint64_t, uint64_t> factorizePq(uint64_t pq);
uint64_t bytesToU64(std::string_view be);
std::string u64ToBytes(uint64_t v);  // big-endian, no leading zeros

// Key exchange helper: tmp_aes_key and tmp_aes_iv from new_nonce and server_nonce.
KeyIv tmpAesKeyIv(const uint8_t newNonce[32], const uint8_t serverNonce[16]);

// ---- SRP of two-step passwords -----------------------------------------------------

struct SrpParams {
  std::string salt1, salt2;  // from passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow
  int g = 0;
  std::string p;       // 256 bytes
  std::string srpB;    // srp_B, 256 bytes
  int64_t srpId = 0;
};
struct SrpAnswer {
  int64_t srpId = 0;
  std::string A;   // 256 bytes
  std::string M1;  // 32 bytes
};
// The check for `password`. `a` is the client's secret (256 random bytes;
// tests pass a fixed one). Throws on bad server parameters.
SrpAnswer srpCheck(std::string_view password, const SrpParams& params, std::string_view a = {});
// The server side: the verifier v = g^x mod p stored for a password.
std::string srpVerifier(std::string_view password, const SrpParams& params);
// PH2 of the password, the exponent x as big-endian bytes.
std::string srpPasswordHash(std::string_view password, std::string_view salt1, std::string_view salt2);
// Server side of SRP: B = k·v + g^b mod p, and the M1 a client must send.
std::string srpServerB(const SrpParams& params, std::string_view v, std::string_view b);
std::string srpExpectedM1(const SrpParams& params, std::string_view v, std::string_view b,
                          std::string_view A);

}  // namespace vantor::telegram
