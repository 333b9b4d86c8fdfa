// The stored form of a photo's face list, shared with the user's other
// devices through the faces document.
//
// Faces are joined by '|'; each face is six fields joined by '.': x, y, w, h
// (thousandths of the picture's width or height), s (score × 100) as decimal
// integers, and the descriptor as base64url without padding of 128 signed
// bytes, byte i = round(d[i] × 400) clamped to −127..127. An empty text means
// "analysed, no face". Pure functions, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

inline constexpr size_t kFaceDescriptorSize = 128;
inline constexpr float kFaceDescriptorScale = 400.0f;

struct FaceRecord {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  int s = 0;
  std::array<float, kFaceDescriptorSize> d{};

  bool operator==(const FaceRecord&) const = default;
};

// The quantised byte of one descriptor value (round half up, clamped; NaN
// stores 0).
int quantizeDescriptorValue(float value);

std::string encodeFaces(const std::vector<FaceRecord>& faces);

// A face without a descriptor field (fewer than six fields, or an empty sixth)
// is skipped, as other devices do. Any other damage — a non-integer field,
// more than six fields, a descriptor that is not base64url of exactly 128
// bytes — rejects the whole list (std::nullopt): face keys are positions in
// the list, so silently dropping a damaged face would shift the keys of the
// faces after it.
std::optional<std::vector<FaceRecord>> decodeFaces(std::string_view stored);

// decodeFaces remembered by text: the people and photo views decode the same
// lists over and over. Emptied once it holds more than 20,000 lists, which
// bounds it without bookkeeping per entry. Not thread-safe.
class FaceListCache {
 public:
  static constexpr size_t kMaxLists = 20000;

  // Valid until the next call.
  const std::optional<std::vector<FaceRecord>>& decode(std::string_view stored);
  size_t size() const { return m_lists.size(); }

 private:
  std::unordered_map<std::string, std::optional<std::vector<FaceRecord>>> m_lists;
};

}  // namespace vantor
