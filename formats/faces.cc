/*
 * Converts face lists to and from the stored text and caches decoding. encodeFaces quantises each
 * descriptor value with quantizeDescriptorValue and base64url-encodes the 128 bytes. decodeFaces
 * splits on '|' and '.', reads five integers through parseInt and divides each byte by the scale,
 * so decoding and then encoding reproduces quantised text. FaceListCache keys decodeFaces results
 * by the whole stored text.
 */
#include "formats/faces.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "formats/base64.h"

namespace vantor {
namespace {

// Always yields at least one part; adjacent or trailing separators give empty parts, so "a|"
// yields "a" and "".
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A decimal integer with an optional minus sign and nothing else.
std::optional<int> parseInt(std::string_view field) {
  // Ten characters hold any int with its sign; from_chars also refuses '+', spaces and values out
  // of range.
  if (field.empty() || field.size() > 10) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

int quantizeDescriptorValue(float value) {
  if (std::isnan(value)) return 0;
  // Math.round: halves go up (−0.5 → 0, 0.5 → 1).
  double q = std::floor(double(value) * kFaceDescriptorScale + 0.5);
  return int(std::clamp(q, -127.0, 127.0));
}

std::string encodeFaces(const std::vector<FaceRecord>& faces) {
  std::string out;
  for (size_t i = 0; i < faces.size(); ++i) {
    const FaceRecord& f = faces[i];
    if (i > 0) out += '|';
    std::string bytes(kFaceDescriptorSize, '\0');
    for (size_t k = 0; k < kFaceDescriptorSize; ++k)
      bytes[k] = char(int8_t(quantizeDescriptorValue(f.d[k])));
    out += std::to_string(f.x) + '.' + std::to_string(f.y) + '.' + std::to_string(f.w) + '.' +
           std::to_string(f.h) + '.' + std::to_string(f.s) + '.' + base64UrlEncode(bytes);
  }
  return out;
}

std::optional<std::vector<FaceRecord>> decodeFaces(std::string_view stored) {
  std::vector<FaceRecord> faces;
  if (stored.empty()) return faces;
  for (std::string_view entry : split(stored, '|')) {
    std::vector<std::string_view> fields = split(entry, '.');
    // Skipping is checked before the field count, so "1.2" or the empty entry after a trailing '|'
    // is dropped, not rejected.
    if (fields.size() < 6 || fields[5].empty()) continue;
    if (fields.size() > 6) return std::nullopt;
    FaceRecord f;
    int* targets[] = {&f.x, &f.y, &f.w, &f.h, &f.s};
    for (int k = 0; k < 5; ++k) {
      std::optional<int> v = parseInt(fields[k]);
      if (!v) return std::nullopt;
      *targets[k] = *v;
    }
    // The descriptor is written without padding; '=' or other alphabets mean
    // someone else's damage.
    if (fields[5].find_first_of("=+/ \t\r\n") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> bytes = base64UrlDecode(fields[5]);
    if (!bytes || bytes->size() != kFaceDescriptorSize) return std::nullopt;
    for (size_t k = 0; k < kFaceDescriptorSize; ++k)
      f.d[k] = float(int8_t((*bytes)[k])) / kFaceDescriptorScale;
    faces.push_back(f);
  }
  return faces;
}

const std::optional<std::vector<FaceRecord>>& FaceListCache::decode(std::string_view stored) {
  std::string key(stored);
  auto it = m_lists.find(key);
  if (it != m_lists.end()) return it->second;
  // Only a miss on a full map clears it, and the clear comes before the insert, so the map never
  // exceeds kMaxLists entries.
  if (m_lists.size() >= kMaxLists) m_lists.clear();
  // The reference points into the map; a later call's clear or rehash can invalidate it.
  return m_lists.emplace(std::move(key), decodeFaces(stored)).first->second;
}

}  // namespace vantor
