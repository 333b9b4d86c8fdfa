/*
 * Runs one account's drive on a single executor: it opens the storage channel, drives a SyncEngine
 * over it and turns its events into timed work. A State object is shared by the Drive, by timer
 * callbacks holding weak pointers and by background coroutines holding strong ones, so it may
 * outlive the Drive. open() must finish before anything else works: it resolves the channel,
 * builds the engine, hooks its publish and save events to debounced timers, and starts polling,
 * tree snapshots, housekeeping and the look-back. Public edits check names and parents, then go to
 * the engine through sync(), which throws once closed. Pulls lead to adoptSoon, which schedules
 * adoption passes.
 */
#include "engine/sync/drive.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/model/settings.h"
#include "engine/sync/adoption.h"
#include "engine/sync/sync_engine.h"
#include "engine/sync/sync_rules.h"
#include "engine/transfer/upload.h"
#include "engine/view/names.h"
#include "formats/vault.h"
#ifdef VANTOR_ENGINE_TELEGRAM
// ChannelUpdate comes with the Telegram session (the engine also builds
// without the client; then no live updates exist to apply).
#include "engine/account/telegram_session.h"
#endif
#include "engine/view/view.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "drive";

// The clock used when DriveOptions gives none, in milliseconds since the epoch.
int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A typed name as the dialogs accept it; the refusal texts are the dialogs' own.
std::string checkedName(std::string_view typed) {
  // A vault name is checked in clear before it is encrypted; its stored
  // form is longer than any typed name may be.
  if (isEncryptedVaultName(typed)) return std::string(typed);
  CheckedName checked = checkTypedName(typed);
  switch (checked.problem) {
    case NameProblem::None:
      return checked.name;
    case NameProblem::TooLong:
      throw Error("O nome pode ter no máximo 200 caracteres.");
    case NameProblem::Slash:
      throw Error("O nome não pode ter / ou \\.");
    // An empty name leaves the switch and reaches the generic refusal at the end, as does any
    // problem value the switch does not name.
    case NameProblem::Empty:
      break;
  }
  throw Error("dados inválidos");
}

}  // namespace

// Timer callbacks lock a weak pointer, so a callback fired after the last owner is gone does
// nothing. Coroutines get a shared pointer, which keeps the state alive until they end.
struct Drive::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, ChannelDirectory& dir, OpenChannel open, LocalStore& st, LocalPrefs& pr,
        int64_t user, DriveOptions opts)
      : executor(ex),
        directory(dir),
        openChannel(std::move(open)),
        store(st),
        prefs(pr),
        userId(user),
        options(std::move(opts)),
        pollTimer(ex),
        publishTimer(ex),
        saveTimer(ex),
        treeTimer(ex),
        adoptTimer(ex) {}

  asio::any_io_executor executor;
  // Held by reference: directory, store and prefs must outlive this state, including any coroutine
  // still running on it.
  ChannelDirectory& directory;
  OpenChannel openChannel;
  LocalStore& store;
  LocalPrefs& prefs;
  int64_t userId;
  DriveOptions options;

  // ref, channelKey, api and engine stay empty until open() sets them; most methods check engine
  // before use.
  ChannelRef ref;
  std::string channelKey;
  std::unique_ptr<ChannelApi> api;
  std::unique_ptr<SyncEngine> engine;
  Listener listener;
  NoticeHandler noticeHandler;
  FilesProvider files;

  asio::steady_timer pollTimer;
  asio::steady_timer publishTimer;
  asio::steady_timer saveTimer;
  asio::steady_timer treeTimer;
  asio::steady_timer adoptTimer;
  // Each arming of a timer gets a new number; a callback whose number is
  // no longer current was overtaken (the wait had already completed when
  // the timer was re-armed) and does nothing.
  uint64_t publishArm = 0;
  uint64_t treeArm = 0;
  uint64_t adoptArm = 0;
  // A tree snapshot write waits on treeTimer.
  bool treePending = false;
  // Set while an adoption pass runs, so a second trigger during the pass returns at once.
  bool adopting = false;
  // While hidden no poll is armed; setVisible rearms it.
  bool hidden = false;

  // opened turns true only after the engine has started; closed never turns back, and every
  // callback checks it.
  bool opened = false;
  bool closed = false;
  // The syncing flag of the newest publication, read by the delayed listener call.
  bool pendingSyncing = false;

  // An injected clock wins, for the engine's times as well as for adoption and uploads.
  int64_t now() const { return options.clock ? options.clock() : systemNowMs(); }

  SyncEngine& sync() {
    // Every public edit passes through here, so after close() or before open() they fail with this
    // error.
    if (!engine || closed) throw Error("Sem conexão com o Telegram");
    return *engine;
  }

  // The engine published (after every applied change, and during start-up):
  // the listener hears the latest list once things are quiet for publishMs.
  void emitted(bool syncing) {
    if (closed) return;
    pendingSyncing = syncing;
    // Each call restarts the wait; three publications 10 ms apart with publishMs 100 give one
    // listener call about 100 ms after the last.
    const uint64_t arm = ++publishArm;
    publishTimer.expires_after(std::chrono::milliseconds(options.publishMs));
    publishTimer.async_wait([weak = weak_from_this(), arm](const boost::system::error_code& ec) {
      auto self = weak.lock();
      // The arm number drops a handler whose wait had completed before the timer was re-armed.
      if (ec || !self || self->closed || arm != self->publishArm || !self->engine) return;
      // The list as it is now, built once for the whole burst.
      if (self->listener) self->listener(self->engine->listedItems(), self->pendingSyncing);
    });
    // Publications follow saves: the tree snapshot may now be due.
    if (opened) armTree(false);
  }

  // The engine has a save waiting: written once saveMs has passed, however
  // many changes come meanwhile.
  void saveSoon() {
    if (closed) return;
    // Re-arming cancels the earlier wait, whose handler then gets an error code and returns
    // without flushing.
    saveTimer.expires_after(std::chrono::milliseconds(options.saveMs));
    saveTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed || !self->engine) return;
      self->engine->flush();
    });
  }

  void armPoll() {
    // A hidden page does not poll; a closed drive never does.
    if (closed || hidden) return;
    pollTimer.expires_after(std::chrono::milliseconds(options.pollMs));
    pollTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed) return;
      // The pull runs as its own coroutine, keeping a strong pointer, so the timer handler returns
      // at once.
      asio::co_spawn(self->executor, poll(self), asio::detached);
    });
  }

  static Task<void> poll(std::shared_ptr<State> self) {
    co_await pull(self);
    // The next poll is armed only after this pull ends, so polls never overlap and the interval
    // counts from the end of a pull.
    self->armPoll();
  }

  // Background pulls swallow their failures: the next trigger tries again.
  static Task<void> pull(std::shared_ptr<State> self) {
    if (self->closed || !self->engine) co_return;
    try {
      co_await self->engine->pullDifference();
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("difference failed: ") + e.what());
    }
    // Runs after failures too, so received files already collected still get a pass scheduled.
    self->adoptSoon();
  }

  // Re-arms the adoption timer while received files wait: a burst of
  // forwards goes in one pass, and the random part makes two devices
  // adopting the same message at the same moment less likely.
  void adoptSoon() {
    // Nothing is scheduled before open() has finished, when adoption is off, or when the engine
    // holds no received files.
    if (closed || !opened || !options.adoption || !engine || !engine->hasForeign()) return;
    // The top 53 bits of the random number divided by 2^53 give a double in [0, 1): a value with
    // all bits set gives just under 1.
    const double random01 = double(randomU64() >> 11) / double(uint64_t(1) << 53);
    // A divisor of 0 or less counts as 1. If adoptionDelayMs gave 60000 and the divisor were 10,
    // the wait would be 6000 ms.
    const int64_t delay = adoptionDelayMs(random01) / std::max<int64_t>(1, options.adoptDelayDivisor);
    const uint64_t arm = ++adoptArm;
    adoptTimer.expires_after(std::chrono::milliseconds(delay));
    adoptTimer.async_wait([weak = weak_from_this(), arm](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed || arm != self->adoptArm) return;
      asio::co_spawn(self->executor, adoptPass(self), asio::detached);
    });
  }

  // One pass at a time, never while a synchronisation runs (reload() asks
  // again when it ends).
  static Task<void> adoptPass(std::shared_ptr<State> self) {
    // A pass that meets a running one or a synchronisation ends here without adopting; reload()
    // and the next pull call adoptSoon again.
    if (self->closed || !self->engine || self->adopting || self->engine->syncing()) co_return;
    self->adopting = true;
    AdoptionOutcome outcome;
    try {
      AdoptionHooks hooks;
      std::weak_ptr<State> weak = self;
      // An upload hook from the options replaces the drive's own uploader.
      if (self->options.photoUpload) {
        hooks.uploadPhoto = self->options.photoUpload;
      } else {
        // The hooks hold weak pointers so they do not keep the state alive; a dead state reaches
        // uploadPhoto as null, and that throws.
        hooks.uploadPhoto = [weak](std::string name, std::string bytes, int64_t dateMs, std::string parentId) {
          return uploadPhoto(weak.lock(), std::move(name), std::move(bytes), dateMs, std::move(parentId));
        };
      }
      hooks.now = [weak]() -> int64_t {
        auto s = weak.lock();
        return s ? s->now() : systemNowMs();
      };
      // The language the page chose, which names generated files.
      hooks.language = [weak]() -> std::string {
        auto s = weak.lock();
        // The page's stored language names generated files; without a stored value names are
        // Portuguese.
        std::optional<std::string> lang = s ? s->prefs.get("lang") : std::nullopt;
        return lang ? *lang : std::string("pt");
      };
      outcome = co_await adoptForeign(*self->api, *self->engine, std::move(hooks));
    } catch (const std::exception& e) {
      logWarn(kArea, std::string("adoption failed: ") + e.what());
    }
    // Cleared even after an exception, since the catch above takes every std::exception.
    self->adopting = false;
    // close() may have run during the pass; then no notice is shown and nothing is rescheduled.
    if (self->closed) co_return;
    if (outcome.notice && self->noticeHandler) self->noticeHandler(*outcome.notice);
    // Re-arms while received files remain, such as those collected while this pass ran.
    self->adoptSoon();
  }

  // The uploader's settings for this drive: a test server's piece size and
  // the drive's clock.
  static UploaderOptions uploaderOptions(const std::shared_ptr<State>& self) {
    UploaderOptions options;
    // A piece size override also marks the uploader as working against a test server.
    if (self->options.pieceSizeOverride > 0) {
      options.pieceSize = self->options.pieceSizeOverride;
      options.testServer = true;
    }
    options.now = [weak = std::weak_ptr<State>(self)]() -> int64_t {
      auto s = weak.lock();
      return s ? s->now() : systemNowMs();
    };
    return options;
  }

  static Task<DriveItem> uploadPhoto(std::shared_ptr<State> self, std::string name, std::string bytes, int64_t dateMs,
                                     std::string parentId) {
    // The files provider is asked on each upload; a missing provider or a closed drive fails the
    // photo.
    FileApi* files = self && !self->closed && self->files ? self->files() : nullptr;
    if (!files || !self->engine) throw Error("Sem conexão com o Telegram");
    // The index and uploader are locals in the coroutine frame, so they live until the upload's
    // co_await ends.
    std::unique_ptr<UploadIndex> index = syncIndex(*self->engine);
    Uploader uploader(self->executor, *files, *index, uploaderOptions(self));
    UploadSource source = memorySource(std::move(name), std::move(bytes), "image/jpeg");
    // The photo's adopted date becomes the upload's modification time.
    source.lastModified = dateMs;
    UploadOptions upload;
    co_return co_await uploader.upload(std::move(source), std::move(parentId), std::move(upload));
  }

  static Task<void> lookBack(std::shared_ptr<State> self) {
    if (self->closed || !self->engine) co_return;
    std::string key = self->channelKey;
    // The answer is not used; a failed look-back leaves its key unset and runs again at the next
    // open.
    co_await findOldForeign(*self->api, *self->engine, self->prefs, std::move(key));
    // Schedules adoption for whatever the look-back handed to the engine.
    self->adoptSoon();
  }

  void armTree(bool forced) {
    if (closed || !engine) return;
    // The engine decides whether a snapshot is due and after how long; no value means none is due.
    const std::optional<int64_t> delay = engine->scheduleTree(forced, now());
    if (!delay) return;
    const uint64_t arm = ++treeArm;
    treePending = true;
    // A divisor of 0 or less counts as 1, as for adoption.
    treeTimer.expires_after(std::chrono::milliseconds(*delay / std::max<int64_t>(1, options.treeDelayDivisor)));
    treeTimer.async_wait([weak = weak_from_this(), arm](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed || arm != self->treeArm) return;
      self->treePending = false;
      asio::co_spawn(self->executor, writeTree(self), asio::detached);
    });
  }

  // The page may be closed while hidden: the snapshot waiting on its timer
  // is written now.
  void flushTree() {
    // Bumping treeArm and cancelling makes the handler of the old wait do nothing, so the snapshot
    // is written once, here.
    if (!treePending || closed) return;
    treePending = false;
    ++treeArm;
    treeTimer.cancel();
    asio::co_spawn(executor, writeTree(shared_from_this()), asio::detached);
  }

  static Task<void> writeTree(std::shared_ptr<State> self) {
    if (self->closed) co_return;
    const bool ok = co_await self->engine->writeTree(self->now());
    // A failed write is retried by a forced arming only when the engine says a retry is due.
    if (!ok && self->engine->treeRetryDue()) self->armTree(true);
  }

  static Task<void> housekeeping(std::shared_ptr<State> self) {
    if (self->closed) co_return;
    // The trash retention in days comes from the user's stored settings at the time of the run.
    const int trashDays = SettingsStore(self->prefs).get().trashDays;
    co_await self->engine->housekeeping(trashDays, self->now());
  }

  // Before open() the drive lists nothing.
  std::vector<DriveItem> items() const { return engine ? engine->index().items() : std::vector<DriveItem>{}; }

  std::optional<DriveItem> find(const std::string& id) const {
    if (!engine) return std::nullopt;
    return engine->index().item(id);
  }

  DriveItem require(const std::string& id) const {
    auto found = find(id);
    if (!found) throw Error("Item não encontrado.");
    return *found;
  }

  // The top level or an existing folder.
  void requireFolder(const std::string& parentId) const {
    // The top level has no item of its own, so it is accepted without a lookup.
    if (parentId == kRootId) return;
    auto parent = find(parentId);
    if (!parent || !parent->isFolder()) throw Error("Pasta não encontrada: {0}", {parentId});
  }

  // Built anew on each call from the current items; its taken names give unique names.
  std::shared_ptr<const DriveSnapshot> snapshot() const { return DriveSnapshot::build(items(), "pt-BR"); }

  // Whether `folderId` is `id` itself or lies below it (parent links
  // followed at most kMaxDepth levels; a longer chain counts as below).
  bool within(const std::string& folderId, const std::string& id) const {
    // From folder A at the top level holding B, within(B, A) walks B, then A, and answers true, so
    // A may not move into B. From the top level the walk ends at once with false.
    std::map<std::string, std::string> parents;
    for (const DriveItem& i : items()) parents[i.id] = i.parentId;
    std::string at = folderId;
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
      if (at == id) return true;
      if (at == kRootId) return false;
      auto it = parents.find(at);
      if (it == parents.end()) return false;
      at = it->second;
    }
    // A chain longer than kMaxDepth counts as below, so such a move is refused.
    return true;
  }
};

Drive::Drive(asio::any_io_executor executor, ChannelDirectory& directory, OpenChannel openChannel, LocalStore& store,
             LocalPrefs& prefs, int64_t userId, DriveOptions options)
    : m_state(std::make_shared<State>(executor, directory, std::move(openChannel), store, prefs, userId,
                                      std::move(options))) {}

// Closing here stops timers and the engine; coroutines holding the state may still run, but they
// see closed.
Drive::~Drive() { close(); }

Task<void> Drive::open() {
  std::shared_ptr<State> s = m_state;
  // A second open() is refused once the engine exists.
  if (s->engine) throw Error("dados inválidos");
  s->ref = co_await ensureChannel(s->directory, s->prefs, s->userId);
  // close() may run while the channel is resolved; open() then ends quietly.
  if (s->closed) co_return;
  s->api = s->openChannel(s->ref);
  if (!s->api) throw Error("Sem conexão com o Telegram");
  // Joins the user id and the channel id with a colon, e.g. user 7 and channel 9 give "7:9".
  s->channelKey = std::to_string(s->userId) + ":" + std::to_string(s->ref.id);
  // The engine belongs to this state; a raw pointer avoids the cycle that capturing the shared
  // pointer would make.
  State* raw = s.get();
  s->engine = std::make_unique<SyncEngine>(*s->api, s->store, s->channelKey,
                                           [raw](bool syncing) { raw->emitted(syncing); });
  // Saves are not written at once but through the debounced saveTimer.
  s->engine->deferSaves([raw] { raw->saveSoon(); });
  co_await s->engine->start();
  if (s->closed) co_return;
  // Set only after start() has finished, which adoptSoon and the later publications' tree arming
  // depend on.
  s->opened = true;
  if (s->engine->treeNeeded()) s->armTree(true);
  s->armPoll();
  // Housekeeping and the look-back run detached; failures in them do not reach open()'s caller.
  if (s->options.housekeeping) asio::co_spawn(s->executor, State::housekeeping(s), asio::detached);
  if (s->options.adoption) asio::co_spawn(s->executor, State::lookBack(s), asio::detached);
}

void Drive::close() {
  State& s = *m_state;
  // A second close does nothing.
  if (s.closed) return;
  s.closed = true;
  s.opened = false;
  if (s.engine) {
    // What the current state is, as every change used to write at once.
    s.engine->flush();
    s.engine->stop();
  }
  // Cancelled waits reach their handlers with an error code, and closed also stops any handler
  // that already ran.
  s.pollTimer.cancel();
  s.publishTimer.cancel();
  s.saveTimer.cancel();
  s.treeTimer.cancel();
  s.adoptTimer.cancel();
}

bool Drive::isOpen() const { return m_state->opened && !m_state->closed; }

void Drive::setListener(Listener listener) { m_state->listener = std::move(listener); }

void Drive::setNoticeHandler(NoticeHandler handler) { m_state->noticeHandler = std::move(handler); }

void Drive::setFiles(FilesProvider files) { m_state->files = std::move(files); }

#ifdef VANTOR_ENGINE_TELEGRAM
void Drive::apply(const ChannelUpdate& update) {
  State& s = *m_state;
  // Updates for another channel are ignored.
  if (s.closed || !s.engine || update.channelId != s.ref.id) return;
  bool heldBack = false;
  // The call comes before the || so every message is ingested; heldBack turns true if any message
  // was held back.
  for (const MessageFacts& m : update.added) heldBack = !s.engine->ingestPushed(m) || heldBack;
  for (const MessageFacts& m : update.edited) heldBack = !s.engine->ingestPushed(m, false) || heldBack;
  if (!update.deleted.empty()) s.engine->removeLive(update.deleted);
  s.adoptSoon();
  // A change that overtook another waits for the difference.
  if (heldBack) poke();
}
#endif

void Drive::poke() {
  // Before open() finishes, or after close(), nothing is pulled.
  if (!isOpen()) return;
  asio::co_spawn(m_state->executor, State::pull(m_state), asio::detached);
}

void Drive::setVisible(bool visible) {
  State& s = *m_state;
  // Repeating the same visibility does nothing.
  if (s.hidden == !visible) return;
  s.hidden = !visible;
  if (!isOpen()) return;
  if (s.hidden) {
    s.pollTimer.cancel();
    // Hiding writes a waiting snapshot now instead of leaving it on its timer.
    s.flushTree();
  } else {
    s.armPoll();
    // Becoming visible pulls at once instead of waiting a full poll interval.
    poke();
  }
}

bool Drive::visible() const { return !m_state->hidden; }

Task<void> Drive::refresh() {
  std::shared_ptr<State> s = m_state;
  // Unlike background pulls, a failure reaches the caller, and adoptSoon then does not run.
  co_await s->sync().pullDifference();
  s->adoptSoon();
}

Task<void> Drive::reload() {
  std::shared_ptr<State> s = m_state;
  std::exception_ptr failure;
  try {
    co_await s->sync().reload();
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and after failure, because adoption passes are refused while the reload
  // runs; the failure is rethrown afterwards.
  s->adoptSoon();
  if (failure) std::rethrow_exception(failure);
}

Task<void> Drive::adoptNow() {
  std::shared_ptr<State> s = m_state;
  // Called only for its throw on a closed or unopened drive; a pass that is already running makes
  // this return without adopting.
  s->sync();
  co_await State::adoptPass(s);
}

std::vector<DriveItem> Drive::items() const { return m_state->items(); }

std::optional<DriveItem> Drive::item(const std::string& id) const { return m_state->find(id); }

ChannelApi& Drive::channel() {
  if (!m_state->api) throw Error("Sem conexão com o Telegram");
  return *m_state->api;
}

const ChannelRef& Drive::channelRef() const { return m_state->ref; }

SyncEngine& Drive::sync() { return m_state->sync(); }

UploaderOptions Drive::uploaderOptions() const { return State::uploaderOptions(m_state); }

Task<DriveItem> Drive::createFolder(std::string name, std::string parentId, std::optional<std::string> special) {
  std::shared_ptr<State> s = m_state;
  SyncEngine& engine = s->sync();
  const std::string typed = checkedName(name);
  s->requireFolder(parentId);
  DriveItem record;
  record.id = newId();
  record.kind = ItemKind::Folder;
  // A name already used in the parent gets a unique variant among the names taken there.
  record.name = uniqueName(typed, takenNames(*s->snapshot(), parentId));
  record.parentId = parentId;
  record.created = record.modified = s->now();
  record.origin = std::string(kPlatform);
  // An empty special value is treated as none.
  if (special && !special->empty()) record.special = special;
  co_return co_await engine.createItem(record);
}

Task<DriveItem> Drive::update(std::string id, Json patch) {
  std::shared_ptr<State> s = m_state;
  SyncEngine& engine = s->sync();
  if (!patch.is_object()) throw Error("dados inválidos");
  const DriveItem item = s->require(id);
  if (patch.contains("name")) {
    if (!patch["name"].is_string()) throw Error("dados inválidos");
    // The checked form of the name replaces the typed one in the patch.
    patch["name"] = checkedName(patch["name"].get<std::string>());
  }
  if (patch.contains("parentId")) {
    if (!patch["parentId"].is_string()) throw Error("dados inválidos");
    const std::string parentId = patch["parentId"].get<std::string>();
    s->requireFolder(parentId);
    // A folder moved into itself or below itself would leave the top level
    // behind and vanish together with everything in it.
    if (item.isFolder() && s->within(parentId, item.id))
      throw Error("Não é possível mover uma pasta para dentro dela mesma.");
  }
  co_await engine.update(item, patch, s->now());
  // Answers the item as it is after the update; if it is no longer found, the item as it was
  // before.
  co_return s->find(id).value_or(item);
}

Task<void> Drive::deleteForever(std::vector<std::string> ids) {
  std::shared_ptr<State> s = m_state;
  co_await s->sync().deleteForever(ids);
}

Task<DriveItem> Drive::duplicate(std::string id, std::string name, std::optional<std::string> parentId) {
  std::shared_ptr<State> s = m_state;
  SyncEngine& engine = s->sync();
  const DriveItem source = s->require(id);
  // Only files can be duplicated; folders are refused.
  if (!source.isFile()) throw Error("dados inválidos");
  const std::string typed = checkedName(name);
  // An empty or missing parent means the source's own folder.
  const std::string parent = parentId && !parentId->empty() ? *parentId : source.parentId;
  s->requireFolder(parent);
  SyncEngine::CopyTarget target;
  target.id = newId();
  target.parentId = parent;
  target.name = uniqueName(typed, takenNames(*s->snapshot(), parent));
  target.nowMs = s->now();
  // The copy takes the source's hash and digest.
  target.hash = source.hash;
  target.digest = source.digest;
  co_return co_await engine.copyParts(source, target);
}

}  // namespace vantor::engine
