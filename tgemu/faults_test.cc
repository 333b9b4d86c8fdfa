/*
 * Checks Faults through its public calls: a flood on the n-th call of one method, share-based
 * floods that repeat under one seed, drop settings changed through update, and flag parsing with
 * its ranges.
 */
#include "tgemu/faults.h"

#include <gtest/gtest.h>

namespace vantor::tgemu {
namespace {

TEST(FaultsTest, FloodOnTheNthCallOfAMethodOnly) {
  Faults f;
  ASSERT_TRUE(f.parseFlag("flood-nth", "upload.getFile=3"));
  ASSERT_TRUE(f.parseFlag("flood-seconds", "7"));
  std::vector<std::optional<int>> seen;
  // Only the third of five calls floods, answering the 7 seconds just set. The flooded call still
  // counts toward the five.
  for (int i = 0; i < 5; ++i) seen.push_back(f.floodFor("upload.getFile"));
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 7, std::nullopt,
                                                   std::nullopt}));
  EXPECT_EQ(f.floodFor("messages.getHistory"), std::nullopt);
  EXPECT_EQ(f.calls("upload.getFile"), 5);
  EXPECT_EQ(f.floodsAnswered(), 1);
}

TEST(FaultsTest, FloodShareIsRoughlyTheShareAndRepeatable) {
  auto run = [] {
    Faults f(FaultOptions{.floodShare = 0.25, .seed = 42});
    std::vector<bool> out;
    // The same seed gives the same draws, so two fresh runs must produce identical vectors. At a
    // share of 0.25, 2000 calls expect about 500 hits, accepted between 400 and 600.
    for (int i = 0; i < 2000; ++i) out.push_back(f.floodFor("m").has_value());
    return out;
  };
  auto a = run(), b = run();
  EXPECT_EQ(a, b);
  long hits = std::count(a.begin(), a.end(), true);
  EXPECT_GT(hits, 400);
  EXPECT_LT(hits, 600);
  // Default options have zero shares, so nothing floods or drops.
  Faults none;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(none.floodFor("m"));
  EXPECT_FALSE(none.dropNow());
}

TEST(FaultsTest, DropShareAndLiveChanges) {
  Faults f;
  // A change made through update applies from the next call, and the drop counter keeps the one
  // drop made before it.
  f.update([](FaultOptions& o) { o.dropShare = 1; });
  EXPECT_TRUE(f.dropNow());
  f.update([](FaultOptions& o) { o.dropShare = 0; o.latencyMs = 30; });
  EXPECT_FALSE(f.dropNow());
  EXPECT_EQ(f.dropsDone(), 1);
  EXPECT_EQ(f.options().latencyMs, 30);
}

TEST(FaultsTest, FlagParsing) {
  struct Case {
    std::string name, value;
    bool ok;
  } cases[] = {
      {"flood-share", "0.5", true},  {"flood-share", "1.5", false}, {"flood-share", "x", false},
      {"flood-seconds", "3", true},  {"flood-seconds", "-1", false}, {"flood-nth", "a.b=2", true},
      {"flood-nth", "a.b", false},   {"flood-nth", "=2", false},     {"flood-nth", "a.b=0", false},
      {"drop-share", "0.01", true},  {"latency-ms", "40", true},     {"latency-ms", "4x", false},
      {"bandwidth", "1048576", true}, {"ref-ttl", "0", false},       {"ref-ttl", "60", true},
      {"too-long", "100", true},     {"fault-seed", "9", true},      {"frobnicate", "1", false},
  };
  // Each case gets a fresh Faults, so a value accepted earlier cannot affect the next case.
  for (auto& c : cases) {
    Faults f;
    EXPECT_EQ(f.parseFlag(c.name, c.value), c.ok) << c.name << " " << c.value;
  }
  Faults f;
  ASSERT_TRUE(f.parseFlag("bandwidth", "2048"));
  ASSERT_TRUE(f.parseFlag("too-long", "77"));
  ASSERT_TRUE(f.parseFlag("ref-ttl", "60"));
  EXPECT_EQ(f.options().bandwidthBytesPerSecond, 2048);
  EXPECT_EQ(f.options().tooLongThreshold, 77);
  EXPECT_EQ(f.options().referenceTtlSeconds, 60);
}

}  // namespace
}  // namespace vantor::tgemu
