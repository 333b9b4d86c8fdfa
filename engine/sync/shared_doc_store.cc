/*
 * Keeps one shared document of a kind in the local key-value store and synchronises it with a
 * storage channel. Edits go through change(), which marks the document dirty, bumps the version,
 * notifies subscribers, and schedules a debounced local save and a sync. A sync folds every
 * channel copy into an empty document with the kind's rules, merges that into the local one, and
 * writes a gzip copy back when the local copy has news or the channel signature lists several
 * copies. An epoch counter, raised by reset(), makes a running sync stop after its next await, and
 * runSync lets one sync run at a time by using a flag and a never-expiring timer as a signal. The
 * subclasses add typed setters and readers for app data, faces and things.
 */
#include "engine/sync/shared_doc_store.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "base/log.h"
#include "engine/model/gzip.h"

namespace vantor::engine {

namespace {

// Area tag passed to logWarn.
constexpr const char* kArea = "shared-docs";

// Runs delayed callbacks as asio timers on one executor; an injected clock, when given, replaces
// wall-clock time in now().
class LoopScheduler : public DocScheduler {
 public:
  LoopScheduler(asio::any_io_executor executor, std::function<int64_t()> clock)
      : m_executor(std::move(executor)), m_clock(std::move(clock)) {}

  int64_t now() override {
    if (m_clock) return m_clock();
    using namespace std::chrono;
    // Milliseconds since the Unix epoch.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }

  std::function<void()> after(int64_t delayMs, std::function<void()> fn) override {
    // A negative delay is clamped to 0. The timer and the flag are shared with the handler, so
    // they stay alive until the handler has run.
    auto timer = std::make_shared<asio::steady_timer>(m_executor, std::chrono::milliseconds(std::max<int64_t>(0, delayMs)));
    // A timer that already fired may have its handler queued when it is
    // cancelled: the flag keeps it from running then.
    auto cancelled = std::make_shared<bool>(false);
    timer->async_wait([timer, cancelled, fn = std::move(fn)](const boost::system::error_code& ec) {
      if (!ec && !*cancelled) fn();
    });
    // The returned canceller sets the flag and cancels the timer; a cancelled wait ends with an
    // error code, and the flag covers a handler that was already queued.
    return [timer, cancelled] {
      *cancelled = true;
      timer->cancel();
    };
  }

 private:
  asio::any_io_executor m_executor;
  std::function<int64_t()> m_clock;
};

// Compact output (indent -1) with no ASCII escaping.
std::string serialise(const Json& doc) {
  // Strings that are not UTF-8 cannot come from the channel (the parser
  // refuses them); a caller's bad string is replaced rather than thrown on.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Wraps a LoopScheduler in the shared DocScheduler interface the stores take.
std::shared_ptr<DocScheduler> loopScheduler(asio::any_io_executor executor, std::function<int64_t()> clock) {
  return std::make_shared<LoopScheduler>(std::move(executor), std::move(clock));
}

// The document starts as the empty form; ready() replaces it with the stored copy on first use.
SharedDocStore::SharedDocStore(std::unique_ptr<SharedDocRules> rules, SharedDocOptions options, LocalStore& store,
                               asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler)
    : m_rules(std::move(rules)),
      m_options(std::move(options)),
      m_store(store),
      m_executor(executor),
      m_scheduler(std::move(scheduler)),
      m_doc(m_rules->empty()),
      m_syncDone(executor) {
  // Set to never expire, so async_wait in runSync returns only when cancel() wakes the waiters.
  m_syncDone.expires_at(asio::steady_timer::time_point::max());
}

// Pending timers capture `this`, so they are cancelled before the store goes away.
SharedDocStore::~SharedDocStore() {
  if (m_cancelSync) m_cancelSync();
  if (m_cancelSave) m_cancelSave();
}

// The returned unsubscriber captures `this`, so it may only be called while the store lives.
std::function<void()> SharedDocStore::subscribe(std::function<void()> callback) {
  const uint64_t id = m_nextSubscriber++;
  m_subscribers.emplace(id, std::move(callback));
  return [this, id] { m_subscribers.erase(id); };
}

// Callbacks are copied before any runs, so a callback that unsubscribes (erasing from the map)
// does not break the iteration.
void SharedDocStore::notify() {
  std::vector<std::function<void()>> callbacks;
  for (const auto& [id, callback] : m_subscribers) callbacks.push_back(callback);
  for (const auto& callback : callbacks) callback();
}

// Loads the stored record {data, sig, dirty} once. The state is reset first, so a record that is
// missing or not accepted leaves an empty, clean document with no signature, and the loaded() hook
// runs in either case.
void SharedDocStore::ready() {
  if (m_loaded) return;
  m_loaded = true;
  m_doc = m_rules->empty();
  m_sig.clear();
  m_dirty = false;
  if (std::optional<OrderedJson> copy = m_store.getKv(m_options.key); copy && copy->is_object()) {
    Json record(*copy);
    auto data = record.find("data");
    // The signature and the dirty flag belong to the document: a copy this
    // program no longer reads (another model) takes neither, so the next
    // attach reads the channel again.
    if (data != record.end() && m_rules->accepts(*data)) {
      m_doc = *data;
      m_rules->complete(m_doc);
      if (auto sig = record.find("sig"); sig != record.end() && sig->is_string()) m_sig = *sig;
      if (auto dirty = record.find("dirty"); dirty != record.end() && dirty->is_boolean()) m_dirty = *dirty;
    }
  }
  loaded();
}

const Json& SharedDocStore::get() {
  ready();
  return m_doc;
}

// Writes at once and cancels any pending debounced save, which would otherwise write the same
// state again.
void SharedDocStore::saveNow() {
  if (m_cancelSave) m_cancelSave();
  m_cancelSave = nullptr;
  m_firstUnsaved.reset();
  OrderedJson record = OrderedJson::object();
  record["data"] = OrderedJson(m_doc);
  record["sig"] = m_sig;
  record["dirty"] = m_dirty;
  m_store.setKv(m_options.key, record);
}

// Debounces saves: each call restarts the quiet delay, and a positive saveWithinMs caps the wait
// from the first unsaved change. For example, with a quiet delay of 800, saveWithinMs 2000 and a
// first change at t=0, a call at t=1500 waits min(800, 500) = 500, and a call at t=2100 waits
// max(0, -100) = 0.
void SharedDocStore::scheduleSave() {
  const int64_t t = now();
  if (!m_firstUnsaved) m_firstUnsaved = t;
  int64_t delay = m_options.saveQuietMs;
  if (m_options.saveWithinMs > 0)
    delay = std::max<int64_t>(0, std::min(delay, *m_firstUnsaved + m_options.saveWithinMs - t));
  if (m_cancelSave) m_cancelSave();
  // The callback clears the handle first, so saveNow finds no pending save to cancel.
  m_cancelSave = m_scheduler->after(delay, [this] {
    m_cancelSave = nullptr;
    saveNow();
  });
}

// Edits in place; `tell` false skips the subscriber notification, but the save and the sync still
// follow.
void SharedDocStore::change(const std::function<void(Json&)>& edit, int64_t syncDelayMs, bool tell) {
  ready();
  edit(m_doc);
  markDirty();
  ++m_version;
  if (tell) notify();
  scheduleSave();
  requestSync(syncDelayMs);
}

// Keeps the earliest due time: with a sync due at 1000, a request due at 5000 returns at once,
// while one due at 300 replaces the pending timer.
void SharedDocStore::requestSync(int64_t delayMs) {
  const int64_t due = now() + delayMs;
  if (m_syncDue && *m_syncDue <= due) return;
  if (m_cancelSync) m_cancelSync();
  m_syncDue = due;
  m_cancelSync = m_scheduler->after(delayMs, [this] {
    m_cancelSync = nullptr;
    m_syncDue.reset();
    // A timer-driven sync retries after kDocRetryMs when it fails.
    spawnSync(kDocRetryMs);
  });
}

// Detached, so the result is dropped; a failure is handled inside runSync by rescheduling.
void SharedDocStore::spawnSync(int64_t retryMs) { asio::co_spawn(m_executor, runSync(retryMs), asio::detached); }

void SharedDocStore::flush() { requestSync(m_options.flushMs); }

// A null channel only detaches. A signature different from the stored one means the channel
// changed, so the sync starts at once; a known signature with unsent local edits waits
// kDocAttachDirtyMs.
void SharedDocStore::attach(std::shared_ptr<SharedDocChannel> channel) {
  m_channel = std::move(channel);
  if (!m_channel) return;
  ready();
  if (m_channel->sharedSig(kind()) != m_sig)
    spawnSync(kDocRetryMs);
  else if (m_dirty)
    requestSync(kDocAttachDirtyMs);
}

Task<bool> SharedDocStore::syncNow() { co_return co_await runSync(kDocRetryMs); }

// Waiters loop because cancel() wakes all of them and another may take the flag first; the error
// from the cancelled wait is captured, not thrown.
Task<bool> SharedDocStore::runSync(int64_t retryMs) {
  while (m_syncing) {
    boost::system::error_code ec;
    co_await m_syncDone.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  m_syncing = true;
  // A reset during the sync raises the epoch; a failed sync is then not retried.
  const uint64_t epoch = m_epoch;
  bool ok = true;
  try {
    co_await sync();
  } catch (const std::exception& e) {
    ok = false;
    logWarn(kArea, std::string(sharedKindName(kind())) + " document not synchronised: " + e.what());
  }
  m_syncing = false;
  // Wakes every caller waiting for its turn.
  m_syncDone.cancel();
  if (!ok && epoch == m_epoch) requestSync(retryMs);
  co_return ok;
}

// Copies the channel pointer, so an attach or reset during an await does not release the channel
// this pass is using.
Task<void> SharedDocStore::sync() {
  std::shared_ptr<SharedDocChannel> channel = m_channel;
  if (!channel) co_return;
  ready();
  const uint64_t epoch = m_epoch;
  const SharedKind k = kind();
  const std::string sig = channel->sharedSig(k);
  // Nothing to do when the channel is unchanged since the last sync and there are no local edits.
  if (sig == m_sig && !m_dirty) co_return;
  // Edits made during the awaits move m_changes, and they keep the dirty flag set below.
  const uint64_t changesAtStart = m_changes;

  Json remote = m_rules->empty();
  // An empty signature means the channel has no copy, so the remote side stays the empty document.
  if (!sig.empty()) {
    const std::vector<std::string> copies = co_await channel->readShared(k);
    // After each await, a reset has forgotten this document, so the results are dropped.
    if (epoch != m_epoch) co_return;
    for (const std::string& bytes : copies) {
      std::optional<Json> copy = decodeSharedDoc(bytes);
      if (!copy) {
        logWarn(kArea, std::string("an unreadable ") + std::string(sharedKindName(k)) + " copy was skipped");
        continue;
      }
      // Copies are folded one by one; the merge skips any copy that is not accepted.
      m_rules->merge(remote, *copy);
    }
  }

  const MergeOutcome merged = m_rules->merge(m_doc, remote);
  if (merged.changed) {
    ++m_version;
    if (merged.wiped) wiped();
    notify();
  }
  m_sig = sig;

  const bool several = sig.find(',') != std::string::npos;
  // A write happens when the signature lists several copies (it contains a comma), or when local
  // edits exist and the local copy has news. For example, with one channel copy and no local
  // edits, nothing is written even if the local copy holds more.
  if ((m_dirty || several) && (several || m_rules->hasNews(m_doc, remote))) {
    std::string bytes = gzipCompress(serialise(m_doc));
    co_await channel->writeShared(std::move(bytes), k);
    if (epoch != m_epoch) co_return;
    // Taken after the write, so the device's own copy is not later read as a change.
    m_sig = channel->sharedSig(k);
  }
  if (m_changes == changesAtStart) m_dirty = false;
  // Persists the new signature and dirty flag together with the document.
  saveNow();
}

// Forgets the document entirely: timers are cancelled, the channel is detached, the stored record
// is removed, and m_loaded is cleared, so the next get() reloads, finds nothing and starts from
// the empty form.
void SharedDocStore::reset() {
  if (m_cancelSync) m_cancelSync();
  m_cancelSync = nullptr;
  m_syncDue.reset();
  if (m_cancelSave) m_cancelSave();
  m_cancelSave = nullptr;
  m_firstUnsaved.reset();
  m_channel.reset();
  m_sig.clear();
  m_dirty = false;
  ++m_epoch;
  m_doc = m_rules->empty();
  m_loaded = false;
  m_store.removeKv(m_options.key);
  ++m_version;
  notify();
}

// Replaces the document with the empty form stamped with wipe time `w`; merges on other devices
// take the newer wipe and drop their results. It is saved before the sync, so the wipe survives
// even if the sync fails.
Task<bool> SharedDocStore::wipeDocument() {
  ready();
  m_doc = m_rules->empty();
  m_doc["w"] = now();
  ++m_version;
  wiped();
  notify();
  markDirty();
  saveNow();
  co_return co_await runSync(kDocWipeRetryMs);
}

// ---- app data ----

AppDataStore::AppDataStore(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler)
    : SharedDocStore(appDataRules(), {"shared", 800, 0, 500}, store, std::move(executor), std::move(scheduler)) {}

// The long delay batches many photo entries into one sync.
void AppDataStore::setPhoto(const std::string& photoId, const Json& entry) {
  change([&](Json& doc) { doc["photos"][photoId] = entry; }, 30000);
}

// Overlays only the given keys on the stored preferences, then stamps `u`. For example, a previous
// `u` of 1000 and t 1000 give 1001.
void AppDataStore::setPrefs(const Json& changes) {
  const int64_t t = now();
  change(
      [&](Json& doc) {
        Json& prefs = doc["prefs"];
        if (changes.is_object())
          for (auto it = changes.begin(); it != changes.end(); ++it) prefs[it.key()] = it.value();
        // A missing or non-numeric `u` counts as 0.
        const int64_t previous = numberAsInt64(prefs.value("u", Json(0))).value_or(0);
        // Always forward, so this change wins over the one it replaces even
        // when two changes fall in one millisecond.
        prefs["u"] = std::max(t, previous + 1);
      },
      1000);
}

void AppDataStore::setAlbum(const std::string& albumId, const Json& record) {
  change(
      [&](Json& doc) {
        // Recreates the albums object when it is missing or not an object.
        if (!doc.contains("albums") || !doc["albums"].is_object()) doc["albums"] = Json::object();
        doc["albums"][albumId] = record;
      },
      1000);
}

void AppDataStore::setVault(const Json& record) {
  change([&](Json& doc) { doc["vault"] = record; }, 500);
}

// Marking the document dirty makes the sync consider a write even when the channel signature is
// unchanged; a single channel copy is still only written when there is news.
Task<bool> AppDataStore::flushNow() {
  ready();
  markDirty();
  co_return co_await syncNow();
}

// at("prefs") relies on complete() having supplied the member; wrong-typed fields keep PhotoPrefs
// defaults, and non-string folder ids are dropped.
PhotoPrefs AppDataStore::prefs() {
  const Json& p = get().at("prefs");
  PhotoPrefs out;
  if (p.contains("photoBackup") && p["photoBackup"].is_boolean()) out.photoBackup = p["photoBackup"];
  if (p.contains("photoFolders") && p["photoFolders"].is_array())
    for (const Json& id : p["photoFolders"])
      if (id.is_string()) out.photoFolders.push_back(id);
  if (p.contains("faces") && p["faces"].is_boolean()) out.faces = p["faces"];
  if (p.contains("things") && p["things"].is_boolean()) out.things = p["things"];
  out.u = numberAsInt64(p.value("u", Json(0))).value_or(0);
  return out;
}

std::optional<Json> AppDataStore::photo(const std::string& photoId) {
  const Json& photos = get().at("photos");
  auto it = photos.find(photoId);
  if (it == photos.end()) return std::nullopt;
  return *it;
}

// For example, {"p":{"t":5,"g":[1.5,2.5]}} becomes [5,1.5,2.5]; without a valid `g` it becomes
// [5]; without a numeric `t` it is skipped. The old key is removed even when it is not an object.
void AppDataStore::loaded() {
  // Dates an earlier version kept per device: {id: {t, g: [lat, lon]}}.
  // Folded in once (entries already known win), then forgotten.
  std::optional<OrderedJson> legacy = localStore().getKv("photo.dates");
  if (!legacy) return;
  if (legacy->is_object()) {
    Json& photos = document()["photos"];
    for (auto it = legacy->begin(); it != legacy->end(); ++it) {
      if (photos.contains(it.key()) || !it.value().is_object()) continue;
      const std::optional<int64_t> t = numberAsInt64(it.value().value("t", OrderedJson()));
      if (!t) continue;
      const OrderedJson g = it.value().value("g", OrderedJson());
      if (g.is_array() && g.size() == 2 && g[0].is_number() && g[1].is_number())
        photos[it.key()] = Json::array({*t, g[0].get<double>(), g[1].get<double>()});
      else
        photos[it.key()] = Json::array({*t});
    }
  }
  localStore().removeKv("photo.dates");
  // Dirty, so the folded-in entries reach the channel on the next sync.
  markDirty();
  saveNow();
}

// ---- faces ----

FaceStore::FaceStore(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler)
    : SharedDocStore(faceRules(), {"faces", 1500, 0, 1500}, store, std::move(executor), std::move(scheduler)) {}

// An empty faces string still records the photo, but it does not notify subscribers.
void FaceStore::setPhoto(const std::string& photoId, const std::string& faces) {
  change([&](Json& doc) { doc["photos"][photoId] = faces; }, 60000, !faces.empty());
}

// ---- things ----

ThingStore::ThingStore(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler)
    : SharedDocStore(thingRules(), {"things", 1500, 0, 1500}, store, std::move(executor), std::move(scheduler)) {}

// A text of nullopt keeps the text already stored: an entry ["cat","t"] with new labels "dog"
// becomes ["dog","t"].
void ThingStore::setThings(const std::string& photoId, const std::string& labels, std::optional<std::string> text) {
  change(
      [&](Json& doc) {
        Json& photos = doc["photos"];
        if (!text) {
          auto it = photos.find(photoId);
          if (it != photos.end() && it->is_array() && it->size() == 2 && (*it)[1].is_string()) text = (*it)[1];
        }
        photos[photoId] = text ? Json::array({labels, *text}) : Json::array({labels});
      },
      60000);
}

// Any entry, with or without text, means the photo was analysed.
bool ThingStore::analyzed(const std::string& photoId) { return get().at("photos").contains(photoId); }

bool ThingStore::textRead(const std::string& photoId) {
  const Json& photos = get().at("photos");
  auto it = photos.find(photoId);
  // A two-element entry is the one that carries the read text.
  return it != photos.end() && it->is_array() && it->size() == 2;
}

}  // namespace vantor::engine
