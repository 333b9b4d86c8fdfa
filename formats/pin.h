// The device PIN: a salted, iterated SHA-256 hash kept in the local store
// (`pin.salt`, `pin.hash`). It only guards the screens, but the hash must
// still not give the PIN away cheaply. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

inline constexpr int kPinExtraRounds = 2000;

// 12 random bytes as 24 lower-case hexadecimal characters.
std::string newPinSalt();

// SHA-256 of the UTF-8 text salt ":" pin, then SHA-256 of the 32-byte digest
// 2,000 more times; 64 lower-case hexadecimal characters.
std::string pinHash(std::string_view salt, std::string_view pin);

// Recomputes with the stored salt (empty when missing) and compares in
// constant time with the stored hash.
bool checkPin(std::string_view storedSalt, std::string_view storedHash, std::string_view pin);

}  // namespace vantor
