// The UTF-8 helpers of text.h. They need only ICU's header macros, not its
// library, so they build wherever the headers are found.
#include <unicode/utf8.h>

#include "base/text.h"

namespace vantor {

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    units += (c > 0xFFFF) ? 2 : 1;  // invalid bytes count as one U+FFFD
  }
  return units;
}

std::string utf16Prefix(std::string_view text, size_t units) {
  size_t used = 0;
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    size_t w = (c > 0xFFFF) ? 2 : 1;
    if (used + w > units) return std::string(text.substr(0, static_cast<size_t>(start)));
    used += w;
  }
  return std::string(text);
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

}  // namespace vantor
