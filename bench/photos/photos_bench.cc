// Photo places and shared results at scale, each next to the plain way of
// getting the same answer, measured in the same run:
//   - nearest place through the 1° grid vs a scan of every place;
//   - 1,000,000 lookups of photo-like coordinates (clustered around a few
//     thousand spots) with the memo vs without it;
//   - merging a 50,000-photo faces document into an empty one and into an
//     equal copy vs parsing the same document from JSON text;
//   - the first screen of the timeline and of the places page of a drive
//     of 50,000 photos: the core's library (built once per change of the
//     drive, then paged) vs recomputing from the whole item list at every
//     query, as a page holding the list would.
//
//   photos_bench PLACES_TSV [--screens]   (app/public/places.tsv after
//   scripts/build; --screens: only the first screens)
//
// Prints the median time of each side and the ratio plain / ours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sync/shared_doc_rules.h"
#include "engine/view/view.h"
#include "photos/library/photo_library.h"
#include "photos/places/places.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(const std::function<void()>& fn, int runs = 5) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void report(const char* what, double plain, double ours) {
  std::printf("%-58s plain %10.2f ms  ours %10.2f ms  ratio %8.1f\n", what, plain, ours, plain / ours);
}

// ---- first screens of a 50,000-photo drive ----

using namespace vantor;

constexpr int kPhotos = 50'000;
constexpr size_t kScreenRows = 200;  // rows the first screen asks for
constexpr size_t kScreenPlaces = 10;

std::vector<engine::DriveItem> photoDrive(const photos::PlaceIndex& index) {
  std::mt19937 rng(7);
  std::vector<engine::DriveItem> items;
  engine::DriveItem camera;
  camera.id = "camera";
  camera.name = "Câmera";
  camera.kind = engine::ItemKind::Folder;
  items.push_back(camera);
  for (int y = 0; y < 20; ++y) {  // yearly subfolders
    engine::DriveItem f = camera;
    f.id = "year" + std::to_string(y);
    f.name = std::to_string(2006 + y);
    f.parentId = "camera";
    items.push_back(f);
  }
  std::uniform_int_distribution<size_t> pick(0, 199);
  std::vector<size_t> spots;  // 200 places the photos are taken around
  std::uniform_int_distribution<size_t> anyPlace(0, index.size() - 1);
  for (int i = 0; i < 200; ++i) spots.push_back(anyPlace(rng));
  std::uniform_int_distribution<int64_t> when(1'136'073'600'000, 1'767'225'600'000);  // 2006..2025
  std::normal_distribution<double> jitter(0, 0.05);
  for (int i = 0; i < kPhotos; ++i) {
    engine::DriveItem p;
    p.id = "p" + std::to_string(i);
    p.name = "IMG_" + std::to_string(i) + ".jpg";
    p.mime = "image/jpeg";
    p.size = 2'000'000;
    p.totalParts = 1;
    p.created = 1'767'225'600'000;
    p.taken = when(rng);
    p.parentId = "year" + std::to_string(i % 20);
    if (i % 4) {
      const photos::Place& at = index.place(spots[pick(rng)]);
      p.geo = engine::GeoPoint{at.lat + jitter(rng), at.lon + jitter(rng)};
    }
    items.push_back(std::move(p));
  }
  return items;
}

// What a page holding the whole list computes for one query: which items
// are photos (parent chain to a chosen folder), their dates, newest first,
// day groups with the city met most often, or the place groups.
struct Naive {
  const std::vector<engine::DriveItem>& items;
  photos::Geocoder& geo;
  std::string chosen;

  std::vector<const engine::DriveItem*> photoSet() const {
    std::unordered_map<std::string, const engine::DriveItem*> byId;
    for (const auto& i : items) byId.emplace(i.id, &i);
    std::vector<const engine::DriveItem*> out;
    for (const auto& i : items) {
      if (i.isFolder() || !(i.mime.starts_with("image/") || i.mime.starts_with("video/"))) continue;
      for (std::string up = i.parentId; !up.empty();) {
        if (up == chosen) {
          out.push_back(&i);
          break;
        }
        auto it = byId.find(up);
        if (it == byId.end()) break;
        up = it->second->parentId;
      }
    }
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->taken.value_or(0) > b->taken.value_or(0); });
    return out;
  }

  size_t timelineScreen() {
    const auto set = photoSet();
    size_t rows = 0;
    int64_t day = -1;
    std::map<std::string, int> cities;
    for (const auto* p : set) {
      const int64_t d = p->taken.value_or(0) / 86'400'000;
      if (d != day) {
        if (rows >= kScreenRows) break;
        day = d;
        cities.clear();
        ++rows;
      }
      if (p->geo)
        if (auto place = geo.reverseGeocode(p->geo->lat, p->geo->lon)) ++cities[place->city];
      ++rows;
    }
    return rows + cities.size();
  }

  size_t placesScreen() {
    std::unordered_map<std::string, size_t> counts;
    for (const auto* p : photoSet())
      if (p->geo)
        if (auto place = geo.reverseGeocode(p->geo->lat, p->geo->lon)) ++counts[place->key];
    std::vector<std::pair<size_t, std::string>> groups;
    for (auto& [key, n] : counts) groups.emplace_back(n, key);
    std::partial_sort(groups.begin(), groups.begin() + std::min(kScreenPlaces, groups.size()), groups.end(), std::greater<>());
    return groups.size();
  }
};

size_t firstScreens(const std::shared_ptr<const photos::PlaceIndex>& index) {
  size_t found = 0;
  auto names = [](std::string_view cc) { return std::string(cc); };
  const std::vector<engine::DriveItem> items = photoDrive(*index);
  const photos::LocalOffset offset = photos::systemLocalOffset();
  // Both sides keep their city memo warm across queries, as a running
  // program would.
  photos::Geocoder ourGeo(index, names);
  photos::Geocoder naiveGeo(index, names);
  auto build = [&] {
    photos::LibraryInputs in;
    in.snapshot = engine::DriveSnapshot::build(items, "pt-BR");
    in.prefs.photoFolders = {"camera"};
    return photos::PhotoLibrary::build(std::move(in), &ourGeo, offset);
  };
  std::shared_ptr<const photos::PhotoLibrary> lib = build();
  // As the core answers the page: the view laid out once per library, then
  // the first screen's rows as JSON.
  photos::ViewRows laid;
  auto timeline = [&](const std::shared_ptr<const photos::PhotoLibrary>& l) {
    const auto got = laid.get(l, photos::PhotoView::Timeline, "", photos::Zoom::Day, offset);
    for (size_t r = 0; r < std::min(kScreenRows, got.rows.size()); ++r) found += photos::rowToJson(*l, got.rows[r]).size();
  };
  auto places = [&](const photos::PhotoLibrary& l) {
    for (size_t g = 0; g < std::min(kScreenPlaces, l.places().size()); ++g) found += l.places()[g].items.size();
  };
  Naive naive{items, naiveGeo, "camera"};
  naive.timelineScreen();  // warms the naive side's memo too
  const double naiveTimeline = medianMs([&] { found += naive.timelineScreen(); });
  timeline(lib);
  const double warmTimeline = medianMs([&] { timeline(lib); });
  const double coldTimeline = medianMs([&] {
    lib = build();
    timeline(lib);
  });
  report("timeline first screen, 50,000 photos, warm (recompute vs ours)", naiveTimeline, warmTimeline);
  report("timeline first screen, 50,000 photos, after a change", naiveTimeline, coldTimeline);
  const double snapshotOnly = medianMs([&] { found += engine::DriveSnapshot::build(items, "pt-BR")->size(); });
  std::printf("  of which the drive snapshot (shared with the Drive's views): %.2f ms\n", snapshotOnly);
  const double naivePlaces = medianMs([&] { found += naive.placesScreen(); });
  const double warmPlaces = medianMs([&] { places(*lib); });
  report("places page first screen, 50,000 photos, warm", naivePlaces, warmPlaces);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor;
  if (argc < 2) {
    std::fprintf(stderr, "usage: photos_bench PLACES_TSV\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto index = photos::PlaceIndex::parse(text);
  std::printf("places: %zu\n", index->size());
  if (index->size() == 0) return 1;
  if (argc > 2 && std::string_view(argv[2]) == "--screens") return firstScreens(index) == 0;

  std::mt19937 rng(42);
  // Photo-like coordinates: around real places (within ~30 km).
  std::uniform_int_distribution<size_t> pick(0, index->size() - 1);
  std::normal_distribution<double> jitter(0, 0.15);
  std::vector<std::pair<double, double>> spots;
  for (int i = 0; i < 3000; ++i) {
    const photos::Place& p = index->place(pick(rng));
    spots.emplace_back(p.lat + jitter(rng), p.lon + jitter(rng));
  }

  // Grid vs scan, on 2,000 coordinates.
  std::vector<std::pair<double, double>> few(spots.begin(), spots.begin() + 2000);
  size_t found = 0;
  const double grid = medianMs([&] {
    for (auto [lat, lon] : few) found += index->nearest(lat, lon).has_value();
  });
  const double scan = medianMs([&] {
    for (auto [lat, lon] : few) {
      double best = 1e18;
      for (size_t i = 0; i < index->size(); ++i) {
        const photos::Place& p = index->place(i);
        best = std::min(best, photos::placeDistanceKm(lat, lon, p.lat, p.lon) - p.size);
      }
      found += best < photos::kPlaceScoreLimit;
    }
  }, 3);
  report("nearest place, 2,000 lookups (grid vs scan of every place)", scan, grid);

  // Memo vs none, 1,000,000 lookups of photos taken at a few thousand spots.
  std::uniform_int_distribution<size_t> spot(0, spots.size() - 1);
  std::uniform_real_distribution<double> tiny(-0.0004, 0.0004);
  std::vector<std::pair<double, double>> million;
  million.reserve(1'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    auto [lat, lon] = spots[spot(rng)];
    million.emplace_back(lat + tiny(rng), lon + tiny(rng));
  }
  auto names = [](std::string_view cc) { return std::string(cc); };
  const double memo = medianMs([&] {
    photos::Geocoder geo(index, names);
    for (auto [lat, lon] : million) found += geo.reverseGeocode(lat, lon).has_value();
  }, 3);
  const double plain = medianMs([&] {
    photos::Geocoder geo(index, names);
    for (auto [lat, lon] : million) found += geo.lookup(lat, lon).has_value();
  }, 3);
  report("1,000,000 photo coordinates (memo vs none)", plain, memo);
  std::printf("  lookups/s with memo: %.0f, without: %.0f\n", 1e6 / (memo / 1000), 1e6 / (plain / 1000));

  // The faces document: 50,000 photos.
  const auto rules = engine::faceRules();
  Json doc = rules->empty();
  for (int i = 0; i < 50'000; ++i) doc["photos"]["photo" + std::to_string(i)] = std::string(i % 3 ? 200 : 0, 'A');
  for (int i = 0; i < 500; ++i) doc["people"]["p" + std::to_string(i)] = Json{{"n", "Pessoa"}, {"u", i}};
  const std::string textDoc = doc.dump();
  Json copy = doc;
  const double intoEmpty = medianMs([&] {
    Json local = rules->empty();
    rules->merge(local, doc);
  });
  const double intoEqual = medianMs([&] {
    rules->merge(copy, doc);
    found += rules->hasNews(copy, doc);
  });
  const double parse = medianMs([&] { found += parseJson(textDoc)->size(); });
  report("faces document, 50,000 photos: merge into empty vs parse", parse, intoEmpty);
  report("faces document, 50,000 photos: merge + news into equal vs parse", parse, intoEqual);
  found += firstScreens(index);
  std::printf("(checksum %zu)\n", found);
  return 0;
}
