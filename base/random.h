// Cryptographically secure random bytes and numbers (OpenSSL's RAND_bytes).
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

void randomBytes(void* out, size_t size);
std::string randomBytes(size_t size);
uint64_t randomU64();

// Fourteen characters of [0-9a-z]: nine random bytes, each written as a
// two-digit zero-padded base-36 number, concatenated and cut to 14. Names
// items, transfer tasks, sync pairs and albums.
std::string newId();

// Lower-case hexadecimal of `bytes`.
std::string toHex(std::string_view bytes);

}  // namespace vantor
