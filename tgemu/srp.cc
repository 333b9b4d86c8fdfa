#include "tgemu/srp.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

#include "base/random.h"

namespace vantor::tgemu {
namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using Ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Bn bn() { return Bn(BN_new(), &BN_clear_free); }
Bn bnFrom(const std::string& bytes) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()), nullptr),
            &BN_clear_free);
}
std::string bytes256(const BIGNUM* n) {
  std::string out(256, '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), 256);
  return out;
}
std::string sha256(const std::string& data) {
  std::string out(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}
std::string saltedHash(const std::string& data, const std::string& salt) {
  return sha256(salt + data + salt);
}
std::string passwordHash(const std::string& password, const std::string& salt1,
                         const std::string& salt2) {
  std::string ph1 = saltedHash(saltedHash(password, salt1), salt2);
  std::string derived(64, '\0');
  PKCS5_PBKDF2_HMAC(ph1.data(), static_cast<int>(ph1.size()),
                    reinterpret_cast<const unsigned char*>(salt1.data()),
                    static_cast<int>(salt1.size()), 100000, EVP_sha512(), 64,
                    reinterpret_cast<unsigned char*>(derived.data()));
  return saltedHash(derived, salt2);
}
std::string gBytes() {
  std::string g(256, '\0');
  g[255] = static_cast<char>(kSrpG);
  return g;
}
// k = H(p | g)
Bn multiplier() { return bnFrom(sha256(srpPrime() + gBytes())); }

}  // namespace

const std::string& srpPrime() {
  static const std::string p = [] {
    BIGNUM* n = nullptr;
    BN_hex2bn(&n,
              "C71CAEB9C6B1C9048E6C522F70F13F73980D40238E3E21C14934D037563D930F48198A0AA7C14058229493D2"
              "2530F4DBFA336F6E0AC925139543AED44CCE7C3720FD51F69458705AC68CD4FE6B6B13ABDC9746512969328454"
              "F18FAF8C595F642477FE96BB2A941D5BCD1D4AC8CC49880708FA9B378E3C4F3A9060BEE67CF9A4A4A695811051"
              "907E162753B56B0F6B410DBA74D8A84B2A14B3144E0EF1284754FD17ED950D5965B4B9DD46582DB1178D169C6B"
              "C465B0D6FF9CA3928FEF5B9AE4E418FC15E83EBEA0F87FA9FF5EED70050DED2849F47BF959D956850CE929851F"
              "0D8115F635B105EE2E4E15D04B2454BF6F4FADF034B10403119CD8E3B92FCC5B");
    std::string out = bytes256(n);
    BN_free(n);
    return out;
  }();
  return p;
}

SrpSecret makeSrpSecret(const std::string& password) {
  SrpSecret s;
  s.salt1 = randomBytes(40);
  s.salt2 = randomBytes(16);
  Ctx ctx(BN_CTX_new(), &BN_CTX_free);
  Bn x = bnFrom(passwordHash(password, s.salt1, s.salt2));
  Bn p = bnFrom(srpPrime()), g = bn(), v = bn();
  BN_set_word(g.get(), kSrpG);
  BN_mod_exp(v.get(), g.get(), x.get(), p.get(), ctx.get());
  s.verifier = bytes256(v.get());
  return s;
}

SrpServerStart srpStart(const SrpSecret& secret) {
  Ctx ctx(BN_CTX_new(), &BN_CTX_free);
  Bn p = bnFrom(srpPrime()), g = bn(), v = bnFrom(secret.verifier), k = multiplier();
  BN_set_word(g.get(), kSrpG);
  SrpServerStart s;
  s.b = randomBytes(256);
  Bn b = bnFrom(s.b), gb = bn(), kv = bn(), B = bn();
  BN_mod_exp(gb.get(), g.get(), b.get(), p.get(), ctx.get());
  BN_mod_mul(kv.get(), k.get(), v.get(), p.get(), ctx.get());
  BN_mod_add(B.get(), kv.get(), gb.get(), p.get(), ctx.get());
  s.B = bytes256(B.get());
  return s;
}

bool srpVerify(const SrpSecret& secret, const SrpServerStart& start, const std::string& Araw,
               const std::string& M1) {
  if (Araw.empty() || Araw.size() > 256 || M1.size() != 32) return false;
  Ctx ctx(BN_CTX_new(), &BN_CTX_free);
  Bn p = bnFrom(srpPrime()), A = bnFrom(Araw), v = bnFrom(secret.verifier), b = bnFrom(start.b);
  Bn pm1 = bn();
  BN_sub(pm1.get(), p.get(), BN_value_one());
  if (BN_cmp(A.get(), BN_value_one()) <= 0 || BN_cmp(A.get(), pm1.get()) >= 0) return false;
  std::string a256 = bytes256(A.get());
  Bn u = bnFrom(sha256(a256 + start.B));
  Bn vu = bn(), base = bn(), S = bn();
  BN_mod_exp(vu.get(), v.get(), u.get(), p.get(), ctx.get());
  BN_mod_mul(base.get(), A.get(), vu.get(), p.get(), ctx.get());
  BN_mod_exp(S.get(), base.get(), b.get(), p.get(), ctx.get());
  std::string K = sha256(bytes256(S.get()));
  std::string hp = sha256(srpPrime()), hg = sha256(gBytes());
  for (size_t i = 0; i < hp.size(); ++i) hp[i] = static_cast<char>(hp[i] ^ hg[i]);
  std::string expect =
      sha256(hp + sha256(secret.salt1) + sha256(secret.salt2) + a256 + start.B + K);
  return CRYPTO_memcmp(expect.data(), M1.data(), 32) == 0;
}

SrpClientProof srpClientProof(const std::string& password, const std::string& salt1,
                              const std::string& salt2, const std::string& Braw) {
  Ctx ctx(BN_CTX_new(), &BN_CTX_free);
  Bn p = bnFrom(srpPrime()), g = bn(), k = multiplier();
  BN_set_word(g.get(), kSrpG);
  Bn x = bnFrom(passwordHash(password, salt1, salt2));
  Bn a = bnFrom(randomBytes(256)), A = bn();
  BN_mod_exp(A.get(), g.get(), a.get(), p.get(), ctx.get());
  std::string a256 = bytes256(A.get());
  Bn B = bnFrom(Braw);
  std::string b256 = bytes256(B.get());
  Bn u = bnFrom(sha256(a256 + b256));
  Bn v = bn(), kv = bn(), diff = bn(), ux = bn(), exp = bn(), S = bn();
  BN_mod_exp(v.get(), g.get(), x.get(), p.get(), ctx.get());
  BN_mod_mul(kv.get(), k.get(), v.get(), p.get(), ctx.get());
  BN_mod_sub(diff.get(), B.get(), kv.get(), p.get(), ctx.get());
  BN_mul(ux.get(), u.get(), x.get(), ctx.get());
  BN_add(exp.get(), a.get(), ux.get());
  BN_mod_exp(S.get(), diff.get(), exp.get(), p.get(), ctx.get());
  std::string K = sha256(bytes256(S.get()));
  std::string hp = sha256(srpPrime()), hg = sha256(gBytes());
  for (size_t i = 0; i < hp.size(); ++i) hp[i] = static_cast<char>(hp[i] ^ hg[i]);
  return {a256, sha256(hp + sha256(salt1) + sha256(salt2) + a256 + b256 + K)};
}

}  // namespace vantor::tgemu
