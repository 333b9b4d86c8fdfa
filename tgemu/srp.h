// The server side of Telegram's two-step password check (SRP-2048 with the
// SHA256/SHA256/PBKDF2-HMAC-SHA512(100000)/SHA256 password hash, g = 3 and
// Telegram's published 2048-bit safe prime).
//
// The server keeps only the verifier v = g^x mod p, never the password; each
// account.getPassword answer carries a fresh B = k·v + g^b with its srp id,
// and auth.checkPassword proves knowledge of x through M1.
// The arithmetic is the client's (telegram/crypto.h); what is the server's
// own here is keeping the secret, choosing b and refusing a bad A.
// All byte strings are big-endian; A, B and p are 256 bytes.
#pragma once

#include <string>

namespace vantor::tgemu {

struct SrpSecret {
  std::string salt1, salt2;
  std::string verifier;  // v, 256 bytes
};

const std::string& srpPrime();
constexpr int kSrpG = 3;

// New salts and the verifier for `password` (slow: 100000 PBKDF2 rounds).
SrpSecret makeSrpSecret(const std::string& password);

struct SrpServerStart {
  std::string b;  // secret exponent, 256 bytes
  std::string B;  // 256 bytes
};
SrpServerStart srpStart(const SrpSecret& secret);

// Whether (A, M1) proves the password behind `secret` for the exchange that
// produced (b, B). A outside 1 < A < p-1 is refused.
bool srpVerify(const SrpSecret& secret, const SrpServerStart& start, const std::string& A,
               const std::string& M1);

// What a client computes from the password and the server's answer; used by
// tests to play the client.
struct SrpClientProof {
  std::string A, M1;
};
SrpClientProof srpClientProof(const std::string& password, const std::string& salt1,
                              const std::string& salt2, const std::string& B);

}  // namespace vantor::tgemu
