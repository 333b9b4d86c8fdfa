#include "bridge/request_limits.h"

#include <gtest/gtest.h>

namespace vantor::bridge {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonNestingTest, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    int depth;
  };
  const Case cases[] = {
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"({"a":"[[[[{{{{"})", 1},
      {R"({"a":"\"[[[[","b":[]})", 2},  // an escaped quote does not end the string
      {R"({"a":"\\","b":[[]]})", 3},     // an escaped backslash does not escape the quote
      {"[]]]]]{}", 1},                   // stray closers never go below the top
      {"", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNesting(c.text, 100), c.depth) << c.text;
  // Counting stops past the limit: a huge document is not walked to its end.
  EXPECT_EQ(jsonNesting(nested(100000), 64), 65);
}

TEST(JsonNestingTest, ArgumentsAreRefusedPastTheirBounds) {
  EXPECT_FALSE(checkJsonArguments(R"({"request":{"filters":{"types":["image"]}}})"));
  EXPECT_FALSE(checkJsonArguments(nested(kMaxJsonDepth)));
  auto deep = checkJsonArguments(nested(kMaxJsonDepth + 1));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->text(), "Argumentos aninhados demais: o limite é {0} níveis.");
  EXPECT_EQ(deep->args(), std::vector<std::string>{"64"});

  std::string big = R"({"text":")" + std::string(kMaxJsonBytes, 'a') + R"("})";
  auto large = checkJsonArguments(big);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->text(), "Argumentos grandes demais: o limite é {0} MiB.");
}

TEST(AcceptBackoffTest, PausesGrowWhileFailingAndLogsOncePerInterval) {
  using namespace std::chrono_literals;
  AcceptBackoff b;
  const auto t0 = AcceptBackoff::Clock::time_point{} + 1h;
  struct Expect {
    std::chrono::milliseconds at;
    std::chrono::milliseconds pause;
    bool log;
    uint64_t unlogged;
  };
  const Expect steps[] = {
      {0ms, 20ms, true, 0},     {20ms, 40ms, false, 0},   {60ms, 80ms, false, 0},  {140ms, 160ms, false, 0},
      {300ms, 320ms, false, 0}, {620ms, 640ms, false, 0}, {1260ms, 1000ms, false, 0},
      {2260ms, 1000ms, false, 0}, {60000ms, 1000ms, true, 7},  // a minute on: one line with the count
      {61000ms, 1000ms, false, 0},
  };
  for (const auto& s : steps) {
    AcceptBackoff::Step step = b.failed(t0 + s.at);
    EXPECT_EQ(step.pause, s.pause) << s.at.count();
    EXPECT_EQ(step.log, s.log) << s.at.count();
    if (s.log) {
      EXPECT_EQ(step.unlogged, s.unlogged) << s.at.count();
    }
  }
  // One success resets the pause, not the log interval.
  b.succeeded();
  AcceptBackoff::Step again = b.failed(t0 + 62s);
  EXPECT_EQ(again.pause, 20ms);
  EXPECT_FALSE(again.log);
}

}  // namespace
}  // namespace vantor::bridge
