// The emulator's view of MTProto cryptography. The primitives are the
// client's (telegram/crypto.h: hashes, AES-256-IGE, RSA keys, RSA_PAD);
// what is the server's own here is string-shaped conveniences for the key
// exchange and the raw RSA decryption the older req_DH_params padding
// needs. Stateless helpers are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "telegram/crypto.h"

namespace vantor::tgemu {

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);

// AES-256-IGE over whole 16-byte blocks; `data.size()` must be a multiple
// of 16, the key 32 bytes and the IV 32 bytes (throws otherwise).
std::string aesIgeEncrypt(std::string_view data, std::string_view key32, std::string_view iv32);
std::string aesIgeDecrypt(std::string_view data, std::string_view key32, std::string_view iv32);

// The server's RSA key. Its public half is published as a PKCS#1 PEM
// ("BEGIN RSA PUBLIC KEY", as Telegram publishes its keys) for clients.
class RsaKey {
 public:
  static std::unique_ptr<RsaKey> generate(int bits = 2048);
  // A PKCS#8 or traditional 2048-bit RSA private key PEM; null when
  // unreadable.
  static std::unique_ptr<RsaKey> fromPrivatePem(const std::string& pem);
  ~RsaKey();

  std::string publicPem() const { return m_key.publicPem(); }
  std::string privatePem() const { return m_key.privatePem(); }
  // Lower 64 bits of SHA1 of the TL-serialised (bytes n, bytes e).
  int64_t fingerprint() const { return m_fingerprint; }
  // RSA_PAD undone: the 192 bytes of padded data, or empty when the input
  // is not 256 bytes below n or its hash does not match.
  std::string rsaPadDecrypt(std::string_view data) const;
  // Raw RSA: data^d mod n, as 256 big-endian bytes. Empty when the input is
  // not a number below n.
  std::string decryptRaw(std::string_view data) const;

 private:
  explicit RsaKey(telegram::RsaPrivateKey key);
  telegram::RsaPrivateKey m_key;
  int64_t m_fingerprint = 0;
  struct Raw;
  std::unique_ptr<Raw> m_raw;  // the same key in OpenSSL's form, for decryptRaw
};

}  // namespace vantor::tgemu
