/*
 * Checks that numberAsInt64 gives the same answer for plain and ordered parses of each text.
 * Values are clamped at the int64 ends, fractions are truncated, and strings, null and booleans
 * give nothing.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantor {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(JsonNumbers, ReadAsInt64WithoutWrapping) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"-5", -5},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},   // one past the range: held, not negative
      {"18446744073709551615", kMax},  // the largest unsigned value
      {"-9223372036854775808", kMin},
      {"12.9", 12},
      {"-12.9", -12},
      {"1e19", kMax},
      {"-1e19", kMin},
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    auto ordered = parseOrderedJson(c.text);
    auto plain = parseJson(c.text);
    // Every text is valid JSON, so a failed parse stops the case rather than being counted as a
    // conversion result.
    ASSERT_TRUE(ordered && plain) << c.text;
    EXPECT_EQ(numberAsInt64(*ordered), c.want) << c.text;
    EXPECT_EQ(numberAsInt64(*plain), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vantor
