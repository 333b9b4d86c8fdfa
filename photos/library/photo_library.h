// The photo library: which drive items Photos shows, when and where each
// was taken, and the views over them (timeline, favourites, videos,
// screenshots, the Photos trash, a place, a trip, an album) as ordered rows
// grouped by month and day.
//
// A PhotoLibrary is built from one drive snapshot, the app-data document's
// preferences, backfilled photo entries and albums, and the images chosen as
// music artwork. It is immutable once built (share it by
// shared_ptr<const PhotoLibrary>, read it from any thread); a change of any
// input builds a new one.
//
// Photo set: media items (images and videos) outside the trash and the
// vault, not chosen as music artwork, whose parent folder feeds Photos: a
// folder feeds Photos when it is in `photoFolders`, when it is the
// phone-backup root and `photoBackup` is on, or when its parent feeds
// Photos ("root" in `photoFolders` means the whole drive).
//
// Photo date: the item's `taken`, else the first value of its backfilled
// entry, else its upload time. Photo location: the item's `geo`, else the
// 2nd and 3rd values of a three-value entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "engine/sync/shared_doc_store.h"
#include "engine/view/view.h"
#include "photos/places/places.h"

namespace vantor::photos {

using engine::DriveItem;
using engine::DriveSnapshot;
using engine::ItemIndex;

struct LibraryInputs {
  std::shared_ptr<const DriveSnapshot> snapshot;
  engine::PhotoPrefs prefs;
  Json photos = Json::object();  // the app-data document's `photos`
  Json albums = Json::object();  // its `albums`
  std::unordered_set<std::string> artwork;
};

// Views of the Photos app.
enum class PhotoView { Timeline, Favorites, Videos, Screenshots, Trash, Place, Trip, Album };
std::optional<PhotoView> photoViewFromName(std::string_view name);

enum class Zoom { Day, Month, Year };
std::optional<Zoom> zoomFromName(std::string_view name);

// Screenshot names: "screenshot" (or "screen shot"), "captura", "scrnsht";
// or a parent folder named with "screenshot" or "captura" (case ignored).
bool looksLikeScreenshot(std::string_view name, std::string_view parentName);

int64_t photoDate(const DriveItem& item, const Json* entry);
std::optional<engine::GeoPoint> photoLocation(const DriveItem& item, const Json* entry);

// An album as the views show it.
struct Album {
  std::string id;
  std::string name;
  std::vector<std::string> items;  // ids, as stored
  std::optional<std::string> cover;
  int64_t created = 0;
  int64_t updated = 0;
};

class PhotoLibrary {
 public:
  // `geocoder` (may be null: no places) is used while building only.
  static std::shared_ptr<const PhotoLibrary> build(LibraryInputs inputs, Geocoder* geocoder, const LocalOffset& offset);

  const DriveSnapshot& snapshot() const { return *m_inputs.snapshot; }
  const LibraryInputs& inputs() const { return m_inputs; }

  // The photo set, newest first (stable on equal dates).
  const std::vector<ItemIndex>& photoSet() const { return m_set; }
  bool inSet(ItemIndex i) const { return i < m_isPhoto.size() && m_isPhoto[i]; }
  // Every media item of the drive outside the vault (the side bar's count).
  size_t mediaCount() const { return m_mediaCount; }

  int64_t date(ItemIndex i) const { return m_dates[i]; }
  std::optional<engine::GeoPoint> location(ItemIndex i) const;
  const PlaceResult* place(ItemIndex i) const;
  bool isVideo(ItemIndex i) const;

  // Rows of a view, newest first. `arg` names the place key, trip id or
  // album id. Album contents keep the album's order; ids of items that are
  // gone (or trashed, or in the vault) are skipped.
  std::vector<ItemIndex> view(PhotoView view, const std::string& arg = {}) const;

  const std::vector<PlaceGroup>& places() const { return m_places; }
  const std::vector<Trip>& trips() const { return m_trips; }
  const Trip* trip(const std::string& id) const;
  size_t unlocated() const { return m_unlocated; }

  // Albums without tombstones, most recently updated first.
  std::vector<Album> albums() const;
  std::optional<Album> album(const std::string& id) const;
  // The cover: `cv` when it is still a live media item, else the first
  // item of the list that is.
  std::optional<ItemIndex> albumCover(const Album& album) const;
  std::vector<ItemIndex> albumItems(const Album& album) const;

  // The media items in the drive's trash (outside the vault).
  std::vector<ItemIndex> trash() const;

 private:
  bool feeds(ItemIndex folder, std::unordered_map<ItemIndex, bool>& memo) const;

  LibraryInputs m_inputs;
  std::vector<ItemIndex> m_set;
  std::vector<uint8_t> m_isPhoto;
  std::vector<uint8_t> m_isMedia;
  std::vector<int64_t> m_dates;
  std::unordered_map<ItemIndex, engine::GeoPoint> m_locations;
  std::unordered_map<ItemIndex, PlaceResult> m_placeOf;
  std::vector<PlaceGroup> m_places;
  std::vector<Trip> m_trips;
  size_t m_unlocated = 0;
  size_t m_mediaCount = 0;
};

// ---- the timeline ----

// One row of a view as the page lays it out: a month header, a day header,
// a photo, or (year zoom) a year card.
struct TimelineRow {
  enum class Type { Month, Day, Item, Year } type = Type::Item;
  std::string key;    // month "y-m", day "y-m-d" (month 0..11), year "y"
  int64_t date = 0;   // month/day: the newest item's photo date; item: its own
  size_t count = 0;   // month/year: items in it
  ItemIndex item = 0; // item; year: the cover
  std::string city;   // day: the city met most often (first met on ties)
  std::string firstMonth;  // year: the key of its newest month
};

// The rows of `items` (already newest first) at a zoom level. Day zoom:
// month, day and item rows; month zoom: month and item rows; year zoom:
// one card per year.
std::vector<TimelineRow> timelineRows(const PhotoLibrary& library, const std::vector<ItemIndex>& items, Zoom zoom,
                                      const LocalOffset& offset);

// The Drive search's "Fotos em {0}": the places of the library whose label
// scores above 0 for the query (the drive's name scoring), best first, the
// order of the places list (most photos first) on equal scores; at most
// `limit`.
std::vector<const PlaceGroup*> placesNamed(const PhotoLibrary& library, std::string_view query, size_t limit = 6);

// The rows of one view, kept for the library they were laid out from: the
// page asks for a view page by page, and each change of the drive or of the
// shared documents makes a new library, so a view is laid out once per
// change instead of once per page.
class ViewRows {
 public:
  struct Laid {
    const std::vector<TimelineRow>& rows;
    size_t items;  // photos in the view
  };
  Laid get(const std::shared_ptr<const PhotoLibrary>& library, PhotoView view, const std::string& arg, Zoom zoom,
           const LocalOffset& offset);

 private:
  std::weak_ptr<const PhotoLibrary> m_library;
  PhotoView m_view = PhotoView::Timeline;
  std::string m_arg;
  Zoom m_zoom = Zoom::Day;
  size_t m_items = 0;
  std::vector<TimelineRow> m_rows;
};

// JSON of a row for the page (items with their drive item record).
Json rowToJson(const PhotoLibrary& library, const TimelineRow& row);

}  // namespace vantor::photos
