#include <gtest/gtest.h>

#include "base/text.h"

namespace vantor {
namespace {

TEST(Utf16, LengthAndPrefixCountCodeUnits) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("ç"), 1u);
  EXPECT_EQ(utf16Length("😀"), 2u);  // outside the BMP: a surrogate pair
  EXPECT_EQ(utf16Prefix("a😀b", 2), "a");  // never splits the pair
  EXPECT_EQ(utf16Prefix("a😀b", 3), "a😀");
  EXPECT_EQ(utf16Prefix("abc", 10), "abc");
}

TEST(SanitizeUtf8, ReplacesBrokenSequences) { EXPECT_EQ(sanitizeUtf8("a\xC3z"), "a\xEF\xBF\xBDz"); }

}  // namespace
}  // namespace vantor
