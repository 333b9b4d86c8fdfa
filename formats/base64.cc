/*
 * Encodes and decodes base64 in two alphabets that differ only in their last two symbols. The
 * public functions choose the alphabet and whether to pad, then share one encoder and one decoder.
 * The decoder looks each character up in a 256-entry reverse table built at compile time.
 */
#include "formats/base64.h"

#include <array>
#include <cstdint>

namespace vantor {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte gives two characters: for "f" (0x66), v is 0x660000, the indices are 25 and
  // 32, the output is "Zg", and "==" follows when padding.
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

using Table = std::array<int8_t, 256>;

constexpr Table makeTable(const char* alphabet) {
  Table t{};
  // Every byte outside the alphabet stays -1, including '=' and all bytes from 0x80 up, so
  // decoding rejects it.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[uint8_t(alphabet[i])] = int8_t(i);
  return t;
}

constexpr Table kStandardTable = makeTable(kStandard);
constexpr Table kUrlTable = makeTable(kUrl);

bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::optional<std::string> decode(std::string_view text, const Table& table) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (!isAsciiWhitespace(c)) clean += c;
  // Padding is stripped only from a whole group, so "Zg=" keeps its '=' and fails at the table
  // lookup.
  if (clean.size() % 4 == 0) {
    // At most two '=' at the very end, and only when the length is whole.
    if (!clean.empty() && clean.back() == '=') clean.pop_back();
    if (!clean.empty() && clean.back() == '=') clean.pop_back();
  }
  // A lone character in the last group holds only 6 bits, which is less than a byte.
  if (clean.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : clean) {
    int8_t v = table[uint8_t(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // Each character adds 6 bits, and a byte is emitted once 8 are held. For "Zh" the 12 bits give
    // 'f' and the last 4 bits are dropped. Older bits shift out of the 32-bit word, but only the
    // low bits+8 are ever read.
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::optional<std::string> base64Decode(std::string_view text) { return decode(text, kStandardTable); }
std::optional<std::string> base64UrlDecode(std::string_view text) { return decode(text, kUrlTable); }

}  // namespace vantor
