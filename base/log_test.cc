/*
 * Runs sample lines through redactSecrets and compares the output. Values after known keys and
 * long hex runs become [redacted], while plain words and a six-character hex run stay as written.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(RedactSecrets, MasksKnownKeysAndOpaqueRuns) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"GET /auth?k=0123abcd HTTP/1.1", "GET /auth?k=[redacted] HTTP/1.1"},
      {"Cookie: vantor_auth=xyz; other=1", "Cookie: [redacted]; other=1"},
      {"api hash=deadbeef&x=1", "api hash=[redacted]&x=1"},
      {"key 00112233445566778899aabbccddeeff00 sent", "key [redacted] sent"},
      {"plain words stay as they are", "plain words stay as they are"},
      {"short hex cafe12 stays", "short hex cafe12 stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantor
