/*
 * Reads width and height from a PNG's IHDR chunk or from the first frame header of a JPEG, walking
 * segment headers without decoding image data. A zero size, or a PNG side of 100000 or more, gives
 * nothing.
 */
#include "tgemu/image_size.h"

#include <cstdint>

namespace vantor::tgemu {
namespace {
// Big-endian read of n bytes; callers check the bounds first.
uint32_t be(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
}  // namespace

std::optional<std::pair<int, int>> imageSize(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
      b.substr(12, 4) == "IHDR") {
    uint32_t w = be(b, 16, 4), h = be(b, 20, 4);
    if (w && h && w < 100000 && h < 100000) return std::make_pair(int(w), int(h));
    return std::nullopt;
  }
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF ||
      static_cast<unsigned char>(b[1]) != 0xD8)
    return std::nullopt;
  size_t at = 2;
  // Walk the segments; every step moves forward, so the loop ends.
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    unsigned marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // SOI, TEM and restart markers carry no length field, so only the two marker bytes are
    // skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    uint32_t len = be(b, at + 2, 2);
    if (len < 2) return std::nullopt;
    // C4, C8 and CC are not frame headers. A frame header holds the length, one precision byte,
    // then height and width, hence the offsets 5 and 7.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (at + 9 > b.size()) return std::nullopt;
      uint32_t h = be(b, at + 5, 2), w = be(b, at + 7, 2);
      if (!w || !h) return std::nullopt;
      return std::make_pair(int(w), int(h));
    }
    at += 2 + len;
  }
  return std::nullopt;
}

}  // namespace vantor::tgemu
