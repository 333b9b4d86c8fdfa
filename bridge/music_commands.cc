/*
 * Registers the music commands and keeps the state they share in one MusicContext, owned by the
 * shared_ptr handed back to the caller. current() rebuilds the library lazily from the drive items
 * and the MusicStore document. It caches the result until the item version, document version or
 * locale changes. music_library may also start a background tag scan through maybeScan and
 * runScan. Per-device failure counts in the local key-value store stop a failing file from being
 * retried once it reaches kScanMaxFailures. Covers come from the stored thumbnail, the file's head
 * or a folder picture, and MP3 edits can be queued as rewrite jobs that hold the context only
 * weakly.
 */
#include "bridge/music_commands.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "base/cancel.h"
#include "base/error.h"
#include "base/log.h"
#include "engine/model/local_store.h"
#include "engine/sync/shared_docs.h"
#include "engine/transfer/thumbnail.h"
#include "engine/transfer/transfer_queue.h"
#include "engine/view/names.h"
#include "media/music/library.h"
#include "media/music/music_doc.h"
#include "media/music/rewrite.h"

namespace vantor::bridge {

namespace {

constexpr const char* kArea = "music";
constexpr const char* kFailKey = "music-fail";
// Delay before a scan that maybeScan starts on its own; music_scan passes now and skips it.
constexpr int64_t kScanDelayMs = 3000;
// Folder pictures larger than this lend no cover.
constexpr int64_t kFolderImageLimit = 8 * 1024 * 1024;

int64_t wallNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ASCII-only lowercasing; bytes outside A–Z, UTF-8 included, pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An image that stands for its folder's album: cover.jpg, Folder.png, capa.webp…
bool isFolderImage(std::string_view name) {
  // Splits at the last dot, so "cover.back.jpg" has stem "cover.back" and is refused; a name with
  // no dot never matches.
  const std::string n = lower(name);
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string stem = n.substr(0, dot), ext = n.substr(dot + 1);
  static constexpr std::string_view kStems[] = {"cover", "folder", "capa", "front", "album"};
  static constexpr std::string_view kExts[] = {"jpg", "jpeg", "png", "webp"};
  return std::find(std::begin(kStems), std::end(kStems), stem) != std::end(kStems) &&
         std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

Json stateJson(const media::ScanState& s) {
  return Json{{"running", s.running}, {"done", s.done}, {"total", s.total}, {"paused", s.paused}};
}

}  // namespace

// Shared state of the music commands; the command lambdas hold a raw pointer to it plus a
// weak_ptr, and work that may outlive a request locks the weak one first.
struct MusicContext {
  CoreContext* core = nullptr;
  engine::LocalStore* local = nullptr;
  engine::SharedDocs* docs = nullptr;
  MusicServices services;
  std::unique_ptr<media::MusicStore> store;
  std::function<void()> unsubscribe;
  // Raised by changed() and reported in every music_library reply and music-changed event.
  uint64_t version = 1;

  // The library of the last inputs.
  media::Library library;
  std::vector<const engine::DriveItem*> songItems;  // in library song order's source order
  // Cache keys: current() rebuilds when the item version, document version or locale differs from
  // these, or when nothing was built yet.
  uint64_t libraryItems = 0;
  uint64_t libraryDoc = 0;
  std::string libraryLocale;
  bool built = false;

  // The scan.
  media::ScanState scan;
  // Candidate count at the last scan request; empty until the first, so the first music_library
  // always starts a scan.
  std::optional<size_t> scannedCount;
  // scanning is set by maybeScan and cleared when runScan's loop breaks; a request meanwhile only
  // sets scanWaiting, which makes runScan run one more pass without delay.
  bool scanning = false;
  bool scanWaiting = false;
  CancelSource cancel;

  // Covers lent by folder images, per song, while the app runs.
  std::unordered_map<std::string, std::string> folderCovers;

  // Cancels the scan signal and drops the store subscription, whose callback holds a raw pointer
  // to this context.
  ~MusicContext() {
    cancel.cancel();
    if (unsubscribe) unsubscribe();
  }

  void emit(const char* event, Json payload) {
    // The sink is loaded atomically on each emit; with none attached the event is dropped.
    if (EventSink* events = core->events.load()) events->emit(event, payload);
  }

  void changed() {
    ++version;
    emit("music-changed", Json{{"version", version}});
  }

  // Failure counts of this device: {id: [count, time]}.
  Json failures() {
    std::optional<OrderedJson> f = local->getKv(kFailKey);
    // The stored OrderedJson is converted through a dump and parse; anything but an object reads
    // as an empty map.
    return f && f->is_object() ? Json::parse(f->dump()) : Json::object();
  }
  void setFailures(const Json& f) { local->setKv(kFailKey, OrderedJson::parse(f.dump())); }

  std::vector<engine::DriveItem> candidates() const {
    std::vector<engine::DriveItem> out;
    for (const auto& item : core->items)
      if (media::songCandidate(item)) out.push_back(item);
    return out;
  }

  // Builds one source per song candidate. Each gets its parent's name when the parent is among the
  // items, and its tags from the store document. The returned reference stays valid until the next
  // rebuild.
  const media::Library& current() {
    const uint64_t docVersion = store->version();
    if (built && libraryItems == core->itemsVersion && libraryDoc == docVersion && libraryLocale == core->locale)
      return library;
    std::unordered_map<std::string, const engine::DriveItem*> byId;
    for (const auto& item : core->items) byId.emplace(item.id, &item);
    const Json& doc = store->get();
    std::vector<media::SongSource> sources;
    for (const auto& item : core->items) {
      if (!media::songCandidate(item)) continue;
      media::SongSource s;
      s.itemId = item.id;
      s.name = item.name;
      s.folderId = item.parentId;
      if (auto p = byId.find(item.parentId); p != byId.end()) s.folderName = p->second->name;
      media::fillFromDocument(s, doc);
      sources.push_back(std::move(s));
    }
    library = media::buildLibrary(sources, core->locale);
    libraryItems = core->itemsVersion;
    libraryDoc = docVersion;
    libraryLocale = core->locale;
    built = true;
    return library;
  }

  // Linear search returning a pointer into core->items; coverOf and the rewrite job copy the item
  // before any co_await.
  const engine::DriveItem* item(const std::string& id) const {
    for (const auto& item : core->items)
      if (item.id == id) return &item;
    return nullptr;
  }

  // Starts the scan when the song count moved (or at once when asked).
  void maybeScan(const std::shared_ptr<MusicContext>& self, asio::any_io_executor loop, bool now) {
    // No scan without a head reader and a drive.
    if (!services.readHead || !core->drive) return;
    const size_t count = candidates().size();
    // Example: with 40 candidates and scannedCount 40 this returns unless now is set. With 41 the
    // count is stored first, so a change seen while a scan runs is remembered through scanWaiting
    // rather than lost.
    if (!now && scannedCount == count) return;
    scannedCount = count;
    if (scanning) {
      scanWaiting = true;
      return;
    }
    scanning = true;
    // The shared self keeps the context alive for the whole scan loop.
    asio::co_spawn(loop, runScan(self, now ? 0 : kScanDelayMs), asio::detached);
  }

  // Runs scanOnce, then runs again at once while scanWaiting was set during the pass. An exception
  // from a pass is logged and the loop still checks scanWaiting.
  static Task<void> runScan(std::shared_ptr<MusicContext> self, int64_t delayMs) {
    MusicContext* m = self.get();
    const CancelSignal signal = m->cancel.signal();
    for (;;) {
      if (delayMs > 0) co_await sleepFor(std::chrono::milliseconds(delayMs));
      if (signal.cancelled()) co_return;
      try {
        co_await m->scanOnce(signal);
      } catch (const std::exception& e) {
        logWarn(kArea, std::string("music scan stopped: ") + e.what());
      }
      if (signal.cancelled() || !m->scanWaiting) break;
      m->scanWaiting = false;
      delayMs = 0;
    }
    m->scanning = false;
  }

  // Songs already scanned count as done and are skipped. So are those whose failure count reached
  // kScanMaxFailures. With nothing left it publishes a finished state (done = already, total = all
  // candidates) without calling scanSongs.
  Task<void> scanOnce(CancelSignal signal) {
    const std::vector<engine::DriveItem> all = candidates();
    const Json fails = failures();
    std::vector<engine::DriveItem> waiting;
    size_t already = 0;
    for (const auto& item : all) {
      if (store->scanned(item.id)) {
        ++already;
        continue;
      }
      auto f = fails.find(item.id);
      // An entry [n, t] with n at or above kScanMaxFailures skips the song; a malformed entry
      // counts as zero failures.
      if (f != fails.end() && f->is_array() && !f->empty() && numberAsInt64((*f)[0]).value_or(0) >= media::kScanMaxFailures)
        continue;
      waiting.push_back(item);
    }
    if (waiting.empty()) {
      scan = media::ScanState{false, already, all.size(), ""};
      emit("music-scan", stateJson(scan));
      co_return;
    }
    media::ScanHooks hooks;
    hooks.readHead = services.readHead;
    hooks.prepareHeads = services.prepareHeads;
    hooks.audioInfo = services.audioInfo;
    hooks.background = services.background;
    hooks.sleep = [](int64_t ms) -> Task<void> { co_await sleepFor(std::chrono::milliseconds(ms)); };
    hooks.now = wallNow;
    hooks.scanned = [this](const std::string& id) { return store->scanned(id); };
    hooks.store = [this](const engine::DriveItem& item, const media::ScannedTags& tags,
                         std::optional<formats::Cover> cover) {
      store->setScanned(item.id, tags);
      Json f = failures();
      // A success clears the song's failure entry, writing the map only when an entry existed.
      if (f.erase(item.id) > 0) setFailures(f);
      if (cover) keepCover(item.id, std::move(*cover));
    };
    hooks.failed = [this](const engine::DriveItem& item, bool counts) {
      // A failure with counts false leaves the record untouched, so the song is tried again on the
      // next scan.
      if (!counts) return;
      Json f = failures();
      int64_t n = 0;
      if (auto it = f.find(item.id); it != f.end() && it->is_array() && !it->empty())
        n = numberAsInt64((*it)[0]).value_or(0);
      // Example: [2, t] becomes [3, now]; a missing entry becomes [1, now].
      f[item.id] = Json::array({n + 1, wallNow()});
      setFailures(f);
    };
    hooks.progress = [this](const media::ScanState& s) {
      scan = s;
      emit("music-scan", stateJson(s));
    };
    const size_t stored = co_await media::scanSongs(std::move(waiting), already, std::move(hooks), signal);
    // On cancel neither scanEnded nor the change event runs.
    if (!signal.cancelled()) {
      store->scanEnded();
      if (stored > 0) changed();
    }
  }

  // Stores an embedded cover downscaled (or "none" when it does not decode).
  void keepCover(const std::string& id, formats::Cover cover) {
    // No cover is stored when no loop was set.
    if (!loop) return;
    // Stored from its own detached coroutine, so the scan does not wait for downscaling.
    asio::co_spawn(*loop, storeCover(local, services.pool, "cover:" + id, std::move(cover)), asio::detached);
  }

  static std::optional<std::string> downscale(const formats::Cover& cover) {
    const std::string bytes(cover.data.begin(), cover.data.end());
    // An undecodable image gives nullopt, which storeCover keeps as a none entry.
    auto thumb = engine::imageThumbnail(bytes, cover.mime);
    return thumb ? std::optional<std::string>(thumb->jpeg) : std::nullopt;
  }

  // The local store outlives every coroutine of the context (the runtime
  // owns both and stops the loop first).
  static Task<std::optional<std::string>> downscaled(WorkerPool* pool, formats::Cover cover) {
    // Without a pool the downscale runs inline on the calling thread.
    if (!pool) co_return downscale(cover);
    auto work = [cover = std::move(cover)] { return downscale(cover); };
    co_return co_await runOn(*pool, std::move(work));
  }

  static Task<void> storeCover(engine::LocalStore* local, WorkerPool* pool, std::string key, formats::Cover cover) {
    std::optional<std::string> jpeg = co_await downscaled(pool, std::move(cover));
    local->putThumb(key, jpeg);
  }

  // The song's cover: the stored one, else read once from the file's head,
  // else a folder image's.
  Task<std::string> coverOf(std::string id) {
    const engine::DriveItem* found = item(id);
    if (!found) co_return std::string();
    const engine::DriveItem song = *found;
    const std::string key = "cover:" + id;
    std::optional<engine::StoredThumb> stored = local->getThumb(key);
    // Reads the head only when nothing, not even a none entry, is stored for the key, and the file
    // type is one the scan reads.
    if (!stored && services.readHead && core->drive && media::scanReads(song.name)) {
      const auto read = [readHead = services.readHead, song](uint64_t offset, uint64_t length) {
        return readHead(song, static_cast<int64_t>(length), static_cast<int64_t>(offset));
      };
      const media::RangeReader reader = read;
      std::optional<formats::Cover> cover;
      bool readOk = true;
      try {
        // A negative item size is read as 0.
        const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(song.size, 0));
        cover = co_await media::readSongCover(reader, size);
      } catch (const std::exception& e) {
        readOk = false;  // not stored: tried again next time
        logWarn(kArea, std::string("cover not read: ") + e.what());
      }
      if (readOk) {
        std::optional<std::string> jpeg;
        if (cover) jpeg = co_await downscaled(services.pool, std::move(*cover));
        local->putThumb(key, jpeg);
        // Mirrors what putThumb just stored so the answer below uses it: none when the file had no
        // cover or it failed to decode.
        stored = engine::StoredThumb{!jpeg, jpeg.value_or(std::string())};
      }
    }
    // A none entry, a failed read or no head reader falls through to the folder picture.
    if (stored && !stored->none) co_return stored->jpeg;
    co_return co_await folderCover(song);
  }

  // Results are cached per folder id for the app's life, empty strings included, so a folder
  // without a picture is searched once. A read failure returns empty without caching, so it is
  // tried again.
  Task<std::string> folderCover(engine::DriveItem song) {
    if (auto hit = folderCovers.find(song.parentId); hit != folderCovers.end()) co_return hit->second;
    std::optional<engine::DriveItem> image;
    // When several files match, the last one in core->items order wins.
    for (const auto& i : core->items)
      if (i.parentId == song.parentId && i.isFile() && !i.trashed() && !i.enc && isFolderImage(i.name) &&
          i.size > 0 && i.size <= kFolderImageLimit)
        image = i;
    std::string jpeg;
    if (image && services.readHead && core->drive) {
      try {
        // Reads the whole picture, at most kFolderImageLimit bytes; an empty mime is treated as
        // JPEG.
        const std::string bytes = co_await services.readHead(*image, image->size, 0);
        formats::Cover picture{image->mime.empty() ? "image/jpeg" : image->mime,
                               std::vector<uint8_t>(bytes.begin(), bytes.end())};
        jpeg = (co_await downscaled(services.pool, std::move(picture))).value_or(std::string());
      } catch (const std::exception& e) {
        logWarn(kArea, std::string("folder picture not read: ") + e.what());
        co_return std::string();
      }
    }
    folderCovers[song.parentId] = jpeg;
    co_return jpeg;
  }

  // Queues the rewrite of one MP3 with the edit the document holds when its
  // bytes are in; answers the task id.
  std::string queueRewrite(const std::weak_ptr<MusicContext>& weak, const engine::DriveItem& song) {
    if (!services.queue || !services.download || !services.replaceContent)
      throw Error("Sem conexão com o Telegram");
    const std::string id = song.id;
    // The job holds only a weak pointer and the id. It throws aborted if the context is gone, and
    // it looks the item up again when it runs, so a removed song is refused then.
    engine::TransferWork work = [weak, id](engine::TransferControl& control) -> Task<void> {
      auto self = weak.lock();
      if (!self) throw Error::aborted();
      const engine::DriveItem* now = self->item(id);
      if (!now || !media::songCandidate(*now)) throw Error("Item não encontrado.");
      engine::DriveItem current = *now;
      media::RewriteHooks hooks;
      hooks.download = self->services.download;
      hooks.replace = self->services.replaceContent;
      media::MusicStore* store = self->store.get();
      // The edit is fetched through the hook rather than captured, so rewriteMp3 gets whatever the
      // store holds when it asks.
      hooks.edit = [store](const std::string& itemId) { return store->edit(itemId); };
      hooks.progress = [&control](double f) { control.progress(f); };
      const CancelSignal signal = control.signal();
      co_await media::rewriteMp3(std::move(current), std::move(hooks), signal);
    };
    // The job's size is the song's size; the id job returns is what the caller answers.
    return services.queue->job("Gravando informações em “" + song.name + "”", song.size, std::move(work));
  }

  // Engine loop executor used by keepCover; set once at registration.
  std::optional<asio::any_io_executor> loop;
};

namespace {

// Drive fields are added only when the song's item is still found.
Json songJson(const media::Song& s, const engine::DriveItem* item) {
  Json out{{"id", s.itemId},       {"name", s.name},       {"title", s.title},   {"artist", s.artist},
           {"album", s.album},     {"albumArtist", s.albumArtist}, {"track", s.track},
           {"year", s.year},       {"duration", s.duration}, {"genre", s.genre}, {"disc", s.disc},
           {"albumKey", s.albumKey}, {"artistKey", s.artistKey}, {"known", s.known}};
  if (item) {
    out["folder"] = item->parentId;
    out["created"] = item->created;
    out["size"] = item->size;
    out["mime"] = item->mime;
  }
  return out;
}

Json playlistJson(const media::Playlist& p) {
  return Json{{"id", p.id}, {"name", p.name}, {"items", p.items}, {"created", p.created}, {"updated", p.updated}};
}

// Keeps only string entries; a missing key or a non-array value gives an empty list.
std::vector<std::string> stringIds(const Args& args, const char* key) {
  std::vector<std::string> ids;
  if (args.has(key) && args.json(key).is_array())
    for (const Json& v : args.json(key))
      if (v.is_string()) ids.push_back(v);
  return ids;
}

// A playlist name follows the rules of file names; the refusal texts are
// the dialogs' own.
std::string validPlaylistName(const std::string& typed) {
  const engine::CheckedName checked = engine::checkTypedName(typed);
  switch (checked.problem) {
    case engine::NameProblem::None:
      return checked.name;
    case engine::NameProblem::TooLong:
      throw Error("O nome pode ter no máximo 200 caracteres.");
    case engine::NameProblem::Slash:
      throw Error("O nome não pode ter / ou \\.");
    // Empty falls through to the generic invalid-data error.
    case engine::NameProblem::Empty:
      break;
  }
  throw Error("dados inválidos");
}

// Only space, tab, CR and LF are trimmed; an all-blank string gives an empty one.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The editor's fields as an edit; refuses anything else.
media::TagEdit editOf(const Json& fields) {
  media::TagEdit edit;
  bool any = false;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    // A key that is neither a text nor a number key throws, and so does a text key with a
    // non-string value.
    std::optional<std::string>* text = key == "ti"   ? &edit.title
                                       : key == "ar" ? &edit.artist
                                       : key == "al" ? &edit.album
                                       : key == "aa" ? &edit.albumArtist
                                       : key == "g"  ? &edit.genre
                                                     : nullptr;
    std::optional<int>* number = key == "tr" ? &edit.track : key == "d" ? &edit.disc : key == "y" ? &edit.year : nullptr;
    // An all-blank text becomes an empty string rather than being refused.
    if (text && v.is_string()) {
      *text = std::string(trim(v.get<std::string>()));
    } else if (number) {
      const std::optional<int64_t> n = v.is_number_integer() ? numberAsInt64(v) : std::nullopt;
      // Integers in 0..999999 only: "tr": 3 sets track 3, while 3.5 or -1 throws.
      if (!n || *n < 0 || *n > 999'999) throw Error("dados inválidos");
      *number = static_cast<int>(*n);
    } else {
      throw Error("dados inválidos");
    }
    any = true;
  }
  // An empty object is refused, so every accepted edit sets at least one field.
  if (!any) throw Error("dados inválidos");
  return edit;
}

}  // namespace

// Lets callers elsewhere raise the version and send music-changed.
void musicItemsChanged(MusicContext& music) { music.changed(); }

media::MusicStore& musicStore(MusicContext& music) { return *music.store; }

// Wires the context, adds the store to the shared documents and subscribes to its changes, then
// registers the commands. The lambdas capture the raw pointer m, so the returned shared_ptr must
// outlive any command run.
std::shared_ptr<MusicContext> registerMusicCommands(CommandTable& table, CoreContext& core, engine::LocalStore& store,
                                                    engine::SharedDocs& docs, asio::any_io_executor loop,
                                                    MusicServices services) {
  auto ctx = std::make_shared<MusicContext>();
  std::weak_ptr<MusicContext> weak = ctx;
  ctx->core = &core;
  ctx->local = &store;
  ctx->docs = &docs;
  ctx->services = std::move(services);
  ctx->loop = loop;
  std::shared_ptr<engine::DocScheduler> scheduler =
      ctx->services.scheduler ? ctx->services.scheduler : engine::loopScheduler(loop);
  ctx->store = std::make_unique<media::MusicStore>(store, loop, std::move(scheduler));
  docs.add(*ctx->store);
  MusicContext* m = ctx.get();
  // Every store change calls changed(); the destructor unsubscribes.
  ctx->unsubscribe = ctx->store->subscribe([m] { m->changed(); });
  table.add({.name = "music_library",
             .runs = Runs::Engine,
             .task = [m, weak](Call) -> Task<Reply> {
               // The request's own executor is the loop any scan is spawned on.
               const asio::any_io_executor loop = co_await asio::this_coro::executor;
               const media::Library& lib = m->current();
               // Every listing may start a scan when the candidate count moved, but only while the
               // context is still owned.
               if (auto self = weak.lock()) m->maybeScan(self, loop, false);
               // Songs whose item is gone are still listed, without folder, size or mime.
               std::unordered_map<std::string, const engine::DriveItem*> byId;
               for (const auto& item : m->core->items) byId.emplace(item.id, &item);
               Json songs = Json::array();
               for (const auto& s : lib.songs) {
                 auto it = byId.find(s.itemId);
                 songs.push_back(songJson(s, it == byId.end() ? nullptr : it->second));
               }
               Json albums = Json::array();
               for (const auto& a : lib.albums)
                 albums.push_back(Json{{"key", a.key}, {"title", a.title}, {"artist", a.artist},
                                       {"year", a.year}, {"tracks", a.tracks}, {"duration", a.duration}});
               Json artists = Json::array();
               for (const auto& a : lib.artists)
                 artists.push_back(Json{{"key", a.key}, {"name", a.name}, {"tracks", a.tracks}, {"albums", a.albums}});
               Json playlists = Json::array();
               for (const auto& p : m->store->playlists()) playlists.push_back(playlistJson(p));
               Json plays = Json::object();
               // Play stats are sent as {id: [count, last]}.
               for (const auto& [id, stat] : media::playStats(m->store->get()))
                 plays[id] = Json::array({stat.count, stat.last});
               co_return Reply::value(Json{{"version", m->version},
                                           {"songs", std::move(songs)},
                                           {"albums", std::move(albums)},
                                           {"artists", std::move(artists)},
                                           {"playlists", std::move(playlists)},
                                           {"plays", std::move(plays)},
                                           {"scan", stateJson(m->scan)}});
             }});

  table.add({.name = "music_cover",
             .args = {{"id", ArgType::String}},
             .runs = Runs::Engine,
             .task = [m, weak](Call call) -> Task<Reply> {
               auto self = weak.lock();  // alive while this request waits
               const std::string id = call.args.str("id");
               std::string jpeg = co_await m->coverOf(id);
               co_return Reply::rawBytes(std::move(jpeg), "image/jpeg");
             }});

  table.add({.name = "music_play",
             .args = {{"id", ArgType::String}},
             .runs = Runs::Engine,
             .task = [m](Call call) -> Task<Reply> {
               const std::string id = call.args.str("id");
               // Plays of ids not among the items are ignored.
               if (m->item(id)) m->store->recordPlay(id);
               co_return Reply::null();
             }});

  table.add({.name = "music_scan",
             .runs = Runs::Engine,
             .task = [m, weak](Call) -> Task<Reply> {
               const asio::any_io_executor loop = co_await asio::this_coro::executor;
               // now skips the count check and the delay; while a scan runs it only marks another
               // pass.
               if (auto self = weak.lock()) m->maybeScan(self, loop, true);
               co_return Reply::null();
             }});

  table.add({.name = "music_playlist_create",
             .args = {{"name", ArgType::String}, {"ids", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [m](Call call) -> Task<Reply> {
               const std::string name = validPlaylistName(call.args.str("name"));
               const std::string id = m->store->createPlaylist(name, call.args.list("ids"));
               co_return Reply::value(Json{{"id", id}});
             }});

  table.add({.name = "music_playlist_edit",
             .args = {{"id", ArgType::String},
                      {"op", ArgType::String},
                      {"name", ArgType::OptString},
                      {"ids", ArgType::Any},
                      {"from", ArgType::Any},
                      {"to", ArgType::Any}},
             .runs = Runs::Engine,
             .task = [m](Call call) -> Task<Reply> {
               const std::string id = call.args.str("id");
               const std::string op = call.args.str("op");
               media::MusicStore& s = *m->store;
               if (op == "rename") {
                 s.renamePlaylist(id, validPlaylistName(call.args.optStr("name").value_or("")));
               } else if (op == "add") {
                 // add answers how many entries the store added.
                 co_return Reply::value(Json{{"added", s.addToPlaylist(id, stringIds(call.args, "ids"))}});
               } else if (op == "remove") {
                 s.removeFromPlaylist(id, stringIds(call.args, "ids"));
               } else if (op == "move") {
                 // A move needs both indexes present and non-negative; otherwise it is ignored and
                 // null is answered.
                 const auto from = call.args.has("from") ? numberAsInt64(call.args.json("from")) : std::nullopt;
                 const auto to = call.args.has("to") ? numberAsInt64(call.args.json("to")) : std::nullopt;
                 if (from && to && *from >= 0 && *to >= 0)
                   s.movePlaylistEntry(id, static_cast<size_t>(*from), static_cast<size_t>(*to));
               } else if (op == "delete") {
                 s.deletePlaylist(id);
               } else {
                 throw Error("Pedido de listagem inválido: {0}", {op});
               }
               co_return Reply::null();
             }});

  table.add({.name = "music_edit",
             .args = {{"ids", ArgType::StringList}, {"fields", ArgType::Object}, {"write", ArgType::Bool}},
             .runs = Runs::Engine,
             .task = [m, weak](Call call) -> Task<Reply> {
               const media::TagEdit edit = editOf(call.args.json("fields"));
               std::vector<engine::DriveItem> songs;
               for (const std::string& id : call.args.list("ids")) {
                 const engine::DriveItem* found = m->item(id);
                 // Keeps each id once, and only for items still present that are song candidates:
                 // ids [a, a, x] with x gone save one song.
                 if (found && media::songCandidate(*found) &&
                     std::none_of(songs.begin(), songs.end(), [&id](const engine::DriveItem& s) { return s.id == id; }))
                   songs.push_back(*found);
               }
               if (songs.empty()) throw Error("Item não encontrado.");
               // The edit is saved for every song before any rewrite is queued. write only queues
               // jobs for MP3 files, and the reply lists their task ids.
               for (const auto& song : songs) m->store->saveEdit(song.id, edit);
               Json tasks = Json::array();
               if (call.args.boolean("write")) {
                 for (const auto& song : songs)
                   if (media::isMp3(song)) tasks.push_back(m->queueRewrite(weak, song));
               }
               co_return Reply::value(Json{{"saved", songs.size()}, {"rewrites", std::move(tasks)}});
             }});

  return ctx;
}

}  // namespace vantor::bridge
