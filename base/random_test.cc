#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vantor {
namespace {

TEST(NewId, FourteenBase36CharactersFromTwoDigitBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = newId();
    ASSERT_EQ(id.size(), 14u);
    for (size_t k = 0; k < id.size(); ++k) {
      char c = id[k];
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
      // Each byte is written as two digits whose first is at most 7 (255/36).
      if (k % 2 == 0) {
        ASSERT_LE(c, '7') << id;
      }
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Hex, LowerCase) { EXPECT_EQ(toHex(std::string("\x00\xff\x1a", 3)), "00ff1a"); }

}  // namespace
}  // namespace vantor
