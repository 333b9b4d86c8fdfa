// The cryptography of the server side of MTProto 2.0: hashes, AES-256 in IGE
// mode (messages and the key exchange) and CTR mode (obfuscated transports),
// the server's RSA key, and the key derivation for messages in both
// directions. Built on OpenSSL. Stateless helpers are thread-safe; a
// CtrStream belongs to one connection.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantor::tgemu {

std::string sha1(std::string_view data);
std::string sha256(std::string_view data);

// AES-256-IGE over whole 16-byte blocks; `data.size()` must be a multiple of 16.
std::string aesIgeEncrypt(std::string_view data, std::string_view key32, std::string_view iv32);
std::string aesIgeDecrypt(std::string_view data, std::string_view key32, std::string_view iv32);

// One direction of an obfuscated transport: AES-256-CTR with a running state.
class CtrStream {
 public:
  CtrStream(std::string_view key32, std::string_view iv16);
  ~CtrStream();
  CtrStream(const CtrStream&) = delete;
  CtrStream& operator=(const CtrStream&) = delete;
  void apply(char* data, size_t size);
  std::string apply(std::string_view data);

 private:
  EVP_CIPHER_CTX* m_ctx;
};

// The server's RSA key. Its public half is published as a PKCS#1 PEM
// ("BEGIN RSA PUBLIC KEY", as Telegram publishes its keys) for clients.
class RsaKey {
 public:
  static std::unique_ptr<RsaKey> generate(int bits = 2048);
  // A PKCS#8 or traditional private key PEM; null when unreadable.
  static std::unique_ptr<RsaKey> fromPrivatePem(const std::string& pem);
  ~RsaKey();

  std::string publicPem() const;
  std::string privatePem() const;
  // Lower 64 bits of SHA1 of the TL-serialised (bytes n, bytes e).
  int64_t fingerprint() const { return m_fingerprint; }
  // Raw RSA: data^d mod n, as 256 big-endian bytes. Empty when the input is
  // not a number below n.
  std::string decryptRaw(std::string_view data) const;

 private:
  RsaKey(EVP_PKEY* key);
  EVP_PKEY* m_key;
  int64_t m_fingerprint = 0;
};

// MTProto 2.0 message key and AES key/IV. x = 0 for messages from the
// client, 8 for messages from the server.
std::string msgKeyFor(std::string_view authKey, std::string_view plaintext, int x);
void deriveAesKeyIv(std::string_view authKey, std::string_view msgKey, int x, std::string& key,
                    std::string& iv);

}  // namespace vantor::tgemu
