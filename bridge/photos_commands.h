// The Photos app's commands: its views as pages of rows (like the Drive
// listing), the library's summary (counts, places, trips, albums), the map's
// points, the photo preferences and the album operations. Everything lives
// in the core: the page renders rows and sends intents.
//
//   photos_view {view, arg, zoom, offset, limit}
//       view: timeline|favorites|videos|screenshots|trash|place|trip|album;
//       arg: the place key, trip id or album id; zoom: day|month|year
//       → {"version", "total", "offset", "rows": [row…], "title"?}
//       row: {"t": "month"|"day"|"item"|"year", …} (photos/library)
//   photos_summary → {"version", "prefs", "counts": {media, photos,
//       favorites, videos, screenshots, trash, unlocated}, "places": […],
//       "trips": […], "albums": […], "placesReady"}
//   photos_points → [{"id", "lat", "lon", "date", "item"}…] (located photos)
//   photos_prefs_set {changes} → the new preferences
//   photos_album_create {name, ids} → {"id"}
//   photos_album_edit {id, op: rename|add|remove|cover|delete, name?, ids?}
//       → {"added"} (add) or null
//   photos_albums_of {id} → [{"id", "name"}…]
//
// Event "photos-changed" {version} whenever the library may show something
// else (item list, app data, the city table).
//
// Threads: Engine commands on the loop; the library is rebuilt there when an
// input changed, from the same snapshot the Drive listing uses.
#pragma once

#include <memory>

#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor::engine {
class SharedDocs;
}

namespace vantor::bridge {

struct PhotosContext;

// Registers the commands; `docs` must outlive the table. Returns the state
// the runtime keeps (it subscribes to the app-data document).
std::shared_ptr<PhotosContext> registerPhotosCommands(CommandTable& table, CoreContext& core, engine::SharedDocs& docs);

// The item list changed (a new publication): the page hears "photos-changed".
void photosItemsChanged(PhotosContext& photos);

}  // namespace vantor::bridge
