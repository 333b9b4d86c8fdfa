/*
 * Keeps an in-memory DriveIndex and the pts it is complete up to in step with the storage channel,
 * and mirrors both into the LocalStore. Start-up uses the stored copy plus a difference, or the
 * pinned tree snapshot, and falls back to a full scan; a too-long difference goes through
 * recover(). Live, pushed and self-sent messages are ingested at once, and are also recorded in
 * m_scanLog while a full scan builds a fresh index, so the replay keeps them. Mutating paths end
 * in save(), which writes now or defers to flush(), and publish(), which reports m_syncing.
 * Received files gather in m_foreign until takeForeign().
 */
#include "engine/sync/sync_engine.h"

#include <algorithm>
#include <exception>
#include <map>

#include "base/error.h"
#include "base/log.h"
#include "engine/model/channel.h"
#include "engine/model/gzip.h"
#include "engine/model/index_snapshot.h"
#include "engine/sync/trash.h"

namespace vantor::engine {
namespace {

// Gives uploads the engine's index; ingest and remove go through ingestLive/removeLive, so they
// save, publish and reach a running scan's log.
class SyncIndex final : public UploadIndex {
 public:
  explicit SyncIndex(SyncEngine& sync) : m_sync(sync) {}
  std::vector<DriveItem> items() const override { return m_sync.index().items(); }
  std::optional<DriveItem> item(const std::string& id) const override { return m_sync.index().item(id); }
  std::vector<DriveItem> filesWithFingerprint(int64_t size, const std::string& hash) const override {
    return m_sync.index().filesWithFingerprint(size, hash);
  }
  void ingest(const MessageFacts& message) override { m_sync.ingestLive(message); }
  void remove(const std::vector<int64_t>& msgIds) override { m_sync.removeLive(msgIds); }

 private:
  SyncEngine& m_sync;
};

constexpr const char* kArea = "sync";

// Checks both the platform error and the text, so an edit rejected as unchanged is caught
// whichever one carries the code.
bool isNotModified(const Error& e) {
  return e.telegram().find("MESSAGE_NOT_MODIFIED") != std::string::npos ||
         e.text().find("MESSAGE_NOT_MODIFIED") != std::string::npos;
}

// The pinned message can be a tree snapshot newer than what we hold.
bool isNewerTreeMessage(const MessageFacts& message, int64_t pts) {
  // Needs a document, a Tree caption and a revision above `pts`: with pts 480, r 500 is newer and
  // r 480 is not.
  const auto caption = parseSharedCaption(message.text);
  return message.docSize > 0 && caption && caption->kind == SharedKind::Tree && caption->r > pts;
}

// Answers nullopt when decoding or JSON parsing fails; otherwise it answers what treeFromJson
// answers.
std::optional<TreeSnapshot> parseTreeDocument(const std::string& raw, int64_t channelId, int64_t pts) {
  const auto bytes = decodeDocument(raw);
  if (!bytes) return std::nullopt;
  const auto json = parseOrderedJson(*bytes);
  if (!json) return std::nullopt;
  return treeFromJson(*json, std::to_string(channelId), pts);
}

}  // namespace

SyncEngine::SyncEngine(ChannelApi& api, LocalStore& store, std::string channelKey, Emit emit)
    : m_api(api), m_store(store), m_channelKey(std::move(channelKey)), m_emit(std::move(emit)) {}

// m_scanPreview is set only while fullScan runs on an index that listed nothing.
std::vector<DriveItem> SyncEngine::listedItems() const { return (m_scanPreview ? *m_scanPreview : m_index).items(); }

void SyncEngine::publish() {
  if (m_emit) m_emit(m_syncing);
}

void SyncEngine::save() {
  // A pts of 0 means never synchronised, or stopped, so nothing is written.
  if (m_pts == 0 || !behindStore()) return;
  if (m_saveSoon) {
    // In deferred mode only the first save since the last flush calls m_saveSoon; later ones find
    // m_unsaved already set.
    if (m_unsaved) return;
    m_unsaved = true;
    m_saveSoon();
    return;
  }
  writeStore();
}

void SyncEngine::flush() {
  // The flag is cleared before the pts check, so a flush after stop() writes nothing and leaves no
  // save waiting.
  if (!m_unsaved) return;
  m_unsaved = false;
  if (m_pts == 0) return;
  writeStore();
}

bool SyncEngine::behindStore() const { return m_pts != m_storedPts || !m_index.unstored().empty(); }

void SyncEngine::writeStore() {
  if (!behindStore()) return;
  // A failed write keeps the changes marked: the next save tries again.
  if (!m_store.saveIndex(m_channelKey, m_pts, m_index)) return;
  // The index is marked stored and m_storedPts moved only after saveIndex succeeds.
  m_index.markStored();
  m_storedPts = m_pts;
}

// Used for new messages from differences and scans; received files are kept by id, and the map's
// order is what gives takeForeign its ascending order.
void SyncEngine::ingestNew(DriveIndex& index, const MessageFacts& message) {
  if (auto info = messageInfoOf(message)) index.ingest(*info);
  if (isReceivedFile(message)) m_foreign[message.id] = message;
}

Task<void> SyncEngine::start() {
  try {
    co_await startUp();
  } catch (...) {
    // The failure is shown by the caller; the list must not stay "syncing".
    m_syncing = false;
    throw;
  }
}

// Two paths: a stored copy is published at once and then brought up to date by a difference;
// without one, the tree snapshot or a full scan builds the index. Each fallback is awaited after
// its try block, because co_await may not appear inside a catch handler.
Task<void> SyncEngine::startUp() {
  std::optional<LocalIndex> local = m_store.loadIndex(m_channelKey);
  if (local) {
    m_index = DriveIndex::fromSnapshot(std::move(local->index), &local->seqs);
    m_pts = local->pts;
    if (local->asRows) {
      // The rows hold exactly this: the next save writes only what changes.
      m_index.markStored();
      m_storedPts = m_pts;
    }
    local.reset();
    // The stored list is published before syncing is set, then again with syncing set.
    publish();
    m_syncing = true;
    publish();
    bool failed = false;
    try {
      co_await pullDifference();
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("difference failed at start-up: ") + e.what());
      failed = true;
    }
    if (failed) co_await recover();
  } else {
    m_syncing = true;
    publish();
    // With no stored copy, a loaded tree is followed by a difference, and a full scan runs when
    // that fails or when there is no tree.
    if (co_await loadTree()) {
      bool failed = false;
      try {
        co_await pullDifference();
      } catch (const std::exception&) {
        failed = true;
      }
      if (failed) co_await fullScan();
    } else {
      co_await fullScan();
    }
  }
  // Hands the tree schedule the index's change count as start-up leaves it.
  m_tree.setSeen(m_index.changes());
  m_syncing = false;
  publish();
}

Task<void> SyncEngine::pullDifference() {
  // A call made while one runs returns at once, without waiting for it.
  if (m_diffBusy) co_return;
  m_diffBusy = true;
  bool changed = false;
  bool tooLong = false;
  std::exception_ptr failure;
  try {
    for (int page = 0; page < kDifferenceMaxPages; ++page) {
      // Each page starts from the pts the last page left, so a failure midway keeps the progress
      // already made in memory.
      ChannelDifference d = co_await m_api.difference(m_pts, kDifferenceLimit);
      if (d.kind == ChannelDifference::Kind::TooLong) {
        tooLong = true;
        break;
      }
      for (const MessageFacts& m : d.newMessages) {
        ingestNew(m_index, m);
        changed = true;
      }
      for (const MessageFacts& m : d.editedMessages) {
        if (auto info = messageInfoOf(m)) m_index.ingest(*info);
        changed = true;
      }
      if (!d.deletedMessages.empty()) {
        m_index.remove(d.deletedMessages);
        for (int64_t id : d.deletedMessages) m_foreign.erase(id);
        changed = true;
      }
      // A pts of 0 in an answer leaves the current one in place.
      if (d.pts > 0) m_pts = d.pts;
      if (d.final || d.kind == ChannelDifference::Kind::Empty) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The flag is cleared before rethrowing or recovering, because recover() may call
  // pullDifference() again, which would otherwise be skipped.
  m_diffBusy = false;
  if (failure) std::rethrow_exception(failure);
  if (tooLong) {
    co_await recover();
    co_return;
  }
  // Only a difference that completed saves; a failed one leaves the stored copy at its old pts.
  save();
  if (changed) publish();
}

Task<void> SyncEngine::recover() {
  // After loading the tree, a one-message probe checks whether a difference from the tree's pts is
  // still possible; a failed probe counts as no.
  if (co_await loadTree()) {
    bool probeOk = false;
    try {
      ChannelDifference probe = co_await m_api.difference(m_pts, 1);
      probeOk = probe.kind != ChannelDifference::Kind::TooLong;
    } catch (const std::exception&) {
    }
    if (probeOk) {
      co_await pullDifference();
      co_return;
    }
  }
  co_await fullScan();
}

Task<void> SyncEngine::fullScan() {
  // The pts is read before any message, so whatever happens during the scan
  // is fetched again by the next difference.
  const int64_t ptsAtStart = co_await m_api.currentPts();
  // Decides whether the scan's progress may be shown: only when the current index lists nothing.
  const bool startedEmpty = m_index.metaCount() == 0;
  DriveIndex fresh;
  m_scanLog.emplace();
  std::exception_ptr failure;
  try {
    int64_t before = 0;
    int seen = 0;
    for (;;) {
      // Pages go backwards through history: `before` starts at 0 and becomes the lowest id seen,
      // so a page 900..801 makes the next request start below 801.
      std::vector<MessageFacts> page = co_await m_api.history(before, kDifferenceLimit);
      if (page.empty()) break;
      for (const MessageFacts& m : page) {
        ingestNew(fresh, m);
        before = before == 0 ? m.id : std::min(before, m.id);
        if (++seen % kScanPublishEvery == 0 && startedEmpty) {
          // Nothing was listed before: show the scan's progress.
          m_scanPreview = &fresh;
          publish();
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The preview is cleared before anything else, including a rethrow, so listedItems() never reads
  // `fresh` after it is gone; on failure the old index stays.
  m_scanPreview = nullptr;
  if (failure) {
    m_scanLog.reset();
    std::rethrow_exception(failure);
  }
  // Changes made while the scan ran are applied to `fresh` before it replaces the index.
  m_scanLog->replay(fresh);
  m_index = std::move(fresh);
  m_pts = ptsAtStart;
  m_scanLog.reset();
  save();
}

Task<void> SyncEngine::reload() {
  // The failure is held until after m_syncing is cleared and published, so the list never stays
  // syncing.
  m_syncing = true;
  publish();
  std::exception_ptr failure;
  try {
    co_await fullScan();
  } catch (...) {
    failure = std::current_exception();
  }
  m_syncing = false;
  publish();
  if (failure) std::rethrow_exception(failure);
}

Task<bool> SyncEngine::loadTree() {
  bool loaded = false;
  try {
    // Any exception from reading the tree is logged and answered as false.
    loaded = co_await readTree();
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("tree snapshot not loaded: ") + e.what());
  }
  co_return loaded;
}

Task<bool> SyncEngine::readTree() {
  const std::optional<int64_t> pinned = co_await m_api.pinnedId();
  if (!pinned) co_return false;
  // (Built without a braced list: g++ 12 cannot keep an initializer list's
  // array in a coroutine frame.)
  std::vector<int64_t> ids(1, *pinned);
  const std::vector<MessageFacts> found = co_await m_api.messages(std::move(ids));
  // The pinned message must exist and be a tree newer than the current pts.
  if (found.empty() || !isNewerTreeMessage(found.front(), m_pts)) co_return false;
  const std::string raw = co_await m_api.download(found.front().id);
  std::optional<TreeSnapshot> tree = parseTreeDocument(raw, m_api.channelId(), m_pts);
  if (!tree) co_return false;
  m_index = DriveIndex::fromSnapshot(std::move(tree->index));
  // The tree message is itself ingested, so the index lists the snapshot's own data message.
  if (auto info = messageInfoOf(found.front())) m_index.ingest(*info);
  m_pts = tree->pts;
  // Remembering the pinned id keeps writeTree from pinning this message again.
  m_pinnedId = found.front().id;
  publish();
  co_return true;
}

void SyncEngine::ingestLive(const MessageFacts& message, bool fresh) {
  if (auto info = messageInfoOf(message)) {
    m_index.ingest(*info);
    if (m_scanLog) m_scanLog->ingest(*info);
  }
  if (fresh && isReceivedFile(message)) m_foreign[message.id] = message;
  save();
  publish();
}

bool SyncEngine::ingestPushed(const MessageFacts& message, bool fresh) {
  // A message naming an unknown parent is not ingested, but a fresh received file is still kept
  // for adoption.
  if (!namesUnknownParent(message)) {
    ingestLive(message, fresh);
    return true;
  }
  if (fresh && isReceivedFile(message)) m_foreign[message.id] = message;
  return false;
}

bool SyncEngine::namesUnknownParent(const MessageFacts& message) const {
  const std::optional<CaptionMeta> caption = parseCaption(message.text);
  // Unparsable captions and piece captions never count as naming an unknown parent.
  if (!caption || caption->kind() == MetaKind::Piece) return false;
  const std::optional<std::string> parent = caption->text("p");
  // For example, a caption with p "f9" when the index holds no meta f9 answers true; the root id
  // and a missing "p" answer false.
  return parent && *parent != kRootId && !m_index.meta(*parent);
}

void SyncEngine::removeLive(const std::vector<int64_t>& msgIds) {
  m_index.remove(msgIds);
  if (m_scanLog) m_scanLog->remove(msgIds);
  for (int64_t id : msgIds) m_foreign.erase(id);
  save();
  publish();
}

Task<void> SyncEngine::update(const DriveItem& item, const Json& patch, int64_t nowMs) {
  // Applying the patch to the caller's item first rejects an invalid patch before any request is
  // made.
  if (!applyPatch(item, patch, nowMs)) throw Error("dados inválidos");
  // The caption as it is now: a poll may be up to seconds behind another
  // device's edit, and writing the whole caption from this device's record
  // would undo that edit's fields.
  std::vector<int64_t> ids{item.metaMsgId};
  const std::vector<MessageFacts> found = co_await m_api.messages(std::move(ids));
  const MessageFacts* current = nullptr;
  for (const MessageFacts& m : found)
    if (m.id == item.metaMsgId) current = &m;
  if (!current) {
    // The message is gone from the channel, so it is dropped from the index before failing.
    const std::vector<int64_t> gone{item.metaMsgId};
    removeLive(gone);
    throw Error("Item não encontrado.");
  }
  // Read again, the item may sit in a folder another device made after this
  // index's last pull: it is then taken in by a pull, with that folder,
  // instead of on its own (which would list it nowhere meanwhile).
  bool behind = namesUnknownParent(*current);
  if (!behind) ingestSent(*current);
  const std::optional<CaptionMeta> stored = parseCaption(current->text);
  if (!stored || stored->id() != item.id || stored->kind() == MetaKind::Piece) {
    // The index may already hold what ingestSent took in, so it is saved and published before
    // failing.
    save();
    publish();
    throw Error("Item não encontrado.");
  }
  DriveItem base = itemFromMeta(*stored, item.metaMsgId);
  // The caller's parts are kept on the item rebuilt from the caption.
  base.parts = item.parts;
  auto next = applyPatch(base, patch, nowMs);
  if (!next) throw Error("dados inválidos");
  const CaptionMeta written = keepUnknownKeys(metaFromItem(*next), *stored);
  // Only a caption that differs from what the channel holds is sent.
  if (written != *stored) {
    const std::string caption = captionFor(written);
    std::optional<MessageFacts> edited;
    try {
      edited = co_await m_api.editCaption(item.metaMsgId, caption);
    } catch (const Error& e) {
      // A not-modified answer leaves `edited` empty and counts as done.
      if (!isNotModified(e)) throw;
    }
    if (edited) {
      const bool ahead = namesUnknownParent(*edited);
      if (!ahead) ingestSent(*edited);
      behind = behind || ahead;
    }
  }
  // (Otherwise nothing to change: another device made the same edit.)
  if (behind) {
    try {
      co_await pullDifference();
    } catch (const std::exception& e) {
      // The edit is made; the next poll brings it in.
      logWarn(kArea, std::string("difference after an edit failed: ") + e.what());
    }
  }
  save();
  publish();
}

void SyncEngine::ingestSent(const MessageFacts& message) {
  if (auto info = messageInfoOf(message)) {
    m_index.ingest(*info);
    // A full scan running meanwhile must not lose what this device sent.
    if (m_scanLog) m_scanLog->ingest(*info);
  }
}

DriveItem SyncEngine::listed(const std::string& id, const DriveItem& fallback) const {
  if (auto item = m_index.item(id)) return std::move(*item);
  return fallback;
}

Task<DriveItem> SyncEngine::createItem(const DriveItem& record) {
  const MessageFacts sent = co_await m_api.sendText(captionFor(metaFromItem(record)));
  ingestSent(sent);
  save();
  publish();
  DriveItem fallback = record;
  fallback.metaMsgId = sent.id;
  co_return listed(record.id, fallback);
}

Task<DriveItem> SyncEngine::copyParts(const DriveItem& source, const CopyTarget& target) {
  DriveItem record;
  record.id = target.id;
  record.kind = ItemKind::File;
  record.name = target.name;
  record.parentId = target.parentId;
  record.created = target.nowMs;
  record.modified = target.nowMs;
  record.origin = std::string(kPlatform);
  record.size = source.size;
  record.mime = source.mime;
  // A file has at least one part, even when the source says 0.
  record.totalParts = std::max(1, source.totalParts);
  record.hash = target.hash;
  record.digest = target.digest;
  const std::string metaCaption = captionFor(metaFromItem(record));

  std::vector<PartRef> parts = source.parts;
  // Descending index sends the meta piece (index 0) last; for three parts the order is 2, 1, 0.
  std::sort(parts.begin(), parts.end(), [](const PartRef& a, const PartRef& b) { return a.index > b.index; });
  if (parts.empty()) {
    // An empty file has no document at all: its copy is a meta message too.
    if (source.size > 0) throw Error("Parte não encontrada");
    co_return co_await createItem(record);
  }
  std::vector<int64_t> ids;
  for (const PartRef& p : parts) ids.push_back(p.msgId);
  std::map<int64_t, MessageFacts> found;
  for (MessageFacts& m : co_await m_api.messages(std::move(ids))) found[m.id] = std::move(m);
  // Every part is checked for a message with a document before any is sent, so a missing one fails
  // without a partial copy on the channel.
  for (const PartRef& p : parts) {
    auto it = found.find(p.msgId);
    if (it == found.end() || it->second.docSize <= 0) throw Error("Parte não encontrada");
  }
  for (const PartRef& p : parts) {
    std::string caption = metaCaption;
    if (p.index != 0) {
      // Pieces other than 0 carry a piece caption with the copy's id, their index and the part
      // count.
      OrderedJson piece = {{"v", 1}, {"k", "p"}, {"id", target.id}, {"i", p.index}, {"np", record.totalParts}};
      caption = captionFor(*metaFromJson(std::move(piece)));
    }
    ingestSent(co_await m_api.resendDocument(p.msgId, std::move(caption)));
  }
  save();
  publish();
  co_return listed(record.id, record);
}

Task<void> SyncEngine::deleteForever(const std::vector<std::string>& ids) {
  const std::vector<int64_t> messages = deletionMessages(m_index, ids);
  // Each batch leaves the index only after its deletion succeeds; a failure stops the loop before
  // the local store is cleared.
  for (const std::vector<int64_t>& batch : inBatches(messages)) {
    co_await m_api.deleteMessages(batch);
    m_index.remove(batch);
  }
  m_store.deleteItems(ids);
  save();
  publish();
}

Task<void> SyncEngine::housekeeping(int trashDays, int64_t nowMs) {
  // Trash and orphan clean-up have their own try blocks, so a failure in one does not stop the
  // other.
  try {
    std::vector<std::string> expired;
    for (const DriveItem& i : expiredTrash(m_index.items(), trashDays, nowMs)) expired.push_back(i.id);
    if (!expired.empty()) co_await deleteForever(expired);
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("emptying the trash failed: ") + e.what());
  }
  try {
    const std::vector<int64_t> candidates = orphanCandidates(m_index);
    if (!candidates.empty()) {
      std::vector<int64_t> old;
      for (const MessageFacts& m : co_await m_api.messages(candidates))
        if (orphanExpired(m.date * 1000, nowMs)) old.push_back(m.id);
      if (!old.empty()) {
        co_await m_api.deleteMessages(old);
        m_index.remove(old);
        save();
      }
    }
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("orphan clean-up failed: ") + e.what());
  }
}

std::string SyncEngine::sharedSig(SharedKind kind) const { return engine::sharedSig(m_index, kind); }

// Answers the bytes of every copy of `kind` that still has a document; with no copy in the index,
// no request is made.
Task<std::vector<std::string>> SyncEngine::readShared(SharedKind kind) {
  std::vector<int64_t> ids;
  for (const DataMessage& d : m_index.dataMessages(kind)) ids.push_back(d.msgId);
  std::vector<std::string> out;
  if (ids.empty()) co_return out;
  for (const MessageFacts& m : co_await m_api.messages(ids)) {
    if (m.docSize <= 0) continue;
    out.push_back(co_await m_api.download(m.id));
  }
  co_return out;
}

Task<void> SyncEngine::writeShared(std::string bytes, SharedKind kind, int64_t revision) {
  OutgoingDocument doc{std::move(bytes), sharedFileName(kind), "application/gzip"};
  const std::string caption = sharedCaptionFor({revision, std::string(kPlatform), kind});
  const std::vector<DataMessage> existing = m_index.dataMessages(kind);
  std::optional<MessageFacts> written;
  // The first existing copy is replaced in place; a failed replacement is logged and a new
  // document is sent instead.
  if (!existing.empty()) {
    try {
      written = co_await m_api.replaceDocument(existing.front().msgId, doc, caption);
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("shared document edit failed, sending a new one: ") + e.what());
    }
  }
  if (!written) written = co_await m_api.sendDocument(std::move(doc), caption);
  if (auto info = messageInfoOf(*written)) m_index.ingest(*info);
  // Every other copy of this kind is deleted; for copies 10 and 12, 10 is replaced and 12 removed.
  // A failed deletion is logged and the copies stay for the next write.
  std::vector<int64_t> others;
  for (const DataMessage& d : m_index.dataMessages(kind))
    if (d.msgId != written->id) others.push_back(d.msgId);
  if (!others.empty()) {
    try {
      co_await m_api.deleteMessages(others);
      m_index.remove(others);
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("extra shared copies not deleted: ") + e.what());
    }
  }
  save();
}

std::optional<int64_t> SyncEngine::scheduleTree(bool forced, int64_t nowMs) {
  return m_tree.schedule({m_pts, m_syncing, m_index.changes(), forced}, nowMs);
}

Task<bool> SyncEngine::writeTree(int64_t nowMs) {
  // Skipped while one write runs, and when the engine has no pts.
  if (m_treeBusy || m_pts == 0) co_return false;
  m_treeBusy = true;
  // The schedule hears the change count before the write and whether it succeeded after it; that
  // answer becomes treeRetryDue().
  m_tree.writing(m_index.changes());
  bool ok = false;
  try {
    const TreeSnapshot tree{std::to_string(m_api.channelId()), m_pts, nowMs, m_index.snapshot()};
    // The snapshot's revision is the pts it is complete up to.
    co_await writeShared(gzipCompress(toJson(tree).dump()), SharedKind::Tree, m_pts);
    ok = true;
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("tree snapshot not written: ") + e.what());
  }
  m_treeRetry = m_tree.written(ok);
  if (ok) {
    try {
      const auto trees = m_index.dataMessages(SharedKind::Tree);
      // Pins only when the written tree is not the one last pinned, checking the channel first;
      // the messages pin() returns are deleted, and a failure here is logged.
      if (!trees.empty() && m_pinnedId != trees.front().msgId) {
        const int64_t treeId = trees.front().msgId;
        if (co_await m_api.pinnedId() != treeId) {
          const std::vector<int64_t> notices = co_await m_api.pin(treeId);
          if (!notices.empty()) co_await m_api.deleteMessages(notices);
        }
        m_pinnedId = treeId;
      }
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("tree snapshot not pinned: ") + e.what());
    }
  }
  m_treeBusy = false;
  co_return ok;
}

void SyncEngine::addForeign(const MessageFacts& message) {
  if (isReceivedFile(message)) m_foreign[message.id] = message;
}

// Moves every kept message out in ascending id and empties the map.
std::vector<MessageFacts> SyncEngine::takeForeign() {
  std::vector<MessageFacts> out;
  for (auto& [id, m] : m_foreign) out.push_back(std::move(m));
  m_foreign.clear();
  return out;
}

std::unique_ptr<UploadIndex> syncIndex(SyncEngine& sync) { return std::make_unique<SyncIndex>(sync); }

}  // namespace vantor::engine
