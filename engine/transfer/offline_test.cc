/*
 * Checks the pure offline decisions without a cache: mark JSON parsing, how marks resolve to
 * wanted files over a flat item list, and how planOffline splits files into unpin, pin-in-place
 * and download. Small helpers build the items. Folders default to kRootId as parent. Files get a
 * .bin name, one part and a hash made from the id.
 */
#include "engine/transfer/offline.h"

#include <gtest/gtest.h>

#include <set>

namespace vantor::engine {
namespace {

DriveItem folder(std::string id, std::string parent = std::string(kRootId)) {
  DriveItem item;
  item.id = std::move(id);
  item.kind = ItemKind::Folder;
  item.parentId = std::move(parent);
  return item;
}

DriveItem file(std::string id, std::string parent, int64_t size = 10) {
  DriveItem item;
  item.id = std::move(id);
  item.name = item.id + ".bin";
  item.parentId = std::move(parent);
  item.size = size;
  item.totalParts = 1;
  item.hash = "h-" + item.id;
  return item;
}

std::vector<std::string> ids(const std::vector<DriveItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(OfflineMarksTest, JsonRoundTripAndRejects) {
  const std::vector<OfflineMark> marks = {{OfflineMarkType::Item, "a1", "Fotos"},
                                          {OfflineMarkType::Album, "artist|album", std::nullopt},
                                          {OfflineMarkType::Playlist, "p1", "Treino"}};
  Json list = Json::array();
  for (const auto& m : marks) list.push_back(toJson(m));
  list.push_back(Json{{"t", "song"}, {"id", "x"}});  // unknown type
  list.push_back(Json{{"t", "item"}});               // no id
  list.push_back(Json{{"t", "item"}, {"id", 5}});    // wrong type
  list.push_back(Json("item"));
  // Only the three valid marks survive. The four malformed entries are dropped without failing the
  // whole list.
  EXPECT_EQ(offlineMarksFromJson(list), marks);
  // A mark with no name serializes with no name key at all.
  EXPECT_EQ(toJson(marks[1]), (Json{{"t", "album"}, {"id", "artist|album"}}));
  // A JSON object, not an array, yields no marks.
  EXPECT_TRUE(offlineMarksFromJson(Json::object()).empty());
}

TEST(OfflineWantedTest, MarksResolveToFilesWithContent) {
  // vault and trashed sit inside docs, so the folder case also shows they are filtered out below a
  // marked folder.
  DriveItem vault = file("vault", "docs");
  vault.enc = true;
  DriveItem trashed = file("trashed", "docs");
  trashed.trashedAt = 99;
  // o1 lives in this trashed folder inside docs. Its absence from the folder case shows that a
  // trashed folder is not followed.
  DriveItem trashedFolder = folder("old", "docs");
  trashedFolder.trashedAt = 99;
  const std::vector<DriveItem> items = {
      folder("docs"),         file("d1", "docs"), file("empty", "docs", 0), vault, trashed,
      folder("sub", "docs"),  file("s1", "sub"),  trashedFolder,            file("o1", "old"),
      file("loose", "root"),  file("song1", "root"), file("song2", "root"), file("other", "root"),
  };
  OfflineSources sources;
  // gone names no item in the list; the album case shows such ids are skipped.
  sources.albumTracks = [](const std::string& key) { return key == "alb" ? Ids{"song2", "song1", "gone"} : Ids{}; };
  sources.playlistItems = [](const std::string& id) { return id == "pl" ? Ids{"song1", "loose"} : Ids{}; };

  struct Case {
    const char* name;
    std::vector<OfflineMark> marks;
    Ids wanted;
  };
  // Expected ids are listed in the order the files must come out.
  const std::vector<Case> cases = {
      {"folder: every non-empty non-vault file below, not in trash", {{OfflineMarkType::Item, "docs", {}}},
       {"d1", "s1"}},
      {"file mark", {{OfflineMarkType::Item, "loose", {}}}, {"loose"}},
      {"empty file never wanted", {{OfflineMarkType::Item, "empty", {}}}, {}},
      {"vault file never wanted", {{OfflineMarkType::Item, "vault", {}}}, {}},
      {"trashed mark target", {{OfflineMarkType::Item, "trashed", {}}}, {}},
      {"unknown id", {{OfflineMarkType::Item, "nope", {}}}, {}},
      {"album in its order, missing tracks skipped", {{OfflineMarkType::Album, "alb", {}}}, {"song2", "song1"}},
      {"overlapping marks list a file once",
       {{OfflineMarkType::Album, "alb", {}}, {OfflineMarkType::Playlist, "pl", {}}},
       {"song2", "song1", "loose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resolves its marks over the same item list and sources.
    EXPECT_EQ(ids(wantedOfflineFiles(items, c.marks, sources)), c.wanted);
  }
  // Without resolvers album and playlist marks want nothing (and do not crash).
  EXPECT_TRUE(wantedOfflineFiles(items, {{OfflineMarkType::Playlist, "pl", {}}}).empty());
}

TEST(OfflineWantedTest, FolderCyclesAndDepthAreBounded) {
  // a → b → a: a cycle left by moves on two devices.
  std::vector<DriveItem> items = {folder("a", "b"), folder("b", "a"), file("fa", "a"), file("fb", "b")};
  // Marking a yields fa, then b's file fb. The link from b back to a neither repeats fa nor loops.
  EXPECT_EQ(ids(wantedOfflineFiles(items, {{OfflineMarkType::Item, "a", {}}})), (Ids{"fa", "fb"}));

  // A chain deeper than the bound: files below level 64 are not followed.
  std::vector<DriveItem> chain = {folder("f0")};
  // Folder f_i has f_(i-1) as parent: 66 folders f0..f65, with file x_i in folder f_i.
  for (int i = 1; i <= kOfflineMaxDepth + 1; ++i) chain.push_back(folder("f" + std::to_string(i), "f" + std::to_string(i - 1)));
  for (int i = 0; i <= kOfflineMaxDepth + 1; ++i) chain.push_back(file("x" + std::to_string(i), "f" + std::to_string(i)));
  const auto wanted = wantedOfflineFiles(chain, {{OfflineMarkType::Item, "f0", {}}});
  const Ids wantedIds = ids(wanted);
  const std::set<std::string> got(wantedIds.begin(), wantedIds.end());
  EXPECT_TRUE(got.contains("x0"));
  EXPECT_TRUE(got.contains("x" + std::to_string(kOfflineMaxDepth - 1)));
  // x63 is wanted and x65 is not. x64 is left unchecked.
  EXPECT_FALSE(got.contains("x" + std::to_string(kOfflineMaxDepth + 1)));
}

TEST(OfflinePlanTest, DecidesUnpinPinInPlaceAndDownload) {
  const DriveItem held = file("held", "root", 10);
  const DriveItem resized = file("resized", "root", 20);  // held at 10 bytes, now 20
  const DriveItem edited = file("edited", "root", 10);    // held at 10 bytes, new hash
  const DriveItem cached = file("cached", "root", 30);
  const DriveItem missing = file("missing", "root", 40);
  // unmarked is held but not wanted, so it is the only id to unpin.
  const std::map<std::string, int64_t> heldMap = {
      {"held", 10}, {"resized", 10}, {"edited", 10}, {"unmarked", 5}};
  const std::set<std::string> valid = {"held", "cached"};
  auto isValid = [&](const DriveItem& item) { return valid.contains(item.id); };

  // Tracing the plan: held is held at 10 and valid, so it is done. resized is held at 10 but now
  // 20, so it is downloaded. edited has a matching size but is not valid, so it is downloaded.
  // cached is not held but valid, so it is pinned in place. missing is neither, so it is
  // downloaded.
  const auto plan = planOffline({held, resized, edited, cached, missing}, heldMap, isValid);
  EXPECT_EQ(plan.unpin, (Ids{"unmarked"}));
  EXPECT_EQ(plan.pinInPlace, (Ids{"cached"}));
  EXPECT_EQ(ids(plan.download), (Ids{"resized", "edited", "missing"}));
  // downloadBytes sums the sizes on the download list: 20 + 10 + 40 = 70.
  EXPECT_EQ(plan.downloadBytes, 20 + 10 + 40);

  // Without a validity check the size alone decides for held copies.
  const auto bySize = planOffline({held, resized, edited, missing}, heldMap, {});
  EXPECT_EQ(ids(bySize.download), (Ids{"resized", "missing"}));
  EXPECT_TRUE(bySize.pinInPlace.empty());

  // Nothing wanted: every held file is let go, nothing to download.
  const auto none = planOffline({}, heldMap, isValid);
  // All four held ids, unmarked among them, are unpinned.
  EXPECT_EQ(none.unpin.size(), heldMap.size());
  EXPECT_TRUE(none.download.empty());
  EXPECT_EQ(none.downloadBytes, 0);
}

TEST(OfflineStateTest, Json) {
  // Fields in declaration order: running, done, total, bytes, current, error.
  OfflineState state{true, 2, 5, 1234, "a.mp4", ""};
  EXPECT_EQ(toJson(state), (Json{{"running", true}, {"done", 2}, {"total", 5}, {"bytes", 1234},
                                 {"current", "a.mp4"}, {"error", ""}}));
}

}  // namespace
}  // namespace vantor::engine
