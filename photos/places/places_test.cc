/*
 * Tests table parsing, scoring and ring search, the coordinate memo, country names, grouping,
 * trips and the local calendar. table() writes places in the shipped step format. Album builds
 * photo lists with ids p0, p1, … in insertion order. at() returns local noon in a fixed UTC-3
 * zone, so expected days and midnights can be written as civil dates.
 */
#include "photos/places/places.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantor::photos {
namespace {

// About 111.19 km, matching placeDistanceKm along a meridian, so n / kKmPerDegree degrees of
// latitude lie n km away.
constexpr double kKmPerDegree = 6371 * M_PI / 180;

struct TestPlace {
  double lat;
  double lon;
  std::string name;
  int region;
  int size = 0;
};

// A table in the shipped format: steps from the previous place.
std::string table(const std::vector<std::string>& regions, std::vector<TestPlace> places) {
  // CRLF endings make every line go through chomp.
  std::string out = "#vantor-places v1\r\n";
  for (size_t i = 0; i < regions.size(); ++i) out += (i ? "\t" : "") + regions[i];
  out += "\r\n";
  std::stable_sort(places.begin(), places.end(), [](const TestPlace& a, const TestPlace& b) { return a.lat < b.lat; });
  int64_t lat = 0, lon = 0;
  for (const TestPlace& p : places) {
    // Rounds to 1/10000 degree and writes steps from the previous place, as parse sums them back.
    const int64_t la = std::llround(p.lat * 10000), lo = std::llround(p.lon * 10000);
    out += std::to_string(la - lat) + "\t" + std::to_string(lo - lon) + "\t" + p.name + "\t" + std::to_string(p.region);
    // Size 0 is left out, which exercises the optional fifth field.
    if (p.size) out += "\t" + std::to_string(p.size);
    out += "\r\n";
    lat = la;
    lon = lo;
  }
  return out;
}

// Fixes the names of BR and FR and returns any other code unchanged.
std::string fixedNames(std::string_view cc) { return cc == "BR" ? "Brasil" : cc == "FR" ? "França" : std::string(cc); }

TEST(PlaceIndex, ParsesTheShippedFormat) {
  // Regions: 0 AR/"23", 1 BR/SP, 2 FR with an empty name. The empty line, the three-field line,
  // size 9 and region 7 are skipped without adding their steps. So São Paulo is -548108 + 314633,
  // and Paris -233475 + 719052 = 485577.
  const std::string text =
      "#vantor-places v1\r\n"
      "AR|23\tBR|SP\tFR|\r\n"
      "-548108\t-683159\tUshuaia\t0\r\n"
      "\r\n"
      "not\ta\tplace\r\n"
      "314633\t220000\tSão Paulo\t1\t6\r\n"
      "1\t2\tBad size\t1\t9\n"
      "1\t2\tBad region\t7\n"
      "719052\t719048\tParis\t2\t\n";
  const auto index = PlaceIndex::parse(text);
  ASSERT_EQ(index->size(), 3u);
  EXPECT_FLOAT_EQ(index->place(0).lat, -54.8108f);
  EXPECT_FLOAT_EQ(index->place(0).lon, -68.3159f);
  EXPECT_EQ(index->place(1).name, "São Paulo");
  EXPECT_FLOAT_EQ(index->place(1).lat, -23.3475f);
  EXPECT_EQ(index->place(1).size, 6);
  EXPECT_EQ(index->regionOf(index->place(1)).name, "SP");
  EXPECT_EQ(index->place(2).name, "Paris");
  EXPECT_FLOAT_EQ(index->place(2).lat, 48.5577f);
  EXPECT_EQ(index->place(2).size, 0);
  EXPECT_EQ(index->regionOf(index->place(2)).cc, "FR");
  EXPECT_EQ(index->regionOf(index->place(2)).name, "");
}

TEST(Geocoder, AnswersTheNearestPlaceUnderTheScoringRule) {
  // A town and a big city on either side of the photo, and places to test
  // the score limit and the rings.
  const double lat = -23.0, lon = -46.5;
  // Vila (score 10) lies in the photo's cell, row 67; Metropole (15 − 6 = 9) lies in row 66, so it
  // is only found because a hit in the own cell adds ring 1. Longe and Longe Grande sit in rings 1
  // and 2 of their queries.
  const auto index = PlaceIndex::parse(table({"BR|SP", "BR|", "FR|11"},
                                             {{lat + 10 / kKmPerDegree, lon, "Vila", 0, 0},
                                              {lat - 15 / kKmPerDegree, lon, "Metropole", 0, 6},
                                              {10.0 + 151 / kKmPerDegree, 10.0, "Longe", 1, 0},
                                              {-10.0 - 152 / kKmPerDegree, 10.0, "Longe Grande", 1, 3},
                                              {48.8566, 2.3522, "Paris", 2, 6},
                                              {89.95, 179.95, "Polo", 1, 0}}));
  Geocoder geo(index, fixedNames);
  struct Case {
    const char* name;
    double lat, lon;
    std::optional<std::string> label;
  } cases[] = {
      {"the size class pulls (score 9 against 10)", lat, lon, "Metropole, SP"},
      {"the middle of the ocean", 0.0, -30.0, std::nullopt},
      {"151 km away is too far", 10.0, 10.0, std::nullopt},
      {"152 km minus a size class of 3 is near enough", -10.0, 10.0, "Longe Grande"},
      {"outside Brazil the country is named", 48.86, 2.35, "Paris, França"},
      {"near the pole", 89.9, 179.9, "Polo"},
      {"the far edge of the longitudes", 0.5, 179.9, std::nullopt},
      {"the other edge", -89.9, -179.9, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = geo.lookup(c.lat, c.lon);
    ASSERT_EQ(got.has_value(), c.label.has_value());
    if (got) {
      EXPECT_EQ(got->label, *c.label);
    }
  }
  const auto metropole = geo.reverseGeocode(lat, lon);
  ASSERT_TRUE(metropole);
  EXPECT_EQ(metropole->key, "BR|SP|Metropole");
  EXPECT_EQ(metropole->city, "Metropole");
  EXPECT_EQ(metropole->admin, "SP");
  EXPECT_EQ(metropole->country, "Brasil");
  // The place is stored as float, hence the 1e-4 tolerance.
  EXPECT_NEAR(metropole->lat, lat - 15 / kKmPerDegree, 1e-4);
}

TEST(Geocoder, LooksAtTheNeighbouringCellsToo) {
  // The photo's own cell has a place about 40 km away; the cell next door one
  // 5 km away, across the 1° line.
  const auto index = PlaceIndex::parse(table({"FR|"}, {{45.5, 3.5, "Same Cell", 0}, {45.5, 2.95, "Next Door", 0}}));
  // 3.01 lies in column 183 with Same Cell, about 38 km away; Next Door, in column 182, is about 5
  // km away and is reached by the extra ring 1.
  Geocoder geo(index, fixedNames);
  const auto got = geo.lookup(45.5, 3.01);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->city, "Next Door");
  // Two rings out when the first ones are empty.
  EXPECT_EQ(geo.lookup(45.5, 4.98)->city, "Same Cell");  // ring 1
  // 4.98 is in column 184, whose cell is empty. Ring 1 finds Same Cell about 115 km away, and the
  // search stops before Next Door in ring 2. With a single place, 5.0 in column 185 reaches it
  // only in ring 2.
  const auto index2 = PlaceIndex::parse(table({"FR|"}, {{45.5, 3.5, "Far", 0}}));
  EXPECT_EQ(Geocoder(index2, fixedNames).lookup(45.5, 4.9 + 0.1)->city, "Far");  // ring 2, 117 km
}

TEST(Geocoder, MemoisesPerThirdDecimal) {
  const auto index = PlaceIndex::parse(table({"BR|RJ"}, {{-22.9068, -43.1729, "Rio de Janeiro", 0, 6}}));
  Geocoder geo(index, fixedNames);
  // Both coordinates give the key "-22.900,-43.170", so one memo entry serves both.
  const auto first = geo.reverseGeocode(-22.90001, -43.17001);
  const auto second = geo.reverseGeocode(-22.90004, -43.17004);
  EXPECT_EQ(first, second);
  EXPECT_EQ(geo.memoSize(), 1u);
  // Both ocean coordinates round to "0.000,-30.000"; the stored miss is reused.
  EXPECT_FALSE(geo.reverseGeocode(0, -30));
  EXPECT_FALSE(geo.reverseGeocode(0.0001, -30.0001));
  EXPECT_EQ(geo.memoSize(), 2u);  // no place is remembered too
  // -22.9011 rounds to "-22.901", a new key.
  geo.reverseGeocode(-22.9011, -43.17);
  EXPECT_EQ(geo.memoSize(), 3u);
}

TEST(Geocoder, NoTableNoPlace) {
  Geocoder none(nullptr, fixedNames);
  EXPECT_FALSE(none.reverseGeocode(1, 1));
  // Empty text yields no places, so reverseGeocode stops at size() == 0.
  Geocoder empty(PlaceIndex::parse(""), fixedNames);
  EXPECT_FALSE(empty.reverseGeocode(1, 1));
  EXPECT_FALSE(empty.lookup(NAN, 1));
  Geocoder some(PlaceIndex::parse(table({"FR|"}, {{1, 1, "Um", 0}})), fixedNames);
  // NaN, infinity and 1e300 all make cellOf return -1.
  EXPECT_FALSE(some.reverseGeocode(NAN, INFINITY));
  EXPECT_FALSE(some.reverseGeocode(1e300, -1e300));
}

TEST(Geocoder, CountryNamesInTheInterfaceLanguage) {
  // Uses the system's ICU data for each language.
  EXPECT_EQ(icuCountryNames("pt-BR")("FR"), "França");
  EXPECT_EQ(icuCountryNames("en")("FR"), "France");
  EXPECT_EQ(icuCountryNames("es")("DE"), "Alemania");
}

// ---- grouping and trips ----

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;
// A fixed -3 h offset with no daylight saving, so every local midnight is 03:00 UTC.
const LocalOffset kBrasilia = [](int64_t) { return -3 * kHour; };

// Local noon (UTC-3) of a civil date, plus minutes.
int64_t at(int y, int m, int d, int minutes = 0) {
  // Days from the epoch for a civil date.
  y -= m <= 2;
  // The reverse of civilFromDays: years start in March and eras are 400 years. at(1970, 1, 1)
  // gives days = 0 and 15:00 UTC.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * kDay + 15 * kHour + minutes * 60'000;
}

PlaceResult placeAt(const std::string& city, double lat, double lon, const std::string& cc = "BR",
                    const std::string& region = "SP") {
  PlaceResult p;
  p.city = city;
  p.cc = cc;
  p.admin = region;
  p.key = cc + "|" + region + "|" + city;
  p.label = city + ", " + region;
  p.lat = lat;
  p.lon = lon;
  return p;
}

// Away status is decided only by kTripAwayKm from these coordinates: Santo André and Campinas stay
// home-side, Rio and Niterói are away.
const PlaceResult kHome = placeAt("São Paulo", -23.55, -46.63);
const PlaceResult kNear = placeAt("Santo André", -23.66, -46.53);                   // ~16 km
const PlaceResult kRio = placeAt("Rio de Janeiro", -22.91, -43.17, "BR", "RJ");     // ~360 km
const PlaceResult kNiteroi = placeAt("Niterói", -22.88, -43.10, "BR", "RJ");
const PlaceResult kCampinas = placeAt("Campinas", -22.90, -47.06);                 // ~85 km

struct Album {
  std::vector<PlacedPhoto> photos;
  int n = 0;
  void add(int64_t date, std::optional<PlaceResult> place, int count = 1) {
    // Each extra copy is one minute later, so copies keep their insertion order by date.
    for (int i = 0; i < count; ++i) photos.push_back({"p" + std::to_string(n++), date + i * 60'000, place});
  }
  // A home life: one photo at home on each of `days` days from a date.
  void home(int y, int m, int d, int days) {
    for (int i = 0; i < days; ++i) add(at(y, m, d) + i * kDay, kHome);
  }
};

TEST(PlaceGroups, OneGroupPerPlaceMostPhotosFirst) {
  Album a;
  a.add(at(2024, 5, 1), kRio);
  a.add(at(2024, 5, 2), kHome, 2);
  a.add(at(2024, 5, 3), std::nullopt);
  // Two photos each for Rio and home tie, so first-met order decides. p4 is older than p0, so p0
  // stays the Rio cover.
  a.add(at(2024, 4, 30), kRio);
  a.add(at(2024, 5, 9), kNear);
  const auto groups = groupByPlace(a.photos);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].place.key, kRio.key);  // a tie with home: first met stays first
  EXPECT_EQ(groups[0].items, (std::vector<std::string>{"p0", "p4"}));
  EXPECT_EQ(groups[0].cover, "p0");
  EXPECT_EQ(groups[0].last, at(2024, 5, 1));
  EXPECT_EQ(groups[1].place.key, kHome.key);
  EXPECT_EQ(groups[1].cover, "p2");  // the later of the two
  EXPECT_EQ(groups[2].place.key, kNear.key);
}

TEST(Trips, FourLocatedPhotosMakeNoTrip) {
  Album a;
  // Two home and two Rio photos make four located; the five placeless ones do not count.
  a.home(2024, 3, 1, 2);
  a.add(at(2024, 3, 10), kRio, 2);
  a.add(at(2024, 3, 10), std::nullopt, 5);
  EXPECT_TRUE(detectTrips(a.photos, kBrasilia).empty());
}

TEST(Trips, FivePhotosOnOneDayAwayMakeATrip) {
  Album a;
  a.home(2024, 3, 1, 6);
  a.add(at(2024, 3, 10), kRio, 3);
  a.add(at(2024, 3, 10, 200), kNiteroi, 2);
  // Campinas is about 85 km away, so it is not an away day. It is still the newest item in the
  // span and has a place, so it becomes the cover.
  a.add(at(2024, 3, 10, 300), kCampinas);  // under 100 km: not away, but on the day
  // 04:00 local on 11 March lies past the run's until bound.
  a.add(at(2024, 3, 11, -8 * 60), kHome);  // 04:00 on the next day: outside
  const auto trips = detectTrips(a.photos, kBrasilia);
  ASSERT_EQ(trips.size(), 1u);
  const Trip& t = trips[0];
  EXPECT_EQ(t.city, "Rio de Janeiro");
  // The month is 0-based, so March is 2.
  EXPECT_EQ(t.id, "2024-2-10~Rio de Janeiro");
  EXPECT_EQ(t.places, (std::vector<std::string>{"Rio de Janeiro, RJ", "Niterói, RJ"}));
  EXPECT_EQ(t.items.size(), 6u);
  EXPECT_EQ(t.items.front(), "p11");  // newest first
  EXPECT_EQ(t.cover, "p11");
  EXPECT_EQ(t.start, at(2024, 3, 10) - 12 * kHour);
  EXPECT_EQ(t.end, t.start);
}

TEST(Trips, OneDayWithoutPhotosStaysInsideATripTwoDoNot) {
  struct Case {
    const char* name;
    int secondDay;
    int firstCount, secondCount;
    size_t trips;
  } cases[] = {
      {"1st and 3rd: one trip", 3, 3, 3, 1},
      {"1st and 4th: two runs, the second too small", 4, 5, 3, 1},
      {"1st and 4th: two trips", 4, 5, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Album a;
    a.home(2024, 6, 10, 8);
    // Eight days at home outweigh at most two days in Rio, so home stays São Paulo.
    a.add(at(2024, 7, 1), kRio, c.firstCount);
    a.add(at(2024, 7, c.secondDay), kRio, c.secondCount);
    const auto trips = detectTrips(a.photos, kBrasilia);
    ASSERT_EQ(trips.size(), c.trips);
    // With days 1 and 3 the run spans two day lengths.
    if (c.trips == 1 && c.secondDay == 3) {
      EXPECT_EQ(trips[0].items.size(), 6u);
      EXPECT_EQ(trips[0].end - trips[0].start, 2 * kDay);
    }
    if (c.trips == 2) {
      EXPECT_GT(trips[0].start, trips[1].start);  // newest first
    }
  }
}

TEST(Trips, ATripAcrossNewYear) {
  Album a;
  a.home(2024, 11, 1, 10);
  a.add(at(2024, 12, 30), kRio, 2);
  a.add(at(2024, 12, 31), kNiteroi, 2);
  // Dec 31 to Jan 2 is a two-day gap, so all three days form one run across the year change.
  a.add(at(2025, 1, 2), kRio, 2);
  a.add(at(2025, 1, 2, 30), std::nullopt);  // no place: still an item, not the cover
  const auto trips = detectTrips(a.photos, kBrasilia);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].id, "2024-11-30~Rio de Janeiro");
  EXPECT_EQ(localDayKey(trips[0].end, kBrasilia), "2025-0-2");
  EXPECT_EQ(trips[0].items.size(), 7u);
  // The newest item has no place, so the cover is the Rio photo one minute after noon on 2
  // January.
  EXPECT_EQ(trips[0].cover, a.photos[a.photos.size() - 2].id);
}

TEST(Trips, HomeIsThePlaceOfMostDaysNotMostPhotos) {
  Album a;
  a.add(at(2024, 1, 5), kRio, 30);  // one busy day in Rio
  a.home(2024, 1, 1, 3);            // three quiet days at home
  // Rio has 30 photos but one day; home has three days.
  const auto trips = detectTrips(a.photos, kBrasilia);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].city, "Rio de Janeiro");
}

TEST(LocalCalendar, DayKeysAndMidnights) {
  EXPECT_EQ(localDayKey(at(2024, 1, 1, -12 * 60), kBrasilia), "2024-0-1");  // 00:00 local
  // One millisecond before local midnight is still 31 December.
  EXPECT_EQ(localDayKey(at(2024, 1, 1, -12 * 60) - 1, kBrasilia), "2023-11-31");
  EXPECT_EQ(localMidnight(at(2024, 2, 29), kBrasilia), at(2024, 2, 29) - 12 * kHour);
  // A date before the epoch exercises the negative floorDiv path.
  EXPECT_EQ(localDayKey(at(1969, 12, 31), kBrasilia), "1969-11-31");
}

}  // namespace
}  // namespace vantor::photos
