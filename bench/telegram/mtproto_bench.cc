// MTProto 2.0 message encryption + decryption of 512 KiB payloads (a file
// part) against OpenSSL's AES-256-CBC on the same buffers, in the same run.
// Prints MB/s and ratios; the numbers, not a threshold, are the result.
//
// Usage: telegram_bench [iterations]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/random.h"
#include "telegram/crypto.h"

using namespace vantor;
using namespace vantor::telegram;

namespace {

// Every MB/s figure counts this many bytes per call, even when a call both encrypts and decrypts.
constexpr size_t kPayload = 512 * 1024;

template <typename Fn>
double mbPerSecond(int iterations, Fn fn) {
  // The warm-up call is not timed, so `fn` runs `iterations + 1` times.
  fn();  // warm up
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) fn();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Decimal megabytes: 524288 bytes × 400 iterations in 1 s gives about 209.7 MB/s.
  return double(kPayload) * iterations / secs / 1e6;
}

// Works in place with a fresh context per call and the same IV each time, so every call starts the
// chain anew.
void cbc(bool encrypt, const uint8_t* key, const uint8_t* iv, std::string& buf) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  // Without padding the output is exactly the input's length, which must be a multiple of 16; 512
  // KiB is.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  EVP_CipherUpdate(ctx, p, &len, p, static_cast<int>(buf.size()));
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from `atoi` and is raised to 1.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  AuthKey key(randomBytes(256));
  const std::string payload = randomBytes(kPayload);
  std::string buf;
  // Reserved once so the assign and append in each iteration can reuse this capacity.
  buf.reserve(kEncryptedHeadroom + kPayload + 64);

  double mtproto = mbPerSecond(iterations, [&] {
    // Encryption changes `buf` in place, so each iteration rebuilds the zeroed headroom followed
    // by a fresh copy of the payload.
    buf.assign(kEncryptedHeadroom, '\0');
    buf += payload;
    MessageHeader h{1, 2, 3, 1};
    encryptMessage(key, Direction::ClientToServer, h, buf);
    std::string_view body;
    decryptMessage(key, Direction::ClientToServer, buf, body);
    // A round trip that loses or adds bytes stops the run rather than producing a figure.
    if (body.size() != kPayload) std::abort();
  });

  uint8_t aesKey[32], iv[16];
  randomBytes(aesKey, sizeof aesKey);
  randomBytes(iv, sizeof iv);
  std::string cbcBuf = payload;
  // Decrypting right after encrypting returns `cbcBuf` to the payload, so every iteration sees the
  // same input.
  double cbcBoth = mbPerSecond(iterations, [&] {
    cbc(true, aesKey, iv, cbcBuf);
    cbc(false, aesKey, iv, cbcBuf);
  });
  double cbcEncrypt = mbPerSecond(iterations, [&] { cbc(true, aesKey, iv, cbcBuf); });

  // Bare IGE, both directions, to separate the cipher from the hashing.
  uint8_t ige[32];
  randomBytes(ige, sizeof ige);
  std::string igeBuf = payload;
  double igeBoth = mbPerSecond(iterations, [&] {
    aesIgeEncrypt(aesKey, ige, reinterpret_cast<uint8_t*>(igeBuf.data()), igeBuf.size());
    aesIgeDecrypt(aesKey, ige, reinterpret_cast<uint8_t*>(igeBuf.data()), igeBuf.size());
  });

  std::printf("payload 512 KiB x %d, AES-NI IGE: %s\n", iterations, aesIgeHardware() ? "yes" : "no");
  std::printf("MTProto encrypt+decrypt (IGE + 2x SHA-256): %8.1f MB/s\n", mtproto);
  std::printf("AES-256-IGE encrypt+decrypt:                %8.1f MB/s\n", igeBoth);
  std::printf("OpenSSL AES-256-CBC encrypt+decrypt:        %8.1f MB/s\n", cbcBoth);
  std::printf("OpenSSL AES-256-CBC encrypt only:           %8.1f MB/s\n", cbcEncrypt);
  // Above 1 means the MTProto path moved more bytes per second than CBC.
  std::printf("ratio MTProto / CBC encrypt+decrypt: %.2f\n", mtproto / cbcBoth);
  std::printf("ratio MTProto / CBC encrypt only:    %.2f\n", mtproto / cbcEncrypt);
  std::printf("ratio IGE / CBC encrypt+decrypt:     %.2f\n", igeBoth / cbcBoth);
  return 0;
}
