/*
 * Checks that only the right password, for the same exchange, with well-formed A and M1, passes
 * srpVerify.
 */
#include "tgemu/srp.h"

#include <gtest/gtest.h>

namespace vantor::tgemu {
namespace {

TEST(SrpTest, ProofOfTheRightPasswordOnly) {
  SrpSecret secret = makeSrpSecret("correta");
  EXPECT_EQ(secret.verifier.size(), 256u);
  SrpServerStart start = srpStart(secret);
  auto good = srpClientProof("correta", secret.salt1, secret.salt2, start.B);
  EXPECT_TRUE(srpVerify(secret, start, good.A, good.M1));
  auto bad = srpClientProof("errada", secret.salt1, secret.salt2, start.B);
  EXPECT_FALSE(srpVerify(secret, start, bad.A, bad.M1));
  // A proof for another exchange does not carry over.
  SrpServerStart other = srpStart(secret);
  EXPECT_FALSE(srpVerify(secret, other, good.A, good.M1));
  // Malformed inputs.
  EXPECT_FALSE(srpVerify(secret, start, "", good.M1));
  // A 31-byte M1 fails the length check.
  EXPECT_FALSE(srpVerify(secret, start, good.A, good.M1.substr(1)));
  // A equal to p fails the range check because it is not below p - 1.
  EXPECT_FALSE(srpVerify(secret, start, srpPrime(), good.M1));
}

}  // namespace
}  // namespace vantor::tgemu
