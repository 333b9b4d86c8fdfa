/*
 * Builds a city index from a tab-separated table whose coordinates are running sums of steps,
 * files each place under a 1° grid cell, and finds the nearest place to a coordinate by scanning
 * rings of cells around it. Geocoder turns an index number into a PlaceResult, caching one result
 * per place and, in reverseGeocode, one answer per coordinate rounded to 3 decimals. A calendar
 * layer maps UTC milliseconds to local days through a LocalOffset callback. groupByPlace and
 * detectTrips use that layer, together with PlaceResult keys, labels and coordinates, to cluster
 * photos. PlaceIndex::parse must run first; everything after it only reads the index.
 */
#include "photos/places/places.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantor::photos {

namespace {

// A cell number is row * kGridColumns + column, with column floor(lon + 180).
constexpr int kGridColumns = 400;
// Row is floor(lat + 90), so latitude exactly 90 gives row 180 and needs the 181st row.
constexpr int kGridRows = 181;
// Mean Earth radius; multiplied by kRadians it gives about 111.19 km per degree.
constexpr double kEarthKm = 6371;
constexpr double kRadians = M_PI / 180;
constexpr int64_t kDayMs = 86'400'000;

// Always returns at least one piece: empty text gives one empty piece, and adjacent separators
// give empty pieces, e.g. "a\t\tb" → "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Drops one trailing CR so CRLF and LF lines parse alike.
std::string_view chomp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Allows a leading '+', which std::from_chars rejects, and fails unless the whole field is a
// number; an empty field or a lone "+" fails, and so does '-' when T is unsigned.
template <typename T>
bool parseInt(std::string_view s, T& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Days since the epoch → civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves the origin to 1 March of year 0 so each leap day falls at the end of a counted year; an
  // era is 400 years of 146097 days. For z = 0: z = 719468, era 4, doe 135080, yoe 369, doy 306,
  // mp 10, giving day 1, month 1 and year 1969 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0 = March … 11 = February), so January and February belong to the
  // next civil year, hence y + (m <= 2).
  const unsigned mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yy + (m <= 2));
}

// Rounds toward negative infinity, unlike '/': floorDiv(-1, 1000) is -1 where -1 / 1000 is 0, so
// moments before the epoch fall on the previous day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The offset is added before dividing, so with -3 h a moment at 02:00 UTC counts on the previous
// local day.
int64_t localDays(int64_t utcMs, const LocalOffset& offset) { return floorDiv(utcMs + offset(utcMs), kDayMs); }

}  // namespace

// ---- the table ----

std::shared_ptr<const PlaceIndex> PlaceIndex::parse(std::string_view text) {
  auto index = std::make_shared<PlaceIndex>();
  index->m_grid.resize(size_t(kGridRows) * kGridColumns);
  const std::vector<std::string_view> lines = split(text, '\n');
  if (lines.size() >= 2) {
    // Each entry is "cc|name"; without '|' the entry is all code and the name stays empty.
    for (std::string_view entry : split(chomp(lines[1]), '\t')) {
      const size_t bar = entry.find('|');
      Region r;
      r.cc = std::string(entry.substr(0, bar));
      if (bar != std::string_view::npos) r.name = std::string(entry.substr(bar + 1));
      index->m_regions.push_back(std::move(r));
    }
  }
  // Running sums in 1/10000 degree: steps -548108 then 314633 give latitudes -54.8108 and
  // -23.3475.
  int64_t lat = 0;
  int64_t lon = 0;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string_view line = chomp(lines[i]);
    if (line.empty()) continue;
    const std::vector<std::string_view> f = split(line, '\t');
    int64_t dLat = 0, dLon = 0;
    uint32_t region = 0;
    uint32_t size = 0;
    // Checks happen before the steps are added, so a rejected line never shifts later places.
    // Fields: lat step, lon step, name, region number, optional size.
    if (f.size() < 4 || !parseInt(f[0], dLat) || !parseInt(f[1], dLon) || !parseInt(f[3], region)) continue;
    // A missing or empty fifth field means size 0; a present one must be 0..6.
    if (f.size() >= 5 && !f[4].empty() && (!parseInt(f[4], size) || size > 6)) continue;
    if (region >= index->m_regions.size() || region > std::numeric_limits<uint16_t>::max()) continue;
    lat += dLat;
    lon += dLon;
    Place p;
    p.lat = float(double(lat) / 10000);
    p.lon = float(double(lon) / 10000);
    p.name = std::string(f[2]);
    p.region = uint16_t(region);
    p.size = uint8_t(size);
    // A place whose cell is off the grid is still stored and counted, but nearest can never return
    // it.
    const int cell = cellOf(p.lat, p.lon);
    if (cell >= 0 && size_t(cell) < index->m_grid.size())
      index->m_grid[size_t(cell)].push_back(uint32_t(index->m_places.size()));
    index->m_places.push_back(std::move(p));
  }
  return index;
}

// at() throws for a region number the table lacks; parse keeps only places whose region exists.
const Region& PlaceIndex::regionOf(const Place& p) const { return m_regions.at(p.region); }

// Example: lat -23.0, lon -46.5 gives row 67, column 133 and cell 67 * 400 + 133 = 26933.
int PlaceIndex::cellOf(double lat, double lon) {
  const double row = std::floor(lat + 90);
  const double col = std::floor(lon + 180);
  // NaN, infinite and huge values give -1, which also keeps the int conversion from overflowing.
  if (!std::isfinite(row) || !std::isfinite(col) || std::abs(row) > 1e6 || std::abs(col) > 1e6) return -1;
  return int(row) * kGridColumns + int(col);
}

// Scales the longitude difference by the cosine of the mean latitude, then applies Pythagoras in
// radians times the radius.
double placeDistanceKm(double latA, double lonA, double latB, double lonB) {
  const double x = (lonB - lonA) * kRadians * std::cos((latA + latB) / 2 * kRadians);
  const double y = (latB - latA) * kRadians;
  return std::sqrt(x * x + y * y) * kEarthKm;
}

// A size-6 city 15 km away scores 9 and beats a size-0 town 10 km away at 10. Strict '<' keeps the
// earlier candidate on equal scores; off-grid cells are ignored.
void PlaceIndex::visit(int cell, double lat, double lon, std::optional<size_t>& best, double& bestScore) const {
  if (cell < 0 || size_t(cell) >= m_grid.size()) return;
  for (uint32_t i : m_grid[size_t(cell)]) {
    const Place& p = m_places[i];
    const double score = placeDistanceKm(lat, lon, p.lat, p.lon) - p.size;
    if (!best || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
}

// Ring r is the square of cells at Chebyshev distance r (1 cell for r = 0, 8r otherwise). The scan
// stops at the first ring holding any place. A hit in the photo's own cell also scans ring 1,
// because a nearer place may lie just across the 1° border.
std::optional<size_t> PlaceIndex::nearest(double lat, double lon) const {
  const int cell = cellOf(lat, lon);
  if (cell < 0 || m_places.empty()) return std::nullopt;
  std::optional<size_t> best;
  double bestScore = 0;
  auto ring = [&](int r) {
    for (int dLat = -r; dLat <= r; ++dLat)
      for (int dLon = -r; dLon <= r; ++dLon)
        if (std::max(std::abs(dLat), std::abs(dLon)) == r) visit(cell + dLat * kGridColumns + dLon, lat, lon, best, bestScore);
  };
  for (int r = 0; r <= 2; ++r) {
    ring(r);
    if (best) {
      if (r == 0) ring(1);
      break;
    }
  }
  // A score of exactly 150 is refused too: 151 km at size 0 fails, while 152 km at size 3 (149)
  // passes.
  if (!best || !(bestScore < kPlaceScoreLimit)) return std::nullopt;
  return best;
}

// ---- names ----

CountryNames icuCountryNames(const std::string& language) {
  // A tag that fails to parse falls back to Brazilian Portuguese names.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale display = icu::Locale::forLanguageTag(language, status);
  if (U_FAILURE(status)) display = icu::Locale("pt", "BR");
  // Every copy of the returned function shares this map. std::less<> lets find take the
  // string_view directly. Entries are never removed.
  auto cache = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  return [display, cache](std::string_view cc) -> std::string {
    auto it = cache->find(cc);
    if (it != cache->end()) return it->second;
    const std::string code(cc);
    icu::UnicodeString name;
    icu::Locale("", code.c_str()).getDisplayCountry(display, name);
    std::string out;
    name.toUTF8String(out);
    if (out.empty()) out = code;
    cache->emplace(code, out);
    return out;
  };
}

// ---- lookups ----

Geocoder::Geocoder(std::shared_ptr<const PlaceIndex> index, CountryNames names)
    : m_index(std::move(index)), m_names(std::move(names)) {}

// Each table index is built once and kept in m_results, including the country name fetched the
// first time.
PlaceResult Geocoder::resultOf(size_t i) const {
  auto it = m_results.find(i);
  if (it != m_results.end()) return it->second;
  const Place& p = m_index->place(i);
  const Region& r = m_index->regionOf(p);
  PlaceResult out;
  // For example "BR|SP|Metropole"; groupByPlace and detectTrips treat equal keys as one place.
  out.key = r.cc + "|" + r.name + "|" + p.name;
  out.city = p.name;
  out.admin = r.name;
  out.cc = r.cc;
  out.country = m_names ? m_names(r.cc) : r.cc;
  // Brazilian labels name the state, or the city alone when the region name is empty; other labels
  // name the translated country.
  if (r.cc == "BR")
    out.label = r.name.empty() ? p.name : p.name + ", " + r.name;
  else
    out.label = p.name + ", " + out.country;
  out.lat = p.lat;
  out.lon = p.lon;
  out.index = int32_t(i);
  m_results.emplace(i, out);
  return out;
}

// Skips the coordinate memo but still reads and fills the per-place cache.
std::optional<PlaceResult> Geocoder::lookup(double lat, double lon) const {
  if (!m_index) return std::nullopt;
  const std::optional<size_t> i = m_index->nearest(lat, lon);
  if (!i) return std::nullopt;
  return resultOf(*i);
}

// Only the first coordinate in a 3-decimal bucket is searched; later coordinates in that bucket
// get its answer. A miss is stored as -1 and is not searched again.
std::optional<PlaceResult> Geocoder::reverseGeocode(double lat, double lon) {
  if (!m_index || m_index->size() == 0) return std::nullopt;
  // The memo key is the text of both values with 3 decimals.
  char key[64];
  char* end = key;
  auto put = [&](double v) {
    // -22.90001 becomes "-22.900". One byte is left for the comma. A value too long for the
    // buffer, such as 1e300, adds no text.
    auto [p, ec] = std::to_chars(end, key + sizeof key - 1, v, std::chars_format::fixed, 3);
    end = ec == std::errc() ? p : end;
  };
  put(lat);
  *end++ = ',';
  put(lon);
  std::string memoKey(key, end);
  auto it = m_memo.find(memoKey);
  if (it == m_memo.end()) {
    const std::optional<size_t> i = m_index->nearest(lat, lon);
    it = m_memo.emplace(std::move(memoKey), i ? int32_t(*i) : -1).first;
  }
  if (it->second < 0) return std::nullopt;
  return resultOf(size_t(it->second));
}

// ---- calendar ----

LocalOffset systemLocalOffset() {
  return [](int64_t utcMs) -> int64_t {
    // floorDiv rounds a pre-epoch moment down to the second that contains it.
    const std::time_t t = std::time_t(floorDiv(utcMs, 1000));
    std::tm tm{};
    // If the conversion fails, the offset is 0, i.e. UTC.
    if (!localtime_r(&t, &tm)) return 0;
    return int64_t(tm.tm_gmtoff) * 1000;
  };
}

LocalDate localDate(int64_t utcMs, const LocalOffset& offset) {
  LocalDate out;
  civilFromDays(localDays(utcMs, offset), out.year, out.month, out.day);
  --out.month;
  return out;
}

std::string localDayKey(int64_t utcMs, const LocalOffset& offset) {
  int y, m, d;
  civilFromDays(localDays(utcMs, offset), y, m, d);
  // 10 March 2024 → "2024-2-10".
  return std::to_string(y) + "-" + std::to_string(m - 1) + "-" + std::to_string(d);
}

int64_t localMidnight(int64_t utcMs, const LocalOffset& offset) {
  // The local day's start, counted on the local clock as if it were UTC.
  const int64_t localMid = localDays(utcMs, offset) * kDayMs;
  // Takes the offset at an estimate of that midnight, not at the photo's moment, so an offset
  // change during the day uses the one in force at midnight. At UTC-3, 15:00 UTC on 10 March gives
  // 03:00 UTC.
  return localMid - offset(localMid - offset(utcMs));
}

// ---- grouping ----

std::vector<PlaceGroup> groupByPlace(const std::vector<PlacedPhoto>& photos) {
  std::vector<PlaceGroup> groups;
  std::unordered_map<std::string, size_t> byKey;
  for (const PlacedPhoto& p : photos) {
    if (!p.place) continue;
    auto [it, fresh] = byKey.emplace(p.place->key, groups.size());
    if (fresh) {
      PlaceGroup g;
      g.place = *p.place;
      g.cover = p.id;
      g.last = p.date;
      groups.push_back(std::move(g));
    }
    PlaceGroup& g = groups[it->second];
    g.items.push_back(p.id);
    // Only a strictly later date moves the cover, so on equal dates the first in input order
    // stays.
    if (p.date > g.last) {
      g.last = p.date;
      g.cover = p.id;
    }
  }
  // A stable sort keeps tied groups in first-met order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const PlaceGroup& a, const PlaceGroup& b) { return a.items.size() > b.items.size(); });
  return groups;
}

// Picks home, collects the local days with photos far from home, joins them into runs, then builds
// a trip from every photo in each run's span.
std::vector<Trip> detectTrips(const std::vector<PlacedPhoto>& photos, const LocalOffset& offset) {
  std::vector<const PlacedPhoto*> located;
  for (const PlacedPhoto& p : photos)
    if (p.place) located.push_back(&p);
  if (located.size() < size_t(kTripMinPhotos)) return {};

  // Home: the place with the most distinct local days (first met on ties).
  struct HomeCount {
    const PlaceResult* place;
    std::vector<int64_t> days;
  };
  std::vector<HomeCount> counts;
  std::unordered_map<std::string, size_t> countIndex;
  for (const PlacedPhoto* p : located) {
    auto [it, fresh] = countIndex.emplace(p->place->key, counts.size());
    if (fresh) counts.push_back({&*p->place, {}});
    counts[it->second].days.push_back(localDays(p->date, offset));
  }
  const PlaceResult* home = nullptr;
  size_t homeDays = 0;
  for (HomeCount& c : counts) {
    std::sort(c.days.begin(), c.days.end());
    const size_t distinct = size_t(std::unique(c.days.begin(), c.days.end()) - c.days.begin());
    // Strict '>' makes the first place met win ties. Counts are distinct local days, so 30 photos
    // on one day count once.
    if (!home || distinct > homeDays) {
      home = c.place;
      homeDays = distinct;
    }
  }

  // Days away from home, with photos per place label (in order met).
  struct Day {
    int64_t start = 0;
    std::vector<std::pair<std::string, int>> labels;
  };
  std::map<int64_t, Day> away;
  for (const PlacedPhoto* p : located) {
    // Distance is measured from home's coordinates, not compared by key.
    if (placeDistanceKm(home->lat, home->lon, p->place->lat, p->place->lon) < kTripAwayKm) continue;
    const int64_t start = localMidnight(p->date, offset);
    Day& d = away[start];
    d.start = start;
    auto it = std::find_if(d.labels.begin(), d.labels.end(), [&](const auto& l) { return l.first == p->place->label; });
    if (it == d.labels.end())
      d.labels.emplace_back(p->place->label, 1);
    else
      ++it->second;
  }

  struct Run {
    int64_t first = 0;
    int64_t last = 0;
    std::vector<std::pair<std::string, int>> labels;
  };
  std::vector<Run> runs;
  for (const auto& [start, day] : away) {
    // Days 1 and 3 share a run (gap exactly two days), while days 1 and 4 split.
    if (runs.empty() || start - runs.back().last > kTripGapMs) runs.push_back({start, start, {}});
    Run& run = runs.back();
    run.last = start;
    for (const auto& [label, n] : day.labels) {
      auto it = std::find_if(run.labels.begin(), run.labels.end(), [&](const auto& l) { return l.first == label; });
      if (it == run.labels.end())
        run.labels.emplace_back(label, n);
      else
        it->second += n;
    }
  }

  std::vector<Trip> trips;
  for (Run& run : runs) {
    // Adding 1.5 days lands mid-day on the next local day even when that day is 23 or 25 hours
    // long.
    const int64_t until = localMidnight(run.last + kDayMs + kDayMs / 2, offset);  // the next day's midnight
    // Items are all photos in [first, until), including near-home and placeless ones.
    std::vector<const PlacedPhoto*> items;
    for (const PlacedPhoto& p : photos)
      if (p.date >= run.first && p.date < until) items.push_back(&p);
    if (items.size() < size_t(kTripMinPhotos)) continue;
    std::stable_sort(items.begin(), items.end(), [](const PlacedPhoto* a, const PlacedPhoto* b) { return a->date > b->date; });
    // A stable sort keeps tied labels in first-met order; each run has at least one label, so
    // front() exists.
    std::stable_sort(run.labels.begin(), run.labels.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Trip t;
    const std::string& top = run.labels.front().first;
    // "Rio de Janeiro, RJ" → "Rio de Janeiro".
    t.city = top.substr(0, top.find(','));
    t.id = localDayKey(run.first, offset) + "~" + t.city;
    t.start = run.first;
    t.end = run.last;
    for (const auto& [label, n] : run.labels) t.places.push_back(label);
    for (const PlacedPhoto* p : items) t.items.push_back(p->id);
    // The newest photo with a place is the cover; the newest photo overall is only a fallback.
    t.cover = items.front()->id;
    for (const PlacedPhoto* p : items)
      if (p->place) {
        t.cover = p->id;
        break;
      }
    trips.push_back(std::move(t));
  }
  std::stable_sort(trips.begin(), trips.end(), [](const Trip& a, const Trip& b) { return a.start > b.start; });
  return trips;
}

}  // namespace vantor::photos
