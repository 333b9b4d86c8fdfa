/*
 * Derives and checks salted, iterated SHA-256 PIN hashes. newPinSalt supplies a random salt,
 * pinHash hashes salt, a colon and the PIN, then rehashes the digest kPinExtraRounds times, and
 * checkPin recomputes with the stored salt and compares.
 */
#include "formats/pin.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "base/random.h"

namespace vantor {

std::string newPinSalt() { return toHex(randomBytes(12)); }

std::string pinHash(std::string_view salt, std::string_view pin) {
  std::string text;
  text.reserve(salt.size() + 1 + pin.size());
  text.append(salt).append(":").append(pin);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The joined text holds the PIN in clear, so it is wiped before the rehash rounds.
  OPENSSL_cleanse(text.data(), text.size());
  for (int i = 0; i < kPinExtraRounds; ++i) SHA256(digest, sizeof digest, digest);
  return toHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool checkPin(std::string_view storedSalt, std::string_view storedHash, std::string_view pin) {
  if (storedHash.empty()) return false;
  std::string computed = pinHash(storedSalt, pin);
  // Sizes are checked first because CRYPTO_memcmp compares exactly computed.size() bytes, in
  // constant time; the hex case must match byte for byte.
  return computed.size() == storedHash.size() &&
         CRYPTO_memcmp(computed.data(), storedHash.data(), computed.size()) == 0;
}

}  // namespace vantor
