#include "engine/sync/sync_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantor::engine {
namespace {

MessageInfo treeMsg(int64_t msgId, int64_t rev) { return {msgId, sharedCaptionFor({rev, "Windows", SharedKind::Tree}), 50, false}; }

MessageInfo folderMsg(int64_t msgId, const std::string& id) {
  return {msgId, captionFor(*metaFromJson(OrderedJson{{"v", 1}, {"k", "d"}, {"id", id}, {"n", id}})), 0, false};
}

TEST(TreeSnapshot, NeedsWritingWhenMissingOrMoreThan300Behind) {
  DriveIndex index;
  EXPECT_TRUE(treeNeedsWrite(index, 1)) << "no tree message";
  index.ingest(treeMsg(10, 1000));
  struct Case {
    int64_t pts;
    bool needed;
  };
  for (const Case& c : {Case{1000, false}, Case{1300, false}, Case{1301, true}, Case{5000, true}})
    EXPECT_EQ(treeNeedsWrite(index, c.pts), c.needed) << c.pts;
  // Two copies: the newest revision counts.
  index.ingest(treeMsg(11, 1200));
  EXPECT_FALSE(treeNeedsWrite(index, 1400));
}

TEST(TreeSnapshot, ForcedAfter301UpdatesIsThreeSecondsAway) {
  DriveIndex index;
  index.ingest(treeMsg(10, 500));
  TreeSchedule s;
  s.setSeen(index.changes());
  const int64_t pts = 801;
  ASSERT_TRUE(treeNeedsWrite(index, pts));
  EXPECT_EQ(s.schedule({pts, false, index.changes(), true}, 0), 3000);
  // Forced even while nothing changed and during a sync; never after sign-out.
  EXPECT_EQ(s.schedule({pts, true, s.seen(), true}, 0), 3000);
  EXPECT_EQ(s.schedule({0, false, 99, true}, 0), std::nullopt);
}

TEST(TreeSnapshot, BurstTiming) {
  TreeSchedule s;
  s.setSeen(5);
  // Nothing due: no change, a sync running, signed out.
  EXPECT_EQ(s.schedule({100, false, 5, false}, 0), std::nullopt);
  EXPECT_EQ(s.schedule({100, true, 6, false}, 0), std::nullopt);
  EXPECT_EQ(s.schedule({0, false, 6, false}, 0), std::nullopt);

  struct Step {
    int64_t now;
    int64_t delay;
  };
  // The burst starts at t=1000: 20 s of quiet, capped by 2 minutes from the
  // start, never under 1 s.
  const Step steps[] = {{1000, 20000}, {50000, 20000}, {101000, 20000}, {110000, 11000}, {120500, 1000}, {200000, 1000}};
  for (const Step& st : steps) EXPECT_EQ(s.schedule({100, false, 6, false}, st.now), st.delay) << st.now;

  // The write ends the burst; the next change starts a new one.
  s.writing(6);
  EXPECT_FALSE(s.written(true));
  EXPECT_EQ(s.seen(), 6u);
  EXPECT_EQ(s.schedule({100, false, 6, false}, 300000), std::nullopt);
  EXPECT_EQ(s.schedule({100, false, 7, false}, 300000), 20000);
}

TEST(TreeSnapshot, FailedWritesRetryForcedThreeTimes) {
  TreeSchedule s;
  s.writing(3);
  EXPECT_TRUE(s.written(false));
  EXPECT_EQ(s.schedule({10, false, 3, true}, 0), 6000);
  s.writing(3);
  EXPECT_TRUE(s.written(false));
  EXPECT_EQ(s.schedule({10, false, 3, true}, 0), 9000);
  s.writing(3);
  EXPECT_FALSE(s.written(false)) << "third failure in a row: stop retrying";
  EXPECT_EQ(s.seen(), 0u) << "a failed write marks nothing as seen";
  s.writing(4);
  EXPECT_FALSE(s.written(true));
  EXPECT_EQ(s.failures(), 0);
  EXPECT_EQ(s.schedule({10, false, 5, true}, 0), 3000);
}

TEST(SharedSig, ListsCopiesInMessageOrder) {
  DriveIndex index;
  EXPECT_EQ(sharedSig(index), "");
  index.ingest({30, sharedCaptionFor({1700000000123, "Windows", SharedKind::Data}), 10, false});
  index.ingest({12, sharedCaptionFor({1600000000000, "Android", SharedKind::Data}), 10, false});
  index.ingest({20, sharedCaptionFor({7, "Windows", SharedKind::Faces}), 10, false});
  EXPECT_EQ(sharedSig(index), "12:1600000000000,30:1700000000123");
  EXPECT_EQ(sharedSig(index, SharedKind::Faces), "20:7");
  EXPECT_EQ(sharedSig(index, SharedKind::Music), "");
}

TEST(ScanLog, LiveChangesDuringAScanAreNotLost) {
  // The scan read history newest first and saw folders a, b, c; meanwhile
  // live updates created d, renamed-away b (deleted) and re-created c's
  // message with new content.
  DriveIndex scanned;
  for (auto [msg, id] : {std::pair{3, "c"}, {2, "b"}, {1, "a"}}) scanned.ingest(folderMsg(msg, id));
  ScanLog log;
  log.ingest(folderMsg(4, "d"));
  log.remove({2});
  log.ingest(folderMsg(3, "c2"));
  log.remove({99});
  EXPECT_EQ(log.size(), 4u);
  log.replay(scanned);
  std::vector<std::string> ids;
  for (const DriveItem& i : scanned.items()) ids.push_back(i.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c2", "d"}));
  EXPECT_EQ(scanned.maxMsgId(), 4);
}

}  // namespace
}  // namespace vantor::engine
