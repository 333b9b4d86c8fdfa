// The device's side of one account-wide shared document (app data, faces,
// things; music brings its own rules): the local copy, the changes made on
// this device, and the syncs that merge the channel's copies into it and
// write it back when it holds news.
//
// The local copy lives in the LocalStore's `kv` under the kind's key as
// {"data": document, "sig": channel signature last seen, "dirty": whether
// local changes may be missing from the channel}, so changes made offline
// survive a restart and are written at the next sync.
//
// A sync (one at a time per store, queued):
//   1. nothing without an attached channel; the local copy is loaded;
//   2. an unchanged signature with nothing dirty ends it;
//   3. every channel copy (gzip or plain JSON; unreadable or foreign ones
//      skipped) is merged into an empty document, which is then merged into
//      the local one (subscribers are told when that changed anything);
//   4. when dirty, or when the channel holds several copies, the local
//      document is written (gzip) if it has news for the channel or the
//      copies need folding into one — the engine replaces the first copy
//      and deletes the others;
//   5. dirty is cleared unless a change arrived during the sync; the local
//      copy is saved. A failed sync is tried again after 60 s.
//
// Local changes save the copy after a quiet period and ask for a sync after
// the delay of their operation; a request keeps an already pending sync
// that fires no later. Attaching (after each settled publication of the
// item list) syncs at once when the channel's signature moved, else after
// 5 s when dirty.
//
// Threads: a store lives on the engine's event loop; every method is called
// there. Syncs run as coroutines on `executor`; the store must outlive them
// (stores live as long as the core runtime). Timers come from a
// DocScheduler so the rules are testable with a hand-driven clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/json.h"
#include "engine/model/local_store.h"
#include "engine/sync/shared_doc_rules.h"

namespace vantor::engine {

// The channel operations a store needs from the signed-in engine.
class SharedDocChannel {
 public:
  virtual ~SharedDocChannel() = default;
  // "msgId:revision,…" of the kind's messages in message order; empty when
  // the channel holds none.
  virtual std::string sharedSig(SharedKind kind) = 0;
  // The document bytes of every message of the kind, in message order.
  virtual Task<std::vector<std::string>> readShared(SharedKind kind) = 0;
  // Stores `bytes` as the kind's document (replacing the first message's
  // file, deleting the other copies).
  virtual Task<void> writeShared(std::string bytes, SharedKind kind) = 0;
};

// The time and one-shot timers of the stores.
class DocScheduler {
 public:
  virtual ~DocScheduler() = default;
  virtual int64_t now() = 0;
  // Runs `fn` on the loop after `delayMs` ms; calling the answer cancels it
  // (harmless after it ran).
  virtual std::function<void()> after(int64_t delayMs, std::function<void()> fn) = 0;
};

// Steady timers on `executor`; `clock` gives ms since the epoch (system
// clock when empty).
std::shared_ptr<DocScheduler> loopScheduler(asio::any_io_executor executor, std::function<int64_t()> clock = {});

// Delays of the store (ms).
inline constexpr int64_t kDocAttachDirtyMs = 5000;
inline constexpr int64_t kDocRetryMs = 60000;
inline constexpr int64_t kDocWipeRetryMs = 30000;

struct SharedDocOptions {
  std::string key;           // the local copy's `kv` key
  int64_t saveQuietMs = 0;   // the copy is saved this long after the last change…
  int64_t saveWithinMs = 0;  // …but (when > 0) no later than this after the first unsaved one
  int64_t flushMs = 0;       // delay of flush()
};

class SharedDocStore {
 public:
  SharedDocStore(std::unique_ptr<SharedDocRules> rules, SharedDocOptions options, LocalStore& store,
                 asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler);
  virtual ~SharedDocStore();
  SharedDocStore(const SharedDocStore&) = delete;
  SharedDocStore& operator=(const SharedDocStore&) = delete;

  SharedKind kind() const { return m_rules->kind(); }
  const SharedDocRules& rules() const { return *m_rules; }

  // Called after changes that subscribers care about. The answer
  // unsubscribes.
  std::function<void()> subscribe(std::function<void()> callback);
  // Grows with every change of the document (local or merged), also the
  // silent ones: views compare it to know when to recompute.
  uint64_t version() const { return m_version; }
  // Loads the local copy (once).
  void ready();
  // The current document (loads the local copy first).
  const Json& get();
  // Whether local changes may be missing from the channel, and the channel
  // signature last seen (both load the local copy first).
  bool dirty() {
    ready();
    return m_dirty;
  }
  const std::string& sig() {
    ready();
    return m_sig;
  }

  // Binds the store to the signed-in engine's channel (null detaches).
  void attach(std::shared_ptr<SharedDocChannel> channel);
  // A sync within the kind's flush delay.
  void flush();
  // Runs a sync now (queued behind a running one); false when it failed
  // (another is then scheduled).
  Task<bool> syncNow();
  // Forgets the document on this device only (sign-out, another account):
  // timers, channel, signature, dirty flag and the local copy. Nothing is
  // written to the channel; a sync still running is dropped.
  void reset();

  // The store's clock (ms since the epoch).
  int64_t nowMs() { return m_scheduler->now(); }
  // Time of the next scheduled sync, if any (tests and diagnostics).
  std::optional<int64_t> syncDue() const { return m_syncDue; }

 protected:
  // A local change: `edit` changes the document; the store becomes dirty,
  // subscribers are told (unless `notify` is false; the version grows in
  // any case), the copy is saved after the quiet period and a sync is asked
  // for after `syncDelayMs`.
  void change(const std::function<void(Json&)>& edit, int64_t syncDelayMs, bool notify = true);
  // Replaces the document by the empty one with `w` = now everywhere
  // (faces, things): saved and synced at once, retried after 30 s.
  Task<bool> wipeDocument();
  void requestSync(int64_t delayMs);
  int64_t now() { return m_scheduler->now(); }
  // Hook after loading the local copy (the app data folds a legacy map).
  virtual void loaded() {}
  // Hook after a merge that took a newer wipe (caches of the results go).
  virtual void wiped() {}
  LocalStore& localStore() { return m_store; }
  void markDirty() {
    m_dirty = true;
    ++m_changes;
  }
  void notify();
  void saveNow();
  // The document itself, for hooks that change it outside change().
  Json& document() { return m_doc; }

 private:
  Task<bool> runSync(int64_t retryMs);
  Task<void> sync();
  void scheduleSave();
  void spawnSync(int64_t retryMs);

  std::unique_ptr<SharedDocRules> m_rules;
  SharedDocOptions m_options;
  LocalStore& m_store;
  asio::any_io_executor m_executor;
  std::shared_ptr<DocScheduler> m_scheduler;

  bool m_loaded = false;
  Json m_doc;
  std::string m_sig;
  bool m_dirty = false;
  uint64_t m_changes = 0;
  uint64_t m_version = 0;
  uint64_t m_epoch = 0;  // grows on reset: a sync from before it is dropped
  std::shared_ptr<SharedDocChannel> m_channel;

  std::function<void()> m_cancelSync;
  std::optional<int64_t> m_syncDue;
  std::function<void()> m_cancelSave;
  std::optional<int64_t> m_firstUnsaved;

  bool m_syncing = false;
  asio::steady_timer m_syncDone;  // woken when a sync ends, for the queue

  std::map<uint64_t, std::function<void()>> m_subscribers;
  uint64_t m_nextSubscriber = 0;
};

// Photo preferences as the app data holds them.
struct PhotoPrefs {
  bool photoBackup = true;
  std::vector<std::string> photoFolders;
  bool faces = true;
  bool things = true;
  int64_t u = 0;
};

// The app-data document: photo preferences, backfilled photo dates and
// places, albums and the vault record.
class AppDataStore : public SharedDocStore {
 public:
  AppDataStore(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler);

  // A backfilled photo entry: [time] or [time, lat, lon] (sync after 30 s).
  void setPhoto(const std::string& photoId, const Json& entry);
  // Lays `changes` over the preferences and raises `u` (sync after 1 s).
  void setPrefs(const Json& changes);
  // An album record (sync after 1 s).
  void setAlbum(const std::string& albumId, const Json& record);
  // The vault record (sync after 0.5 s).
  void setVault(const Json& record);
  // Marks dirty and syncs at once.
  Task<bool> flushNow();

  PhotoPrefs prefs();
  std::optional<Json> photo(const std::string& photoId);

 protected:
  void loaded() override;
};

// The faces document: face lists per photo, people, labels, rejections.
class FaceStore : public SharedDocStore {
 public:
  FaceStore(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler);

  // A photo's stored face list ("" = analysed, no faces). Subscribers are
  // told only when it is not empty, so photos without faces do not make the
  // people be recomputed. Sync after 60 s.
  void setPhoto(const std::string& photoId, const std::string& faces);
  // A correction (people, labels, rejections): `edit` changes the document,
  // synced after `syncDelayMs` (1.5 s for most, 3 s for rejections).
  void edit(const std::function<void(Json&)>& edit, int64_t syncDelayMs = 1500) { change(edit, syncDelayMs); }
  Task<bool> wipe() { return wipeDocument(); }
  // Called after the local results were dropped for a newer wipe.
  void setWipeListener(std::function<void()> listener) { m_onWipe = std::move(listener); }

 protected:
  void wiped() override {
    if (m_onWipe) m_onWipe();
  }

 private:
  std::function<void()> m_onWipe;
};

// The things document: labels and text read per photo.
class ThingStore : public SharedDocStore {
 public:
  ThingStore(LocalStore& store, asio::any_io_executor executor, std::shared_ptr<DocScheduler> scheduler);

  // Writes a photo's entry: [labels] or [labels, text]; without `text` a
  // text read before is kept. Sync after 60 s.
  void setThings(const std::string& photoId, const std::string& labels, std::optional<std::string> text);
  bool analyzed(const std::string& photoId);
  bool textRead(const std::string& photoId);
  Task<bool> wipe() { return wipeDocument(); }
};

}  // namespace vantor::engine
