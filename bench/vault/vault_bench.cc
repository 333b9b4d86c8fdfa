// Throughput of the vault file format against raw AES-256-GCM.
//
// The peer is one OpenSSL AES-256-GCM pass over the whole buffer: the least
// work any implementation of the same cipher can do. The vault paths add what
// the format needs (64 KiB chunks with their own IV, tag and one byte of
// additional data, the caches of the random-access readers, buffering of the
// streaming decryptor). Each figure is the best of several passes; the ratio
// vault/raw is what to compare between machines.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/random.h"
#include "formats/vault.h"

using namespace vantor;

namespace {

double bestSeconds(int passes, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Into a buffer allocated once, so the peer pays no page faults.
void rawGcm(bool encrypt, const unsigned char* key, std::string_view in, std::string& out,
            std::string& tag) {
  static const unsigned char iv[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.resize(in.size());
  int len = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  auto* i = reinterpret_cast<const unsigned char*>(in.data());
  if (encrypt) {
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, o, &len, i, int(in.size()));
    EVP_EncryptFinal_ex(ctx, o + len, &len);
    tag.resize(16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  } else {
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    EVP_DecryptUpdate(ctx, o, &len, i, int(in.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(ctx, o + len, &len) != 1) {
      std::fprintf(stderr, "raw decryption failed\n");
      std::exit(1);
    }
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
  const size_t size = mib << 20;
  const int passes = 5;
  const std::string plain = randomBytes(size);
  const VaultKey key = VaultKey::generate();
  const double mb = double(size) / 1e6;

  std::string tag, rawCipher, rawClear, vaultFile;
  double rawEnc = bestSeconds(passes, [&] { rawGcm(true, key.data(), plain, rawCipher, tag); });
  double rawDec = bestSeconds(passes, [&] { rawGcm(false, key.data(), rawCipher, rawClear, tag); });
  if (rawClear != plain) return 1;
  // The whole-buffer helper returns a new buffer each time; on machines where
  // first-touch page faults are dear that dominates, so show the peer paying
  // the same.
  double rawEncFresh = bestSeconds(passes, [&] {
    std::string fresh;
    rawGcm(true, key.data(), plain, fresh, tag);
  });

  double vaultEnc = bestSeconds(passes, [&] { vaultFile = encryptVaultFile(key, plain); });
  // Upload path: the encrypting reader, read in 512 KiB slices.
  double readerEnc = bestSeconds(passes, [&] {
    VaultEncryptingReader reader(key, size, [&](uint64_t offset, size_t length) -> Result<std::string> {
      return plain.substr(offset, length);
    });
    for (uint64_t at = 0; at < reader.size(); at += 512 * 1024) (void)reader.read(at, at + 512 * 1024).value();
  });
  // Download path: the streaming decryptor fed 2 MiB at a time.
  double streamDec = bestSeconds(passes, [&] {
    VaultStreamDecryptor stream(key, vaultFile.size());
    size_t clear = 0;
    for (size_t at = 0; at < vaultFile.size(); at += 2 << 20)
      clear += stream.push(std::string_view(vaultFile).substr(at, 2 << 20)).value().size();
    stream.finish().value();
    if (clear != size) std::exit(1);
  });
  // Playback path: the random-access decryptor, 1 MiB blocks in order.
  double rangeDec = bestSeconds(passes, [&] {
    VaultRangeDecryptor range(key, size);
    VaultByteSource source = [&](uint64_t offset, size_t length) -> Result<std::string> {
      return vaultFile.substr(offset, length);
    };
    for (uint64_t at = 0; at < size; at += 1 << 20) (void)range.read(at, at + (1 << 20), source).value();
  });

  std::printf("buffer: %zu MiB, best of %d passes\n", mib, passes);
  std::printf("%-40s %9s %8s\n", "path", "MB/s", "vs raw");
  auto row = [&](const char* name, double seconds, double peer) {
    std::printf("%-40s %9.0f %8.2f\n", name, mb / seconds, peer / seconds);
  };
  row("raw AES-256-GCM encrypt (peer)", rawEnc, rawEnc);
  row("raw encrypt into a new buffer (peer 2)", rawEncFresh, rawEnc);
  row("vault encrypt, whole buffer", vaultEnc, rawEnc);
  row("  same, against peer 2", vaultEnc, rawEncFresh);
  row("vault encrypting reader, 512 KiB reads", readerEnc, rawEnc);
  row("raw AES-256-GCM decrypt (peer)", rawDec, rawDec);
  row("vault streaming decrypt, 2 MiB pushes", streamDec, rawDec);
  row("vault random-access decrypt, 1 MiB reads", rangeDec, rawDec);
  return 0;
}
