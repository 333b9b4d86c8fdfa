/*
 * Keeps local folders mirrored into a drive. Each pair links a local path to a drive folder, and a
 * pass scans the local tree, creates missing drive folders shallowest first, and picks the files
 * to send by comparing them with a per-pair state of size, mtime and item id. It uploads those
 * files one after another and, when mirroring is on, trashes drive items whose local entries
 * vanished. FolderSync keeps the pairs and their statuses in prefs and each pair's state in the
 * store. Watch events, debounce timers and a periodic rescan all feed one queue, and pump runs at
 * most one pass at a time, only while the target reports ready. Every status change reaches
 * subscribers through publish.
 */
#include "engine/sync/folder_sync.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "engine/model/folder_roles.h"
#include "engine/sync/drive.h"
#include "engine/sync/sync_engine.h"
#include "engine/transfer/content_digest.h"

namespace vantor::engine {

namespace {

constexpr const char* kUnknownPairText = "Pasta sincronizada não encontrada.";
// Bounds the parent walk in Snapshot::live, so a parent chain that never reaches the root ends as
// not live instead of looping.
constexpr int kMaxDepth = 64;
// A pass saves its state mid-upload only when both limits are met: at least this many uploads
// since the last save and at least kSaveAtMostEveryMs since it.
constexpr int kSaveEveryFiles = 10;
constexpr int64_t kSaveAtMostEveryMs = 1000;

// Each byte is cast to unsigned char before std::tolower, so bytes above 127 never reach it as
// negative values.
std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The form two local paths are compared in: separators as "\", no trailing
// separator, letters folded (a folder differing only in case is the same
// folder on the desktop's file systems).
std::string pathKey(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '/', '\\');
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return lowerAscii(out);
}

// Whether `inner` lies strictly below `outer` (both path keys).
bool below(const std::string& inner, const std::string& outer) {
  // Requires a strict, longer prefix, then a separator at the join. With outer "c:\a", inner
  // "c:\ab" fails because the next character is 'b', while "c:\a\b" passes. An outer key ending in
  // "\" already supplies the separator.
  if (inner.size() <= outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  return outer.back() == '\\' || inner[outer.size()] == '\\';
}

// Drops trailing separators of either kind and returns what follows the last one, so "C:\Docs\"
// gives "Docs". A path with no separator is returned whole.
std::string lastSegment(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const auto cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Relative paths use "/": "a/b/c" gives "a/b", and a top-level "c" gives "", which driveFolderOf
// maps to the pair's own drive folder.
std::string parentRel(const std::string& rel) {
  const auto cut = rel.rfind('/');
  return cut == std::string::npos ? std::string() : rel.substr(0, cut);
}

std::string nameOf(const std::string& rel) {
  const auto cut = rel.rfind('/');
  return cut == std::string::npos ? rel : rel.substr(cut + 1);
}

// Top-level entries have depth 0; "a/b/c" has depth 2.
int depthOf(const std::string& rel) { return static_cast<int>(std::count(rel.begin(), rel.end(), '/')); }

// Valid exactly when sanitizing leaves the text unchanged.
bool validUtf8(const std::string& text) { return sanitizeUtf8(text) == text; }

// What was last uploaded for one relative path. Size and mtime form the cheap fingerprint that
// lets a pass skip a file, and itemId is the drive file holding that upload.
struct FileRecord {
  int64_t size = 0;
  int64_t mtime = 0;
  std::string itemId;
};

// Both maps are keyed by relative path; dirs maps each local folder to its drive folder id.
// std::map keeps the saved JSON in sorted key order.
struct PairState {
  std::map<std::string, FileRecord> files;
  std::map<std::string, std::string> dirs;
};

// Tolerant reader. Missing or non-object JSON gives an empty state, entries of the wrong type are
// skipped, and a file entry without an itemId is dropped. mtime accepts any number and is
// truncated; size must be an integer.
PairState stateFromJson(const std::optional<OrderedJson>& json) {
  PairState s;
  if (!json || !json->is_object()) return s;
  if (auto f = json->find("files"); f != json->end() && f->is_object()) {
    for (auto it = f->begin(); it != f->end(); ++it) {
      const auto& v = it.value();
      if (!v.is_object()) continue;
      FileRecord r;
      if (auto n = v.find("size"); n != v.end() && n->is_number_integer()) r.size = n->get<int64_t>();
      if (auto n = v.find("mtime"); n != v.end() && n->is_number()) r.mtime = static_cast<int64_t>(n->get<double>());
      if (auto n = v.find("itemId"); n != v.end() && n->is_string()) r.itemId = n->get<std::string>();
      if (!r.itemId.empty()) s.files[it.key()] = std::move(r);
    }
  }
  if (auto d = json->find("dirs"); d != json->end() && d->is_object()) {
    for (auto it = d->begin(); it != d->end(); ++it)
      if (it.value().is_string()) s.dirs[it.key()] = it.value().get<std::string>();
  }
  return s;
}

// Writes {"files": {rel: {size, mtime, itemId}}, "dirs": {rel: id}}, the shape stateFromJson reads
// back.
OrderedJson stateToJson(const PairState& s) {
  OrderedJson files = OrderedJson::object();
  for (const auto& [rel, r] : s.files) files[rel] = {{"size", r.size}, {"mtime", r.mtime}, {"itemId", r.itemId}};
  OrderedJson dirs = OrderedJson::object();
  for (const auto& [rel, id] : s.dirs) dirs[rel] = id;
  return OrderedJson{{"files", std::move(files)}, {"dirs", std::move(dirs)}};
}

// Per-pair keys: the state goes to the store, the last finished pass time goes to prefs.
std::string stateKey(const std::string& id) { return "sync.state." + id; }
std::string lastKey(const std::string& id) { return "sync.last." + id; }

// Sleeps on the loop; fails with Error::aborted() when `signal` fires.
Task<void> pause(asio::any_io_executor executor, int64_t ms, const CancelSignal& signal) {
  // A zero or negative delay returns without checking the signal.
  if (ms <= 0) co_return;
  asio::steady_timer timer(executor, std::chrono::milliseconds(ms));
  // Cancelling the timer ends the wait early. The wait's error code is swallowed, and
  // throwIfCancelled alone decides whether the pause fails.
  signal.onCancel([&timer] { timer.cancel(); });
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  signal.throwIfCancelled();
}

// The content digest of a local file (content_digest.h), read in blocks;
// nothing when the file changed size while it was read.
Task<std::optional<std::string>> localDigest(UploadSource& source) {
  ContentTally tally(source.size);
  // Reads consecutive kDigestBlock ranges, the last one shortened to the file size. An empty file
  // runs no reads and yields the digest of an empty tally.
  for (int64_t at = 0; at < source.size; at += kDigestBlock) {
    const int64_t end = std::min(source.size, at + kDigestBlock);
    std::string bytes = co_await source.read(at, end);
    // A short read means the file shrank while it was read, so no digest is claimed for it.
    if (static_cast<int64_t>(bytes.size()) != end - at) co_return std::nullopt;
    tally.add(at, bytes);
  }
  co_return tally.digest();
}

}  // namespace

// ---------------------------------------------------------------- records

Json toJson(const SyncPair& p) {
  // localName is written only when set, so pairFromJson reads its absence back as nullopt.
  Json j{{"id", p.id},
         {"localPath", p.localPath},
         {"remoteId", p.remoteId},
         {"remoteParentId", p.remoteParentId},
         {"remoteName", p.remoteName},
         {"mirrorDeletes", p.mirrorDeletes},
         {"paused", p.paused},
         {"created", p.created}};
  if (p.localName) j["localName"] = *p.localName;
  return j;
}

// id, localPath and remoteId must be non-empty strings or the entry is rejected. Missing optional
// fields get defaults: the root as parent, the local folder's last segment as remote name, false
// for each flag, and zero for created.
std::optional<SyncPair> pairFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  SyncPair p;
  auto id = text("id"), local = text("localPath"), remote = text("remoteId");
  if (!id || !local || !remote || id->empty() || local->empty() || remote->empty()) return std::nullopt;
  p.id = *id;
  p.localPath = *local;
  p.remoteId = *remote;
  p.localName = text("localName");
  p.remoteParentId = text("remoteParentId").value_or(std::string(kRootId));
  p.remoteName = text("remoteName").value_or(lastSegment(p.localPath));
  p.mirrorDeletes = flag("mirrorDeletes");
  p.paused = flag("paused");
  if (auto it = j.find("created"); it != j.end() && it->is_number()) p.created = static_cast<int64_t>(it->get<double>());
  return p;
}

Json PairStatus::toJson() const {
  return Json{{"phase", phase},         {"files", files},      {"bytes", bytes},       {"total", total},
              {"done", done},           {"bytesTotal", bytesTotal}, {"bytesDone", bytesDone}, {"current", current},
              {"lastSync", lastSync},   {"message", message}};
}

// Chooses the type from the text after the last dot, with letters folded: "Photo.JPG" gives
// image/jpeg and "a.tar.gz" gives application/gzip. Names with no dot or an unlisted extension get
// application/octet-stream.
std::string localMime(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"},
      {"webm", "video/webm"},
      {"3gp", "video/3gpp"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"wav", "audio/wav"},
      {"flac", "audio/flac"},
      {"aac", "audio/aac"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"md", "text/markdown"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"html", "text/html"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"zip", "application/zip"},
      {"rar", "application/vnd.rar"},
      {"7z", "application/x-7z-compressed"},
      {"gz", "application/gzip"},
      {"dwg", "application/acad"},
      {"exe", "application/vnd.microsoft.portable-executable"},
      {"apk", "application/vnd.android.package-archive"},
  };
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  auto it = types.find(lowerAscii(name.substr(dot + 1)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// ---------------------------------------------------------------- the drive

namespace {

// Adapts a Drive to the SyncTarget interface the passes use, adding the uploader setup that
// uploads need.
class DriveTarget : public SyncTarget {
 public:
  DriveTarget(Drive& drive, std::function<FileApi*()> files, WorkerPool* pool)
      : m_drive(drive), m_files(std::move(files)), m_pool(pool) {}

  // Not ready while the drive is closed or running its own sync; pump then waits and retries.
  bool ready() override { return m_drive.isOpen() && !m_drive.sync().syncing(); }
  std::vector<DriveItem> items() override { return m_drive.items(); }
  Task<DriveItem> createFolder(std::string name, std::string parentId, std::optional<std::string> special) override {
    co_return co_await m_drive.createFolder(std::move(name), std::move(parentId), std::move(special));
  }
  Task<void> update(std::string id, Json patch) override { co_await m_drive.update(std::move(id), std::move(patch)); }
  Task<DriveItem> upload(UploadSource source, std::string parentId, UploadOptions options) override {
    // The file API is fetched per upload through the callback. A missing callback or a null result
    // fails the upload with an Error.
    FileApi* files = m_files ? m_files() : nullptr;
    if (!files) throw Error("Sem conexão com o Telegram");
    auto executor = co_await asio::this_coro::executor;
    // Each upload builds its own index from the drive's sync and uses the drive's uploader
    // options, with the worker pool replaced by this target's.
    std::unique_ptr<UploadIndex> index = syncIndex(m_drive.sync());
    UploaderOptions settings = m_drive.uploaderOptions();
    settings.pool = m_pool;
    Uploader uploader(executor, *files, *index, std::move(settings));
    co_return co_await uploader.upload(std::move(source), std::move(parentId), std::move(options));
  }

 private:
  Drive& m_drive;
  std::function<FileApi*()> m_files;
  WorkerPool* m_pool;
};

}  // namespace

std::unique_ptr<SyncTarget> driveSyncTarget(Drive& drive, std::function<FileApi*()> files, WorkerPool* pool) {
  return std::make_unique<DriveTarget>(drive, std::move(files), pool);
}

// ---------------------------------------------------------------- a pass's view of the drive

// The drive's items as one pass sees them: read once, then kept up to date
// with what the pass itself creates, so a pass over a big tree never copies
// the whole item list per file.
struct FolderSync::Snapshot {
  std::unordered_map<std::string, DriveItem> byId;
  std::unordered_map<std::string, std::vector<std::string>> children;  // parent id → ids

  // Built from a single read of m_target.items(); later changes come only through add and trash.
  explicit Snapshot(std::vector<DriveItem> items) {
    for (auto& i : items) add(std::move(i));
  }
  // Lists the id under its parent and stores the item. A repeated id replaces the stored item.
  void add(DriveItem item) {
    children[item.parentId].push_back(item.id);
    std::string id = item.id;
    byId[id] = std::move(item);
  }
  // Only marks the snapshot's copy; unknown ids are ignored.
  void trash(const std::string& id, int64_t at) {
    if (auto it = byId.find(id); it != byId.end()) it->second.trashedAt = at;
  }
  // Present: known, not trashed, and every folder above it too.
  bool live(const std::string& id) const {
    std::string at = id;
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
      if (at == kRootId) return depth > 0;
      auto it = byId.find(at);
      if (it == byId.end() || it->second.trashed()) return false;
      at = it->second.parentId;
    }
    return false;
  }
  // Unlike live, checks only the item and ignores its ancestors; used before trashing an item.
  bool present(const std::string& id) const {
    auto it = byId.find(id);
    return it != byId.end() && !it->second.trashed();
  }
  const DriveItem* get(const std::string& id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : &it->second;
  }
  // A non-trashed folder in `parentId` whose folded name is `name`'s.
  const DriveItem* folderNamed(const std::string& parentId, const std::string& name) const {
    auto it = children.find(parentId);
    if (it == children.end()) return nullptr;
    const std::string want = foldText(name);
    for (const auto& id : it->second) {
      const DriveItem* i = get(id);
      if (i && i->isFolder() && !i->trashed() && foldText(i->name) == want) return i;
    }
    return nullptr;
  }
  // Non-trashed files in `parentId` named exactly `name` with `size` bytes.
  std::vector<const DriveItem*> filesNamed(const std::string& parentId, const std::string& name, int64_t size) const {
    std::vector<const DriveItem*> out;
    auto it = children.find(parentId);
    if (it == children.end()) return out;
    for (const auto& id : it->second) {
      const DriveItem* i = get(id);
      if (i && i->isFile() && !i->trashed() && i->name == name && i->size == size) out.push_back(i);
    }
    return out;
  }
};

// ---------------------------------------------------------------- FolderSync

FolderSync::FolderSync(asio::any_io_executor executor, LocalPrefs& prefs, LocalStore& store, LocalFolders& local,
                       SyncTarget& target, std::shared_ptr<DocScheduler> scheduler, Options options)
    : m_executor(std::move(executor)),
      m_prefs(prefs),
      m_store(store),
      m_local(local),
      m_target(target),
      m_scheduler(std::move(scheduler)),
      m_options(std::move(options)) {
  // Pairs and statuses are ready from construction; watching starts only with attach.
  loadPairs();
}

// Clearing the shared flag makes every queued callback that holds a weak_ptr to it return without
// touching this object.
FolderSync::~FolderSync() {
  *m_alive = false;
  detach();
}

// An injected clock in the options takes precedence over the scheduler's.
int64_t FolderSync::now() { return m_options.now ? m_options.now() : m_scheduler->now(); }

// Rebuilds everything from prefs and store, skipping entries pairFromJson rejects. Each status
// starts as paused or idle, and its file count and byte total are summed from the saved state.
// lastSync comes from atoll, which gives 0 for text that is not a number.
void FolderSync::loadPairs() {
  m_pairs.clear();
  m_statuses.clear();
  auto text = m_prefs.get("sync.pairs");
  auto json = text ? parseJson(*text) : std::nullopt;
  if (json && json->is_array()) {
    for (const auto& j : *json)
      if (auto p = pairFromJson(j)) m_pairs.push_back(std::move(*p));
  }
  for (const auto& p : m_pairs) {
    PairStatus s;
    s.phase = p.paused ? "paused" : "idle";
    if (auto last = m_prefs.get(lastKey(p.id))) s.lastSync = std::atoll(last->c_str());
    PairState state = stateFromJson(m_store.getKv(stateKey(p.id)));
    s.files = static_cast<int64_t>(state.files.size());
    for (const auto& [rel, r] : state.files) s.bytes += r.size;
    m_statuses[p.id] = s;
  }
}

// Persists the whole list and refreshes the tray setting, which only holds while at least one pair
// exists.
void FolderSync::savePairs() {
  Json list = Json::array();
  for (const auto& p : m_pairs) list.push_back(toJson(p));
  m_prefs.set("sync.pairs", list.dump());
  m_local.keepInTray(keepInTray() && !m_pairs.empty());
}

// Unset means on; only the exact value "0" turns it off.
bool FolderSync::keepInTray() { return m_prefs.get("sync.tray").value_or("1") != "0"; }

void FolderSync::setKeepInTray(bool on) {
  m_prefs.set("sync.tray", on ? "1" : "0");
  m_local.keepInTray(on && !m_pairs.empty());
}

// The pointer goes stale when m_pairs grows or shrinks, so code after an await finds the pair
// again instead of keeping it.
SyncPair* FolderSync::find(const std::string& id) {
  for (auto& p : m_pairs)
    if (p.id == id) return &p;
  return nullptr;
}

// Tokens count up from m_nextListener and are never reused.
int FolderSync::subscribe(Listener listener) {
  const int token = m_nextListener++;
  m_listeners.emplace(token, std::move(listener));
  return token;
}

void FolderSync::unsubscribe(int token) { m_listeners.erase(token); }

void FolderSync::publish() {
  // A listener may unsubscribe while being told.
  std::vector<Listener> listeners;
  for (const auto& [token, l] : m_listeners) listeners.push_back(l);
  // Each listener receives the whole status map, not just the pair that changed.
  for (const auto& l : listeners) l(m_statuses);
}

// ---------------------------------------------------------------- scheduling

void FolderSync::attach() {
  // Calling attach again has no effect until detach.
  if (m_attached) return;
  m_attached = true;
  m_local.keepInTray(keepInTray() && !m_pairs.empty());
  std::vector<std::string> paths;
  for (const auto& p : m_pairs) paths.push_back(p.localPath);
  m_local.allowAll(paths);
  for (const auto& p : m_pairs) {
    const std::string id = p.id;
    // The watch callback runs on a watch thread and only posts to the loop. The weak flag drops
    // the event if this object was destroyed in the meantime.
    m_local.watch(id, p.localPath, [this, id, alive = std::weak_ptr<bool>(m_alive)] {
      // From a watch thread: only the loop touches this object.
      asio::post(m_executor, [this, id, alive] {
        if (auto a = alive.lock(); a && *a) onWatch(id);
      });
    });
    // Each pair's first pass waits kSyncFirstPassMs after attach.
    schedule(id, kSyncFirstPassMs);
  }
  armPeriodic();
}

void FolderSync::onWatch(const std::string& id) {
  // Each event restarts the pair's debounce timer through schedule, so a burst of changes leads to
  // one pass after kSyncDebounceMs of quiet.
  if (m_attached && find(id)) schedule(id, kSyncDebounceMs);
}

void FolderSync::armPeriodic() {
  // m_periodic holds the cancel function of the armed timer. Calling it first keeps a single
  // periodic timer armed at a time.
  if (m_periodic) m_periodic();
  std::weak_ptr<bool> alive = m_alive;
  // Each firing queues every pair, then arms the next rescan.
  m_periodic = m_scheduler->after(kSyncRescanMs, [this, alive] {
    if (auto a = alive.lock(); !a || !*a) return;
    if (!m_attached) return;
    for (const auto& p : m_pairs) enqueue(p.id);
    armPeriodic();
  });
}

// Stops all activity but keeps the pairs and statuses. It cancels the running pass and all pending
// timers, empties the queue and stops every watch.
void FolderSync::detach() {
  if (!m_attached) return;
  m_attached = false;
  if (m_cancel) m_cancel->cancel();
  for (auto& [id, cancel] : m_timers) cancel();
  m_timers.clear();
  if (m_periodic) m_periodic();
  m_periodic = nullptr;
  if (m_notReady) m_notReady();
  m_notReady = nullptr;
  m_queue.clear();
  for (const auto& p : m_pairs) m_local.unwatch(p.id);
}

// Leaves the object detached; watching resumes only with another attach.
void FolderSync::reload() {
  detach();
  if (m_cancel) m_cancel->cancel();
  loadPairs();
  publish();
}

// Returns once the running pass has ended. The timer never expires on its own; the end of a pass
// cancels it, which wakes the wait, and the loop checks m_running again.
Task<void> FolderSync::stop() {
  detach();
  if (m_cancel) m_cancel->cancel();
  while (m_running) {
    if (!m_passEnded) {
      m_passEnded = std::make_unique<asio::steady_timer>(m_executor);
      m_passEnded->expires_at(asio::steady_timer::time_point::max());
    }
    boost::system::error_code ec;
    co_await m_passEnded->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Replaces any pending timer for this pair, so only the latest delay counts. On firing the timer
// erases its own entry before queuing the pair.
void FolderSync::schedule(const std::string& id, int64_t delayMs) {
  if (!m_attached) return;
  if (auto it = m_timers.find(id); it != m_timers.end()) it->second();
  std::weak_ptr<bool> alive = m_alive;
  m_timers[id] = m_scheduler->after(delayMs, [this, id, alive] {
    if (auto a = alive.lock(); !a || !*a) return;
    m_timers.erase(id);
    enqueue(id);
  });
}

void FolderSync::enqueue(const std::string& id) {
  if (!m_attached) return;
  // A pair already in the queue keeps its place and is not added twice.
  if (std::find(m_queue.begin(), m_queue.end(), id) == m_queue.end()) m_queue.push_back(id);
  pump();
}

// Starts at most one pass. If the target is not ready, one retry is armed after kSyncNotReadyMs.
// Removed or paused pairs are dropped from the front of the queue until a runnable pair is found.
void FolderSync::pump() {
  if (m_running || !m_attached || m_queue.empty()) return;
  if (!m_target.ready()) {
    if (!m_notReady) {
      std::weak_ptr<bool> alive = m_alive;
      m_notReady = m_scheduler->after(kSyncNotReadyMs, [this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        m_notReady = nullptr;
        pump();
      });
    }
    return;
  }
  while (!m_queue.empty()) {
    std::string id = m_queue.front();
    m_queue.erase(m_queue.begin());
    SyncPair* pair = find(id);
    if (!pair || pair->paused) continue;
    // Set before spawning, so any pump during the pass returns at once; runQueued clears it and
    // pumps again.
    m_running = true;
    m_runningId = id;
    asio::co_spawn(m_executor, runQueued(std::move(id)), asio::detached);
    return;
  }
}

// Abort errors end quietly. Any other Error on a pair that still exists marks the status as error
// and retries after kSyncRetryMs, and other exceptions are also logged. Whatever the outcome, the
// running state is cleared, stop is woken and the next queued pair starts.
Task<void> FolderSync::runQueued(std::string id) {
  m_cancel = std::make_unique<CancelSource>();
  CancelSignal signal = m_cancel->signal();
  try {
    co_await pass(id, signal);
  } catch (const Error& e) {
    if (!e.isAbort() && find(id)) {
      auto& s = m_statuses[id];
      s.phase = "error";
      s.message = e.text();
      s.current.clear();
      publish();
      schedule(id, kSyncRetryMs);
    }
  } catch (const std::exception& e) {
    logWarn("folder sync", std::string("pass failed: ") + e.what());
    if (find(id)) {
      auto& s = m_statuses[id];
      s.phase = "error";
      s.message = e.what();
      publish();
      schedule(id, kSyncRetryMs);
    }
  }
  m_running = false;
  m_runningId.clear();
  m_cancel.reset();
  if (m_passEnded) m_passEnded->cancel();
  pump();
}

// With no id every pair is queued. Each queued pair still waits its turn and readiness in pump.
void FolderSync::syncNow(std::optional<std::string> id) {
  for (const auto& p : m_pairs)
    if (!id || p.id == *id) enqueue(p.id);
}

// Runs one pass directly, skipping the queue, attach and the readiness check, and refuses while
// another pass runs. A non-abort Error for a pair that still exists is recorded in its status and
// the status is returned. Aborts, errors for a removed pair and other exception types are rethrown
// after the running state is cleared.
Task<PairStatus> FolderSync::passNow(std::string id) {
  if (m_running) throw Error("Uma sincronização já está em andamento.");
  if (!find(id)) throw Error(kUnknownPairText);
  m_running = true;
  m_runningId = id;
  m_cancel = std::make_unique<CancelSource>();
  CancelSignal signal = m_cancel->signal();
  std::exception_ptr failure;
  try {
    co_await pass(id, signal);
  } catch (...) {
    failure = std::current_exception();
  }
  m_running = false;
  m_runningId.clear();
  m_cancel.reset();
  if (m_passEnded) m_passEnded->cancel();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      if (e.isAbort() || !find(id)) throw;
      auto& s = m_statuses[id];
      s.phase = "error";
      s.message = e.text();
      publish();
    }
  }
  co_return m_statuses[id];
}

// ---------------------------------------------------------------- pairs

Task<std::string> FolderSync::defaultParent() {
  std::vector<DriveItem> items = m_target.items();
  const DriveItem* oldest = nullptr;
  for (const auto& i : items) {
    if (!i.isFolder() || i.trashed() || i.parentId != kRootId || i.name != kPcRootName) continue;
    if (!oldest || i.created < oldest->created) oldest = &i;
  }
  if (oldest) {
    std::string id = oldest->id;
    if (oldest->special != std::string(kRolePcRoot)) {
      Json patch{{"special", std::string(kRolePcRoot)}};
      try {
        co_await m_target.update(id, patch);
      } catch (const Error& e) {
        if (e.isAbort()) throw;
      }
    }
    co_return id;
  }
  std::string name(kPcRootName);
  std::string parent(kRootId);
  std::optional<std::string> role = std::string(kRolePcRoot);
  DriveItem made = co_await m_target.createFolder(name, parent, role);
  co_return made.id;
}

// Rejects a path already synced, checking the typed path and then the canonical path returned by
// admit. It also rejects a path above or below an existing pair. The drive folder under the parent
// is reused when one with the same folded name exists, otherwise it is created.
Task<SyncPair> FolderSync::addPair(std::string localPath, std::optional<std::string> parentId,
                                   std::optional<std::string> name) {
  const std::string typed = pathKey(localPath);
  for (const auto& p : m_pairs)
    if (pathKey(p.localPath) == typed) throw Error(kAlreadySyncedText);
  std::string chosen = localPath;
  std::string canonical = co_await m_local.admit(chosen);
  const std::string key = pathKey(canonical);
  for (const auto& p : m_pairs)
    if (pathKey(p.localPath) == key) throw Error(kAlreadySyncedText);
  // Overlapping pairs would upload the same files twice.
  for (const auto& p : m_pairs) {
    const std::string other = pathKey(p.localPath);
    if (below(key, other) || below(other, key)) throw Error(kOverlapText);
  }
  std::string parent;
  if (parentId)
    parent = *parentId;
  else
    parent = co_await defaultParent();
  std::string remoteName = name && !name->empty() ? *name : lastSegment(canonical);
  std::vector<DriveItem> items = m_target.items();
  Snapshot snap(std::move(items));
  // Any parent other than the root must exist with every folder above it untrashed.
  if (parent != kRootId && !snap.live(parent)) throw Error("Pasta não encontrada.");
  std::string remoteId;
  if (const DriveItem* same = snap.folderNamed(parent, remoteName)) {
    remoteId = same->id;
    if (same->special != std::string(kRolePcFolder)) {
      Json patch{{"special", std::string(kRolePcFolder)}};
      try {
        co_await m_target.update(remoteId, patch);
      } catch (const Error& e) {
        if (e.isAbort()) throw;
      }
    }
  } else {
    std::optional<std::string> role = std::string(kRolePcFolder);
    DriveItem made = co_await m_target.createFolder(remoteName, parent, role);
    remoteId = made.id;
    // The created folder's name replaces the requested one, so the pair stores the name the drive
    // holds.
    remoteName = made.name;
  }
  SyncPair pair;
  pair.id = newId();
  pair.localPath = canonical;
  // localName is kept only when a non-empty name was given.
  pair.localName = name && !name->empty() ? name : std::nullopt;
  pair.remoteId = remoteId;
  pair.remoteParentId = parent;
  pair.remoteName = remoteName;
  pair.created = now();
  m_pairs.push_back(pair);
  m_statuses[pair.id] = PairStatus{};
  savePairs();
  publish();
  // When attached, the new pair is watched and its first pass queued at once; otherwise attach
  // does this later.
  if (m_attached) {
    const std::string id = pair.id;
    m_local.watch(id, pair.localPath, [this, id, alive = std::weak_ptr<bool>(m_alive)] {
      asio::post(m_executor, [this, id, alive] {
        if (auto a = alive.lock(); a && *a) onWatch(id);
      });
    });
    schedule(id, 0);
  }
  co_return pair;
}

// Forgets the pair locally, cancelling its pass if it is running and dropping its queue entry,
// timer, watch, state and last time. Its drive items are left as they are.
void FolderSync::removePair(const std::string& id) {
  if (!find(id)) return;
  if (m_running && m_runningId == id && m_cancel) m_cancel->cancel();
  m_pairs.erase(std::remove_if(m_pairs.begin(), m_pairs.end(), [&](const SyncPair& p) { return p.id == id; }),
                m_pairs.end());
  m_statuses.erase(id);
  m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), id), m_queue.end());
  if (auto it = m_timers.find(id); it != m_timers.end()) {
    it->second();
    m_timers.erase(it);
  }
  m_local.unwatch(id);
  m_store.removeKv(stateKey(id));
  m_prefs.remove(lastKey(id));
  savePairs();
  publish();
}

// Only mirrorDeletes and paused are read from the patch; other keys are ignored. Setting paused to
// its current value changes nothing.
void FolderSync::update(const std::string& id, const Json& patch) {
  SyncPair* pair = find(id);
  if (!pair) throw Error(kUnknownPairText);
  if (auto it = patch.find("mirrorDeletes"); it != patch.end() && it->is_boolean()) pair->mirrorDeletes = it->get<bool>();
  bool resume = false;
  if (auto it = patch.find("paused"); it != patch.end() && it->is_boolean() && it->get<bool>() != pair->paused) {
    pair->paused = it->get<bool>();
    auto& s = m_statuses[id];
    if (pair->paused) {
      // A pending timer may remain after pausing; pump skips paused pairs when it fires.
      if (m_running && m_runningId == id && m_cancel) m_cancel->cancel();
      m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), id), m_queue.end());
      s.phase = "paused";
      s.current.clear();
    } else {
      s.phase = "idle";
      resume = true;
    }
  }
  savePairs();
  publish();
  // Resuming queues a pass right away.
  if (resume) schedule(id, 0);
}

// ---------------------------------------------------------------- a pass

Task<void> FolderSync::pass(std::string id, CancelSignal signal) {
  SyncPair* found = find(id);
  if (!found) co_return;
  // A copy, because the pair in m_pairs can be removed or moved during the awaits below.
  SyncPair pair = *found;
  // Looks the status up on each use instead of holding a reference across awaits. operator[] would
  // recreate a removed pair's entry, so later steps check find(id) first.
  auto status = [this, &id]() -> PairStatus& { return m_statuses[id]; };
  {
    auto& s = status();
    s.phase = "scanning";
    s.message.clear();
    s.current.clear();
  }
  publish();

  // 1. The local folder.
  std::vector<LocalEntry> entries;
  // A local folder that cannot be scanned sets the phase to "missing" and ends the pass; no retry
  // is scheduled here.
  try {
    std::string folder = pair.localPath;
    entries = co_await m_local.scan(folder);
  } catch (const Error& e) {
    if (e.isAbort()) throw;
    if (!find(id)) co_return;
    auto& s = status();
    s.phase = "missing";
    s.message = e.text();
    publish();
    co_return;
  }
  signal.throwIfCancelled();
  if (!find(id)) co_return;

  // 2. What was uploaded before.
  PairState state = stateFromJson(m_store.getKv(stateKey(id)));
  auto saveState = [&] { m_store.setKv(stateKey(id), stateToJson(state)); };

  std::vector<DriveItem> items = m_target.items();
  Snapshot snap(std::move(items));

  // 3. The paired drive folder, made again when it went away.
  if (!snap.live(pair.remoteId)) {
    std::string parent = pair.remoteParentId == kRootId || snap.live(pair.remoteParentId) ? pair.remoteParentId
                                                                                         : std::string(kRootId);
    std::string name = pair.remoteName;
    std::optional<std::string> role = std::string(kRolePcFolder);
    DriveItem made = co_await m_target.createFolder(name, parent, role);
    snap.add(made);
    pair.remoteId = made.id;
    pair.remoteParentId = parent;
    if (SyncPair* p = find(id)) {
      p->remoteId = made.id;
      p->remoteParentId = parent;
      savePairs();
    }
    state = PairState{};
    saveState();
  } else if (const DriveItem* folder = snap.get(pair.remoteId); folder && folder->special != std::string(kRolePcFolder)) {
    // 4. Its role, so the drive warns before it is moved or trashed.
    std::string folderId = pair.remoteId;
    Json patch{{"special", std::string(kRolePcFolder)}};
    try {
      co_await m_target.update(folderId, patch);
    } catch (const Error& e) {
      if (e.isAbort()) throw;
    }
  }

  // Every failure is counted, but only the last one's text is kept in the status message.
  int failures = 0;
  int waiting = 0;
  std::string failureMessage;
  auto failed = [&](const std::string& rel, const std::string& text) {
    ++failures;
    failureMessage = "Falha em \"" + sanitizeUtf8(rel) + "\": " + text;
    status().message = failureMessage;
  };

  // Names the drive cannot take as they are (not UTF-8) are reported, and
  // what lies below such a folder is left out with it.
  std::unordered_set<std::string> scanned;
  std::vector<const LocalEntry*> dirs, files;
  for (const auto& e : entries) {
    if (!validUtf8(e.rel)) {
      failed(e.rel, "O nome não é um texto válido.");
      continue;
    }
    scanned.insert(e.rel);
    (e.dir ? dirs : files).push_back(&e);
  }

  // 5. Folders, shallowest first.
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const LocalEntry* a, const LocalEntry* b) { return depthOf(a->rel) < depthOf(b->rel); });
  // "" is the pair's own folder. Other paths resolve only to a recorded, live drive folder, so
  // anything under a folder that could not be made is skipped this pass.
  auto driveFolderOf = [&](const std::string& parent) -> std::optional<std::string> {
    if (parent.empty()) return pair.remoteId;
    auto it = state.dirs.find(parent);
    if (it == state.dirs.end() || !snap.live(it->second)) return std::nullopt;
    return it->second;
  };
  for (const LocalEntry* d : dirs) {
    signal.throwIfCancelled();
    // A folder already recorded and still live needs nothing.
    if (auto it = state.dirs.find(d->rel); it != state.dirs.end() && snap.live(it->second)) continue;
    auto parentId = driveFolderOf(parentRel(d->rel));
    if (!parentId) continue;
    std::string name = nameOf(d->rel);
    // An existing folder with the same folded name is adopted instead of creating a duplicate.
    if (const DriveItem* same = snap.folderNamed(*parentId, name)) {
      state.dirs[d->rel] = same->id;
      continue;
    }
    try {
      std::string parent = *parentId;
      std::optional<std::string> role;
      DriveItem made = co_await m_target.createFolder(name, parent, role);
      snap.add(made);
      state.dirs[d->rel] = made.id;
    } catch (const Error& e) {
      if (e.isAbort()) throw;
      failed(d->rel, e.text());
    }
  }
  saveState();

  // 6. Which files to send.
  const int64_t started = now();
  std::vector<std::pair<const LocalEntry*, std::string>> toSend;  // entry, drive folder
  int64_t bytesTotal = 0;
  for (const LocalEntry* f : files) {
    auto parentId = driveFolderOf(parentRel(f->rel));
    auto rec = state.files.find(f->rel);
    if (rec != state.files.end() && rec->second.size == f->size && rec->second.mtime == f->mtime &&
        snap.live(rec->second.itemId))
      continue;
    // Files changed within kSyncSettleMs of the pass start are counted as waiting and left for a
    // later pass. This check comes before the parent check, so such files count as waiting even
    // when their folder is unresolved.
    if (started - f->mtime < kSyncSettleMs) {
      ++waiting;
      continue;
    }
    if (!parentId) continue;
    const std::string name = nameOf(f->rel);
    auto same = snap.filesNamed(*parentId, name, f->size);
    // With no record, the first file of the same name and size in the folder is adopted without
    // reading the content.
    if (rec == state.files.end()) {
      // Already there (a pair over a folder the drive holds, or a pass cut
      // short after the upload and before the state was saved).
      if (!same.empty()) {
        state.files[f->rel] = FileRecord{f->size, f->mtime, same.front()->id};
        continue;
      }
    } else if (!same.empty()) {
      // Size or time disagree with the record, yet the folder holds a file
      // of this name and size: when its content digest is the local
      // file's, nothing changed that needs sending (a file only touched,
      // or a new version sent by a pass cut short before its record was
      // saved). The digest proves it; the cheaper fingerprint would not.
      std::optional<std::string> digest;
      try {
        std::string folder = pair.localPath;
        UploadSource source = m_local.open(folder, *f);
        digest = co_await localDigest(source);
      } catch (const Error& e) {
        if (e.isAbort()) throw;
      }
      const DriveItem* match = nullptr;
      for (const DriveItem* i : same)
        if (digest && i->digest == digest && (!match || i->id == rec->second.itemId)) match = i;
      if (match) {
        std::string old = rec->second.itemId;
        // The previously recorded item goes to the trash only when it differs from the match and
        // is still present. A failed trash call is ignored and the record still moves.
        if (old != match->id && snap.present(old)) {
          Json patch{{"trashedAt", now()}};
          try {
            co_await m_target.update(old, patch);
            snap.trash(old, now());
          } catch (const Error& e) {
            if (e.isAbort()) throw;
          }
        }
        rec->second = FileRecord{f->size, f->mtime, match->id};
        continue;
      }
    }
    toSend.emplace_back(f, *parentId);
    bytesTotal += f->size;
  }

  // 7. Upload, one file after another.
  if (!toSend.empty()) {
    auto& s = status();
    s.phase = "uploading";
    s.total = static_cast<int64_t>(toSend.size());
    s.done = 0;
    s.bytesTotal = bytesTotal;
    s.bytesDone = 0;
    publish();
  }
  int sinceSave = 0;
  auto lastSave = std::chrono::steady_clock::now();
  int64_t bytesBefore = 0;
  bool pauseNext = false;
  for (const auto& [entry, parentId] : toSend) {
    // Saving before the abort keeps the uploads already finished from being sent again next pass.
    if (signal.cancelled()) {
      saveState();
      throw Error::aborted();
    }
    const LocalEntry& e = *entry;
    {
      auto& s = status();
      s.current = e.rel;
      s.bytesDone = bytesBefore;
    }
    publish();
    try {
      std::string folder = pair.localPath;
      UploadSource source = m_local.open(folder, e);
      UploadOptions options;
      options.signal = signal;
      const int64_t size = e.size;
      const int64_t base = bytesBefore;
      // Progress is cumulative: with 1000 bytes sent before, a 500-byte file at fraction 0.5
      // reports 1250. The status is looked up by id each time, so reports for a removed pair are
      // dropped.
      options.onProgress = [this, id, size, base](double fraction) {
        auto it = m_statuses.find(id);
        if (it == m_statuses.end()) return;
        it->second.bytesDone = base + static_cast<int64_t>(fraction * static_cast<double>(size));
        publish();
      };
      // A note replaces the status message, and an empty note clears it.
      options.onNote = [this, id](std::optional<std::string> note) {
        auto it = m_statuses.find(id);
        if (it == m_statuses.end()) return;
        it->second.message = note.value_or(std::string());
        publish();
      };
      std::string parent = parentId;
      DriveItem item = co_await m_target.upload(std::move(source), parent, std::move(options));
      snap.add(item);
      auto rec = state.files.find(e.rel);
      // The new item replaces the recorded one, and the older version still present is trashed. A
      // failed trash is ignored, except for an abort.
      if (rec != state.files.end() && rec->second.itemId != item.id && snap.present(rec->second.itemId)) {
        // The previous version goes to the trash.
        std::string old = rec->second.itemId;
        Json patch{{"trashedAt", now()}};
        try {
          co_await m_target.update(old, patch);
          snap.trash(old, now());
        } catch (const Error& err) {
          if (err.isAbort()) throw;
        }
      }
      state.files[e.rel] = FileRecord{e.size, e.mtime, item.id};
      ++sinceSave;
      const auto t = std::chrono::steady_clock::now();
      // Both limits must be met; state not yet saved is written in step 9, before an abort, and on
      // an abort error.
      if (sinceSave >= kSaveEveryFiles && t - lastSave >= std::chrono::milliseconds(kSaveAtMostEveryMs)) {
        saveState();
        sinceSave = 0;
        lastSave = t;
      }
    } catch (const Error& err) {
      if (err.isAbort()) {
        saveState();
        throw;
      }
      // A file that changed during upload counts as waiting, not failed, and no pause follows.
      if (err.text() == kSourceChangedText) {
        // Still being written: tried again shortly, never stored torn.
        ++waiting;
      } else {
        failed(e.rel, err.text());
        pauseNext = true;
      }
    } catch (const std::exception& err) {
      failed(e.rel, err.what());
      pauseNext = true;
    }
    // After a real failure the pass pauses m_options.failurePauseMs before the next file;
    // cancelling the signal ends the pause with an abort.
    if (pauseNext) {
      pauseNext = false;
      if (!find(id)) co_return;
      publish();
      co_await pause(m_executor, m_options.failurePauseMs, signal);
    }
    // Failed and waiting files still advance bytesBefore and done, so progress always reaches the
    // totals.
    bytesBefore += e.size;
    if (!find(id)) co_return;
    status().done += 1;
  }

  // 8. What vanished from the computer.
  bool mirror = pair.mirrorDeletes;
  // Reads the current setting, since update may have changed it while the pass ran.
  if (SyncPair* p = find(id)) mirror = p->mirrorDeletes;
  std::vector<std::string> goneFiles;
  for (const auto& [rel, r] : state.files)
    if (!scanned.count(rel)) goneFiles.push_back(rel);
  std::vector<std::string> goneDirs;
  for (const auto& [rel, folderId] : state.dirs)
    if (!scanned.count(rel)) goneDirs.push_back(rel);
  // Longer relative paths come first, so "a/b" is handled before "a" and nested folders before
  // their parents.
  std::stable_sort(goneDirs.begin(), goneDirs.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  auto forget = [&](const std::string& itemId) -> Task<void> {
    // Only trashes when mirroring is on and the item is still present; failures other than aborts
    // are ignored.
    if (!mirror || !snap.present(itemId)) co_return;
    std::string target = itemId;
    Json patch{{"trashedAt", now()}};
    try {
      co_await m_target.update(target, patch);
      snap.trash(target, now());
    } catch (const Error& e) {
      if (e.isAbort()) throw;
    }
  };
  for (const auto& rel : goneFiles) {
    signal.throwIfCancelled();
    std::string itemId = state.files[rel].itemId;
    co_await forget(itemId);
    // The record is dropped whether or not the item was trashed, so turning mirroring on later
    // does not trash items for files deleted earlier.
    state.files.erase(rel);
  }
  for (const auto& rel : goneDirs) {
    signal.throwIfCancelled();
    std::string folderId = state.dirs[rel];
    co_await forget(folderId);
    state.dirs.erase(rel);
  }

  // 9. The outcome.
  saveState();
  const int64_t finished = now();
  m_prefs.set(lastKey(id), std::to_string(finished));
  if (!find(id)) co_return;
  auto& s = status();
  s.lastSync = finished;
  s.current.clear();
  s.files = static_cast<int64_t>(state.files.size());
  s.bytes = 0;
  for (const auto& [rel, r] : state.files) s.bytes += r.size;
  // Failures take precedence: a retry after kSyncRetryMs. Without failures, waiting files lead to
  // another pass after kSyncWaitingMs. Only a pass with neither ends idle.
  if (failures > 0) {
    s.phase = "error";
    s.message = std::to_string(failures) + " " +
                (failures == 1 ? "arquivo não foi enviado" : "arquivos não foram enviados") +
                ". Nova tentativa em breve.";
    schedule(id, kSyncRetryMs);
  } else if (waiting > 0) {
    s.phase = "waiting";
    s.message.clear();
    schedule(id, kSyncWaitingMs);
  } else {
    s.phase = "idle";
    s.message.clear();
  }
  publish();
}

}  // namespace vantor::engine
