// The Photos app's commands: its views as pages of rows (like the Drive
// listing), the library's summary (counts, places, trips, albums), the map's
// points, the photo preferences and the album operations. Everything lives
// in the core: the page renders rows and sends intents.
//
//   photos_view {view, arg, zoom, offset, limit}
//       view: timeline|favorites|videos|screenshots|trash|place|trip|album|
//       search; arg: the place key, trip id or album id, or for search
//       "<kind>|<query>" (kind: all|photos|videos|favorites; photos/search);
//       zoom: day|month|year
//       → {"version", "total", "offset", "rows": [row…], "title"?}
//       row: {"t": "month"|"day"|"item"|"year", …} (photos/library)
//   photos_summary → {"version", "prefs", "counts": {media, photos,
//       favorites, videos, screenshots, trash, unlocated}, "places": […],
//       "trips": […], "albums": […], "placesReady"}
//   photos_points → [{"id", "lat", "lon", "date", "item"}…] (located photos)
//   photos_sources → {"backupRoot", "folders": [{"id", "name", "path"
//                   (ancestor names, top level first), "missing"}…],
//                   "images", "videos", "bytes"}: what feeds Photos
//   photos_upload_folder → {"id"}: the top-level "Fotos enviadas" (made
//                   when missing), added to the chosen folders
//   photos_place_search {text} → [place card…]: "Fotos em {0}" of the
//                   Drive search (at most six, best first)
//   photos_prefs_set {changes} → the new preferences; turning `faces` or
//       `things` off wipes the faces or things document on every device
//       (analysis starts anew when it is turned on again)
//   photos_album_create {name, ids} → {"id"}
//   photos_album_edit {id, op: rename|add|remove|cover|delete, name?, ids?}
//       → {"added"} (add) or null
//   photos_albums_of {id} → [{"id", "name"}…]
//   photos_text_search {text} → {"count", "items": [item…]}: the photos
//       whose written text holds every term of a Drive search (at least 3
//       characters of terms), newest first, the first 12 (photos/ocr)
//
// Event "photos-changed" {version} whenever the library may show something
// else (item list, app data, the city table); "photos-backfill" {done,
// total} while the dates of older photos are read (backfill.h), started 3 s
// after the library is first asked for and again when its photo count
// changes.
//
// Threads: Engine commands on the loop; the library is rebuilt there when an
// input changed, from the same snapshot the Drive listing uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor::engine {
class SharedDocs;
}
namespace vantor::photos {
class PhotoLibrary;
}

namespace vantor::bridge {

struct PhotosContext;

// Reads the first bytes of a file (through the open drive); throws when
// there is none.
using HeadReader = std::function<Task<std::string>(const engine::DriveItem& item, int64_t length)>;

// Registers the commands; `docs` must outlive the table. Returns the state
// the runtime keeps (it subscribes to the app-data document). Without a
// head reader no dates are backfilled.
std::shared_ptr<PhotosContext> registerPhotosCommands(CommandTable& table, CoreContext& core, engine::SharedDocs& docs,
                                                      HeadReader readHead = nullptr);

// The item list changed (a new publication): the page hears "photos-changed".
void photosItemsChanged(PhotosContext& photos);

// Before the shared documents go (the runtime's shutdown, on the engine's
// loop): leaves them and ends a running date backfill.
void stopPhotos(PhotosContext& photos);

// The library of the current inputs (engine loop; valid until the next call).
const photos::PhotoLibrary& photosLibrary(PhotosContext& photos);

// A view that another command table owns (a person's photos): photos_view
// with `view` = name lists what `source` answers for `arg`, newest first.
using PhotoViewSource = std::function<std::vector<engine::ItemIndex>(const photos::PhotoLibrary&, const std::string& arg)>;
void addPhotoView(PhotosContext& photos, std::string name, PhotoViewSource source);

// Who is in a photo (named, visible people), for the Photos search; the
// people commands provide it.
void setPeopleNames(PhotosContext& photos, std::function<std::vector<std::string>(const std::string& photoId)> names);

// Called when `photos_prefs_set` switched face recognition or things on or
// off, before the document of what was switched off is wiped on every
// device.
void onAnalysisPrefs(PhotosContext& photos, std::function<void(bool facesOff, bool thingsOff)> hook);

}  // namespace vantor::bridge
