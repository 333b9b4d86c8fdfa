// Computer folders: one-way sync of folders of this computer into the drive.
//
// The user pairs a local folder with a drive folder (role "pc-folder", by
// default under the automatic folder "Pastas do computador"). A pass over a
// pair lists the local folder, creates the drive folders it lacks, uploads
// files that are new or whose size or modification time changed (the old
// version of a changed file goes to the trash), and, when the pair mirrors
// deletions, sends the drive copies of what vanished to the trash. Nothing is
// ever written to or deleted from the computer.
//
// Passes run one at a time for all pairs; a pass uploads one file after
// another through the upload pipeline (not the transfer queue, so a big
// first pass never floods the user's transfer list; content the channel
// already holds is re-sent without its bytes by the pipeline's
// deduplication). Unchanged files are recognised from their size and time
// without being read. Folder-change events only schedule passes (4 s
// debounce); every pair is also passed 1.5 s after attach() and every
// 10 minutes.
//
// Kept on the device: the pair list in LocalPrefs "sync.pairs" (JSON array),
// the time of each pair's last pass in "sync.last.<pairId>", the tray choice
// in "sync.tray" ("0" is off); what was uploaded for a pair in LocalStore kv
// "sync.state.<pairId>": {"files": {rel: {size, mtime, itemId}}, "dirs":
// {rel: folderId}}, relative paths joined by "/".
//
// A file modified less than 3 s before the pass, or one that changes while
// it is read (the pipeline sees its size or time move), is not stored torn:
// the pass reports it ("waiting") and runs again 4 s later. A file that fails
// is reported by name and the pass goes on; the pair is passed again 2 min
// later. After a restart in the middle of a pass, files that reached the
// drive but not the saved state are recognised in their folder by name and
// size (a file new to the pair) or by name, size and content digest (a
// changed file), and are not sent twice. A file whose size or time moved
// but whose content digest is that of its drive copy is not sent again.
//
// Threads: a FolderSync lives on the engine's loop (`executor`); every
// method must be called there. LocalFolders::watch callbacks may come from
// any thread; they are posted to the loop. `prefs`, `store`, `local`,
// `target` must outlive it; call `co_await stop()` before destroying it
// while a pass may run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/json.h"
#include "engine/model/drive_item.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/sync/shared_doc_store.h"
#include "engine/transfer/upload.h"

namespace vantor {
class WorkerPool;
}

namespace vantor::engine {

class Drive;
class FileApi;

inline constexpr int64_t kSyncSettleMs = 3000;       // files younger than this wait
inline constexpr int64_t kSyncRescanMs = 600000;     // every pair, every 10 minutes
inline constexpr int64_t kSyncDebounceMs = 4000;     // after a folder-change event
inline constexpr int64_t kSyncFirstPassMs = 1500;    // after attach()
inline constexpr int64_t kSyncRetryMs = 120000;      // after a failed pass
inline constexpr int64_t kSyncWaitingMs = 4000;      // after a pass that met files being written
inline constexpr int64_t kSyncNotReadyMs = 3000;     // while the drive is not ready

inline constexpr const char* kAlreadySyncedText = "Esta pasta já está sendo sincronizada.";
inline constexpr const char* kOverlapText = "Esta pasta está dentro de uma pasta já sincronizada, ou contém uma.";

struct SyncPair {
  std::string id;
  std::string localPath;
  std::optional<std::string> localName;
  std::string remoteId;
  std::string remoteParentId;
  std::string remoteName;
  bool mirrorDeletes = false;
  bool paused = false;
  int64_t created = 0;

  friend bool operator==(const SyncPair&, const SyncPair&) = default;
};

Json toJson(const SyncPair& pair);
// Nothing when `id`, `localPath` or `remoteId` is missing or mistyped.
std::optional<SyncPair> pairFromJson(const Json& json);

// What the page shows of a pair. Phases: "idle", "scanning", "uploading",
// "waiting", "paused", "missing", "error".
struct PairStatus {
  std::string phase = "idle";
  int64_t files = 0;       // files known to be in the drive
  int64_t bytes = 0;       // and their size
  int64_t total = 0;       // files of the current upload round
  int64_t done = 0;
  int64_t bytesTotal = 0;
  int64_t bytesDone = 0;
  std::string current;     // relative path being uploaded
  int64_t lastSync = 0;    // ms; 0 when never
  std::string message;

  Json toJson() const;
  friend bool operator==(const PairStatus&, const PairStatus&) = default;
};

// One entry of a local folder listing.
struct LocalEntry {
  std::string rel;  // relative to the paired folder, "/"-separated
  bool dir = false;
  int64_t size = 0;
  int64_t mtime = 0;  // ms since the epoch
};

// The computer's side: the folders the user chose, listed, read and
// watched. The desktop and the command line implement it over the host's
// folder guard, listing and watches.
class LocalFolders {
 public:
  virtual ~LocalFolders() = default;
  // A folder the user chose to pair, as it will be kept (its canonical
  // form); fails with the user's text when it cannot be synced (missing,
  // not a folder, a system folder, the program's own data).
  virtual Task<std::string> admit(std::string path) = 0;
  // Everything below `folder`; fails with the user's text when the folder
  // is missing or unreadable.
  virtual Task<std::vector<LocalEntry>> scan(std::string folder) = 0;
  // A source over the file `rel` of `folder`, as `entry` saw it (its size
  // and time let the pipeline notice a change while it reads). May throw.
  virtual UploadSource open(const std::string& folder, const LocalEntry& entry) = 0;
  // Calls `onChange` (from any thread) whenever something below `folder`
  // changes; a watch under the same id is replaced. Failures are ignored.
  virtual void watch(const std::string& id, const std::string& folder, std::function<void()> onChange) = 0;
  virtual void unwatch(const std::string& id) = 0;
  // Paths paired before this device's folder list existed (failures ignored).
  virtual void allowAll(const std::vector<std::string>& folders) { (void)folders; }
  // Whether closing the window keeps the program running in the tray.
  virtual void keepInTray(bool on) { (void)on; }
};

// The drive's side of folder sync.
class SyncTarget {
 public:
  virtual ~SyncTarget() = default;
  // Loaded and not synchronising.
  virtual bool ready() = 0;
  // Every item the index holds, trashed ones included.
  virtual std::vector<DriveItem> items() = 0;
  virtual Task<DriveItem> createFolder(std::string name, std::string parentId, std::optional<std::string> special) = 0;
  virtual Task<void> update(std::string id, Json patch) = 0;
  virtual Task<DriveItem> upload(UploadSource source, std::string parentId, UploadOptions options) = 0;
};

// The target over an open drive; `files` answers the file calls (null while
// there are none); thumbnails are made on `pool` (may be null).
std::unique_ptr<SyncTarget> driveSyncTarget(Drive& drive, std::function<FileApi*()> files, WorkerPool* pool);

// Media type of a local file from its extension; "application/octet-stream"
// for any other.
std::string localMime(const std::string& name);

class FolderSync {
 public:
  using Statuses = std::map<std::string, PairStatus>;
  using Listener = std::function<void(const Statuses&)>;

  struct Options {
    int64_t failurePauseMs = 1000;  // after a file fails, before the next
    std::function<int64_t()> now;   // wall clock (ms); default: the scheduler's
  };

  FolderSync(asio::any_io_executor executor, LocalPrefs& prefs, LocalStore& store, LocalFolders& local,
             SyncTarget& target, std::shared_ptr<DocScheduler> scheduler, Options options);
  FolderSync(asio::any_io_executor executor, LocalPrefs& prefs, LocalStore& store, LocalFolders& local,
             SyncTarget& target, std::shared_ptr<DocScheduler> scheduler)
      : FolderSync(std::move(executor), prefs, store, local, target, std::move(scheduler), Options()) {}
  ~FolderSync();
  FolderSync(const FolderSync&) = delete;
  FolderSync& operator=(const FolderSync&) = delete;

  // Start / stop following every pair (watches, timers, passes).
  void attach();
  void detach();
  // detach() and wait until a running pass has ended.
  Task<void> stop();
  bool attached() const { return m_attached; }
  // detach(), then the pair list read again from the preferences (another
  // account signed in and the device's pairs were forgotten).
  void reload();

  // Pairs `localPath` with a drive folder named `name` (default: the last
  // segment of the path) in `parentId` (default: "Pastas do computador").
  // Fails with kAlreadySyncedText when the folder is paired, kOverlapText
  // when it lies inside a paired folder or holds one, or the text of
  // LocalFolders::admit.
  Task<SyncPair> addPair(std::string localPath, std::optional<std::string> parentId = std::nullopt,
                         std::optional<std::string> name = std::nullopt);
  // Forgets the pair; nothing is deleted in the drive or on the computer.
  void removePair(const std::string& id);
  // `mirrorDeletes` and `paused` (other keys are ignored). Fails with
  // "Pasta sincronizada não encontrada." for an unknown id.
  void update(const std::string& id, const Json& patch);
  // Schedules a pass of one pair (or all) now.
  void syncNow(std::optional<std::string> id = std::nullopt);
  // Runs one pass of the pair now and waits for it (the command line's
  // single run); not while another pass runs.
  Task<PairStatus> passNow(std::string id);

  void setKeepInTray(bool on);
  bool keepInTray();

  std::vector<SyncPair> pairs() const { return m_pairs; }
  const Statuses& get() const { return m_statuses; }
  int subscribe(Listener listener);
  void unsubscribe(int token);

  // The automatic folder "Pastas do computador" (created when missing).
  Task<std::string> defaultParent();

 private:
  struct Snapshot;
  struct PassResult;

  void loadPairs();
  void savePairs();
  void publish();
  void schedule(const std::string& id, int64_t delayMs);
  void enqueue(const std::string& id);
  void pump();
  void armPeriodic();
  Task<void> runQueued(std::string id);
  Task<void> pass(std::string id, CancelSignal signal);
  SyncPair* find(const std::string& id);
  int64_t now();
  void onWatch(const std::string& id);

  asio::any_io_executor m_executor;
  LocalPrefs& m_prefs;
  LocalStore& m_store;
  LocalFolders& m_local;
  SyncTarget& m_target;
  std::shared_ptr<DocScheduler> m_scheduler;
  Options m_options;

  std::vector<SyncPair> m_pairs;
  Statuses m_statuses;
  std::map<int, Listener> m_listeners;
  int m_nextListener = 1;

  bool m_attached = false;
  std::map<std::string, std::function<void()>> m_timers;  // cancel functions, by pair
  std::function<void()> m_periodic;
  std::function<void()> m_notReady;
  std::vector<std::string> m_queue;
  bool m_running = false;
  std::string m_runningId;
  std::unique_ptr<CancelSource> m_cancel;
  std::unique_ptr<asio::steady_timer> m_passEnded;  // fires (cancelled) when a pass ends
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vantor::engine
