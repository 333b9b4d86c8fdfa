/*
 * Exercises the trash rules on hand-built items and on a DriveIndex fed through ingest(), always
 * against the fixed clock kNow. The cases cover automatic expiry, the topmost trashed items, the
 * messages a deletion takes (subfolders, an unfinished upload, a parent cycle, an unknown id),
 * batching, orphan selection and age, and the edit patch with its rule for `modified`. item(),
 * meta() and piece() build the inputs, and ids() reduces results to item ids so that order is
 * compared as well.
 */
#include "engine/sync/trash.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantor::engine {
namespace {

constexpr int64_t kNow = 1'800'000'000'000;

// The name equals the id; the tests use trashedAt 0 for an item that is not in the trash.
DriveItem item(const std::string& id, const std::string& parent, int64_t trashedAt, bool folder = false) {
  DriveItem i;
  i.id = id;
  i.kind = folder ? ItemKind::Folder : ItemKind::File;
  i.name = id;
  i.parentId = parent;
  i.trashedAt = trashedAt;
  return i;
}

std::vector<std::string> ids(const std::vector<DriveItem>& items) {
  std::vector<std::string> out;
  for (const DriveItem& i : items) out.push_back(i.id);
  return out;
}

// "exact30" sits exactly 30 days back, so trashDays 30 keeps it: expiry needs strictly more days.
// With 7, every trashed item qualifies, while "kept" (trashedAt 0) never does. The results follow
// input order.
TEST(Trash, AutomaticEmptying) {
  const std::vector<DriveItem> items = {
      item("old31", "root", kNow - 31 * kDayMs), item("new29", "root", kNow - 29 * kDayMs),
      item("exact30", "root", kNow - 30 * kDayMs), item("kept", "root", 0), item("old8", "root", kNow - 8 * kDayMs)};
  struct Case {
    int trashDays;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {30, {"old31"}},
      {7, {"old31", "new29", "exact30", "old8"}},
      {90, {}},
      {0, {}},  // never
      {-1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(expiredTrash(items, c.trashDays, kNow)), c.deleted) << c.trashDays;
}

// "inner" is trashed under the trashed folder "f", so it goes with f. "loose" is trashed but its
// parent "g" is not, so it is a root of its own. "plain" is not trashed at all.
TEST(Trash, EmptyingTakesTopmostTrashedItems) {
  const std::vector<DriveItem> items = {item("f", "root", 5, true), item("inner", "f", 6), item("plain", "f", 0),
                                        item("loose", "g", 7), item("g", "root", 0, true)};
  EXPECT_EQ(ids(trashRoots(items)), (std::vector<std::string>{"f", "loose"}));
}

// Builds a meta message from its JSON form. A file also gets a size and `np` pieces; a folder gets
// neither field.
MessageInfo meta(int64_t msg, const std::string& id, const std::string& parent, bool folder, int np = 1) {
  OrderedJson j = {{"v", 1}, {"k", folder ? "d" : "f"}, {"id", id}, {"p", parent}, {"n", id}};
  if (!folder) {
    j["s"] = 10;
    j["np"] = np;
  }
  return {msg, captionFor(*metaFromJson(j)), folder ? 0 : 5, false};
}

// A piece message with index `i` of a three-piece file.
MessageInfo piece(int64_t msg, const std::string& id, int i) {
  return {msg, captionFor(*metaFromJson(OrderedJson{{"v", 1}, {"k", "p"}, {"id", id}, {"i", i}, {"np", 3}})), 5, false};
}

// Deleting "top" takes 1, 2, 3 through "sub", and 4 and 5 for "big" even though its piece 2 never
// came. "other" (6) is untouched.
TEST(Trash, DeletingAFolderTakesEverythingBelow) {
  DriveIndex index;
  index.ingest(meta(1, "top", "root", true));
  index.ingest(meta(2, "sub", "top", true));
  index.ingest(meta(3, "file", "sub", false));
  index.ingest(meta(4, "big", "top", false, 3));  // still uploading: piece 2 missing
  index.ingest(piece(5, "big", 1));
  index.ingest(meta(6, "other", "root", false));
  index.ingest(meta(7, "loopA", "loopB", true));  // a broken parent cycle
  index.ingest(meta(8, "loopB", "loopA", true));
  EXPECT_EQ(deletionMessages(index, {"top"}), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // "file" lies under "sub" and is also named directly, yet message 3 appears once.
  EXPECT_EQ(deletionMessages(index, {"file", "sub"}), (std::vector<int64_t>{2, 3}));
  // The cycle between loopA and loopB still ends, and each of its items is listed once.
  EXPECT_EQ(deletionMessages(index, {"loopA"}), (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(deletionMessages(index, {"missing"}), (std::vector<int64_t>{}));
}

// 250 ids make batches of 100, 100 and 50. The last batch ending in 249 shows that order is kept,
// and an empty input yields no batch at all.
TEST(Trash, Batches) {
  std::vector<int64_t> ids(250);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = int64_t(i);
  auto b = inBatches(ids);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].size(), 100u);
  EXPECT_EQ(b[2].size(), 50u);
  EXPECT_EQ(b[2].back(), 249);
  EXPECT_TRUE(inBatches({}).empty());
}

TEST(Trash, OrphanPieces) {
  DriveIndex index;
  index.ingest(piece(10, "gone", 1));
  index.ingest(piece(11, "gone", 2));
  index.ingest(piece(20, "uploading", 1));  // the newest message
  // Message 20 is the index's newest, so it is left out as a possible upload still in progress.
  EXPECT_EQ(orphanCandidates(index), (std::vector<int64_t>{10, 11}));
  struct Case {
    int64_t ageMs;
    bool deleted;
  };
  // An age of exactly two days is not yet expired: it must be older than kOrphanMinAgeMs.
  for (const Case& c : {Case{1 * kDayMs, false}, Case{3 * kDayMs, true}, Case{2 * kDayMs, false}})
    EXPECT_EQ(orphanExpired(kNow - c.ageMs, kNow), c.deleted) << c.ageMs;

  // 150 candidates give only the first batch, the lowest ids 1 to 100.
  DriveIndex many;
  for (int i = 1; i <= 150; ++i) many.ingest(piece(i, "x" + std::to_string(i), 1));
  auto first = orphanCandidates(many);
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), 1);
  EXPECT_EQ(first.back(), 100);
}

TEST(ItemEdit, PatchAndModifiedRule) {
  DriveItem base = item("a", "root", 0);
  base.modified = 100;
  base.color = std::nullopt;
  struct Case {
    const char* patch;
    bool modifiedNow;
    std::function<void(const DriveItem&)> check;
  };
  // Only a real change of name or parent moves `modified`. Renaming to the same "a", starring and
  // trashing keep 100, identity fields in the patch are ignored, and null for name or parent
  // leaves them as they are.
  const Case cases[] = {
      {R"({"name":"b"})", true, [](const DriveItem& i) { EXPECT_EQ(i.name, "b"); }},
      {R"({"parentId":"f1"})", true, [](const DriveItem& i) { EXPECT_EQ(i.parentId, "f1"); }},
      {R"({"name":"a"})", false, [](const DriveItem&) {}},  // same name: no change
      {R"({"starred":true})", false, [](const DriveItem& i) { EXPECT_TRUE(i.starred); }},
      {R"({"trashedAt":5})", false, [](const DriveItem& i) { EXPECT_EQ(i.trashedAt, 5); }},
      {R"({"special":"vault","color":"#6c8cff"})", false,
       [](const DriveItem& i) {
         EXPECT_EQ(i.special, "vault");
         EXPECT_EQ(i.color, "#6c8cff");
       }},
      {R"({"id":"zzz","metaMsgId":9,"parts":[]})", false,
       [](const DriveItem& i) {
         EXPECT_EQ(i.id, "a");
         EXPECT_EQ(i.metaMsgId, 0);
       }},
      {R"({"name":null,"parentId":null})", false, [](const DriveItem& i) { EXPECT_EQ(i.name, "a"); }},
  };
  for (const Case& c : cases) {
    auto next = applyPatch(base, Json::parse(c.patch), kNow);
    ASSERT_TRUE(next) << c.patch;
    EXPECT_EQ(next->modified, c.modifiedNow ? kNow : 100) << c.patch;
    c.check(*next);
  }
  DriveItem coloured = base;
  coloured.color = "#6c8cff";
  // null clears an optional field, a wrongly typed field yields nothing, and so does a patch that
  // is not an object.
  EXPECT_FALSE(applyPatch(coloured, Json::parse(R"({"color":null})"), kNow)->color);
  EXPECT_FALSE(applyPatch(base, Json::parse(R"({"name":5})"), kNow));
  EXPECT_FALSE(applyPatch(base, Json::parse(R"([1])"), kNow));
}

}  // namespace
}  // namespace vantor::engine
