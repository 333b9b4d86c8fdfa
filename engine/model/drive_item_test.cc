/*
 * Tests the drive item JSON form and effectiveRole. sampleFile fills nearly every file field. The
 * JSON tests check field names, omitted optionals, a lossless round trip for a file and a folder,
 * and rejection of malformed input. A table checks how the special field and top-level names
 * decide a folder's role.
 */
#include "engine/model/drive_item.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

DriveItem sampleFile() {
  DriveItem f;
  f.id = "abc123def456gh";
  f.kind = ItemKind::File;
  // A non-ASCII name checks that UTF-8 text survives the round trip.
  f.name = "férias.jpg";
  f.parentId = "folder00000001";
  f.metaMsgId = 42;
  f.created = 1700000000000;
  f.modified = 1700000005000;
  f.starred = true;
  f.origin = "Windows";
  // 3,000,000,000 bytes is more than one kPieceSize, so there are two parts: a full piece of
  // 1,992,294,400 bytes and a rest of 1,007,705,600. The size also exceeds 32 bits.
  f.size = 3'000'000'000;
  f.mime = "image/jpeg";
  f.totalParts = 2;
  f.parts = {{42, 0, kPieceSize}, {43, 1, 3'000'000'000 - kPieceSize}};
  f.hash = "0123456789abcdef01234567";
  f.taken = 1690000000000;
  f.geo = GeoPoint{-23.5, -46.6};
  f.enc = true;
  f.hasThumb = true;
  return f;
}

TEST(DriveItemJson, FileUsesRecordFieldNames) {
  Json j = toJson(sampleFile());
  EXPECT_EQ(j["kind"], "file");
  EXPECT_EQ(j["parentId"], "folder00000001");
  EXPECT_EQ(j["metaMsgId"], 42);
  EXPECT_EQ(j["trashedAt"], 0);
  EXPECT_EQ(j["totalParts"], 2);
  EXPECT_EQ(j["parts"][1], (Json{{"msgId", 43}, {"index", 1}, {"size", 3'000'000'000 - kPieceSize}}));
  EXPECT_EQ(j["geo"], Json::array({-23.5, -46.6}));
  EXPECT_EQ(j["enc"], true);
  EXPECT_EQ(j["hasThumb"], true);
  // special and color are folder-only optionals that sampleFile leaves unset, so they must be
  // absent.
  EXPECT_FALSE(j.contains("special"));
  EXPECT_FALSE(j.contains("color"));
}

TEST(DriveItemJson, AbsentOptionalsAreLeftOut) {
  DriveItem d;
  d.id = "f1";
  d.kind = ItemKind::Folder;
  d.name = "Docs";
  Json j = toJson(d);
  // The folder is built from defaults, so enc is false and is left out like the unset optionals.
  for (const char* key : {"origin", "hash", "taken", "geo", "enc", "color", "icon", "special"})
    EXPECT_FALSE(j.contains(key)) << key;
  EXPECT_EQ(j["parentId"], "root");
  EXPECT_EQ(j["mime"], "");
  EXPECT_EQ(j["parts"], Json::array());
}

TEST(DriveItemJson, RoundTrip) {
  DriveItem f = sampleFile();
  EXPECT_EQ(itemFromJson(toJson(f)), f);
  DriveItem d;
  d.id = "d1";
  d.kind = ItemKind::Folder;
  d.name = "Cofre";
  d.special = "vault";
  d.color = "#6c8cff";
  d.icon = "heart";
  // A nonzero trashedAt checks that trashed state survives decoding.
  d.trashedAt = 5;
  EXPECT_EQ(itemFromJson(toJson(d)), d);
}

TEST(DriveItemJson, RejectsMalformed) {
  // The cases are, in order: not an object, no id, no kind, an unknown kind, a numeric id, a
  // string size, a part without msgId, geo with one element, and an integer where starred needs a
  // boolean.
  const char* cases[] = {
      R"([])",
      R"({"kind":"file"})",
      R"({"id":"a"})",
      R"({"id":"a","kind":"link"})",
      R"({"id":7,"kind":"file"})",
      R"({"id":"a","kind":"file","size":"big"})",
      R"({"id":"a","kind":"file","parts":[{"index":0}]})",
      R"({"id":"a","kind":"file","geo":[1]})",
      R"({"id":"a","kind":"file","starred":1})",
  };
  for (const char* text : cases) EXPECT_FALSE(itemFromJson(Json::parse(text))) << text;
}

TEST(EffectiveRole, Table) {
  struct Case {
    ItemKind kind;
    const char* name;
    const char* parent;
    std::optional<std::string> special;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {ItemKind::Folder, "Anything", "root", "vault", "vault"},
      {ItemKind::Folder, "Anything", "x1", "pc-folder", "pc-folder"},
      {ItemKind::Folder, "Backup do celular", "root", std::nullopt, "backup-root"},
      {ItemKind::Folder, "BACKUP DO CELULAR", "root", std::nullopt, "backup-root"},
      {ItemKind::Folder, "Pastas do computador", "root", std::nullopt, "pc-root"},
      {ItemKind::Folder, "Pastás do Computador", "root", std::nullopt, "pc-root"},
      // Only in the top level does the name count.
      {ItemKind::Folder, "Backup do celular", "x1", std::nullopt, std::nullopt},
      {ItemKind::Folder, "Backup do celular 2", "root", std::nullopt, std::nullopt},
      {ItemKind::File, "Backup do celular", "root", std::nullopt, std::nullopt},
      // An explicit role wins over the name.
      {ItemKind::Folder, "Backup do celular", "root", "pc-root", "pc-root"},
  };
  for (const Case& c : cases) {
    DriveItem item;
    item.id = "i";
    item.kind = c.kind;
    item.name = c.name;
    item.parentId = c.parent;
    item.special = c.special;
    EXPECT_EQ(effectiveRole(item), c.expected) << c.name << " in " << c.parent;
  }
}

}  // namespace
}  // namespace vantor::engine
