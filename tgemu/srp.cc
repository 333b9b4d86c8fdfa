#include "tgemu/srp.h"

#include <openssl/crypto.h>

#include "base/random.h"
#include "telegram/crypto.h"
#include "telegram/key_exchange.h"

namespace vantor::tgemu {
namespace {

// The client's arithmetic is the reference: the server uses the same
// functions, so both ends agree on every byte by construction.
telegram::SrpParams paramsOf(const SrpSecret& secret, std::string B = {}) {
  telegram::SrpParams p;
  p.salt1 = secret.salt1;
  p.salt2 = secret.salt2;
  p.g = kSrpG;
  p.p = srpPrime();
  p.srpB = std::move(B);
  return p;
}

// Big-endian `bytes` as 256 bytes (shorter numbers are left-padded).
std::string pad256(const std::string& bytes) { return std::string(256 - bytes.size(), '\0') + bytes; }

}  // namespace

const std::string& srpPrime() {
  static const std::string p = telegram::telegramDhPrime();
  return p;
}

SrpSecret makeSrpSecret(const std::string& password) {
  SrpSecret s;
  s.salt1 = randomBytes(40);
  s.salt2 = randomBytes(16);
  s.verifier = telegram::srpVerifier(password, paramsOf(s));
  return s;
}

SrpServerStart srpStart(const SrpSecret& secret) {
  SrpServerStart s;
  s.b = randomBytes(256);
  s.B = telegram::srpServerB(paramsOf(secret), secret.verifier, s.b);
  return s;
}

bool srpVerify(const SrpSecret& secret, const SrpServerStart& start, const std::string& A,
               const std::string& M1) {
  if (A.empty() || A.size() > 256 || M1.size() != 32) return false;
  // 1 < A < p - 1, compared as equal-length big-endian strings (p is odd,
  // so p - 1 differs from p in its last byte only).
  std::string a = pad256(A);
  std::string one(256, '\0'), pMinus1 = srpPrime();
  one[255] = 1;
  pMinus1[255] = static_cast<char>(pMinus1[255] - 1);
  if (a <= one || a >= pMinus1) return false;
  std::string expect = telegram::srpExpectedM1(paramsOf(secret), secret.verifier, start.b, a);
  return CRYPTO_memcmp(expect.data(), M1.data(), 32) == 0;
}

SrpClientProof srpClientProof(const std::string& password, const std::string& salt1,
                              const std::string& salt2, const std::string& B) {
  SrpSecret s{salt1, salt2, {}};
  auto answer = telegram::srpCheck(password, paramsOf(s, B));
  return {answer.A, answer.M1};
}

}  // namespace vantor::tgemu
