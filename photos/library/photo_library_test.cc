/*
 * Tests the photo library against small hand-built drives: which items enter the photo set under
 * the folder and backup preferences, how dates and locations fall back from one source to the
 * next, how the timeline groups rows by month, day and year, how ViewRows reuses a layout, how
 * places are searched and named, and how favourite, video, screenshot and album views filter
 * items. Every test goes through the Drive helper, which packs its fields into LibraryInputs and
 * calls PhotoLibrary::build with a zero offset, so every date in the expectations is read in UTC.
 */
#include "photos/library/photo_library.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantor::photos {
namespace {

using engine::ItemKind;

constexpr int64_t kHour = 3'600'000;
// Zero for every instant, so day and month boundaries fall on UTC midnight and the expected keys
// do not depend on the machine's time zone.
const LocalOffset kUtc = [](int64_t) { return int64_t(0); };
constexpr int64_t kJan2024 = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

// The parent defaults to "root", the same id that photoFolders uses for the whole drive, so a
// folder made without a parent sits at the top level.
DriveItem folder(const std::string& id, const std::string& name, const std::string& parent = "root") {
  DriveItem f;
  f.id = id;
  f.kind = ItemKind::Folder;
  f.name = name;
  f.parentId = parent;
  return f;
}

// An empty name becomes the id plus ".jpg", so a bare file is an image; the mime follows the
// extension (".mp4" video, ".jpg" image, anything else a PDF, which is not media). `created` is
// the upload time that photoDate falls back to.
DriveItem file(const std::string& id, const std::string& parent, const std::string& name = "", int64_t created = kJan2024) {
  DriveItem f;
  f.id = id;
  f.name = name.empty() ? id + ".jpg" : name;
  f.parentId = parent;
  f.mime = f.name.ends_with(".mp4") ? "video/mp4" : f.name.ends_with(".jpg") ? "image/jpeg" : "application/pdf";
  f.size = 100;
  f.totalParts = 1;
  f.created = created;
  return f;
}

// The inputs of a library in editable form; each helper builds a fresh snapshot and library, so a
// change to `items` shows up in the next call.
struct Drive {
  std::vector<DriveItem> items;
  engine::PhotoPrefs prefs;
  Json photos = Json::object();
  Json albums = Json::object();
  std::unordered_set<std::string> artwork;

  std::shared_ptr<const PhotoLibrary> library(Geocoder* geocoder = nullptr) const {
    LibraryInputs in;
    in.snapshot = DriveSnapshot::build(items, "pt-BR");
    in.prefs = prefs;
    in.photos = photos;
    in.albums = albums;
    in.artwork = artwork;
    return PhotoLibrary::build(std::move(in), geocoder, kUtc);
  }
  // Resolves indices against a library rebuilt from the current items, so the rows passed in
  // should come from a library of these same items.
  std::vector<std::string> ids(const std::vector<ItemIndex>& rows) const {
    auto lib = library();
    std::vector<std::string> out;
    for (ItemIndex i : rows) out.push_back(lib->snapshot().item(i).id);
    return out;
  }
  // Sorted so that expectations do not depend on newest-first order, since most sample files share
  // one upload time.
  std::vector<std::string> set() const {
    auto lib = library();
    std::vector<std::string> out;
    for (ItemIndex i : lib->photoSet()) out.push_back(lib->snapshot().item(i).id);
    std::sort(out.begin(), out.end());
    return out;
  }
};

Drive sampleDrive() {
  Drive d;
  d.items = {folder("backup", "Backup do celular"), folder("cam", "Camera", "backup"),
             folder("trips", "Viagens"),             folder("rio", "Rio", "trips"),
             folder("docs", "Documentos"),           folder("bin", "Lixo"),
             file("b1", "cam"),                      file("t1", "trips"),
             file("r1", "rio"),                      file("r2", "rio", "clip.mp4"),
             file("d1", "docs"),                     file("pdf", "rio", "doc.pdf"),
             file("top", "root"),                    file("gone", "bin")};
  // A nonzero trashedAt marks "gone" as trashed, so no set case includes it even with the whole
  // drive chosen, while trash() lists it.
  d.items.back().trashedAt = 5;
  return d;
}

TEST(PhotoSet, ChosenFoldersAndTheBackup) {
  struct Case {
    const char* name;
    bool backup;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
  } cases[] = {
      {"the phone backup alone (default)", true, {}, {"b1"}},
      {"backup off, nothing chosen", false, {}, {}},
      {"a folder with its subfolders", false, {"trips"}, {"r1", "r2", "t1"}},
      {"a chosen folder inside another adds nothing twice", false, {"trips", "rio"}, {"r1", "r2", "t1"}},
      {"the whole drive", false, {"root"}, {"b1", "d1", "r1", "r2", "t1", "top"}},
      {"a folder that no longer exists feeds nothing", false, {"nope"}, {}},
  };
  // Each case starts from a fresh sample drive so that one case's preferences cannot leak into the
  // next; SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d = sampleDrive();
    d.prefs.photoBackup = c.backup;
    d.prefs.photoFolders = c.folders;
    EXPECT_EQ(d.set(), c.expected);
  }
}

// With the whole drive chosen, each item added here is kept out for its own reason: vault
// contents, a parent loop (c1 and c2 never reach root, and build must still finish), a trashed
// file, and artwork ("t1").
TEST(PhotoSet, TrashVaultArtworkAndCyclesStayOut) {
  Drive d = sampleDrive();
  d.prefs.photoFolders = {"root"};
  d.items.push_back(folder("vault", "Pasta segura"));
  d.items.back().special = "vault";
  d.items.push_back(file("secret", "vault"));
  d.items.push_back(folder("c1", "Loop", "c2"));
  d.items.push_back(folder("c2", "Loop", "c1"));
  d.items.push_back(file("lost", "c1"));
  d.items.push_back(file("trashed", "rio"));
  d.items.back().trashedAt = 9;
  d.artwork = {"t1"};
  EXPECT_EQ(d.set(), (std::vector<std::string>{"b1", "d1", "r1", "r2", "top"}));
  auto lib = d.library();
  EXPECT_EQ(d.ids(lib->trash()), (std::vector<std::string>{"gone", "trashed"}));
  // 9 = the seven media items of the sample drive (pdf is not media, "gone" counts although
  // trashed) plus "lost" and "trashed"; "secret" is left out because it is in the vault, while
  // "t1" still counts although it is artwork.
  EXPECT_EQ(lib->mediaCount(), 9u);  // every media item outside the vault, trash included
}

// Each case fixes an upload time of 1000 and checks both the date chain and the location. For
// example, with a `taken` of 0 and an entry [333,-23.5,-46.6], the zero counts as no date, so the
// result is 333 and the place comes from the entry's 2nd and 3rd values.
TEST(PhotoDates, TakenThenBackfilledThenUpload) {
  struct Case {
    const char* name;
    std::optional<int64_t> taken;
    Json entry;
    int64_t expected;
    std::optional<std::pair<double, double>> location;
  } cases[] = {
      {"taken wins", 111, Json::parse("[222,1,2]"), 111, std::make_pair(1.0, 2.0)},
      {"backfilled date", std::nullopt, Json::parse("[222]"), 222, std::nullopt},
      {"a zero entry leaves the upload time", std::nullopt, Json::parse("[0]"), 1000, std::nullopt},
      {"a zero taken is no date", 0, Json::parse("[333,-23.5,-46.6]"), 333, std::make_pair(-23.5, -46.6)},
      {"no entry", std::nullopt, Json(), 1000, std::nullopt},
      {"0/0 is no place", std::nullopt, Json::parse("[5,0,0]"), 5, std::nullopt},
      {"out of range is no place", std::nullopt, Json::parse("[5,91,0]"), 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveItem item = file("x", "root", "", 1000);
    item.taken = c.taken;
    // A null Json stands for an item with no backfilled entry and is passed as nullptr.
    const Json* entry = c.entry.is_null() ? nullptr : &c.entry;
    EXPECT_EQ(photoDate(item, entry), c.expected);
    const auto loc = photoLocation(item, entry);
    ASSERT_EQ(loc.has_value(), c.location.has_value());
    if (loc) {
      EXPECT_EQ(loc->lat, c.location->first);
      EXPECT_EQ(loc->lon, c.location->second);
    }
  }
  // An item's own geo wins over the entry's coordinates: lat 3, not 5.
  DriveItem withGeo = file("g", "root");
  withGeo.geo = engine::GeoPoint{3, 4};
  const Json entry = Json::parse("[1,5,6]");
  EXPECT_EQ(photoLocation(withGeo, &entry)->lat, 3);
}

// Six photos over three years. In day zoom, each month header counts its items (three in the first
// month, with days of 1 and 2 photos), and month numbers count from 0. Month zoom drops the day
// rows: 4 months plus 6 items gives 10 rows. Year zoom gives one card per year, whose cover is its
// newest photo and whose firstMonth is the key of its newest month.
TEST(Timeline, MonthsDaysAndYears) {
  Drive d;
  d.prefs.photoFolders = {"root"};
  auto add = [&](const std::string& id, int64_t taken) {
    d.items.push_back(file(id, "root"));
    d.items.back().taken = taken;
  };
  add("jan1a", kJan2024 + 10 * kHour);
  add("jan1b", kJan2024 + 11 * kHour);
  add("jan5", kJan2024 + 4 * 24 * kHour);
  add("dec31", kJan2024 - kHour);
  add("nov", kJan2024 - 40 * 24 * kHour);
  add("old", kJan2024 - 400LL * 24 * kHour);
  auto lib = d.library();
  const auto rows = timelineRows(*lib, lib->photoSet(), Zoom::Day, kUtc);
  std::vector<std::string> got;
  // Encodes each header as "M" or "D" plus its key and count, and each item as its id, so the
  // whole layout compares as one list.
  for (const auto& r : rows)
    got.push_back(r.type == TimelineRow::Type::Item ? lib->snapshot().item(r.item).id
                                                    : (r.type == TimelineRow::Type::Month ? "M" : "D") + r.key + ":" +
                                                          std::to_string(r.count));
  EXPECT_EQ(got, (std::vector<std::string>{"M2024-0:3", "D2024-0-5:1", "jan5", "D2024-0-1:2", "jan1b", "jan1a",
                                           "M2023-11:1", "D2023-11-31:1", "dec31", "M2023-10:1", "D2023-10-22:1",
                                           "nov", "M2022-10:1", "D2022-10-27:1", "old"}));
  const auto months = timelineRows(*lib, lib->photoSet(), Zoom::Month, kUtc);
  EXPECT_EQ(std::count_if(months.begin(), months.end(), [](auto& r) { return r.type == TimelineRow::Type::Day; }), 0);
  EXPECT_EQ(months.size(), 4u + 6u);
  const auto years = timelineRows(*lib, lib->photoSet(), Zoom::Year, kUtc);
  ASSERT_EQ(years.size(), 3u);
  EXPECT_EQ(years[0].key, "2024");
  EXPECT_EQ(years[0].count, 3u);
  EXPECT_EQ(lib->snapshot().item(years[0].item).id, "jan5");
  EXPECT_EQ(years[1].key, "2023");
  EXPECT_EQ(years[1].count, 2u);
  EXPECT_EQ(years[1].firstMonth, "2023-11");
}

// Two photos 40 days apart give two months, two days and two items in day zoom, and four rows in
// month zoom. The row vector's address shows that a repeated request reuses the earlier layout,
// while a new zoom, a new library or another view lays the rows out again.
TEST(Timeline, AViewIsLaidOutOncePerLibraryAndAgainForANewOne) {
  Drive d;
  d.prefs.photoFolders = {"root"};
  d.items = {file("a", "root"), file("b", "root")};
  d.items[1].taken = kJan2024 + 40 * 24 * kHour;
  ViewRows rows;
  auto lib = d.library();
  const auto first = rows.get(lib, PhotoView::Timeline, "", Zoom::Day, kUtc);
  EXPECT_EQ(first.items, 2u);
  EXPECT_EQ(first.rows.size(), 6u);  // two months, two days, two photos
  const std::vector<TimelineRow>* kept = &first.rows;
  EXPECT_EQ(&rows.get(lib, PhotoView::Timeline, "", Zoom::Day, kUtc).rows, kept);
  // Another zoom, or the drive changed (a new library): laid out again.
  EXPECT_EQ(rows.get(lib, PhotoView::Timeline, "", Zoom::Month, kUtc).rows.size(), 4u);
  d.items.push_back(file("c", "root"));
  auto changed = d.library();
  const auto after = rows.get(changed, PhotoView::Timeline, "", Zoom::Month, kUtc);
  EXPECT_EQ(after.items, 3u);
  // No item is starred, so the favourites view has no items.
  EXPECT_EQ(rows.get(changed, PhotoView::Favorites, "", Zoom::Month, kUtc).items, 0u);
}

// A geocoder whose country-name function returns the code unchanged. The search ignores accents
// ("sao paulo" finds "São Paulo"), ranks the place whose whole word matches above one it only
// starts, returns nothing for an empty or unknown query, and stops at `limit`.
TEST(Places, TheSearchFindsPlacesByTheirNamesBestFirst) {
  const std::string table =
      "#vantor-places v1\nBR|RJ\tBR|SP\n-229068\t-431729\tRio de Janeiro\t0\n-6432\t-34571\tSão Paulo\t1\n"
      "11400\t-9300\tRio Claro\t1\n";
  Geocoder geo(PlaceIndex::parse(table), [](std::string_view cc) { return std::string(cc); });
  Drive d;
  d.prefs.photoFolders = {"root"};
  auto add = [&](const std::string& id, double lat, double lon) {
    d.items.push_back(file(id, "root"));
    d.items.back().geo = engine::GeoPoint{lat, lon};
  };
  add("rio1", -22.9, -43.17);
  add("rio2", -22.91, -43.18);
  add("sp", -23.55, -46.63);
  add("claro", -22.41, -47.56);
  auto lib = d.library(&geo);
  auto labels = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const PlaceGroup* g : placesNamed(*lib, q)) out.push_back(g->place.label);
    return out;
  };
  EXPECT_EQ(labels("sao paulo"), (std::vector<std::string>{"São Paulo, SP"}));
  // Both places named Rio, the whole word before the one it only starts.
  EXPECT_EQ(labels("rio"), (std::vector<std::string>{"Rio de Janeiro, RJ", "Rio Claro, SP"}));
  EXPECT_TRUE(labels("xangai").empty());
  EXPECT_TRUE(labels("").empty());
  EXPECT_EQ(placesNamed(*lib, "rio", 1).size(), 1u);
}

// Five photos on one day: two near each of two cities and one without a location. With two of each
// city, the tie goes to the city of the newest item (sp1). The item without a location is counted
// by unlocated(), and the Place view, keyed country|region|name, lists rio1 before rio2 because it
// is newer.
TEST(Timeline, DayHeadersNameTheCityMetMostOften) {
  const std::string table =
      "#vantor-places v1\nBR|RJ\tBR|SP\n-229068\t-431729\tRio de Janeiro\t0\n-6432\t-34571\tSão Paulo\t1\n";
  Geocoder geo(PlaceIndex::parse(table), [](std::string_view cc) { return std::string(cc); });
  Drive d;
  d.prefs.photoFolders = {"root"};
  auto add = [&](const std::string& id, int minutes, std::optional<engine::GeoPoint> where) {
    d.items.push_back(file(id, "root"));
    d.items.back().taken = kJan2024 + 12 * kHour + minutes * 60'000;
    d.items.back().geo = where;
  };
  add("sp1", 50, engine::GeoPoint{-23.55, -46.63});
  add("rio1", 40, engine::GeoPoint{-22.9, -43.17});
  add("none", 30, std::nullopt);
  add("rio2", 20, engine::GeoPoint{-22.91, -43.18});
  add("sp2", 10, engine::GeoPoint{-23.56, -46.64});
  auto lib = d.library(&geo);
  const auto rows = timelineRows(*lib, lib->photoSet(), Zoom::Day, kUtc);
  ASSERT_EQ(rows[1].type, TimelineRow::Type::Day);
  EXPECT_EQ(rows[1].city, "São Paulo");  // a tie: the newest item's city
  EXPECT_EQ(lib->places().size(), 2u);
  EXPECT_EQ(lib->unlocated(), 1u);
  EXPECT_EQ(d.ids(lib->view(PhotoView::Place, "BR|RJ|Rio de Janeiro")), (std::vector<std::string>{"rio1", "rio2"}));
  // Rows 0 and 1 are the month and day headers, so row 2 is sp1, the newest photo, whose JSON
  // carries its place label.
  EXPECT_EQ(rowToJson(*lib, rows[2])["place"], "São Paulo, SP");
}

// Screenshots are found three ways: by a parent folder named "Screenshots" (s1), by "Screen Shot"
// in the name (s2), and by "Captura" (s3).
TEST(PhotoViews, FavouritesVideosScreenshotsAndAlbums) {
  Drive d = sampleDrive();
  d.prefs.photoFolders = {"root"};
  d.items.push_back(folder("shots", "Screenshots"));
  d.items.push_back(file("s1", "shots", "IMG_1.jpg", kJan2024 + 1));
  d.items.push_back(file("s2", "root", "Screen Shot 2024.jpg", kJan2024 + 2));
  d.items.push_back(file("s3", "root", "Captura de tela.jpg", kJan2024 + 3));
  // Six folders come first in the sample drive, so index 6 is b1, the only starred item.
  d.items[6].starred = true;  // b1
  // a2 carries the tombstone flag "x" and is dropped. a3 (u 7) sorts before a1 (u 5). a1's list
  // holds one missing id and one trashed id, and its chosen cover is the missing one. a3's list
  // starts with a non-media pdf, but its chosen cover d1 is live.
  d.albums = Json::parse(R"({
    "a1": {"n": "Praia", "i": ["r1", "missing", "b1", "gone"], "c": 1, "u": 5, "cv": "missing"},
    "a2": {"n": "Apagado", "i": [], "c": 1, "u": 9, "x": 1},
    "a3": {"n": "Recente", "i": ["pdf", "d1"], "c": 2, "u": 7, "cv": "d1"}
  })");
  auto lib = d.library();
  EXPECT_EQ(d.ids(lib->view(PhotoView::Favorites)), std::vector<std::string>{"b1"});
  EXPECT_EQ(d.ids(lib->view(PhotoView::Videos)), std::vector<std::string>{"r2"});
  auto shots = d.ids(lib->view(PhotoView::Screenshots));
  std::sort(shots.begin(), shots.end());
  EXPECT_EQ(shots, (std::vector<std::string>{"s1", "s2", "s3"}));

  const auto albums = lib->albums();
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0].id, "a3");  // most recently updated first; the tombstone is gone
  const Album& praia = albums[1];
  auto contents = d.ids(lib->albumItems(praia));
  EXPECT_EQ(contents, (std::vector<std::string>{"r1", "b1"}));  // missing and trashed ids skipped
  EXPECT_EQ(praia.items.size(), 4u);                            // but kept in the record
  EXPECT_EQ(lib->snapshot().item(*lib->albumCover(praia)).id, "r1");  // the chosen cover is gone
  EXPECT_EQ(lib->snapshot().item(*lib->albumCover(albums[0])).id, "d1");
  EXPECT_FALSE(lib->album("a2"));
  EXPECT_TRUE(lib->view(PhotoView::Album, "a2").empty());
}

}  // namespace
}  // namespace vantor::photos
