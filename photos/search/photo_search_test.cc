/*
 * Checks the photo search over a small library of two folders with two files each, plus a things
 * document that gives read text to two receipts. The fixture builds both once per test, and find()
 * runs searchPhotos and maps the returned indexes back to item ids, so each expectation is a list
 * of ids in the order the search returns them. One test walks a table of queries under every kind;
 * the other covers the kind filters, people names and the interface language.
 */
#include "photos/search/photo_search.h"

#include <gtest/gtest.h>

namespace vantor::photos {
namespace {

// Offset zero at every instant, so the day, month and year the search derives come straight from
// the stored milliseconds.
const LocalOffset kUtc = [](int64_t) { return int64_t(0); };
constexpr int64_t kJuly2024 = 1'720'569'600'000;  // 2024-07-10 00:00 UTC
constexpr int64_t kMarch2023 = 1'678'838'400'000;  // 2023-03-15 00:00 UTC

DriveItem folder(const std::string& id, const std::string& name) {
  DriveItem f;
  f.id = id;
  f.kind = engine::ItemKind::Folder;
  f.name = name;
  return f;
}

// The mime follows the ".mp4" suffix, which is what makes VID_002 the only video; taken and
// created get the same time, and `starred` makes a favorite.
DriveItem file(const std::string& id, const std::string& parent, const std::string& name, int64_t taken,
               bool starred = false) {
  DriveItem f;
  f.id = id;
  f.name = name;
  f.parentId = parent;
  f.mime = name.ends_with(".mp4") ? "video/mp4" : "image/jpeg";
  f.size = 100;
  f.totalParts = 1;
  f.created = taken;
  f.taken = taken;
  f.starred = starred;
  return f;
}

class PhotoSearchTest : public ::testing::Test {
 protected:
  PhotoSearchTest() {
    LibraryInputs in;
    // p2 and r2 are taken one second before p1 and r1, which fixes the newest-first order inside
    // each pair.
    in.snapshot = engine::DriveSnapshot::build(
        {folder("praia", "Praia do Rosa"), folder("obra", "Obra da casa"),
         file("p1", "praia", "IMG_001.jpg", kJuly2024, true), file("p2", "praia", "VID_002.mp4", kJuly2024 - 1000),
         file("r1", "obra", "recibo.jpg", kMarch2023), file("r2", "obra", "IMG_900.jpg", kMarch2023 - 1000)},
        "pt-BR");
    in.prefs.photoFolders = {"root"};
    library = PhotoLibrary::build(std::move(in), nullptr, kUtc);
    // r1's text has 10 words and r2's has 14, so only r2 crosses the 12-word line for the
    // documents subject; p1's entry has no text to read.
    things = Json{{"v", 1},
                  {"m", "mn3"},
                  {"photos",
                   {{"r1", {"", "NOTA FISCAL\nCimento CP II 50 kg\nAreia média lavada"}},
                    {"r2", {"", "Orçamento da reforma: tijolo, cimento, areia, telha, mão de obra e entrega na casa"}},
                    {"p1", {"977:40"}}}}};
  }

  // The kind defaults to All and the locale to pt-BR, so most cases differ only in the query.
  std::vector<std::string> find(std::string_view query, SearchKind kind = SearchKind::All, const PeopleNames& people = {},
                                std::string_view locale = "pt-BR") {
    std::vector<std::string> out;
    for (engine::ItemIndex i : searchPhotos(*library, things, query, kind, kUtc, locale, people))
      out.push_back(library->snapshot().item(i).id);
    return out;
  }

  std::shared_ptr<const PhotoLibrary> library;
  Json things;
};

TEST_F(PhotoSearchTest, EveryPieceOfTheQueryMustBeFoundAnywhereInThePhotosText) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // "14/3" finds only r2 because r2 sits one second before r1's midnight and so falls on the
  // previous day. "nota fiscal" finds r2 through the documents subject's words, not its read text.
  // "cimento julho" finds nothing because no single photo holds both pieces, and "   " splits into
  // no pieces at all.
  const Case cases[] = {
      {"cimento", {"r1", "r2"}},                // written in both receipts, newest first
      {"cimento cp ii", {"r1"}},                // pieces anywhere in the text
      {"ORÇAMENTO", {"r2"}},                    // case and accents folded
      {"orcamento tijolo", {"r2"}},
      {"julho", {"p1", "p2"}},                  // the month the photo was taken
      {"julho 2024", {"p1", "p2"}},
      {"2023", {"r1", "r2"}},
      {"15/3/2023", {"r1"}},                    // the date without leading zeros
      {"14/3", {"r2"}},
      {"rosa", {"p1", "p2"}},                   // the folder's name
      {"recibo.jpg", {"r1"}},                   // the file name
      {"documento", {"r2"}},                    // 12 words or more read: a document
      {"nota fiscal", {"r1", "r2"}},            // written in one, a document's word for the other
      {"cimento julho", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.query), c.found) << c.query;
}

TEST_F(PhotoSearchTest, KindsPeopleAndTheInterfaceLanguage) {
  // The same "rosa" folder match, narrowed by mime to the image or the video, and by the star to
  // p1.
  EXPECT_EQ(find("rosa", SearchKind::Photos), std::vector<std::string>{"p1"});
  EXPECT_EQ(find("rosa", SearchKind::Videos), std::vector<std::string>{"p2"});
  EXPECT_EQ(find("julho", SearchKind::Favorites), std::vector<std::string>{"p1"});
  const PeopleNames people = [](const std::string& id) {
    return id == "p1" ? std::vector<std::string>{"Ana Souza"} : std::vector<std::string>{};
  };
  // The people callback names someone only for p1, so adding "ana" drops p2 from a query that
  // matches both.
  EXPECT_EQ(find("ana julho 2024", SearchKind::All, people), std::vector<std::string>{"p1"});
  // The month is searched by its name in the locale passed in, so the same photos answer to the
  // English and Spanish names.
  EXPECT_EQ(find("july", SearchKind::All, {}, "en"), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(find("marzo", SearchKind::All, {}, "es"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(searchKindFromName("videos"), SearchKind::Videos);
  EXPECT_EQ(searchKindFromName("tudo"), std::nullopt);
}

}  // namespace
}  // namespace vantor::photos
