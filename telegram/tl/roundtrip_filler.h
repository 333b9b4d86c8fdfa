// Sample values for the generated round-trip test of every TL type.
// Deterministic: the same sequence of calls gives the same values, so a
// failure names a reproducible sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "telegram/tl/io.h"

namespace vantor::tl::testing {

class Filler {
 public:
  explicit Filler(bool full) : m_full(full) {}
  // Whether conditional fields are all set (true) or all left out (false).
  bool full() const { return m_full; }

  int32_t i32() { return static_cast<int32_t>(next() * 2654435761u); }
  int64_t i64() { return static_cast<int64_t>(next() * 0x9e3779b97f4a7c15ull); }
  double f64() { return static_cast<double>(next()) + 0.25; }
  bool boolean() { return next() % 2 == 0; }
  // Lengths around every padding case and both length encodings.
  std::string str() {
    static constexpr size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 253, 254, 255, 300};
    uint64_t n = next();
    return std::string(kLengths[n % std::size(kLengths)], static_cast<char>('a' + n % 26));
  }
  Int128 int128() {
    Int128 v{};
    for (auto& b : v) b = static_cast<uint8_t>(next());
    return v;
  }
  Int256 int256() {
    Int256 v{};
    for (auto& b : v) b = static_cast<uint8_t>(next());
    return v;
  }
  // Picks one of a type's constructors that fits in `depth` more levels,
  // rotating so that every constructor is used somewhere; the shallowest
  // one when none fits.
  template <typename T, size_t N>
  T pick(const std::pair<int, T (*)(Filler&, int)> (&choices)[N], int depth) {
    size_t start = next() % N;
    for (size_t k = 0; k < N; ++k) {
      const auto& c = choices[(start + k) % N];
      if (c.first <= depth) return c.second(*this, depth);
    }
    size_t best = 0;
    for (size_t k = 1; k < N; ++k)
      if (choices[k].first < choices[best].first) best = k;
    return choices[best].second(*this, depth);
  }

 private:
  uint64_t next() { return ++m_counter; }
  bool m_full;
  uint64_t m_counter = 0;
};

}  // namespace vantor::tl::testing
