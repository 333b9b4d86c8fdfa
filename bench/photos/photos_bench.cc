// Photo places and shared results at scale, each next to the plain way of
// getting the same answer, measured in the same run:
//   - nearest place through the 1° grid vs a scan of every place;
//   - 1,000,000 lookups of photo-like coordinates (clustered around a few
//     thousand spots) with the memo vs without it;
//   - merging a 50,000-photo faces document into an empty one and into an
//     equal copy vs parsing the same document from JSON text.
//
//   photos_bench PLACES_TSV   (app/public/places.tsv after scripts/build)
//
// Prints the median time of each side and the ratio plain / ours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/sync/shared_doc_rules.h"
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
  std::printf("(checksum %zu)\n", found);
  return 0;
}
