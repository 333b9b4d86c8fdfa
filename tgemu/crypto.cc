#include "tgemu/crypto.h"

#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

namespace vantor::tgemu {
namespace {
std::string tlBytes(const std::string& v) {
  std::string out;
  if (v.size() < 254) {
    out += static_cast<char>(v.size());
  } else {
    out += static_cast<char>(254);
    out += static_cast<char>(v.size() & 255);
    out += static_cast<char>((v.size() >> 8) & 255);
    out += static_cast<char>((v.size() >> 16) & 255);
  }
  out += v;
  while (out.size() % 4) out += '\0';
  return out;
}
std::string bnBytes(const BIGNUM* n) {
  std::string out(BN_num_bytes(n), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}
}  // namespace

std::string sha1(std::string_view data) {
  std::string out(20, '\0');
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// OpenSSL 3 keeps IGE only in the low-level interface, marked deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static std::string ige(std::string_view data, std::string_view key, std::string_view iv, int enc) {
  if (data.size() % 16 || key.size() != 32 || iv.size() != 32)
    throw std::invalid_argument("aes-ige: bad sizes");
  AES_KEY k;
  if (enc)
    AES_set_encrypt_key(reinterpret_cast<const unsigned char*>(key.data()), 256, &k);
  else
    AES_set_decrypt_key(reinterpret_cast<const unsigned char*>(key.data()), 256, &k);
  unsigned char ivc[32];
  std::memcpy(ivc, iv.data(), 32);
  std::string out(data.size(), '\0');
  if (!data.empty())
    AES_ige_encrypt(reinterpret_cast<const unsigned char*>(data.data()),
                    reinterpret_cast<unsigned char*>(out.data()), data.size(), &k, ivc, enc);
  return out;
}
#pragma GCC diagnostic pop

std::string aesIgeEncrypt(std::string_view d, std::string_view k, std::string_view iv) {
  return ige(d, k, iv, AES_ENCRYPT);
}
std::string aesIgeDecrypt(std::string_view d, std::string_view k, std::string_view iv) {
  return ige(d, k, iv, AES_DECRYPT);
}

CtrStream::CtrStream(std::string_view key, std::string_view iv) : m_ctx(EVP_CIPHER_CTX_new()) {
  EVP_EncryptInit_ex(m_ctx, EVP_aes_256_ctr(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
}
CtrStream::~CtrStream() { EVP_CIPHER_CTX_free(m_ctx); }
void CtrStream::apply(char* data, size_t size) {
  int outl = 0;
  // CTR needs no padding and writes exactly `size` bytes; in place is allowed.
  EVP_EncryptUpdate(m_ctx, reinterpret_cast<unsigned char*>(data), &outl,
                    reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
}
std::string CtrStream::apply(std::string_view data) {
  std::string out(data);
  apply(out.data(), out.size());
  return out;
}

RsaKey::RsaKey(EVP_PKEY* key) : m_key(key) {
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_E, &e);
  std::string h = sha1(tlBytes(bnBytes(n)) + tlBytes(bnBytes(e)));
  std::memcpy(&m_fingerprint, h.data() + 12, 8);
  BN_free(n);
  BN_free(e);
}
RsaKey::~RsaKey() { EVP_PKEY_free(m_key); }

std::unique_ptr<RsaKey> RsaKey::generate(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!key) return nullptr;
  return std::unique_ptr<RsaKey>(new RsaKey(key));
}

std::unique_ptr<RsaKey> RsaKey::fromPrivatePem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::unique_ptr<RsaKey>(new RsaKey(key));
}

static std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string RsaKey::publicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // PKCS#1 "RSA PUBLIC KEY", the form Telegram publishes.
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_E, &e);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  RSA* rsa = RSA_new();
  RSA_set0_key(rsa, n, e, nullptr);
  PEM_write_bio_RSAPublicKey(bio, rsa);
  RSA_free(rsa);
#pragma GCC diagnostic pop
  return bioText(bio);
}

std::string RsaKey::privatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, m_key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

std::string RsaKey::decryptRaw(std::string_view data) const {
  BIGNUM *n = nullptr, *d = nullptr;
  EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_D, &d);
  BIGNUM* c = BN_bin2bn(reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()), nullptr);
  std::string out;
  if (n && d && c && BN_cmp(c, n) < 0) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* m = BN_new();
    if (BN_mod_exp(m, c, d, n, ctx)) {
      out.assign(256, '\0');
      BN_bn2binpad(m, reinterpret_cast<unsigned char*>(out.data()), 256);
    }
    BN_clear_free(m);
    BN_CTX_free(ctx);
  }
  BN_free(c);
  BN_free(n);
  BN_clear_free(d);
  return out;
}

std::string msgKeyFor(std::string_view authKey, std::string_view plaintext, int x) {
  std::string h = sha256(std::string(authKey.substr(88 + x, 32)) + std::string(plaintext));
  return h.substr(8, 16);
}

void deriveAesKeyIv(std::string_view authKey, std::string_view msgKey, int x, std::string& key,
                    std::string& iv) {
  std::string a = sha256(std::string(msgKey) + std::string(authKey.substr(x, 36)));
  std::string b = sha256(std::string(authKey.substr(40 + x, 36)) + std::string(msgKey));
  key = a.substr(0, 8) + b.substr(8, 16) + a.substr(24, 8);
  iv = b.substr(0, 8) + a.substr(8, 16) + b.substr(24, 8);
}

}  // namespace vantor::tgemu
