/*
 * Checks caption texts against fixed expected strings, because other devices read and write the
 * same form. The tests cover the exact written text and its key order, which malformed texts parse
 * to nothing, how the title is cut to fit beside a JSON that is never shortened, and the key order
 * and defaults of the item conversions. They also cover shared-document captions and piece file
 * names. Most cases are tables walked in a loop, and each failure prints its input so the bad row
 * is easy to find.
 */
#include "engine/model/caption.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vantor::engine {
namespace {

// Records a test failure but still returns an empty meta, so one bad JSON fails its own row
// without stopping the rest of the table.
CaptionMeta meta(const char* json) {
  auto m = metaFromJson(OrderedJson::parse(json));
  EXPECT_TRUE(m) << json;
  return m.value_or(CaptionMeta{});
}

TEST(Caption, WrittenText) {
  struct Case {
    const char* json;
    const char* caption;
  };
  // The title's first character follows the kind: a folder gets 📁 and a file gets 📄. A piece gets
  // 🧩 with its 0-based `i` shown 1-based, so "i":2 of 3 reads "parte 3 de 3". A file with "np"
  // above 1 adds "(parte 1 de 3)" because its meta message holds piece 0.
  const Case cases[] = {
      {R"({"v":1,"id":"a1","p":"root","n":"Docs","c":1,"u":2,"k":"d"})",
       "📁 Docs\n#vantor {\"v\":1,\"id\":\"a1\",\"p\":\"root\",\"n\":\"Docs\",\"c\":1,\"u\":2,\"k\":\"d\"}"},
      {R"({"v":1,"k":"f","id":"b2","p":"a1","n":"x.txt","s":3,"m":"text/plain","c":1,"u":1,"np":1,"o":"Windows"})",
       "📄 x.txt\n#vantor {\"v\":1,\"k\":\"f\",\"id\":\"b2\",\"p\":\"a1\",\"n\":\"x.txt\",\"s\":3,"
       "\"m\":\"text/plain\",\"c\":1,\"u\":1,\"np\":1,\"o\":\"Windows\"}"},
      {R"({"v":1,"k":"f","id":"b3","n":"big.iso","np":3})",
       "📄 big.iso (parte 1 de 3)\n#vantor {\"v\":1,\"k\":\"f\",\"id\":\"b3\",\"n\":\"big.iso\",\"np\":3}"},
      {R"({"v":1,"k":"p","id":"b3","i":2,"np":3})",
       "🧩 parte 3 de 3\n#vantor {\"v\":1,\"k\":\"p\",\"id\":\"b3\",\"i\":2,\"np\":3}"},
      // Names are written as they are, non-ASCII unescaped.
      {R"({"v":1,"k":"d","id":"c","n":"Férias \"24\""})",
       "📁 Férias \"24\"\n#vantor {\"v\":1,\"k\":\"d\",\"id\":\"c\",\"n\":\"Férias \\\"24\\\"\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(captionFor(meta(c.json)), c.caption);
    auto back = parseCaption(c.caption);
    ASSERT_TRUE(back) << c.caption;
    // Comparing dumps, not objects, makes the key order part of the check: the caption must keep
    // the writer's order, not a sorted one.
    EXPECT_EQ(back->json.dump(), OrderedJson::parse(c.json).dump()) << "key order kept";
  }
}

TEST(Caption, ParseTable) {
  struct Case {
    std::string text;
    const char* id;  // nullptr: not an item caption
  };
  // Rejected rows cover a tag without its space, an unclosed object, text after the object, a
  // numeric id, an unknown or missing `k`, a non-object and a shared tag. One row is a valid tag
  // followed by a broken later one: only the last tag is read, so an earlier good one does not
  // rescue it.
  const Case cases[] = {
      {"📁 Docs\n#vantor {\"v\":1,\"k\":\"d\",\"id\":\"a\"}", "a"},
      // Title edited by hand in Telegram.
      {"minha pasta favorita!!\n#vantor {\"v\":1,\"k\":\"d\",\"id\":\"a\"}", "a"},
      // Extra text before the tag, and the tag repeated: the last one counts.
      {"veja #vantor {\"id\":\"old\",\"k\":\"d\"} e depois\n#vantor {\"k\":\"f\",\"id\":\"new\"}", "new"},
      // Surrounding whitespace, including a no-break space, is trimmed.
      {"t\n#vantor \n {\"k\":\"p\",\"id\":\"p1\",\"i\":1}\xC2\xA0\n", "p1"},
      {"no tag here {\"k\":\"d\",\"id\":\"a\"}", nullptr},
      {"t\n#vantor{\"k\":\"d\",\"id\":\"a\"}", nullptr},
      {"t\n#vantor {\"k\":\"d\",\"id\":\"a\"", nullptr},
      {"t\n#vantor {\"k\":\"d\",\"id\":\"a\"} trailing", nullptr},
      {"t\n#vantor {\"k\":\"d\",\"id\":7}", nullptr},
      {"t\n#vantor {\"k\":\"x\",\"id\":\"a\"}", nullptr},
      {"t\n#vantor {\"id\":\"a\"}", nullptr},
      {"t\n#vantor [\"k\",\"d\"]", nullptr},
      {"t\n#vantor \"text\"", nullptr},
      // A valid caption followed by a later, broken tag is not an item.
      {"t\n#vantor {\"k\":\"d\",\"id\":\"a\"}\n#vantor oops", nullptr},
      {"🗂 Dados\n#vantor-data {\"r\":1}", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto m = parseCaption(c.text);
    if (!c.id) {
      EXPECT_FALSE(m) << c.text;
    } else {
      ASSERT_TRUE(m) << c.text;
      EXPECT_EQ(m->id(), c.id);
    }
  }
}

TEST(Caption, TitleTruncation) {
  // A file meta whose JSON text is exactly `jsonUnits` long, for a name of
  // `nameLength` characters (padding goes into the media type).
  auto fileMeta = [](size_t nameLength, size_t jsonUnits) {
    OrderedJson j = {{"v", 1}, {"k", "f"}, {"id", "abcdefghijklmn"}, {"n", std::string(nameLength, 'a')}, {"m", ""}};
    const size_t base = j.dump().size();
    if (jsonUnits > base) j["m"] = std::string(jsonUnits - base, 'x');
    return CaptionMeta{j};
  };
  auto titleOf = [](const std::string& caption) { return caption.substr(0, caption.find('\n')); };

  {
    // The title room here is 1000 − J − 8 units. With J = 690 that is 302 units: 3 for "📄 ", 298
    // letters and 1 for "…". 📄 is one character of two UTF-16 units.
    CaptionMeta m = fileMeta(600, 690);
    ASSERT_EQ(utf16Length(m.json.dump()), 690u);
    const std::string title = titleOf(captionFor(m));
    // 301 units: the 3 of "📄 " and 298 letters.
    EXPECT_EQ(title, "📄 " + std::string(298, 'a') + "…");
    EXPECT_TRUE(captionFor(m).ends_with(m.json.dump())) << "JSON never shortened";
  }
  {
    // With J above 992, the room 1000 − J − 8 is zero or negative, so the whole title collapses to
    // the "…" alone while the JSON is still written whole.
    CaptionMeta m = fileMeta(1200, 0);
    ASSERT_GT(utf16Length(m.json.dump()), 992u);
    EXPECT_EQ(titleOf(captionFor(m)), "…");
  }
  {
    // A title of exactly 1000 − J − 8 units stays whole; one unit less room cuts it.
    CaptionMeta m = fileMeta(100, 889);
    // J = 889 leaves 103 units, exactly "📄 " plus 100 letters, so nothing is cut. J = 890 leaves
    // 102 units: 3 + 98 letters + "…".
    EXPECT_EQ(titleOf(captionFor(m)), "📄 " + std::string(100, 'a'));
    m = fileMeta(100, 890);
    EXPECT_EQ(titleOf(captionFor(m)), "📄 " + std::string(98, 'a') + "…");
  }
  {
    // Cutting never splits a character made of two UTF-16 units.
    OrderedJson j = {{"v", 1}, {"k", "d"}, {"id", "e"}, {"n", ""}};
    // Each 😀 is two UTF-16 units. The JSON is 31 units plus the 800 of the name, so J = 831 and
    // the room is 161. Taking 3 for "📁 " and 1 for "…" leaves 157, an odd number, so the cut must
    // stop after 78 emoji rather than inside the 79th.
    std::string name;
    for (int i = 0; i < 400; ++i) name += "😀";
    j["n"] = name;
    const std::string title = titleOf(captionFor(CaptionMeta{j}));
    EXPECT_EQ(sanitizeUtf8(title), title);
    EXPECT_LE(utf16Length(title), 1000 - utf16Length(j.dump()) - 9 + 1);
  }
}

TEST(Caption, MetaFromItemKeyOrder) {
  DriveItem folder;
  folder.id = "f0";
  folder.kind = ItemKind::Folder;
  folder.name = "Cofre";
  folder.created = 10;
  folder.modified = 20;
  folder.starred = true;
  folder.trashedAt = 30;
  folder.origin = "Windows";
  folder.color = "#6c8cff";
  folder.icon = "heart";
  folder.special = "vault";
  // A folder left with its default parent still writes "p":"root". A true `starred` and `enc` are
  // written as 1. Folder-only keys (co, ic, sp) come after `k`, and file-only keys come after `k`
  // in the file meta.
  EXPECT_EQ(metaFromItem(folder).json.dump(),
            R"({"v":1,"id":"f0","p":"root","n":"Cofre","c":10,"u":20,"st":1,"tr":30,"o":"Windows",)"
            R"("k":"d","co":"#6c8cff","ic":"heart","sp":"vault"})");

  DriveItem file;
  file.id = "f1";
  file.kind = ItemKind::File;
  file.name = "a.jpg";
  file.parentId = "f0";
  file.created = 1;
  file.modified = 2;
  file.size = 5;
  file.mime = "image/jpeg";
  file.totalParts = 1;
  file.hash = "0123456789abcdef01234567";
  file.taken = 7;
  file.geo = GeoPoint{-23.0, 46.25};
  file.enc = true;
  EXPECT_EQ(metaFromItem(file).json.dump(),
            R"({"v":1,"id":"f1","p":"f0","n":"a.jpg","c":1,"u":2,"k":"f","s":5,"m":"image/jpeg","np":1,)"
            R"("h":"0123456789abcdef01234567","t":7,"g":[-23,46.25],"x":1})");

  // Fields left at their defaults write nothing optional.
  DriveItem plain;
  plain.id = "f2";
  plain.kind = ItemKind::Folder;
  plain.name = "P";
  // "c" and "u" are written even at 0. Every other optional key is left out when its field holds
  // the default.
  EXPECT_EQ(metaFromItem(plain).json.dump(), R"({"v":1,"id":"f2","p":"root","n":"P","c":0,"u":0,"k":"d"})");
}

// Each row reads one meta and checks the fallbacks: a missing or empty "p" becomes "root", a
// missing "u" takes "c", an "np" of 0 becomes 1, a file without "m" gets
// "application/octet-stream", and a value of the wrong type counts as absent.
TEST(Caption, ItemFromMetaReadsDefaults) {
  struct Case {
    const char* json;
    std::function<void(const DriveItem&)> check;
  };
  const Case cases[] = {
      {R"({"k":"d","id":"a","n":"A"})",
       [](const DriveItem& i) {
         EXPECT_TRUE(i.isFolder());
         EXPECT_EQ(i.parentId, "root");
         EXPECT_EQ(i.created, 0);
         EXPECT_EQ(i.modified, 0);
         EXPECT_EQ(i.mime, "");
         EXPECT_EQ(i.totalParts, 0);
         EXPECT_FALSE(i.starred);
       }},
      {R"({"k":"d","id":"a","p":"","c":5,"st":1,"tr":9})",
       [](const DriveItem& i) {
         EXPECT_EQ(i.parentId, "root");
         EXPECT_EQ(i.modified, 5) << "modified falls back to created";
         EXPECT_TRUE(i.starred);
         EXPECT_EQ(i.trashedAt, 9);
       }},
      {R"({"k":"f","id":"b","s":0,"np":0})",
       [](const DriveItem& i) {
         EXPECT_TRUE(i.isFile());
         EXPECT_EQ(i.totalParts, 1) << "an empty file still counts one piece";
         EXPECT_EQ(i.mime, "application/octet-stream");
         EXPECT_FALSE(i.enc);
       }},
      {R"({"k":"f","id":"b","s":4000000000,"np":3,"x":1,"g":[1.5,-2],"t":3,"h":"ff","m":"video/mp4","u":8,"c":2})",
       [](const DriveItem& i) {
         EXPECT_EQ(i.size, 4000000000);
         EXPECT_EQ(i.totalParts, 3);
         EXPECT_TRUE(i.enc);
         EXPECT_EQ(i.geo, (GeoPoint{1.5, -2}));
         EXPECT_EQ(i.taken, 3);
         EXPECT_EQ(i.hash, "ff");
         EXPECT_EQ(i.modified, 8);
       }},
      // Values of the wrong type read as absent rather than failing the item.
      {R"({"k":"f","id":"b","n":5,"s":"big","st":0,"g":"here","co":"#fff"})",
       [](const DriveItem& i) {
         EXPECT_EQ(i.name, "");
         EXPECT_EQ(i.size, 0);
         EXPECT_FALSE(i.starred);
         EXPECT_FALSE(i.geo);
         EXPECT_FALSE(i.color) << "colour is for folders only";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    DriveItem i = itemFromMeta(meta(c.json), 77);
    EXPECT_EQ(i.metaMsgId, 77);
    c.check(i);
  }
}

// The whole DriveItem must survive item, meta, caption text, meta and item again. It compares
// equal because `parts` and `hasThumb` are left at their defaults on both sides.
TEST(Caption, ItemRoundTripThroughCaption) {
  DriveItem file;
  file.id = "r1";
  file.kind = ItemKind::File;
  file.name = "song.mp3";
  file.parentId = "p";
  file.created = 100;
  file.modified = 200;
  file.starred = true;
  file.origin = "Telegram";
  file.size = 12;
  file.mime = "audio/mpeg";
  file.totalParts = 1;
  file.geo = GeoPoint{0.1, 0.2};
  auto back = parseCaption(captionFor(metaFromItem(file)));
  ASSERT_TRUE(back);
  EXPECT_EQ(itemFromMeta(*back, 0), file);
}

// Names that contain tag text must not be mistaken for the real tag. The parser takes the last
// "#vantor " in the text, and that is the one written after the title. For "x #vantor-data
// {"r":1}", the data tag's last occurrence falls inside the escaped JSON. The text after it is not
// an object, so the shared parse fails.
TEST(Caption, NamesContainingTagsStayReadable) {
  for (const char* name : {"a #vantor b", "#vantor {\"k\":\"d\",\"id\":\"evil\"}", "x #vantor-data {\"r\":1}",
                           "#vantor-tree  #vantor #vantor"}) {
    DriveItem f;
    f.id = "n1";
    f.kind = ItemKind::File;
    f.name = name;
    f.size = 3;
    f.mime = "text/plain";
    f.totalParts = 1;
    const std::string caption = captionFor(metaFromItem(f));
    auto back = parseCaption(caption);
    ASSERT_TRUE(back) << caption;
    EXPECT_EQ(itemFromMeta(*back, 0), f) << caption;
    EXPECT_FALSE(parseSharedCaption(caption)) << caption;
  }
}

// "o" is omitted when no platform is set. Every kind must round-trip through its caption and its
// name. Only the data kind has a file name outside the "vantor-<kind>" pattern.
TEST(SharedCaption, WrittenAndRead) {
  EXPECT_EQ(sharedCaptionFor({1700, "Windows", SharedKind::Data}),
            "🗂 Dados do Pelagon (não apague)\n#vantor-data {\"r\":1700,\"o\":\"Windows\"}");
  EXPECT_EQ(sharedCaptionFor({55, std::nullopt, SharedKind::Tree}),
            "🌳 Lista de pastas e arquivos do Pelagon (não apague)\n#vantor-tree {\"r\":55}");
  for (SharedKind k : {SharedKind::Data, SharedKind::Faces, SharedKind::Things, SharedKind::Music, SharedKind::Tree}) {
    SharedCaption c{42, "Android", k};
    EXPECT_EQ(parseSharedCaption(sharedCaptionFor(c)), c);
    EXPECT_EQ(sharedKindFromName(sharedKindName(k)), k);
  }
  EXPECT_EQ(sharedFileName(SharedKind::Data), "vantor-dados.json.gz");
  EXPECT_EQ(sharedFileName(SharedKind::Faces), "vantor-faces.json.gz");
}

// An "r" of 1.9 reads as 1, and an "o" of the wrong type is ignored rather than failing the
// caption. The data tag is tried first, so a broken data tag rejects a text even when a valid tree
// tag is present. A string "r", a missing "r", an array or an unknown kind all give nothing.
TEST(SharedCaption, ParseTable) {
  struct Case {
    const char* text;
    std::optional<SharedKind> kind;
    int64_t r;
  };
  const Case cases[] = {
      {"x\n#vantor-music {\"r\":5}", SharedKind::Music, 5},
      {"edited\n#vantor-faces  {\"r\":1.9,\"o\":3} \n", SharedKind::Faces, 1},
      // Tags are tried data first: its (last) occurrence decides even if broken.
      {"#vantor-tree {\"r\":1}\n#vantor-data {bad", std::nullopt, 0},
      {"#vantor-data {\"r\":1} #vantor-data {\"r\":2}", SharedKind::Data, 2},
      {"#vantor-things {\"r\":\"7\"}", std::nullopt, 0},
      {"#vantor-things {\"o\":\"x\"}", std::nullopt, 0},
      {"#vantor-things [1]", std::nullopt, 0},
      {"#vantor-other {\"r\":1}", std::nullopt, 0},
      {"📁 a\n#vantor {\"k\":\"d\",\"id\":\"a\",\"r\":1}", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto s = parseSharedCaption(c.text);
    if (!c.kind) {
      EXPECT_FALSE(s) << c.text;
      continue;
    }
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->kind, *c.kind) << c.text;
    EXPECT_EQ(s->r, c.r) << c.text;
  }
}

// `index` is 0-based but the "parte" suffix is 1-based. The suffix appears only when there are
// several pieces, and `enc` replaces the name with the item id.
TEST(Caption, PieceFileNames) {
  DriveItem f;
  f.id = "abc";
  f.name = "movie.mkv";
  f.totalParts = 1;
  EXPECT_EQ(pieceFileName(f, 0), "movie.mkv");
  f.totalParts = 3;
  EXPECT_EQ(pieceFileName(f, 0), "movie.mkv.parte1");
  EXPECT_EQ(pieceFileName(f, 2), "movie.mkv.parte3");
  f.enc = true;
  EXPECT_EQ(pieceFileName(f, 1), "cofre-abc.parte2.bin");
  f.totalParts = 1;
  EXPECT_EQ(pieceFileName(f, 0), "cofre-abc.bin");
}

}  // namespace
}  // namespace vantor::engine
