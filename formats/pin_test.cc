/*
 * Pins pinHash to independently computed vectors, one with an empty salt. It also checks that
 * checkPin rejects a changed PIN, salt or stored hash, and that new salts are 24 lower-case hex
 * characters that verify.
 */
#include "formats/pin.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Reference values computed independently (Python hashlib) from the rule:
// sha256("salt:pin"), then sha256 of the digest 2,000 more times.
struct Vector {
  const char* salt;
  const char* pin;
  const char* hash;
};
// The third vector has an empty salt, so its hashed text is ":1234".
const Vector kVectors[] = {
    {"000102030405060708090a0b", "0000",
     "5dfb34a7ca1faf67258e2e9ec3ce9207adc84f5389c629c91f42b1d42a57f2f5"},
    {"a1b2c3d4e5f60718293a4b5c", "12345678",
     "74f43ba1005bde3adf9124b6b2c5ac6de30c648505047dc1ac3f505e826200fe"},
    {"", "1234", "b8c31bf9ca864012c07644f000f2b21b7e2da2311d370ee4a4ef68fade47ca5a"},
    {"ffffffffffffffffffffffff", "9",
     "b56193da69778d8fc89bdc00a788d30eba494c2745b43a267e30d6c62a8706d2"},
};

TEST(Pin, HashMatchesKnownVectors) {
  for (const Vector& v : kVectors) EXPECT_EQ(pinHash(v.salt, v.pin), v.hash) << v.pin;
}

TEST(Pin, CheckAcceptsOnlyTheRightPinUnderTheStoredSalt) {
  const Vector& v = kVectors[1];
  EXPECT_TRUE(checkPin(v.salt, v.hash, "12345678"));
  struct Case {
    const char* salt;
    const char* hash;
    const char* pin;
  };
  // The stored hash is compared byte for byte, so an uppercase copy of the right hash is rejected;
  // an empty stored hash fails before any hashing.
  const Case wrong[] = {
      {v.salt, v.hash, "12345679"},
      {v.salt, v.hash, "1234567"},
      {v.salt, v.hash, ""},
      {"a1b2c3d4e5f60718293a4b5d", v.hash, "12345678"},  // another salt
      {v.salt, "", "12345678"},                          // no stored hash
      {v.salt, "74F43BA1005BDE3ADF9124B6B2C5AC6DE30C648505047DC1AC3F505E826200FE", "12345678"},
  };
  for (const Case& c : wrong) EXPECT_FALSE(checkPin(c.salt, c.hash, c.pin)) << c.pin;
  // A missing salt reads as empty.
  EXPECT_TRUE(checkPin("", kVectors[2].hash, "1234"));
}

TEST(Pin, NewSaltIsTwelveRandomBytesInLowerHex) {
  std::string a = newPinSalt(), b = newPinSalt();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two salts in a row differ; a repeat across 96 random bits is not expected.
  EXPECT_NE(a, b);
  std::string hash = pinHash(a, "0000");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_TRUE(checkPin(a, hash, "0000"));
}

}  // namespace
}  // namespace vantor
