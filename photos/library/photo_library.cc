/*
 * Builds an immutable PhotoLibrary from a drive snapshot and the app-data maps, and serves views,
 * albums and timeline rows from it. build marks media outside the vault and dates and locates each
 * one. Visible, non-artwork media whose folder chain reaches a chosen folder or the backup root
 * form the photo set, kept newest first. The optional geocoder supplies places for place groups
 * and trips. timelineRows lays a view's items into header and item rows, rowToJson renders them,
 * and ViewRows reuses the last layout while its inputs stay the same.
 */
#include "photos/library/photo_library.h"

#include "engine/view/query.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "engine/view/query.h"

namespace vantor::photos {

namespace {

using engine::FileKind;

bool isMediaKind(FileKind k) { return k == FileKind::Image || k == FileKind::Video; }

// Lowercases ASCII only: bytes outside A–Z, including UTF-8 sequences, pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

const Json* entryIn(const Json& photos, const std::string& id) {
  if (!photos.is_object()) return nullptr;
  auto it = photos.find(id);
  return it == photos.end() ? nullptr : &*it;
}

std::optional<double> numberAt(const Json& entry, size_t i) {
  if (!entry.is_array() || entry.size() <= i || !entry[i].is_number()) return std::nullopt;
  return entry[i].get<double>();
}

// Rejects non-finite and out-of-range values, and also 0/0, which the backfill likewise treats as
// no position.
bool validCoordinate(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 &&
         !(lat == 0 && lon == 0);
}

// Parts are not zero-padded (for example 2024-3 and 2024-3-7); keys are only compared for equality
// and split at the first '-', so padding is not needed.
std::string monthKey(const LocalDate& d) { return std::to_string(d.year) + "-" + std::to_string(d.month); }
std::string dayKey(const LocalDate& d) { return monthKey(d) + "-" + std::to_string(d.day); }

}  // namespace

std::optional<PhotoView> photoViewFromName(std::string_view name) {
  static const std::pair<std::string_view, PhotoView> kNames[] = {
      {"timeline", PhotoView::Timeline}, {"favorites", PhotoView::Favorites}, {"videos", PhotoView::Videos},
      {"screenshots", PhotoView::Screenshots}, {"trash", PhotoView::Trash},  {"place", PhotoView::Place},
      {"trip", PhotoView::Trip},           {"album", PhotoView::Album}};
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  return std::nullopt;
}

std::optional<Zoom> zoomFromName(std::string_view name) {
  if (name == "day") return Zoom::Day;
  if (name == "month") return Zoom::Month;
  if (name == "year") return Zoom::Year;
  return std::nullopt;
}

// Substring tests on ASCII-lowercased names; the folder name is checked against fewer words than
// the file name.
bool looksLikeScreenshot(std::string_view name, std::string_view parentName) {
  const std::string n = lower(name);
  const std::string p = lower(parentName);
  return n.find("screenshot") != std::string::npos || n.find("screen shot") != std::string::npos ||
         n.find("captura") != std::string::npos || n.find("scrnsht") != std::string::npos ||
         p.find("screenshot") != std::string::npos || p.find("captura") != std::string::npos;
}

// Precedence is a nonzero `taken` on the item, then a nonzero finite first value in the entry,
// then the upload time. Example: no `taken` and an entry of [0] give `created`.
int64_t photoDate(const DriveItem& item, const Json* entry) {
  if (item.taken && *item.taken != 0) return *item.taken;
  if (entry) {
    const std::optional<double> t = numberAt(*entry, 0);
    if (t && *t != 0 && std::isfinite(*t)) return int64_t(*t);
  }
  return item.created;
}

std::optional<engine::GeoPoint> photoLocation(const DriveItem& item, const Json* entry) {
  if (item.geo) return item.geo;
  // Only the three-element entry form carries a position; `[taken]` never gives one.
  if (entry && entry->is_array() && entry->size() == 3) {
    const auto lat = numberAt(*entry, 1);
    const auto lon = numberAt(*entry, 2);
    if (lat && lon && validCoordinate(*lat, *lon)) return engine::GeoPoint{*lat, *lon};
  }
  return std::nullopt;
}

// ---- building ----

bool PhotoLibrary::feeds(ItemIndex folder, std::unordered_map<ItemIndex, bool>& memo) const {
  auto it = memo.find(folder);
  if (it != memo.end()) return it->second;
  // Marking the folder false before recursing makes a loop in the parent chain end as "not fed"
  // instead of recursing forever.
  memo[folder] = false;  // a parent cycle ends here
  const DriveSnapshot& s = *m_inputs.snapshot;
  const DriveItem& f = s.item(folder);
  const auto& chosen = m_inputs.prefs.photoFolders;
  // A folder feeds the library when it is chosen itself, or when backup is on and it has the
  // backup-root role; otherwise its parent decides.
  bool result = std::find(chosen.begin(), chosen.end(), f.id) != chosen.end() ||
                (m_inputs.prefs.photoBackup && s.role(folder) == engine::kRoleBackupRoot);
  if (!result) {
    if (const auto parent = s.parent(folder))
      result = feeds(*parent, memo);
    else
      result = f.parentId == engine::kRootId &&
               std::find(chosen.begin(), chosen.end(), std::string(engine::kRootId)) != chosen.end();
  }
  memo[folder] = result;
  return result;
}

std::shared_ptr<const PhotoLibrary> PhotoLibrary::build(LibraryInputs inputs, Geocoder* geocoder,
                                                        const LocalOffset& offset) {
  auto lib = std::shared_ptr<PhotoLibrary>(new PhotoLibrary());
  lib->m_inputs = std::move(inputs);
  // A null snapshot becomes an empty one, so every later lookup has a snapshot to read.
  if (!lib->m_inputs.snapshot) lib->m_inputs.snapshot = DriveSnapshot::build({}, "pt-BR");
  const DriveSnapshot& s = *lib->m_inputs.snapshot;
  const auto& chosen = lib->m_inputs.prefs.photoFolders;
  const bool rootChosen = std::find(chosen.begin(), chosen.end(), std::string(engine::kRootId)) != chosen.end();
  const size_t n = s.size();
  lib->m_isPhoto.assign(n, 0);
  lib->m_isMedia.assign(n, 0);
  lib->m_dates.assign(n, 0);
  // One memo serves the whole build, so each folder is resolved once however many files it holds.
  std::unordered_map<ItemIndex, bool> memo;
  for (ItemIndex i = 0; i < n; ++i) {
    const DriveItem& item = s.item(i);
    if (!item.isFile() || !isMediaKind(s.kind(i))) continue;
    if (s.inVault(i)) continue;
    lib->m_isMedia[i] = 1;
    ++lib->m_mediaCount;
    // Dates and locations are kept for every media item, not only the photo set, because trash and
    // album views also show items outside the set and sort them by date.
    const Json* entry = entryIn(lib->m_inputs.photos, item.id);
    lib->m_dates[i] = photoDate(item, entry);
    if (auto geo = photoLocation(item, entry)) lib->m_locations.emplace(i, *geo);
    // Hidden items and artwork ids stay media but never join the photo set.
    if (!s.visible(i) || lib->m_inputs.artwork.count(item.id)) continue;
    const auto parent = s.parent(i);
    const bool fed = parent ? lib->feeds(*parent, memo) : (item.parentId == engine::kRootId && rootChosen);
    if (fed) {
      lib->m_isPhoto[i] = 1;
      lib->m_set.push_back(i);
    }
  }
  // The sort is stable, so items with equal dates keep snapshot order.
  std::stable_sort(lib->m_set.begin(), lib->m_set.end(),
                   [&](ItemIndex a, ItemIndex b) { return lib->m_dates[a] > lib->m_dates[b]; });

  if (geocoder) {
    for (const auto& [i, geo] : lib->m_locations)
      if (auto place = geocoder->reverseGeocode(geo.lat, geo.lon)) lib->m_placeOf.emplace(i, std::move(*place));
  }
  std::vector<PlacedPhoto> placed;
  placed.reserve(lib->m_set.size());
  for (ItemIndex i : lib->m_set) {
    PlacedPhoto p{s.item(i).id, lib->m_dates[i], std::nullopt};
    if (const PlaceResult* place = lib->place(i)) p.place = *place;
    // Counts set members with no position at all.
    if (!lib->m_locations.count(i)) ++lib->m_unlocated;
    placed.push_back(std::move(p));
  }
  lib->m_places = groupByPlace(placed);
  lib->m_trips = detectTrips(placed, offset);
  return lib;
}

std::optional<engine::GeoPoint> PhotoLibrary::location(ItemIndex i) const {
  auto it = m_locations.find(i);
  if (it == m_locations.end()) return std::nullopt;
  return it->second;
}

const PlaceResult* PhotoLibrary::place(ItemIndex i) const {
  auto it = m_placeOf.find(i);
  return it == m_placeOf.end() ? nullptr : &it->second;
}

bool PhotoLibrary::isVideo(ItemIndex i) const { return snapshot().kind(i) == FileKind::Video; }

const Trip* PhotoLibrary::trip(const std::string& id) const {
  for (const Trip& t : m_trips)
    if (t.id == id) return &t;
  return nullptr;
}

std::vector<ItemIndex> PhotoLibrary::trash() const {
  const DriveSnapshot& s = snapshot();
  std::vector<ItemIndex> out;
  for (ItemIndex i = 0; i < s.size(); ++i) {
    if (!m_isMedia[i] || s.live(i)) continue;
    // In the trash: the item or one of its folders is trashed.
    bool trashed = false;
    std::optional<ItemIndex> at = i;
    // Walks at most kMaxDepth + 1 levels, so a cyclic parent chain still ends.
    for (int depth = 0; at && depth <= engine::kMaxDepth && !trashed; ++depth) {
      trashed = s.item(*at).trashed();
      at = s.parent(*at);
    }
    if (trashed) out.push_back(i);
  }
  return out;
}

std::vector<ItemIndex> PhotoLibrary::view(PhotoView view, const std::string& arg) const {
  const DriveSnapshot& s = snapshot();
  std::vector<ItemIndex> out;
  switch (view) {
    case PhotoView::Timeline:
      // The first five views take m_set in its order, which is already newest first, so they
      // return without sorting; Trash, Trip and Album fall through to the sort below.
      return m_set;
    case PhotoView::Favorites:
      for (ItemIndex i : m_set)
        if (s.item(i).starred) out.push_back(i);
      return out;
    case PhotoView::Videos:
      for (ItemIndex i : m_set)
        if (isVideo(i)) out.push_back(i);
      return out;
    case PhotoView::Screenshots:
      for (ItemIndex i : m_set) {
        const auto parent = s.parent(i);
        if (looksLikeScreenshot(s.item(i).name, parent ? std::string_view(s.item(*parent).name) : std::string_view()))
          out.push_back(i);
      }
      return out;
    case PhotoView::Place:
      for (ItemIndex i : m_set)
        if (const PlaceResult* p = place(i); p && p->key == arg) out.push_back(i);
      return out;
    case PhotoView::Trash:
      out = trash();
      break;
    case PhotoView::Trip:
      if (const Trip* t = trip(arg))
        for (const std::string& id : t->items)
          if (auto i = s.find(id)) out.push_back(*i);
      break;
    case PhotoView::Album:
      if (auto a = album(arg)) out = albumItems(*a);
      break;
  }
  std::stable_sort(out.begin(), out.end(), [&](ItemIndex a, ItemIndex b) { return m_dates[a] > m_dates[b]; });
  return out;
}

// ---- albums ----

namespace {
std::optional<Album> albumFromRecord(const std::string& id, const Json& r) {
  if (!r.is_object()) return std::nullopt;
  // The same tombstone test as in AlbumStore: only a numeric `x` equal to 1.
  if (auto x = r.find("x"); x != r.end() && x->is_number() && x->get<double>() == 1) return std::nullopt;
  Album a;
  a.id = id;
  if (auto n = r.find("n"); n != r.end() && n->is_string()) a.name = *n;
  if (auto list = r.find("i"); list != r.end() && list->is_array())
    for (const Json& v : *list)
      if (v.is_string()) a.items.push_back(v);
  if (auto cv = r.find("cv"); cv != r.end() && cv->is_string()) a.cover = cv->get<std::string>();
  a.created = numberAsInt64(r.value("c", Json(0))).value_or(0);
  a.updated = numberAsInt64(r.value("u", Json(0))).value_or(0);
  return a;
}
}  // namespace

std::vector<Album> PhotoLibrary::albums() const {
  std::vector<Album> out;
  if (m_inputs.albums.is_object())
    for (auto it = m_inputs.albums.begin(); it != m_inputs.albums.end(); ++it)
      if (auto a = albumFromRecord(it.key(), it.value())) out.push_back(std::move(*a));
  // Newest update first; albums with equal stamps keep the order of the albums map.
  std::stable_sort(out.begin(), out.end(), [](const Album& a, const Album& b) { return a.updated > b.updated; });
  return out;
}

std::optional<Album> PhotoLibrary::album(const std::string& id) const {
  if (!m_inputs.albums.is_object()) return std::nullopt;
  auto it = m_inputs.albums.find(id);
  if (it == m_inputs.albums.end()) return std::nullopt;
  return albumFromRecord(id, *it);
}

std::vector<ItemIndex> PhotoLibrary::albumItems(const Album& album) const {
  const DriveSnapshot& s = snapshot();
  std::vector<ItemIndex> out;
  for (const std::string& id : album.items)
    if (auto i = s.find(id); i && m_isMedia[*i] && s.visible(*i)) out.push_back(*i);
  return out;
}

std::optional<ItemIndex> PhotoLibrary::albumCover(const Album& album) const {
  const DriveSnapshot& s = snapshot();
  // A cover that is gone or hidden falls back to the first item shown.
  if (album.cover)
    if (auto i = s.find(*album.cover); i && m_isMedia[*i] && s.visible(*i)) return *i;
  const auto items = albumItems(album);
  if (items.empty()) return std::nullopt;
  return items.front();
}

// ---- timeline ----

std::vector<TimelineRow> timelineRows(const PhotoLibrary& library, const std::vector<ItemIndex>& items, Zoom zoom,
                                      const LocalOffset& offset) {
  // Rows are appended in one pass, so `items` must already be newest first; monthRow and dayRow
  // index the open headers, whose counts grow as items arrive. Example at Day zoom with items on
  // 2024-3-7, 2024-3-7 and 2024-3-2: Month "2024-3" gets count 3, Day "2024-3-7" gets count 2
  // above two item rows, and Day "2024-3-2" gets count 1 above one item row.
  std::vector<TimelineRow> rows;
  size_t monthRow = 0, dayRow = 0;
  std::string currentMonth, currentDay;
  // Day headers name the city met most often among the day's items.
  std::vector<std::pair<const PlaceResult*, int>> cities;
  auto closeDay = [&] {
    if (zoom != Zoom::Day || currentDay.empty()) return;
    const PlaceResult* best = nullptr;
    int bestCount = 0;
    // The comparison is strict, so on a tie the city met first wins; a day with no placed items
    // gets no city.
    for (const auto& [p, count] : cities)
      if (count > bestCount) {
        best = p;
        bestCount = count;
      }
    if (best) rows[dayRow].city = best->city;
    cities.clear();
  };
  for (ItemIndex i : items) {
    const int64_t date = library.date(i);
    const LocalDate d = localDate(date, offset);
    const std::string mk = monthKey(d);
    const std::string dk = dayKey(d);
    // A month change closes the open day first, so its city lands on that day's header before a
    // new header opens.
    if (mk != currentMonth) {
      closeDay();
      currentMonth = mk;
      currentDay.clear();
      monthRow = rows.size();
      rows.push_back({TimelineRow::Type::Month, mk, date, 0, 0, {}, {}});
    }
    if (zoom == Zoom::Day && dk != currentDay) {
      closeDay();
      currentDay = dk;
      dayRow = rows.size();
      rows.push_back({TimelineRow::Type::Day, dk, date, 0, 0, {}, {}});
    }
    ++rows[monthRow].count;
    if (zoom == Zoom::Day) {
      ++rows[dayRow].count;
      if (const PlaceResult* p = library.place(i)) {
        auto it = std::find_if(cities.begin(), cities.end(), [&](const auto& c) { return c.first->key == p->key; });
        if (it == cities.end())
          cities.emplace_back(p, 1);
        else
          ++it->second;
      }
    }
    rows.push_back({TimelineRow::Type::Item, {}, date, 0, i, {}, {}});
  }
  closeDay();
  // Year zoom reuses the month rows built above and collapses each run of months from one year
  // into a single card.
  if (zoom != Zoom::Year) return rows;

  // Year cards: consecutive months of one year.
  std::vector<TimelineRow> years;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TimelineRow& row = rows[r];
    if (row.type != TimelineRow::Type::Month) continue;
    const std::string year = row.key.substr(0, row.key.find('-'));
    if (years.empty() || years.back().key != year) {
      TimelineRow card;
      card.type = TimelineRow::Type::Year;
      card.key = year;
      card.date = row.date;
      // Year zoom makes no day rows, so the row after a month header is always that month's first
      // item. Example: months 2024-5 (3 items), 2024-2 (2) and 2023-12 (1) give a 2024 card with
      // count 5 and month "2024-5", and a 2023 card with count 1.
      card.item = rows[r + 1].item;  // the first item of the newest month
      card.firstMonth = row.key;
      years.push_back(std::move(card));
    }
    years.back().count += row.count;
  }
  return years;
}

Json rowToJson(const PhotoLibrary& library, const TimelineRow& row) {
  const DriveSnapshot& s = library.snapshot();
  switch (row.type) {
    case TimelineRow::Type::Month:
      return Json{{"t", "month"}, {"key", row.key}, {"date", row.date}, {"count", row.count}};
    case TimelineRow::Type::Day: {
      Json out{{"t", "day"}, {"key", row.key}, {"date", row.date}, {"count", row.count}};
      if (!row.city.empty()) out["city"] = row.city;
      return out;
    }
    case TimelineRow::Type::Year:
      return Json{{"t", "year"},   {"key", row.key},          {"count", row.count},
                  {"date", row.date}, {"cover", engine::toJson(s.item(row.item))}, {"month", row.firstMonth}};
    case TimelineRow::Type::Item:
      break;
  }
  // Item rows leave the switch and land here; the video flag and place label are added only when
  // they apply.
  Json out{{"t", "item"}, {"item", engine::toJson(s.item(row.item))}, {"date", row.date}};
  if (library.isVideo(row.item)) out["video"] = true;
  if (const PlaceResult* p = library.place(row.item)) out["place"] = p->label;
  return out;
}

ViewRows::Laid ViewRows::get(const std::shared_ptr<const PhotoLibrary>& library, PhotoView view, const std::string& arg,
                            Zoom zoom, const LocalOffset& offset) {
  // The library is compared by identity through a weak_ptr, so the cache never keeps an old
  // library alive, and any new build always lays out again.
  if (m_library.lock() != library || m_view != view || m_arg != arg || m_zoom != zoom) {
    const std::vector<ItemIndex> items = library->view(view, arg);
    m_rows = timelineRows(*library, items, zoom, offset);
    m_items = items.size();
    m_library = library;
    m_view = view;
    m_arg = arg;
    m_zoom = zoom;
  }
  return {m_rows, m_items};
}

std::vector<const PlaceGroup*> placesNamed(const PhotoLibrary& library, std::string_view query, size_t limit) {
  const engine::SearchQuery q = engine::parseQuery(query);
  std::vector<std::pair<double, const PlaceGroup*>> scored;
  // An empty query answers nothing rather than every place.
  if (!q.nonEmpty()) return {};
  for (const PlaceGroup& g : library.places())
    if (const double score = engine::scoreName(g.place.label, q); score > 0) scored.emplace_back(score, &g);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const PlaceGroup*> out;
  for (size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(scored[i].second);
  return out;
}

}  // namespace vantor::photos
