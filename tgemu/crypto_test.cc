// The server's RSA key: kept across runs in the state folder (also in the
// PKCS#8 form older state folders hold), and undoing what a client encrypts.
#include "tgemu/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/random.h"

namespace vantor::tgemu {
namespace {

TEST(RsaKeyTest, PrivatePemRoundTripsInBothForms) {
  auto key = RsaKey::generate();
  ASSERT_TRUE(key);
  auto again = RsaKey::fromPrivatePem(key->privatePem());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fingerprint(), key->fingerprint());
  EXPECT_EQ(again->publicPem(), key->publicPem());
  EXPECT_NE(key->publicPem().find("BEGIN RSA PUBLIC KEY"), std::string::npos);

  // PKCS#8, as OpenSSL's generic writer puts it.
  std::string pem = key->privatePem();
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_TRUE(pkey);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(pkey);
  char* data = nullptr;
  long len = BIO_get_mem_data(out, &data);
  std::string pkcs8(data, static_cast<size_t>(len));
  BIO_free(out);
  ASSERT_NE(pkcs8.find("BEGIN PRIVATE KEY"), std::string::npos);
  auto fromPkcs8 = RsaKey::fromPrivatePem(pkcs8);
  ASSERT_TRUE(fromPkcs8);
  EXPECT_EQ(fromPkcs8->fingerprint(), key->fingerprint());

  EXPECT_FALSE(RsaKey::fromPrivatePem("not a key"));
  EXPECT_FALSE(RsaKey::fromPrivatePem(RsaKey::generate(1024)->privatePem()));
}

TEST(RsaKeyTest, UndoesWhatAClientEncrypts) {
  auto key = RsaKey::generate();
  auto pub = telegram::rsaPublicKeyFromPem(key->publicPem());
  EXPECT_EQ(pub.fingerprint, key->fingerprint());
  std::string data = randomBytes(144);
  std::string padded = key->rsaPadDecrypt(telegram::rsaPadEncrypt(data, pub));
  ASSERT_EQ(padded.size(), 192u);
  EXPECT_EQ(padded.substr(0, data.size()), data);
  // Not RSA_PAD: refused, not thrown.
  EXPECT_EQ(key->rsaPadDecrypt(randomBytes(16)), "");
  // Raw decryption refuses numbers at or above n.
  EXPECT_EQ(key->decryptRaw(std::string(256, '\xff')), "");
  EXPECT_EQ(key->decryptRaw(std::string(255, '\0') + '\x01').size(), 256u);
}

}  // namespace
}  // namespace vantor::tgemu
