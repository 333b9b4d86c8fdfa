// Places: the city where a photo was taken, found on the device from the
// city table that ships with the program (places.tsv, format in
// docs/formats.md), and what is built on it — photos grouped by place and
// trips (runs of days spent 100 km or more from the home city).
//
// PlaceIndex is the parsed table with a grid of 1° cells. Geocoder answers
// the nearest place of a coordinate: the photo's cell first, then rings of
// cells around it (at most two), scored by distance minus the place's size
// class (bigger cities pull a little harder), accepted below 150; answers
// are memoised per coordinate rounded to 3 decimals.
//
// Threads: a PlaceIndex is immutable after parsing and may be shared. A
// Geocoder (with its memo) and the functions here belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantor::photos {

struct Place {
  float lat = 0;
  float lon = 0;
  std::string name;
  uint16_t region = 0;
  uint8_t size = 0;  // 0..6, a distance bonus in km
};

struct Region {
  std::string cc;    // ISO 3166-1 alpha-2, upper case
  std::string name;  // may be empty; Brazil: the state's two-letter code
};

class PlaceIndex {
 public:
  // Parses the table. Malformed place lines are skipped (their steps are
  // not added); a CR before the LF is ignored; the signature line is not
  // checked.
  static std::shared_ptr<const PlaceIndex> parse(std::string_view text);

  size_t size() const { return m_places.size(); }
  const Place& place(size_t i) const { return m_places[i]; }
  const std::vector<Region>& regions() const { return m_regions; }
  const Region& regionOf(const Place& p) const;

  // The index of the nearest place under the scoring rule, if any.
  std::optional<size_t> nearest(double lat, double lon) const;

 private:
  static int cellOf(double lat, double lon);
  void visit(int cell, double lat, double lon, std::optional<size_t>& best, double& bestScore) const;

  std::vector<Place> m_places;
  std::vector<Region> m_regions;
  std::vector<std::vector<uint32_t>> m_grid;  // cell number → place indices
};

// Distance in km between two coordinates (equirectangular; longitudes not
// wrapped at ±180°).
double placeDistanceKm(double latA, double lonA, double latB, double lonB);

// Accepted when the best score is below this.
inline constexpr double kPlaceScoreLimit = 150;

// Country names in an interface language ("pt-BR", "en", "es").
using CountryNames = std::function<std::string(std::string_view cc)>;
// The system's (ICU's) region display names in `language`; the code itself
// when there is none.
CountryNames icuCountryNames(const std::string& language);

struct PlaceResult {
  std::string key;      // cc|region|city: the place's identifier in routes
  std::string city;
  std::string admin;    // region name
  std::string cc;
  std::string country;  // in the interface language
  std::string label;    // Brazil: "city, ST"; elsewhere "city, country"
  double lat = 0;
  double lon = 0;
  int32_t index = -1;   // the place in the table

  friend bool operator==(const PlaceResult&, const PlaceResult&) = default;
};

class Geocoder {
 public:
  Geocoder(std::shared_ptr<const PlaceIndex> index, CountryNames names);

  // The place of a coordinate, or nothing (no place scores below 150, or
  // no table). Memoised per coordinate rounded to 3 decimals.
  std::optional<PlaceResult> reverseGeocode(double lat, double lon);
  // Without the memo (benchmarks compare the two).
  std::optional<PlaceResult> lookup(double lat, double lon) const;
  const PlaceIndex* index() const { return m_index.get(); }
  size_t memoSize() const { return m_memo.size(); }

 private:
  PlaceResult resultOf(size_t place) const;

  std::shared_ptr<const PlaceIndex> m_index;
  CountryNames m_names;
  std::unordered_map<std::string, int32_t> m_memo;  // -1: no place
  mutable std::unordered_map<size_t, PlaceResult> m_results;
};

// ---- grouping and trips ----

// Local calendar: the offset of local time from UTC at a moment (ms).
// Tests pass a fixed one; the program uses the system's time zone.
using LocalOffset = std::function<int64_t(int64_t utcMs)>;
LocalOffset systemLocalOffset();

// A photo with what grouping needs: its id, photo date and place (if any).
struct PlacedPhoto {
  std::string id;
  int64_t date = 0;
  std::optional<PlaceResult> place;
};

struct PlaceGroup {
  PlaceResult place;
  std::vector<std::string> items;  // in input order
  std::string cover;               // the item with the latest date (first on ties)
  int64_t last = 0;                // its date
};

// One group per place key, most items first (stable).
std::vector<PlaceGroup> groupByPlace(const std::vector<PlacedPhoto>& photos);

struct Trip {
  std::string id;                  // first day key "y-m-d" (month 0..11) "~" title city
  std::string city;                // the title city ("Viagem a {0}")
  std::vector<std::string> items;  // newest first
  std::string cover;
  int64_t start = 0;               // local midnight of the first day (UTC ms)
  int64_t end = 0;                 // local midnight of the last day
  std::vector<std::string> places; // labels, most photographed first
};

inline constexpr double kTripAwayKm = 100;
inline constexpr int kTripMinPhotos = 5;
inline constexpr int64_t kTripGapMs = 172'800'000;

// Trips in a photo set, newest first.
std::vector<Trip> detectTrips(const std::vector<PlacedPhoto>& photos, const LocalOffset& offset);

struct LocalDate {
  int year = 1970;
  int month = 0;  // 0..11
  int day = 1;
};
LocalDate localDate(int64_t utcMs, const LocalOffset& offset);

// "y-m-d" of the local day of `utcMs` (month 0..11, no leading zeros).
std::string localDayKey(int64_t utcMs, const LocalOffset& offset);
// Local midnight (UTC ms) of the day of `utcMs`.
int64_t localMidnight(int64_t utcMs, const LocalOffset& offset);

}  // namespace vantor::photos
