/*
 * Turns the client's crypto primitives into string-in, string-out helpers for the server. RsaKey
 * holds the client's key type and also copies its modulus n and private exponent d into OpenSSL
 * numbers at construction; decryptRaw uses only that copy, the other methods only the client key.
 * Bad input to the RSA methods gives an empty string or null instead of an exception, while the
 * IGE helpers throw on bad sizes.
 */
#include "tgemu/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace vantor::tgemu {

std::string sha1(std::string_view data) { return std::string(telegram::view(telegram::sha1({data}))); }

std::string sha256(std::string_view data) { return std::string(telegram::view(telegram::sha256({data}))); }

namespace {
std::string ige(std::string_view data, std::string_view key, std::string_view iv, bool encrypt) {
  // Sizes are checked before any work; the cipher runs in place on a copy, so the caller's data is
  // left as it was.
  if (data.size() % 16 || key.size() != 32 || iv.size() != 32) throw std::invalid_argument("aes-ige: bad sizes");
  std::string out(data);
  auto* k = reinterpret_cast<const uint8_t*>(key.data());
  auto* i = reinterpret_cast<const uint8_t*>(iv.data());
  auto* d = reinterpret_cast<uint8_t*>(out.data());
  if (encrypt)
    telegram::aesIgeEncrypt(k, i, d, out.size());
  else
    telegram::aesIgeDecrypt(k, i, d, out.size());
  return out;
}
}  // namespace

std::string aesIgeEncrypt(std::string_view d, std::string_view k, std::string_view iv) { return ige(d, k, iv, true); }
std::string aesIgeDecrypt(std::string_view d, std::string_view k, std::string_view iv) { return ige(d, k, iv, false); }

// ---------------------------------------------------------------- RSA

struct RsaKey::Raw {
  BIGNUM* n = nullptr;
  BIGNUM* d = nullptr;
  ~Raw() {
    BN_free(n);
    // The private exponent is wiped as well as freed.
    BN_clear_free(d);
  }
};

RsaKey::RsaKey(telegram::RsaPrivateKey key) : m_key(std::move(key)), m_raw(std::make_unique<Raw>()) {
  m_fingerprint = m_key.publicKey().fingerprint;
  std::string pem = m_key.privatePem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // If the PEM cannot be read back, n and d stay null and decryptRaw returns empty for every
  // input.
  if (pkey) {
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &m_raw->n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &m_raw->d);
    EVP_PKEY_free(pkey);
  }
}

RsaKey::~RsaKey() = default;

std::unique_ptr<RsaKey> RsaKey::generate(int bits) {
  return std::unique_ptr<RsaKey>(new RsaKey(telegram::RsaPrivateKey::generate(bits)));
}

std::unique_ptr<RsaKey> RsaKey::fromPrivatePem(const std::string& pem) {
  try {
    auto key = telegram::RsaPrivateKey::fromPem(pem);
    // Only a 256-byte modulus (2048 bits) is taken, so a 1024-bit key gives null, as the tests
    // check.
    if (key.publicKey().n.size() != 256) return nullptr;
    return std::unique_ptr<RsaKey>(new RsaKey(std::move(key)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string RsaKey::rsaPadDecrypt(std::string_view data) const {
  try {
    return m_key.rsaPadDecrypt(data);
  } catch (const std::exception&) {
    // Any failure inside the client's unpadding becomes an empty string, so a malformed request is
    // refused rather than thrown.
    return {};
  }
}

std::string RsaKey::decryptRaw(std::string_view data) const {
  if (!m_raw->n || !m_raw->d) return {};
  BIGNUM* c = BN_bin2bn(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), nullptr);
  std::string out;
  // The input must be smaller than n: 256 bytes of 0xff are refused, while 255 zero bytes followed
  // by 0x01 are accepted.
  if (c && BN_cmp(c, m_raw->n) < 0) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* m = BN_new();
    if (BN_mod_exp_mont_consttime(m, c, m_raw->d, m_raw->n, ctx, nullptr)) {
      out.assign(256, '\0');
      // The result is left-padded with zeros to 256 bytes, so a small value such as 1 still comes
      // back as 256 bytes.
      BN_bn2binpad(m, reinterpret_cast<unsigned char*>(out.data()), 256);
    }
    BN_clear_free(m);
    BN_CTX_free(ctx);
  }
  BN_free(c);
  return out;
}

}  // namespace vantor::tgemu
