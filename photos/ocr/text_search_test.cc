/*
 * Checks photosWithText on a small library built from Drive items. It covers which photos match a
 * query once both sides are folded, the newest-first order, the 3-character floor on the joined
 * terms, and the split between the full count and the shown list. Fixture builds the library from
 * pictures in a "fotos" folder and maps shown item indices back to ids.
 */
#include "photos/ocr/text_search.h"

#include <gtest/gtest.h>

namespace vantor::photos {
namespace {

// Milliseconds in a day: each picture is created `day` days after the base time, so a larger day
// means a newer photo.
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kJan2024 = 1'704'067'200'000;
// Every instant gets a zero local offset, so no time zone can shift the order.
const LocalOffset kUtc = [](int64_t) { return int64_t(0); };

// An image item named after its id, placed in `parent` (the photo folder by default), created
// `day` days after the base.
DriveItem picture(const std::string& id, int day, const std::string& parent = "fotos") {
  DriveItem f;
  f.id = id;
  f.name = id + ".jpg";
  f.parentId = parent;
  f.mime = "image/jpeg";
  f.size = 100;
  f.totalParts = 1;
  f.created = kJan2024 + day * kDay;
  return f;
}

struct Fixture {
  std::shared_ptr<const PhotoLibrary> library;
  Json things{{"v", 1}, {"photos", Json::object()}};

  // The folder itself is appended so the pictures have their parent. The prefs select only "fotos"
  // with backup off, so a picture placed in "root" stays outside the photo set.
  explicit Fixture(std::vector<DriveItem> items) {
    DriveItem folder;
    folder.id = "fotos";
    folder.kind = engine::ItemKind::Folder;
    folder.name = "Fotos";
    folder.parentId = "root";
    items.push_back(folder);
    LibraryInputs in;
    in.snapshot = DriveSnapshot::build(items, "pt-BR");
    in.prefs.photoBackup = false;
    in.prefs.photoFolders = {"fotos"};
    library = PhotoLibrary::build(std::move(in), nullptr, kUtc);
  }
  // Maps the shown item indices back to Drive ids through the library's snapshot, in the order
  // shown.
  std::vector<std::string> ids(const TextMatches& m) const {
    std::vector<std::string> out;
    for (auto i : m.shown) out.push_back(library->snapshot().item(i).id);
    return out;
  }
};

TEST(PhotosWithText, EveryFoldedTermNewestFirst) {
  Fixture f({picture("old", 1), picture("new", 9), picture("mid", 5), picture("labels", 7), picture("blank", 8),
             picture("outside", 6, "root")});
  // Each entry is an array with the text read second. "labels" has no second element and "blank"
  // has an empty one, so neither can match.
  f.things["photos"] = {
      {"old", {"446:61", "NOTA FISCAL\nCimento CP II 50KG"}},
      {"new", {"", "Orçamento: cimento, areia e tijolo"}},
      {"mid", {"916:40", "Cimento e AREIA média"}},
      {"labels", {"446:61"}},  // text not read
      {"blank", {"", ""}},
      {"outside", {"", "cimento areia"}},  // not in the photo set
  };
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"cimento", {"new", "mid", "old"}},
      {"CIMENTO areia", {"new", "mid"}},           // every term
      {"areia media", {"mid"}},                     // accents folded both ways
      {"orcamento", {"new"}},
      {"nota fiscal cimento", {"old"}},             // across lines
      {"cimento tijolo -areia", {"new"}},           // an exclusion is not a term
      {"ci", {}},                                   // under 3 characters
      {"a b", {}},                                  // joined: 2
      {"", {}},
      {"telha", {}},
  };
  // Every case has fewer than twelve matches, so the shown ids and the count must agree.
  for (const auto& c : cases) {
    const TextMatches m = photosWithText(*f.library, f.things, c.query);
    EXPECT_EQ(f.ids(m), c.want) << c.query;
    EXPECT_EQ(m.count, c.want.size()) << c.query;
  }
}

TEST(PhotosWithText, CountsEveryMatchButShowsTheFirstTwelve) {
  std::vector<DriveItem> items;
  for (int d = 0; d < 20; ++d) items.push_back(picture("p" + std::to_string(d), d));
  Fixture f(items);
  // Twenty photos, each a day newer than the last, all with the same text.
  for (int d = 0; d < 20; ++d) f.things["photos"]["p" + std::to_string(d)] = {"", "recibo de pagamento"};
  const TextMatches m = photosWithText(*f.library, f.things, "recibo");
  EXPECT_EQ(m.count, 20u);
  ASSERT_EQ(m.shown.size(), kTextMatchesShown);
  // Newest first: p19 leads, and the twelfth one shown is p8 (19 − 11).
  EXPECT_EQ(f.ids(m).front(), "p19");
  EXPECT_EQ(f.ids(m).back(), "p8");
  // A document without photos, or not yet read from the channel.
  EXPECT_EQ(photosWithText(*f.library, Json::object(), "recibo").count, 0u);
}

}  // namespace
}  // namespace vantor::photos
