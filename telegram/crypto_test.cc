/*
 * Tests the MTProto cryptography declared in crypto.h with gtest. Fixed known-answer vectors pin
 * AES-IGE, message-key derivation and SRP outputs byte for byte. Round trips check that each
 * decrypt undoes its encrypt, and negative cases expect vantor::Error from tampered, truncated or
 * out-of-range input. Small helpers build deterministic byte strings (seq), parse hex (unhex) and
 * view strings as byte pointers (u8). The macro is defined before any include so that the
 * low-level OpenSSL AES calls used as the reference compile without deprecation warnings.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "telegram/crypto.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>

#include "base/random.h"

namespace vantor::telegram {
namespace {

// Reads hex two characters at a time. The i + 1 < size bound drops a trailing odd character, and a
// pair that does not start with a hex digit makes std::stoi throw.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}
// Deterministic test bytes where byte i is (i*mul + add) mod 256; for example seq(4, 7, 3) gives
// 3, 10, 17, 24. The tests use it wherever an output must equal a fixed expected value.
std::string seq(size_t n, int mul, int add) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * mul + add) % 256);
  return s;
}
// Both overloads view a string's bytes as uint8_t for the crypto API. The non-const one lets the
// cipher write in place through data(), which is writable since C++17.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint8_t* u8(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// The 2048-bit safe prime Telegram's servers use for DH and SRP.
const char* kTelegramPrime =
    "c71caeb9c6b1c9048e6c522f70f13f73980d40238e3e21c14934d037563d930f48198a0aa7c14058229493d22530f4db"
    "fa336f6e0ac925139543aed44cce7c3720fd51f69458705ac68cd4fe6b6b13abdc9746512969328454f18faf8c595f64"
    "2477fe96bb2a941d5bcd1d4ac8cc49880708fa9b378e3c4f3a9060bee67cf9a4a4a695811051907e162753b56b0f6b41"
    "0dba74d8a84b2a14b3144e0ef1284754fd17ed950d5965b4b9dd46582db1178d169c6bc465b0d6ff9ca3928fef5b9ae4"
    "e418fc15e83ebea0f87fa9ff5eed70050ded2849f47bf959d956850ce929851f0d8115f635b105ee2e4e15d04b2454bf"
    "6f4fadf034b10403119cd8e3b92fcc5b";

// The key is bytes 0..31, the iv is 32..63 and the data is 64..127. The expected hex pins the
// exact ciphertext, so swapping the IV halves or the chaining order fails here. Decrypting must
// then restore the plaintext.
TEST(Crypto, AesIgeKnownAnswer) {
  std::string key = seq(32, 1, 0), iv = seq(32, 1, 32), data = seq(64, 1, 64);
  std::string plain = data;
  aesIgeEncrypt(u8(key), u8(iv), u8(data), data.size());
  EXPECT_EQ(toHex(data),
            "b6b23cb46d2f43de2c67fc9a3a9e35104fad6ed15177969c1cebc616bcfa482c"
            "b220e4d159bedfd570df191a805e9d9d13b6d62f0ea1e40541bd31ebe72f51c6");
  aesIgeDecrypt(u8(key), u8(iv), u8(data), data.size());
  EXPECT_EQ(data, plain);
}

TEST(Crypto, AesIgeMatchesOpenSslReference) {
  // OpenSSL's own (slow, portable) IGE implementation is the reference.
  for (size_t blocks : {1, 2, 3, 17, 1024}) {
    // The block counts cover a single block, small odd counts and a long buffer.
    std::string key = randomBytes(32), iv = randomBytes(32), data = randomBytes(blocks * 16);
    std::string ours = data, ref(data.size(), '\0');
    AES_KEY k;
    AES_set_encrypt_key(u8(key), 256, &k);
    // The copy keeps `iv` unchanged for the calls below, since the reference function takes its iv
    // through a non-const pointer.
    std::string ivCopy = iv;
    AES_ige_encrypt(u8(data), u8(ref), data.size(), &k, u8(ivCopy), AES_ENCRYPT);
    aesIgeEncrypt(u8(key), u8(iv), u8(ours), ours.size());
    ASSERT_EQ(ours, ref) << blocks;
    aesIgeDecrypt(u8(key), u8(iv), u8(ours), ours.size());
    ASSERT_EQ(ours, data) << blocks;
  }
  // A 15-byte buffer is one byte short of a block; it must be refused with Error rather than
  // processed partly.
  std::string odd(15, 'x');
  uint8_t key[32] = {}, iv[32] = {};
  EXPECT_THROW(aesIgeEncrypt(key, iv, u8(odd), odd.size()), Error);
}

// Pins msg_key and the derived AES key and iv in both directions. The direction offset x (0 or 8)
// changes which auth_key bytes are hashed, so the two cases must give different outputs.
TEST(Crypto, MessageKeyDerivationKnownAnswer) {
  AuthKey key(seq(256, 7, 3));
  EXPECT_EQ(key.id(), 0x31c96c19efe6d69eull);
  std::string plain = seq(64, 13, 1);
  struct Case {
    Direction dir;
    const char* msgKey;
    const char* aesKey;
    const char* aesIv;
  };
  const Case cases[] = {
      {Direction::ClientToServer, "fccf02f0bb7f6eac05720aa8e7a15b88",
       "d32bd61e87d0ba099430f3dda33a448e202d774eba70f4837dc8f286beefe22c",
       "903a69dd5411f28eca93f3e3a5750c0cc9584a11bbd14e532bc43aca927d2055"},
      {Direction::ServerToClient, "52e2424187d12c66377c829768fba58a",
       "317707d097dfa9d738d5ce829b8d7e7175b400126c39bbf62e56c52835e3b325",
       "e8ec598f2dfcc776911b00aebe5ecf589249b5dd21627d4a7b0a0be5120894e6"},
  };
  // The computed msg_key, not the expected hex, feeds deriveKeyIv. A wrong msg_key therefore shows
  // up in both checks.
  for (const auto& c : cases) {
    auto mk = messageKey(key, c.dir, plain);
    EXPECT_EQ(toHex(std::string(view(mk))), c.msgKey);
    KeyIv ki = deriveKeyIv(key, c.dir, mk.data());
    EXPECT_EQ(toHex(std::string(view(ki.key, 32))), c.aesKey);
    EXPECT_EQ(toHex(std::string(view(ki.iv, 32))), c.aesIv);
  }
}

TEST(Crypto, EncryptedMessageRoundTripAndTamperChecks) {
  AuthKey key(randomBytes(256));
  // The body lengths range from empty to 512 KiB, so the padding and length handling is tested at
  // both ends.
  for (size_t bodyLen : {0, 4, 12, 100, 524288}) {
    // encryptMessage needs kEncryptedHeadroom bytes of room in front of the body.
    std::string buf(kEncryptedHeadroom, '\0');
    buf += seq(bodyLen, 3, 1);
    MessageHeader h{11, 22, 33, 5};
    encryptMessage(key, Direction::ClientToServer, h, buf);
    // The packet is an 8-byte auth_key_id, a 16-byte msg_key and the ciphertext, so the size minus
    // 24 must be whole AES blocks.
    EXPECT_EQ((buf.size() - 24) % 16, 0u);
    // decryptMessage works in place, so each attempt starts from a fresh copy of the encrypted
    // packet.
    std::string copy = buf;
    std::string_view body;
    MessageHeader back = decryptMessage(key, Direction::ClientToServer, copy, body);
    EXPECT_EQ(back.salt, 11);
    EXPECT_EQ(back.sessionId, 22);
    EXPECT_EQ(back.msgId, 33);
    EXPECT_EQ(back.seqNo, 5);
    EXPECT_EQ(body, seq(bodyLen, 3, 1));
    // Wrong direction, flipped bit, other key, cut packet: all refused.
    copy = buf;
    EXPECT_THROW(decryptMessage(key, Direction::ServerToClient, copy, body), Error);
    copy = buf;
    // The flipped bit lies in the last ciphertext block. It garbles the decrypted tail, and the
    // recomputed msg_key no longer matches.
    copy[copy.size() - 5] ^= 1;
    EXPECT_THROW(decryptMessage(key, Direction::ClientToServer, copy, body), Error);
    copy = buf;
    AuthKey other(randomBytes(256));
    EXPECT_THROW(decryptMessage(other, Direction::ClientToServer, copy, body), Error);
    // Cutting exactly 16 bytes keeps the packet block-aligned, so it must be refused by checks
    // beyond plain size alignment.
    copy = buf.substr(0, buf.size() - 16);
    EXPECT_THROW(decryptMessage(key, Direction::ClientToServer, copy, body), Error);
  }
}

TEST(Crypto, PqFactorisation) {
  struct Case {
    uint64_t pq, p, q;
  };
  // The first is the worked example of Telegram's key exchange documentation.
  const Case cases[] = {{0x17ED48941A08F981ull, 0x494C553B, 0x53911073},
                        {15, 3, 5},
                        {4294967291ull * 4294967279ull, 4294967279ull, 4294967291ull},
                        {1000003ull * 998244353ull, 1000003ull, 998244353ull}};
  // factorizePq must return the smaller factor first, whatever the order of the factors in the
  // product.
  for (const auto& c : cases) {
    auto [p, q] = factorizePq(c.pq);
    EXPECT_EQ(p, c.p);
    EXPECT_EQ(q, c.q);
  }
  // bytesToU64 reads big-endian. u64ToBytes drops leading zeros, giving 4 bytes for a value that
  // fits in 32 bits.
  EXPECT_EQ(bytesToU64(unhex("17ED48941A08F981")), 0x17ED48941A08F981ull);
  EXPECT_EQ(toHex(u64ToBytes(0x494C553B)), "494c553b");
}

TEST(Crypto, DhParameterChecks) {
  std::string p = unhex(kTelegramPrime);
  EXPECT_NO_THROW(checkDhParams(p, 3));
  EXPECT_THROW(checkDhParams(p, 2), Error);  // p mod 8 != 7
  EXPECT_THROW(checkDhParams(p, 9), Error);
  std::string notPrime = p;
  // The last byte is 0x5b, so adding 2 gives 0x5d with no carry. The number stays odd and
  // 2048-bit, so the rejection has to come from the primality checks.
  notPrime.back() = static_cast<char>(notPrime.back() + 2);
  EXPECT_THROW(checkDhParams(notPrime, 3), Error);
  // Dropping the first byte leaves 255 bytes, short of the 2048 bits required.
  EXPECT_THROW(checkDhParams(p.substr(1), 3), Error);

  // A power g^random mod p is an ordinary public value, which checkDhValue must accept.
  std::string good = modPow(std::string(1, 3), randomBytes(256), p);
  EXPECT_NO_THROW(checkDhValue(good, p));
  EXPECT_THROW(checkDhValue(std::string(1, 1), p), Error);
  std::string high = p;
  // The last byte of p is odd and nonzero, so subtracting 1 there needs no borrow.
  high.back() = static_cast<char>(high.back() - 1);  // p - 1
  EXPECT_THROW(checkDhValue(high, p), Error);
}

TEST(Crypto, SrpKnownAnswer) {
  SrpParams params;
  params.salt1 = unhex("4d11fb6be4b1a6c2");
  params.salt2 = unhex("a4afd0ab3c2b8ea4b0e1cb1f9c5d52f6");
  params.g = 3;
  params.p = unhex(kTelegramPrime);
  params.srpId = 77;
  std::string v = srpVerifier("senha-secreta", params);
  EXPECT_EQ(toHex(v.substr(0, 32)), "2dc730be638eaf84ddcc614fe8bda7466f671936bfc9ab20566f8683a03d307c");
  // A fixed b here and a fixed a below make B, A and M1 reproducible for the known-answer hex.
  std::string b = seq(256, 31, 5);
  params.srpB = srpServerB(params, v, b);
  EXPECT_EQ(toHex(params.srpB.substr(0, 16)), "8fe64da609ee38e0a62f03ba5941c805");
  std::string a = seq(256, 17, 11);
  SrpAnswer ans = srpCheck("senha-secreta", params, a);
  EXPECT_EQ(ans.srpId, 77);
  EXPECT_EQ(toHex(ans.A.substr(0, 16)), "8425b8265fe13bd8ca60684d0b717d93");
  EXPECT_EQ(toHex(ans.M1), "6a7e95f16a5f58e449b310ed77184426df00415342312196a94523eb3dd3403f");
  // The server side agrees for the right password only.
  EXPECT_EQ(srpExpectedM1(params, v, b, ans.A), ans.M1);
  // Without an `a` argument, srpCheck draws a random secret. The M1 for the wrong password must
  // then differ from what the server expects.
  SrpAnswer wrong = srpCheck("senha-errada", params);
  EXPECT_NE(srpExpectedM1(params, v, b, wrong.A), wrong.M1);
  // A server B of zero or p is refused.
  SrpParams bad = params;
  // B = 0 and B = p are both 0 mod p, so each must be refused.
  bad.srpB = std::string(1, '\0');
  EXPECT_THROW(srpCheck("x", bad), Error);
  bad.srpB = params.p;
  EXPECT_THROW(srpCheck("x", bad), Error);
}

TEST(Crypto, RsaPadRoundTripAndFingerprint) {
  // The generated key goes through PEM and back, and the fingerprints from the three routes must
  // agree.
  RsaPrivateKey priv = RsaPrivateKey::generate(2048);
  RsaPublicKey pub = rsaPublicKeyFromPem(priv.publicPem());
  EXPECT_EQ(pub.n.size(), 256u);
  EXPECT_EQ(pub.fingerprint, rsaFingerprint(pub.n, pub.e));
  EXPECT_EQ(pub.fingerprint, priv.publicKey().fingerprint);
  // 144 bytes is the most data RSA_PAD accepts.
  std::string data = seq(144, 5, 9);
  std::string enc = rsaPadEncrypt(data, pub);
  ASSERT_EQ(enc.size(), 256u);
  std::string dec = priv.rsaPadDecrypt(enc);
  // The decrypted result is the 192-byte padded data; only its first 144 bytes are the original
  // input.
  ASSERT_EQ(dec.size(), 192u);
  EXPECT_EQ(dec.substr(0, 144), data);
  // Changing one ciphertext byte must break the hash carried inside the padding.
  enc[100] ^= 1;
  EXPECT_THROW(priv.rsaPadDecrypt(enc), Error);
  // A PEM whose body is far too short to be a key must throw rather than yield an empty key.
  EXPECT_THROW(rsaPublicKeyFromPem("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n"), Error);
}

// Checks the layout byte by byte. The key is SHA1(nn+sn) followed by the first 12 bytes of
// SHA1(sn+nn), 20+12 = 32 bytes. The iv is the last 8 bytes of SHA1(sn+nn), then SHA1(nn+nn), then
// the first 4 bytes of new_nonce, 8+20+4 = 32 bytes.
TEST(Crypto, TmpAesKeyIvFollowsNonces) {
  std::string nn = seq(32, 1, 0), sn = seq(16, 1, 100);
  KeyIv ki = tmpAesKeyIv(u8(nn), u8(sn));
  Sha1 a = sha1({nn, sn}), b = sha1({sn, nn}), c = sha1({nn, nn});
  EXPECT_EQ(std::string(view(ki.key, 20)), std::string(view(a)));
  EXPECT_EQ(std::string(view(ki.key + 20, 12)), std::string(view(b.data(), 12)));
  EXPECT_EQ(std::string(view(ki.iv, 8)), std::string(view(b.data() + 12, 8)));
  EXPECT_EQ(std::string(view(ki.iv + 8, 20)), std::string(view(c)));
  EXPECT_EQ(std::string(view(ki.iv + 28, 4)), nn.substr(0, 4));
}

}  // namespace
}  // namespace vantor::telegram
