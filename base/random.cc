/*
 * Builds random strings, 64-bit numbers, identifiers and hex text on top of the platform's
 * randomBytes(void*, size_t), which every function here calls to fill its buffer.
 */
#include "base/random.h"

namespace vantor {

std::string randomBytes(size_t size) {
  std::string out(size, '\0');
  randomBytes(out.data(), size);
  return out;
}

uint64_t randomU64() {
  uint64_t v;
  randomBytes(&v, sizeof v);
  return v;
}

std::string newId() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[9];
  randomBytes(bytes, sizeof bytes);
  std::string out;
  out.reserve(18);
  for (unsigned char b : bytes) {
    out += kDigits[b / 36];  // b ≤ 255 so b / 36 ≤ 7: always one digit
    out += kDigits[b % 36];
  }
  // Seven bytes already give the 14 characters, so the last two random bytes never reach the
  // result; every even position stays within 0–7.
  out.resize(14);
  return out;
}

std::string toHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, so the byte 0x1a becomes "1a".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace vantor
