// The engine object that keeps the drive index of one storage channel in
// agreement with Telegram: start-up from the device's copy, the pinned tree
// snapshot or a full scan; difference pulls; live changes (recorded and
// replayed while a full scan runs); item edits; permanent deletion;
// housekeeping; the shared documents' storage and the tree snapshot itself.
//
// Timers (the 5 s poll, the 120 ms publication debounce, the tree snapshot
// timer, the adoption timer) belong to the owner: it calls pullDifference(),
// publish() and writeTree() when they fire, and arms the tree timer with what
// scheduleTree() answers after each save.
//
// Thread rule: lives on the engine's event loop; coroutines are spawned
// there. `api` and `store` must outlive it.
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
#include "engine/account/channel_api.h"
#include "engine/model/drive_index.h"
#include "engine/model/local_store.h"
#include "engine/sync/sync_rules.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {

class SyncEngine {
 public:
  // Told that the item list changed and whether a synchronisation is
  // running. The list itself is read from listedItems() when the owner
  // needs it: building it costs a pass over the whole drive, and changes
  // come in bursts (a folder of files uploaded) that the owner coalesces.
  using Emit = std::function<void(bool syncing)>;

  SyncEngine(ChannelApi& api, LocalStore& store, std::string channelKey, Emit emit);

  // Start-up synchronisation. Throws when even the full scan fails.
  Task<void> start();
  // Pulls the channel difference from `pts` (pages of 100, at most 200);
  // a too-long answer recovers. Skipped while one runs.
  Task<void> pullDifference();
  // Rebuilds the index from the whole history; live changes that arrive
  // meanwhile are replayed onto the new index.
  Task<void> fullScan();
  // "Recarregar do Telegram": a full scan shown as a synchronisation (the
  // list is published as syncing first and settled after, also on failure).
  Task<void> reload();
  // Loads the pinned tree snapshot when it is newer than `pts`.
  Task<bool> loadTree();

  // One live change (new or edited message / deleted messages). Only a new
  // message (`fresh`) that is a received file joins the ones to adopt.
  void ingestLive(const MessageFacts& message, bool fresh = true);
  // A change Telegram pushed: ingested as by ingestLive unless it names a
  // parent folder this index has not met. Such a change overtook another
  // (one lost with a dropped connection, or still to come by a pull), and
  // listing it now would show the item nowhere, neither in a folder nor in
  // the trash. It is held back instead, answering false; the owner then
  // pulls the difference, which brings both in order.
  bool ingestPushed(const MessageFacts& message, bool fresh = true);
  void removeLive(const std::vector<int64_t>& msgIds);

  // Sends the meta message of a new item without a document (a folder, or
  // an empty file) and adds it to the index. Answers the item as listed.
  Task<DriveItem> createItem(const DriveItem& record);
  // Where a copy goes and what it is called; `hash` and `digest` are the
  // fingerprint and content digest to carry (the source's, for a duplicate).
  struct CopyTarget {
    std::string id;
    std::string parentId;
    std::string name;
    int64_t nowMs = 0;
    std::optional<std::string> hash;
    std::optional<std::string> digest;
  };
  // A copy of the file `source` that refers to the same stored documents:
  // every piece is sent again without uploading, highest index first and
  // the meta (piece 0) last, so no device lists the copy before its pieces
  // are there. The copy carries no star, trash mark, date taken, place or
  // vault mark. A piece whose message lost its document fails with "Parte
  // não encontrada".
  Task<DriveItem> copyParts(const DriveItem& source, const CopyTarget& target);

  // Edits an item's meta message with `patch` applied (see applyPatch) to
  // the caption as the channel holds it now, read again first: another
  // device may have changed other fields since this index last heard, and
  // those stay (a star here and a rename there both survive). Keys this
  // build does not know stay too. Fails with "Item não encontrado." when
  // the message is gone or no longer holds the item.
  Task<void> update(const DriveItem& item, const Json& patch, int64_t nowMs);
  // Deletes the items and everything below them from the channel.
  Task<void> deleteForever(const std::vector<std::string>& ids);
  // Expired trash and old orphan pieces; failures are swallowed.
  Task<void> housekeeping(int trashDays, int64_t nowMs);

  std::string sharedSig(SharedKind kind = SharedKind::Data) const;
  Task<std::vector<std::string>> readShared(SharedKind kind);
  Task<void> writeShared(std::string bytes, SharedKind kind, int64_t revision);

  // Writes the tree snapshot and keeps it pinned; false when skipped or failed.
  Task<bool> writeTree(int64_t nowMs);
  // After a failed write: whether a forced retry is due (fewer than 3
  // failures in a row so far).
  bool treeRetryDue() const { return m_treeRetry; }
  // The delay to arm the tree timer with after a save (or forced), if any.
  std::optional<int64_t> scheduleTree(bool forced, int64_t nowMs);
  bool treeNeeded() const { return treeNeedsWrite(m_index, m_pts); }

  // Writes the device's copy of the index (what changed in the index, and
  // the pts it is complete up to), at once or, after deferSaves(), through
  // flush(); nothing when the copy is not behind.
  void save();
  void publish();
  // From now on a save only marks the copy as behind and, the first time
  // since the last write, calls `saveSoon`; the owner then calls flush()
  // (from a timer: one write for a burst of changes, instead of one per
  // change). A copy that is a moment behind is no fault:
  // the next start pulls the difference from the pts it holds.
  void deferSaves(std::function<void()> saveSoon) { m_saveSoon = std::move(saveSoon); }
  // Writes the copy when a deferred save is waiting.
  void flush();
  // Signed out: nothing more is saved or written.
  void stop() {
    m_pts = 0;
    m_unsaved = false;
  }

  // Received files met so far (by differences, live updates and full
  // scans), handed over in ascending id and forgotten, for adoption.
  std::vector<MessageFacts> takeForeign();
  bool hasForeign() const { return !m_foreign.empty(); }
  // Adds a received file met elsewhere (the one-time look-back).
  void addForeign(const MessageFacts& message);

  const DriveIndex& index() const { return m_index; }
  // The list to show: index().items(), or while a full scan of a drive that
  // listed nothing runs, what the scan has found so far.
  std::vector<DriveItem> listedItems() const;
  int64_t pts() const { return m_pts; }
  bool syncing() const { return m_syncing; }

 private:
  Task<void> startUp();
  Task<void> recover();
  Task<bool> readTree();  // loadTree without the catch
  void ingestNew(DriveIndex& index, const MessageFacts& message);
  // Ingests a message this device just sent or edited.
  void ingestSent(const MessageFacts& message);
  DriveItem listed(const std::string& id, const DriveItem& fallback) const;
  // Whether the stored copy lacks changes or is at another pts.
  bool behindStore() const;
  void writeStore();
  // Whether `message` is an item whose parent folder this index lacks.
  bool namesUnknownParent(const MessageFacts& message) const;

  ChannelApi& m_api;
  LocalStore& m_store;
  std::string m_channelKey;
  Emit m_emit;

  DriveIndex m_index;
  int64_t m_pts = 0;
  bool m_syncing = false;
  bool m_diffBusy = false;
  std::function<void()> m_saveSoon;
  bool m_unsaved = false;  // a deferred save waits for flush()
  int64_t m_storedPts = 0;  // the pts the stored copy holds
  bool m_treeBusy = false;
  std::optional<ScanLog> m_scanLog;
  std::map<int64_t, MessageFacts> m_foreign;
  TreeSchedule m_tree;
  std::optional<int64_t> m_pinnedId;
  bool m_treeRetry = false;
  const DriveIndex* m_scanPreview = nullptr;  // the running scan's index, while it is shown
};

// The engine's index as seen by uploads (ingesting saves and publishes).
std::unique_ptr<UploadIndex> syncIndex(SyncEngine& sync);

}  // namespace vantor::engine
