/*
 * Registers the Photos commands on a command table and keeps the state they share in one
 * PhotosContext, whose shared_ptr the caller holds while the command lambdas keep only a raw
 * pointer and a weak one. Most commands start with current(), which rebuilds the Drive snapshot
 * when the item list moved and rebuilds the photo library only when the item version, the app-data
 * version or the locale changed; results are turned into Json by the small helpers in the
 * anonymous namespace. Changes to the app-data document bump a version and emit "photos-changed".
 * photos_view and photos_summary may start a detached date backfill coroutine that holds the
 * context alive until it ends, and stop() cancels it and leaves the document, which is why the
 * runtime calls it before the documents go.
 */
#include "bridge/photos_commands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "base/error.h"
#include "base/log.h"
#include "base/loop.h"
#include "bridge/assets.h"
#include "engine/sync/drive.h"
#include "engine/sync/shared_docs.h"
#include "engine/view/names.h"
#include "base/cancel.h"
#include "photos/library/album_store.h"
#include "photos/library/backfill.h"
#include "photos/library/photo_library.h"
#include "photos/ocr/text_search.h"
#include "photos/places/places.h"
#include "photos/search/photo_search.h"

namespace vantor::bridge {

namespace {

// Log area passed to logWarn for every warning written here.
constexpr const char* kArea = "photos";
// Upper bound on rows per photos_view page: a request with limit 5000 gets at most 2000 rows.
constexpr size_t kMaxRows = 2000;
// Where uploads from Photos go, in the top level.
constexpr const char* kUploadFolder = "Fotos enviadas";

}  // namespace

// Per-registration state shared by all Photos commands. The lambdas capture its raw address, so
// the owner of the returned shared_ptr must keep it alive while the table can still run them.
struct PhotosContext {
  // Borrowed from registerPhotosCommands; must outlive this context.
  CoreContext* core = nullptr;
  // Borrowed like core; commands reach data(), things() and faces() through it.
  engine::SharedDocs* docs = nullptr;
  // Album edits read and write the same app-data document the library is built from, so an edit
  // changes data().version() and the next current() rebuilds.
  std::unique_ptr<photos::AlbumStore> albums;
  // Computed once when the context is made and used for every date layout and search afterwards.
  photos::LocalOffset offset = photos::systemLocalOffset();

  // The city table, parsed on first use.
  bool placesTried = false;
  // Shared with each Geocoder made from it, so a language change reuses the parsed table.
  std::shared_ptr<const photos::PlaceIndex> index;
  // Rebuilt by places() whenever the language derived from the locale differs from geocoderLocale.
  std::unique_ptr<photos::Geocoder> geocoder;
  std::string geocoderLocale;

  // The library of the last inputs.
  std::shared_ptr<const photos::PhotoLibrary> library;
  // The rows of the view the page is paging through.
  photos::ViewRows rows;
  // Item and app-data versions and the locale the cached library was built from; current() reuses
  // the library only when all three still match.
  uint64_t libraryItems = 0;
  uint64_t libraryDocs = 0;
  std::string libraryLocale;
  // Bumped by changed() and sent in replies and "photos-changed" events, so the page can tell
  // which answers reflect the newest state.
  uint64_t version = 1;

  // Set from the app-data subscription; stop() swaps it for nullptr before calling it, so the
  // stop() call and the destructor's call leave the document at most once.
  std::function<void()> unsubscribe;
  // Views registered by addPhotoView, looked up by photos_view before the built-in names; the
  // transparent comparator lets find take other string types without building a std::string key.
  std::map<std::string, PhotoViewSource, std::less<>> extraViews;
  // Told which analyses were switched by photos_prefs_set, before any wipe is spawned.
  std::function<void(bool facesOff, bool thingsOff)> analysisPrefs;
  // Passed to searchPhotos so a query can match who is in a photo.
  photos::PeopleNames peopleNames;

  // The date backfill of the current photo count, if one runs.
  HeadReader readHead;
  // Photo count the last backfill was started for; empty until the first start, so repeated views
  // with an unchanged count start nothing.
  std::optional<size_t> backfillCount;
  // Cancellation source of the running backfill; replaced on each restart after the old one is
  // cancelled.
  std::unique_ptr<CancelSource> backfill;

  ~PhotosContext() { stop(); }

  // Leaves the app-data document and ends the backfill. A backfill still
  // waiting holds this context, and the loop may destroy it after the
  // document is gone, so the runtime stops it first.
  void stop() {
    if (unsubscribe) std::exchange(unsubscribe, nullptr)();
    if (backfill) backfill->cancel();
  }

  // Events are dropped while no sink is installed.
  void emit(const char* event, Json payload) {
    if (EventSink* events = core->events.load()) events->emit(event, payload);
  }

  // Starts (again) the date backfill when the photo count moved.
  void maybeBackfill(const std::shared_ptr<PhotosContext>& self, const photos::PhotoLibrary& lib,
                     asio::any_io_executor loop) {
    // No backfill without a head reader or a drive, and none when the photo count equals the one
    // already handled.
    if (!readHead || !core->drive || backfillCount == lib.photoSet().size()) return;
    // The count is recorded before candidates are looked at, so a count with no candidates is not
    // looked at again until the count moves.
    backfillCount = lib.photoSet().size();
    // A run for an older count is cancelled before the new one starts, so at most one run is
    // started per context at a time.
    if (backfill) backfill->cancel();
    std::vector<engine::DriveItem> candidates = photos::backfillCandidates(lib);
    if (candidates.empty()) return;
    backfill = std::make_unique<CancelSource>();
    CancelSignal cancel = backfill->signal();
    // The coroutine gets its own shared_ptr, which keeps this context alive while it sleeps or
    // reads even if the runtime drops its reference.
    asio::co_spawn(loop, runBackfill(self, std::move(candidates), cancel), asio::detached);
  }

  static Task<void> runBackfill(std::shared_ptr<PhotosContext> self, std::vector<engine::DriveItem> candidates,
                                CancelSignal cancel) {
    // The first read waits 3 s, and a stop() during that wait ends the run before any hook is
    // built.
    co_await sleepFor(std::chrono::milliseconds(3000));
    if (cancel.cancelled()) co_return;
    photos::BackfillHooks hooks;
    // The hooks use the raw pointer; self, held in this frame until backfillDates returns, keeps
    // it valid.
    PhotosContext* p = self.get();
    hooks.readHead = p->readHead;
    hooks.hasEntry = [p](const std::string& id) { return p->docs->data().photo(id).has_value(); };
    size_t stored = 0;
    // stored lives in this coroutine frame and the hooks are only used while backfillDates is
    // awaited here; every 20th stored entry (20, 40, …) calls changed() so the page refreshes in
    // batches rather than per photo.
    hooks.store = [p, &stored](const std::string& id, const Json& entry) {
      p->docs->data().setPhoto(id, entry);
      if (++stored % 20 == 0) p->changed();
    };
    hooks.progress = [p](size_t done, size_t total) { p->emit("photos-backfill", Json{{"done", done}, {"total", total}}); };
    hooks.sleep = [](int64_t ms) -> Task<void> { co_await sleepFor(std::chrono::milliseconds(ms)); };
    // Wall-clock milliseconds since the Unix epoch.
    hooks.now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    try {
      const size_t n = co_await photos::backfillDates(std::move(candidates), std::move(hooks), cancel);
      // A last refresh and a flush of the app-data document only when at least one date was stored
      // and the run was not cancelled.
      if (n > 0 && !cancel.cancelled()) {
        p->changed();
        p->docs->data().flush();
      }
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("date backfill stopped: ") + e.what());
    }
  }

  // Called for app-data changes, item-list changes and backfill progress; the page is expected to
  // refetch with the new version.
  void changed() {
    ++version;
    if (EventSink* events = core->events.load()) events->emit("photos-changed", Json{{"version", version}});
  }

  // Returns the geocoder for the current language, or nullptr when the city table is missing or
  // empty, in which case the library is built without place names.
  photos::Geocoder* places() {
    const std::string& locale = core->locale;
    // rfind(prefix, 0) == 0 is a starts-with test: "en-US" gives "en", "es-MX" gives "es", and any
    // other locale, such as "fr", gives "pt-BR".
    const std::string language = locale.rfind("en", 0) == 0 ? "en" : locale.rfind("es", 0) == 0 ? "es" : "pt-BR";
    if (!placesTried) {
      // Set before parsing, so a missing or broken table is tried and warned about only once.
      placesTried = true;
      if (const Asset* asset = AssetSet::embedded().find("/places.tsv"))
        if (auto text = decompress(*asset)) index = photos::PlaceIndex::parse(*text);
      if (!index || index->size() == 0) logWarn(kArea, "the city table is not available: photos have no place names");
    }
    if (!index || index->size() == 0) return nullptr;
    // Country names come from ICU in the chosen language, so a locale switch from "en" to "es"
    // makes a new geocoder over the same index.
    if (!geocoder || geocoderLocale != language) {
      geocoder = std::make_unique<photos::Geocoder>(index, photos::icuCountryNames(language));
      geocoderLocale = language;
    }
    return geocoder.get();
  }

  // Returns a reference to the cached library; it stays valid until a later call replaces library.
  const photos::PhotoLibrary& current() {
    // The snapshot is the Drive listing's too: built as the listing builds
    // it, with the names the vault shows, or the listing would show the
    // stored (encrypted) names of vault items until the list changes again.
    if (!core->view.snapshot() || core->view.version() != core->itemsVersion)
      core->view.setSnapshot(engine::DriveSnapshot::build(core->decorateItems ? core->decorateItems(core->items)
                                                                              : core->items,
                                                          core->locale, core->view.snapshot().get()),
                             core->itemsVersion);
    // The app-data version is read once, so the stored key matches the document the inputs below
    // are taken from.
    engine::AppDataStore& data = docs->data();
    const uint64_t docsVersion = data.version();
    // All four must match for a cache hit; a locale change alone rebuilds the library, since place
    // names depend on it.
    if (library && libraryItems == core->itemsVersion && libraryDocs == docsVersion && libraryLocale == core->locale)
      return *library;
    photos::LibraryInputs in;
    in.snapshot = core->view.snapshot();
    in.prefs = data.prefs();
    const Json& doc = data.get();
    // A document without "photos" or "albums" leaves those inputs at their defaults.
    if (auto p = doc.find("photos"); p != doc.end()) in.photos = *p;
    if (auto a = doc.find("albums"); a != doc.end()) in.albums = *a;
    // places() may return nullptr, which the library builder receives as is.
    library = photos::PhotoLibrary::build(std::move(in), places(), offset);
    libraryItems = core->itemsVersion;
    libraryDocs = docsVersion;
    libraryLocale = core->locale;
    return *library;
  }
};

namespace {

// An item of the library's snapshot in the Drive listing's Json form.
Json itemJson(const photos::PhotoLibrary& lib, engine::ItemIndex i) { return engine::toJson(lib.snapshot().item(i)); }

// A place card; "cover" is added only when the cover id is still found in the snapshot.
Json placeJson(const photos::PhotoLibrary& lib, const photos::PlaceGroup& g) {
  Json out{{"key", g.place.key},       {"label", g.place.label}, {"city", g.place.city},
           {"admin", g.place.admin},   {"cc", g.place.cc},       {"country", g.place.country},
           {"count", g.items.size()},  {"last", g.last},         {"lat", g.place.lat},
           {"lon", g.place.lon}};
  if (auto i = lib.snapshot().find(g.cover)) out["cover"] = itemJson(lib, *i);
  return out;
}

// A trip card, with the cover rule of placeJson.
Json tripJson(const photos::PhotoLibrary& lib, const photos::Trip& t) {
  Json out{{"id", t.id},       {"city", t.city},          {"start", t.start},
           {"end", t.end},     {"count", t.items.size()}, {"places", t.places}};
  if (auto i = lib.snapshot().find(t.cover)) out["cover"] = itemJson(lib, *i);
  return out;
}

// Album card; count is what the library resolves for the album, and cover comes from albumCover.
Json albumJson(const photos::PhotoLibrary& lib, const photos::Album& a) {
  Json out{{"id", a.id},
           {"name", a.name},
           {"count", lib.albumItems(a).size()},
           {"created", a.created},
           {"updated", a.updated}};
  if (auto cover = lib.albumCover(a)) out["cover"] = itemJson(lib, *cover);
  return out;
}

// What feeds Photos, for the folder chooser and the settings card: whether
// a phone-backup root exists, each chosen folder with its name and the names
// of its ancestors (top level first, at most 50; `missing` when the id no
// longer names a live folder), and the photo set's images, videos and bytes.
Json sourcesJson(const photos::PhotoLibrary& lib) {
  constexpr int kMaxDepth = 50;
  const engine::DriveSnapshot& s = lib.snapshot();
  bool backupRoot = false;
  // The scan stops at the first live folder with the backup-root role.
  for (engine::ItemIndex i = 0; i < s.size() && !backupRoot; ++i)
    backupRoot = s.item(i).isFolder() && s.live(i) && s.role(i) == engine::kRoleBackupRoot;
  Json folders = Json::array();
  for (const std::string& id : lib.inputs().prefs.photoFolders) {
    Json f{{"id", id}, {"name", ""}, {"path", Json::array()}, {"missing", false}};
    // The root id is reported with an empty name and path and is never marked missing.
    if (id == engine::kRootId) {
      folders.push_back(std::move(f));
      continue;
    }
    const std::optional<engine::ItemIndex> at = s.find(id);
    // Unknown ids, non-folders, folders that are not live and folders in the vault are all
    // reported as missing, with no name or path.
    if (!at || !s.item(*at).isFolder() || !s.live(*at) || s.inVault(*at)) {
      f["missing"] = true;
      folders.push_back(std::move(f));
      continue;
    }
    f["name"] = s.item(*at).name;
    std::vector<std::string> names;
    // Walks parents nearest first and keeps at most kMaxDepth names; for a folder under B under A
    // this collects [B, A], and the reverse loop below stores the path as [A, B].
    for (auto up = s.parent(*at); up && names.size() < kMaxDepth; up = s.parent(*up)) names.push_back(s.item(*up).name);
    for (auto it = names.rbegin(); it != names.rend(); ++it) f["path"].push_back(*it);
    folders.push_back(std::move(f));
  }
  int64_t images = 0;
  int64_t videos = 0;
  int64_t bytes = 0;
  for (engine::ItemIndex i : lib.photoSet()) {
    // The conditional picks which counter to increment; bytes count videos and images alike.
    ++(lib.isVideo(i) ? videos : images);
    bytes += s.item(i).size;
  }
  return Json{{"backupRoot", backupRoot}, {"folders", std::move(folders)}, {"images", images}, {"videos", videos},
              {"bytes", bytes}};
}

// The photo preferences sent to the page by photos_summary and photos_prefs_set.
Json prefsJson(const engine::PhotoPrefs& p) {
  return Json{{"photoBackup", p.photoBackup}, {"photoFolders", p.photoFolders}, {"faces", p.faces},
              {"things", p.things}, {"u", p.u}};
}

}  // namespace

void photosItemsChanged(PhotosContext& photos) { photos.changed(); }

void stopPhotos(PhotosContext& photos) { photos.stop(); }

const photos::PhotoLibrary& photosLibrary(PhotosContext& photos) { return photos.current(); }

void addPhotoView(PhotosContext& photos, std::string name, PhotoViewSource source) {
  photos.extraViews[std::move(name)] = std::move(source);
}

void setPeopleNames(PhotosContext& photos, photos::PeopleNames names) { photos.peopleNames = std::move(names); }

void onAnalysisPrefs(PhotosContext& photos, std::function<void(bool facesOff, bool thingsOff)> hook) {
  photos.analysisPrefs = std::move(hook);
}

// Fills the context, registers the built-in search view and the app-data subscription, then adds
// every photos_ command; the returned pointer is the only owning reference made here.
std::shared_ptr<PhotosContext> registerPhotosCommands(CommandTable& table, CoreContext& core, engine::SharedDocs& docs,
                                                      HeadReader readHead) {
  auto ctx = std::make_shared<PhotosContext>();
  ctx->readHead = std::move(readHead);
  // The commands keep only this weak pointer, so they never extend the context's life; it is
  // locked only to hand a strong reference to a backfill.
  std::weak_ptr<PhotosContext> weak = ctx;
  ctx->core = &core;
  ctx->docs = &docs;
  ctx->albums = std::make_unique<photos::AlbumStore>(docs.data());
  PhotosContext* p = ctx.get();
  // The Photos search: arg "<kind>|<query>" (kind: all, photos, videos,
  // favorites).
  addPhotoView(*ctx, "search", [p](const photos::PhotoLibrary& lib, const std::string& arg) {
    // "videos|beach" gives kind "videos" and query "beach"; "beach" alone gives an empty kind, and
    // an empty or unknown kind searches All.
    const size_t bar = arg.find('|');
    const std::string kind = bar == std::string::npos ? std::string() : arg.substr(0, bar);
    const std::string query = bar == std::string::npos ? arg : arg.substr(bar + 1);
    return photos::searchPhotos(lib, p->docs->things().get(), query,
                                photos::searchKindFromName(kind).value_or(photos::SearchKind::All), p->offset,
                                p->core->locale, p->peopleNames);
  });
  // Every app-data change, including album edits and preference writes, bumps the version and
  // tells the page.
  ctx->unsubscribe = docs.data().subscribe([p] { p->changed(); });

  table.add({.name = "photos_view",
             .args = {{"view", ArgType::String},
                      {"arg", ArgType::OptString},
                      {"zoom", ArgType::String},
                      {"offset", ArgType::UInt},
                      {"limit", ArgType::UInt}},
             .runs = Runs::Engine,
             .task = [p, weak](Call call) -> Task<Reply> {
               // Extra views win over built-in names and are laid out as a timeline; only their
               // items come from the registered source.
               const auto extra = p->extraViews.find(call.args.str("view"));
               const auto view = extra != p->extraViews.end() ? std::optional(photos::PhotoView::Timeline)
                                                               : photos::photoViewFromName(call.args.str("view"));
               const auto zoom = photos::zoomFromName(call.args.str("zoom"));
               // The error names the argument that failed: "view" when the view is unknown,
               // otherwise "zoom".
               if (!view || !zoom) throw Error("Pedido de listagem inválido: {0}", {call.args.str(view ? "zoom" : "view")});
               const photos::PhotoLibrary& lib = p->current();
               const asio::any_io_executor loop = co_await asio::this_coro::executor;
               // lock() fails once the runtime dropped the context, and then no backfill starts.
               if (auto self = weak.lock()) p->maybeBackfill(self, lib, loop);
               const std::string arg = call.args.optStr("arg").value_or("");
               // The trash has no year cards.
               const photos::Zoom effective = *view == photos::PhotoView::Trash && *zoom == photos::Zoom::Year
                                                  ? photos::Zoom::Month
                                                  : *zoom;
               // The library's own views are laid out once per change; the
               // extra ones (people) depend on more than the library.
               std::vector<photos::TimelineRow> extraRows;
               size_t itemCount = 0;
               const std::vector<photos::TimelineRow>* laid = &extraRows;
               // Extra views are asked for their items and laid out anew on every request.
               if (extra != p->extraViews.end()) {
                 const std::vector<engine::ItemIndex> items = extra->second(lib, arg);
                 extraRows = photos::timelineRows(lib, items, effective, p->offset);
                 itemCount = items.size();
               } else {
                 const photos::ViewRows::Laid got = p->rows.get(p->library, *view, arg, effective, p->offset);
                 laid = &got.rows;
                 itemCount = got.items;
               }
               const std::vector<photos::TimelineRow>& rows = *laid;
               // An offset past the end is clamped: with 150 rows, offset 200 becomes 150 and the
               // page is empty; total still reports all rows.
               const size_t offset = std::min<size_t>(call.args.uint("offset"), rows.size());
               // A limit of 0 yields an empty page with the counts filled in.
               const size_t limit = std::min<size_t>(call.args.uint("limit"), kMaxRows);
               Json out{{"version", p->version}, {"total", rows.size()}, {"items", itemCount}, {"offset", offset}};
               Json page = Json::array();
               for (size_t r = offset; r < rows.size() && r < offset + limit; ++r)
                 page.push_back(photos::rowToJson(lib, rows[r]));
               out["rows"] = std::move(page);
               // The card of the album, trip or place the arg names is added when the arg
               // resolves; an unknown arg returns rows only.
               if (*view == photos::PhotoView::Album) {
                 if (auto a = lib.album(arg)) out["album"] = albumJson(lib, *a);
               } else if (*view == photos::PhotoView::Trip) {
                 if (const photos::Trip* t = lib.trip(arg)) out["trip"] = tripJson(lib, *t);
               } else if (*view == photos::PhotoView::Place) {
                 // No break: if several groups share the key, the last one's card is kept.
                 for (const auto& g : lib.places())
                   if (g.place.key == arg) out["place"] = placeJson(lib, g);
               }
               co_return Reply::value(std::move(out));
             }});

  table.add({.name = "photos_summary",
             .runs = Runs::Engine,
             .task = [p, weak](Call) -> Task<Reply> {
               const photos::PhotoLibrary& lib = p->current();
               const asio::any_io_executor loop = co_await asio::this_coro::executor;
               // Asking for the summary can start the date backfill just as photos_view does.
               if (auto self = weak.lock()) p->maybeBackfill(self, lib, loop);
               Json places = Json::array();
               for (const auto& g : lib.places()) places.push_back(placeJson(lib, g));
               Json trips = Json::array();
               for (const auto& t : lib.trips()) trips.push_back(tripJson(lib, t));
               Json albums = Json::array();
               for (const auto& a : lib.albums()) albums.push_back(albumJson(lib, a));
               Json counts{{"media", lib.mediaCount()},
                           {"photos", lib.photoSet().size()},
                           {"favorites", lib.view(photos::PhotoView::Favorites).size()},
                           {"videos", lib.view(photos::PhotoView::Videos).size()},
                           {"screenshots", lib.view(photos::PhotoView::Screenshots).size()},
                           {"trash", lib.trash().size()},
                           {"unlocated", lib.unlocated()}};
               co_return Reply::value(Json{{"version", p->version},
                                           {"prefs", prefsJson(lib.inputs().prefs)},
                                           {"counts", std::move(counts)},
                                           {"places", std::move(places)},
                                           {"trips", std::move(trips)},
                                           {"albums", std::move(albums)},
                                           {"placesReady", p->geocoder != nullptr}});
             }});

  table.add({.name = "photos_sources",
             .runs = Runs::Engine,
             .task = [p](Call) -> Task<Reply> {
               // The folder list reflects the chosen folders in the prefs the library was built
               // with.
               const photos::PhotoLibrary& lib = p->current();
               co_return Reply::value(sourcesJson(lib));
             }});

  table.add({.name = "photos_upload_folder",
             .runs = Runs::Engine,
             .task = [p](Call) -> Task<Reply> {
               engine::Drive* drive = p->core->drive;
               // Needs an open drive before anything is looked up or created.
               if (!drive || !drive->isOpen()) throw Error("Sem conexão com o Telegram");
               // The top-level folder named like "Fotos enviadas" (accents
               // and case aside), made when there is none.
               std::string id;
               {
                 const photos::PhotoLibrary& lib = p->current();
                 const engine::DriveSnapshot& s = lib.snapshot();
                 const std::string wanted = engine::collisionKey(kUploadFolder);
                 // The first matching live child folder of the root is reused.
                 for (engine::ItemIndex i : s.children(engine::kRootId))
                   if (s.item(i).isFolder() && s.live(i) && engine::collisionKey(s.item(i).name) == wanted) {
                     id = s.item(i).id;
                     break;
                   }
               }
               // Only when no match was found is a folder created at the top level; this waits for
               // the drive.
               if (id.empty()) {
                 std::string name = kUploadFolder;
                 std::string parent(engine::kRootId);
                 engine::DriveItem made = co_await drive->createFolder(name, parent);
                 id = made.id;
               }
               // It feeds Photos on every device.
               std::vector<std::string> folders = p->docs->data().prefs().photoFolders;
               if (std::find(folders.begin(), folders.end(), id) == folders.end()) {
                 Json chosen = Json::array();
                 for (const std::string& f : folders) chosen.push_back(f);
                 chosen.push_back(id);
                 p->docs->data().setPrefs(Json{{"photoFolders", std::move(chosen)}});
               }
               co_return Reply::value(Json{{"id", id}});
             }});

  table.add({.name = "photos_place_search",
             .args = {{"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               // Matching and ordering of places are left to placesNamed.
               const photos::PhotoLibrary& lib = p->current();
               Json out = Json::array();
               for (const photos::PlaceGroup* g : photos::placesNamed(lib, call.args.str("text")))
                 out.push_back(placeJson(lib, *g));
               co_return Reply::value(std::move(out));
             }});

  table.add({.name = "photos_points",
             .runs = Runs::Engine,
             .task = [p](Call) -> Task<Reply> {
               const photos::PhotoLibrary& lib = p->current();
               Json out = Json::array();
               // Only photos with a location are sent; the others are left out of the map.
               for (engine::ItemIndex i : lib.photoSet())
                 if (auto loc = lib.location(i))
                   out.push_back(Json{{"id", lib.snapshot().item(i).id},
                                      {"lat", loc->lat},
                                      {"lon", loc->lon},
                                      {"date", lib.date(i)},
                                      {"item", itemJson(lib, i)}});
               co_return Reply::value(std::move(out));
             }});

  table.add({.name = "photos_prefs_set",
             .args = {{"changes", ArgType::Object}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               // Only the photo preferences, with their types.
               Json changes = Json::object();
               // Only boolean photoBackup, faces and things and an array photoFolders are passed
               // on: {"faces": "no"} is ignored, and non-string ids in photoFolders are dropped.
               const Json& in = call.args.json("changes");
               for (const char* key : {"photoBackup", "faces", "things"})
                 if (auto it = in.find(key); it != in.end() && it->is_boolean()) changes[key] = *it;
               if (auto it = in.find("photoFolders"); it != in.end() && it->is_array()) {
                 Json folders = Json::array();
                 for (const Json& id : *it)
                   if (id.is_string()) folders.push_back(id);
                 changes["photoFolders"] = std::move(folders);
               }
               // Preferences are read before and after the write to detect which analyses were
               // switched off.
               const engine::PhotoPrefs before = p->docs->data().prefs();
               p->docs->data().setPrefs(changes);
               const engine::PhotoPrefs after = p->docs->data().prefs();
               const bool facesOff = before.faces && !after.faces;
               const bool thingsOff = before.things && !after.things;
               // The analysis stops first, so nothing it found is written
               // after the wipe; it then goes on with what is still on.
               if (p->analysisPrefs && (facesOff || thingsOff || before.faces != after.faces || before.things != after.things))
                 p->analysisPrefs(facesOff, thingsOff);
               // Turned off: the results go from every device; on again,
               // every photo is analysed anew.
               const asio::any_io_executor loop = co_await asio::this_coro::executor;
               // The wipes run detached; the reply returns without waiting for them.
               if (facesOff) asio::co_spawn(loop, p->docs->faces().wipe(), asio::detached);
               if (thingsOff) asio::co_spawn(loop, p->docs->things().wipe(), asio::detached);
               co_return Reply::value(prefsJson(p->docs->data().prefs()));
             }});

  table.add({.name = "photos_album_create",
             .args = {{"name", ArgType::String}, {"ids", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               // Name and ids are passed to the album store as given; it returns the new album's
               // id.
               const std::string id = p->albums->create(call.args.str("name"), call.args.list("ids"));
               co_return Reply::value(Json{{"id", id}});
             }});

  table.add({.name = "photos_album_edit",
             .args = {{"id", ArgType::String}, {"op", ArgType::String}, {"name", ArgType::OptString}, {"ids", ArgType::Any}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               const std::string id = call.args.str("id");
               const std::string op = call.args.str("op");
               std::vector<std::string> ids;
               // ids is optional; a non-array value gives an empty list, and non-string entries
               // are skipped.
               if (call.args.has("ids") && call.args.json("ids").is_array())
                 for (const Json& v : call.args.json("ids"))
                   if (v.is_string()) ids.push_back(v);
               if (op == "rename") {
                 p->albums->rename(id, call.args.optStr("name").value_or(""));
               } else if (op == "add") {
                 // add returns early with the store's answer, unlike the other ops that reply
                 // null.
                 co_return Reply::value(Json{{"added", p->albums->add(id, ids)}});
               } else if (op == "remove") {
                 p->albums->remove(id, ids);
               } else if (op == "cover") {
                 // The cover is the first id given; an empty list changes nothing.
                 if (!ids.empty()) p->albums->setCover(id, ids.front());
               } else if (op == "delete") {
                 p->albums->deleteAlbum(id);
               } else {
                 // An unknown op is rejected with the listing error message, naming the op.
                 throw Error("Pedido de listagem inválido: {0}", {op});
               }
               co_return Reply::null();
             }});

  table.add({.name = "photos_text_search",
             .args = {{"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               const photos::PhotoLibrary& lib = p->current();
               // Text found in photos comes from the things document; count covers every match
               // while shown lists the ones returned.
               const photos::TextMatches found = photos::photosWithText(lib, p->docs->things().get(), call.args.str("text"));
               Json items = Json::array();
               for (engine::ItemIndex i : found.shown) items.push_back(itemJson(lib, i));
               co_return Reply::value(Json{{"count", found.count}, {"items", std::move(items)}});
             }});

  table.add({.name = "photos_albums_of",
             .args = {{"id", ArgType::String}},
             .runs = Runs::Engine,
             .task = [p](Call call) -> Task<Reply> {
               Json out = Json::array();
               // Lists the albums the album store reports for the given photo id, with id and name
               // only.
               for (const auto& a : p->albums->albumsOf(call.args.str("id")))
                 out.push_back(Json{{"id", a.id}, {"name", a.name}});
               co_return Reply::value(std::move(out));
             }});
  // The caller must keep this pointer while the table can run commands, and call stopPhotos before
  // the shared documents go.
  return ctx;
}

}  // namespace vantor::bridge
