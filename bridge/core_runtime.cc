#include "bridge/core_runtime.h"

#include "bridge/folder_commands.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>

#include "base/log.h"
#include "bridge/account_commands.h"
#include "bridge/action_commands.h"
#include "bridge/drive_commands.h"
#include "bridge/folder_commands.h"
#include "bridge/note_commands.h"
#include "bridge/offline_commands.h"
#include "bridge/pin_commands.h"
#include "bridge/storage_commands.h"
#include "bridge/sync_commands.h"
#include "bridge/update_commands.h"
#include "bridge/vault_commands.h"
#include "bridge/viewer_commands.h"
#if VANTOR_DEMO_ENGINE
#include "demo/demo_backend.h"
#endif
#include "engine/account/session_store.h"
#include "engine/account/telegram_session.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/model/settings.h"
#include "engine/sync/drive.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/stream_cache.h"
#include "engine/transfer/telegram_files.h"
#include "engine/transfer/transfer_queue.h"
#include "photos/analysis/analysis_scheduler.h"
#include "engine/transfer/upload.h"
#include "private/vault/drive_backend.h"
#include "private/vault/vault_files.h"
#include "private/vault/vault_service.h"
#include "services/transfers.h"

namespace vantor::bridge {
namespace {

// What background work (photo analysis, the music scan) waits for: the
// user's own downloads and playback, and a pause Telegram asked of a
// transfer.
struct Foreground {
  int64_t pauseUntil = 0;
  int64_t lastForeground = 0;
};

Foreground foregroundNow(int64_t lastStreamRead, const std::vector<engine::TransferTask>& transfers) {
  Foreground f;
  f.lastForeground = lastStreamRead;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& t : transfers) {
    if (t.until) f.pauseUntil = std::max(f.pauseUntil, *t.until);
    if (t.kind == engine::TransferKind::Download && t.status == engine::TransferStatus::Running) f.lastForeground = now;
  }
  return f;
}

// The page names preferences with their full key ("vantor.lang",
// "vantor.settings"); the device store takes names under its own prefix.
class LocalPrefsStore : public PrefsStore {
 public:
  explicit LocalPrefsStore(engine::LocalPrefs& prefs) : m_prefs(prefs) {}
  std::optional<std::string> get(const std::string& key) override { return m_prefs.get(name(key)); }
  void set(const std::string& key, const std::optional<std::string>& value) override {
    if (value)
      m_prefs.set(name(key), std::string_view(*value));
    else
      m_prefs.remove(name(key));
  }

 private:
  static std::string name(const std::string& key) {
    for (const char* prefix : {"vantor-demo.", "vantor."}) {
      std::string_view p(prefix);
      if (key.size() > p.size() && key.compare(0, p.size(), p) == 0) return key.substr(p.size());
    }
    return key;
  }
  engine::LocalPrefs& m_prefs;
};

constexpr const char* kArea = "core";

Task<std::string> cachedBlock(std::string bytes) { co_return bytes; }

// A seek into a block not yet here first asks for 128 KiB at its own
// position (one request of the file reader), so playback resumes after one
// round trip instead of a whole block's.
engine::StreamLimits streamLimits() {
  engine::StreamLimits limits;
  limits.firstBytes = 131'072;
  return limits;
}

Task<std::string> noConnection() {
  throw Error("Sem conexão com o Telegram");
  co_return std::string();
}

// Pauses between attempts to open a drive that failed to open.
constexpr std::chrono::milliseconds kFirstOpenPause{2000};
constexpr std::chrono::milliseconds kMaxOpenPause{60000};

#if VANTOR_DEMO_ENGINE
// The emulator takes any application; these only fill the client's fields.
const engine::ApiCredentials kDemoCredentials{1, "00000000000000000000000000000000"};
#endif

}  // namespace

CoreRuntime::CoreRuntime(const std::filesystem::path& profile, bool demo, CoreOptions options) {
  m_localPrefs = std::make_unique<engine::LocalPrefs>(profile, demo);
  m_store = std::make_unique<engine::LocalStore>(profile, demo);
  m_sessions = std::make_unique<engine::SessionStore>(std::move(options.secrets), *m_localPrefs);
  m_prefs = std::make_unique<LocalPrefsStore>(*m_localPrefs);
  // Read before the loop starts: a PIN that is set locks from the first request.
  m_pinStore = prefsPinStore(*m_localPrefs);
  m_pin = std::make_unique<pin::PinLock>(*m_pinStore);
  m_context.demo = demo;
  m_context.prefs = m_prefs.get();
  registerCoreCommands(m_commands, m_context);
  registerActionCommands(m_commands, m_context, &m_uploadNames);
  registerSyncCommands(m_commands, m_context);

  // Transfers and media streams read through the open drive's channel; with
  // none open they fail with the connection message.
  engine::TransferQueue::Options queueOptions;
  queueOptions.parallelUploads = [this] { return engine::SettingsStore(*m_localPrefs).get().parallelUploads; };
  m_transfers = std::make_unique<engine::TransferQueue>(m_engine.executor(), std::move(queueOptions));
  m_transferServices = std::make_unique<TransferServices>();
  m_transferServices->queue = m_transfers.get();
  m_transferServices->core = &m_context;
  m_transferServices->files = [this]() -> engine::FileApi* { return files(); };
  m_transferServices->downloads = options.downloads.empty() ? profile / "Downloads" : options.downloads;
  m_transferServices->open = std::move(options.open);
  m_transferServices->openCache = options.openCache;
  m_transferServices->saves = std::move(options.saves);
  m_transferServices->held = [this](const engine::DriveItem& item) { return heldCopy(item); };
  m_transferServices->pool = &m_pool;
  m_transferServices->store = m_store.get();
  m_transferServices->uploadNames = &m_uploadNames;
  m_transferServices->spool = profile / "spool";
  m_transferServices->vaultFiles = [this] { return vaultFiles(); };
  registerTransferCommands(m_commands, *m_transferServices);

  m_streamCache = std::make_unique<engine::StreamCache>(
      m_engine.executor(),
      [this](const engine::DriveItem& item, uint64_t offset, uint64_t length, CancelSignal signal) {
        m_lastStreamRead = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        // Vault files stream their clear bytes, decrypted chunk by chunk.
        if (m_vaultStreams.count(engine::StreamCache::tokenOf(item)))
          return vaultRange(item, offset, length, std::move(signal));
        // A file the device already holds plays from there, without Telegram.
        if (m_storage) {
          if (auto cached = readCachedRange(m_storage->blobs(), item, offset, length)) return cachedBlock(std::move(*cached));
        }
        engine::FileReader* r = reader();
        if (!r) return noConnection();
        return r->readRange(item, int64_t(offset), int64_t(offset + length), std::move(signal));
      },
      engine::StreamCache::Clock{}, streamLimits());
  m_streams = std::make_unique<StreamService>(*m_streamCache, m_engine.executor());
  registerStreamCommands(m_commands, *m_streamCache, [this](const std::string& id) -> std::optional<engine::DriveItem> {
    std::optional<engine::DriveItem> item = m_drive ? m_drive->item(id) : std::nullopt;
    if (!item || !item->enc) return item;
    // A vault file streams only while the vault is open, as its clear
    // content (the stream's size is the clear size).
    if (!m_vault || !m_vault->unlocked()) return std::nullopt;
    item->enc = false;
    m_vaultStreams.insert(engine::StreamCache::tokenOf(*item));
    return item;
  });
  m_storage = std::make_unique<StorageService>(
      m_commands, StorageServices{m_store.get(), m_localPrefs.get(), &m_pool, profile, demo,
                                  [this] { if (m_offline) m_offline->stop(); }, m_engine.executor()});
  m_offline = std::make_unique<OfflineService>(m_commands, m_engine.executor(), offlineServices());
  ViewerServices viewer;
  viewer.core = &m_context;
  viewer.item = [this](const std::string& id) -> std::optional<engine::DriveItem> {
    return m_drive ? m_drive->item(id) : std::nullopt;
  };
  viewer.blobs = [this]() -> engine::BlobCache& { return m_storage->blobs(); };
  viewer.download = [this](const engine::DriveItem& item, engine::ByteSink sink, engine::ReadOptions options) -> Task<void> {
    engine::FileReader* r = reader();
    if (!r) throw Error("Sem conexão com o Telegram");
    co_await r->download(item, std::move(sink), std::move(options));
  };
  // Vault files are shown decrypted from memory while the vault is open.
  viewer.decrypt = [this](const engine::DriveItem& item, engine::ByteSink sink, engine::ReadOptions options) -> Task<void> {
    vault::VaultFiles* vault = vaultFiles();
    if (!vault) throw Error("Sem conexão com o Telegram");
    co_await vault->download(item, std::move(sink), std::move(options));
  };
  m_viewer = std::make_unique<ViewerService>(m_commands, std::move(viewer));
  FolderServices folders;
  folders.core = &m_context;
  folders.prefs = m_localPrefs.get();
  folders.store = m_store.get();
  folders.local = options.localFolders;
  folders.drive = [this] { return m_drive.get(); };
  folders.files = [this]() -> engine::FileApi* { return files(); };
  folders.pool = &m_pool;
  folders.engine = m_engine.executor();
  m_folders = std::make_unique<FolderService>(m_commands, std::move(folders));
  NoteServices notes;
  notes.core = &m_context;
  notes.files = [this]() -> engine::FileApi* { return files(); };
  notes.pool = &m_pool;
  notes.blobs = [this]() -> engine::BlobCache* { return &m_storage->blobs(); };
  registerNoteCommands(m_commands, std::move(notes));
  m_context.heldFiles = [this] {
    std::unordered_set<std::string> ids;
    for (const auto& [id, size] : m_storage->blobs().pinnedIds()) ids.insert(id);
    return ids;
  };
  m_context.networkBack = [this] {
    if (m_offline) m_offline->networkBack();
  };
  // A changed "Espaço máximo para arquivos guardados" applies at once.
  m_context.prefChanged = [this](const std::string& key) {
    if (key == "vantor.settings" || key == "vantor-demo.settings") m_storage->applyCacheLimit();
  };
  // Updates come from the backend the credentials file is on; never in demo mode.
  m_docs = std::make_unique<engine::SharedDocs>(*m_store, m_engine.executor());
  m_photos = registerPhotosCommands(
      m_commands, m_context, *m_docs, [this](const engine::DriveItem& item, int64_t length) -> Task<std::string> {
        engine::FileReader* r = reader();
        if (!r) throw Error("Sem conexão com o Telegram");
        co_return co_await r->readHead(item, length);
      });
  m_people = registerPeopleCommands(m_commands, m_context, *m_docs, m_pool, m_engine.executor(), *m_photos);
  AnalysisServices analysis;
  analysis.core = &m_context;
  analysis.docs = m_docs.get();
  analysis.prefs = m_localPrefs.get();
  analysis.store = m_store.get();
  analysis.pool = &m_pool;
  analysis.loop = m_engine.executor();
  analysis.photos = m_photos.get();
  analysis.cached = [this](const engine::DriveItem& item) -> std::optional<std::string> {
    const std::optional<std::filesystem::path> held = heldCopy(item);
    if (!held) return std::nullopt;
    std::ifstream in(*held, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    return bytes;
  };
  analysis.download = [this](const engine::DriveItem& item, CancelSignal signal) -> Task<std::string> {
    engine::FileReader* r = reader();
    if (!r) throw Error("Sem conexão com o Telegram");
    std::string bytes;
    const engine::ByteSink sink = [&bytes](std::string_view chunk) -> Task<void> {
      bytes.append(chunk);
      co_return;
    };
    engine::ReadOptions options;
    options.signal = std::move(signal);
    co_await r->download(item, sink, options);
    co_return bytes;
  };
  // The user's downloads and playback come first; a pause Telegram asked
  // of a transfer holds the analysis too.
  analysis.background = [this] {
    const Foreground f = foregroundNow(m_lastStreamRead, m_transfers->list());
    return photos::AnalysisBackground{.pauseUntil = f.pauseUntil, .lastForeground = f.lastForeground};
  };
  m_analysis = registerAnalysisCommands(m_commands, std::move(analysis));
  vault::VaultService::Options vaultOptions;
  vaultOptions.pool = &m_pool;
  m_vault = std::make_unique<vault::VaultService>(m_docs->data(), m_engine.executor(), std::move(vaultOptions));
  m_vaultServices = std::make_unique<VaultServices>();
  m_vaultServices->core = &m_context;
  m_vaultServices->vault = m_vault.get();
  m_vaultServices->files = [this] { return vaultFiles(); };
  registerVaultCommands(m_commands, *m_vaultServices);
  // Locked: the decrypted blocks of its streams go.
  m_vault->subscribe([this] {
    if (m_vault->unlocked()) return;
    for (const std::string& token : m_vaultStreams) m_streamCache->forget(token);
    m_vaultStreams.clear();
    m_vaultHeaders.clear();
  });
  MusicServices music;
  music.readHead = [this](const engine::DriveItem& item, int64_t length, int64_t offset) -> Task<std::string> {
    engine::FileReader* r = reader();
    if (!r) throw Error("Sem conexão com o Telegram");
    co_return co_await r->readHead(item, length, offset);
  };
  music.prepareHeads = [this](const std::vector<engine::DriveItem>& items) -> Task<void> {
    engine::FileReader* r = reader();
    if (!r) co_return;
    co_await r->prepareHeads(items);
  };
  music.audioInfo = [this](const engine::DriveItem& item) -> Task<std::optional<media::TelegramAudio>> {
    engine::FileReader* r = reader();
    if (!r) co_return std::nullopt;
    const std::optional<engine::AudioInfo> info = co_await r->audioInfo(item);
    if (!info) co_return std::nullopt;
    co_return media::TelegramAudio{info->title, info->performer, static_cast<int>(info->duration + 0.5)};
  };
  // Downloads and playback come first; a pause Telegram asked of a transfer
  // holds the scan too.
  music.background = [this] {
    const Foreground f = foregroundNow(m_lastStreamRead, m_transfers->list());
    return media::Background{.pauseUntil = f.pauseUntil, .lastForeground = f.lastForeground};
  };
  music.download = [this](const engine::DriveItem& item, std::function<void(double)> progress,
                          CancelSignal signal) -> Task<std::string> {
    engine::FileReader* r = reader();
    if (!r) throw Error("Sem conexão com o Telegram");
    std::string bytes;
    engine::ReadOptions options;
    options.signal = std::move(signal);
    options.onProgress = std::move(progress);
    engine::ByteSink sink = [&bytes](std::string_view chunk) -> Task<void> {
      bytes.append(chunk);
      co_return;
    };
    co_await r->download(item, std::move(sink), std::move(options));
    co_return bytes;
  };
  music.replaceContent = [this](const engine::DriveItem& item, std::string bytes,
                                CancelSignal) -> Task<engine::DriveItem> {
    engine::Drive* drive = m_context.drive;
    engine::FileApi* api = files();
    if (!drive || !drive->isOpen() || !api) throw Error("Sem conexão com o Telegram");
    engine::UploadSource content = engine::memorySource(item.name, std::move(bytes), item.mime);
    engine::DriveItem target = item;
    engine::BlobCache* blobs = &m_storage->blobs();
    co_return co_await services::replaceFileContent(*drive, *api, std::move(target), std::move(content), &m_pool,
                                                    blobs);
  };
  music.queue = m_transfers.get();
  music.pool = &m_pool;
  m_music = registerMusicCommands(m_commands, m_context, *m_store, *m_docs, m_engine.executor(), std::move(music));
  m_updates = std::make_unique<UpdateService>(
      m_commands, UpdateServices{&m_context, m_localPrefs.get(), &m_pool, m_engine.executor(),
                                 demo ? std::string() : updateOfferUrl(options.configUrl, options.updatePlatform), {}});

#if VANTOR_DEMO_ENGINE
  // VANTOR_DEMO_ENGINE=1 asks for it from outside (scripts, browser tests).
  const char* fromEnvironment = std::getenv("VANTOR_DEMO_ENGINE");
  const bool demoEngine = demo && (options.demoEngine || (fromEnvironment && std::string(fromEnvironment) == "1"));
#else
  const bool demoEngine = false;
#endif
  const bool account = !demo || demoEngine;
  if (demoEngine) {
#if VANTOR_DEMO_ENGINE
    // Built before the loop runs, as the emulator asks.
    m_demo = std::make_shared<engine::DemoBackend>(m_engine.context(), profile / "demo");
    options.account.servers = m_demo->servers();
    options.account.fallback = kDemoCredentials;
    options.account.fetchConfig = nullptr;
#endif
  } else if (demo) {
    // The fixed sample, listed without an account.
    m_context.sample = true;
    m_context.items = sampleDriveItems();
  }
  if (account && !demoEngine && !options.account.fetchConfig && !options.configUrl.empty())
    options.account.fetchConfig = engine::deploymentConfigFetcher(m_pool, options.configUrl);
  if (account) {
    m_account = std::make_unique<engine::AccountService>(m_engine.executor(), *m_localPrefs, *m_store, *m_sessions,
                                                         std::move(options.account));
    // Sign-out, and another account signing in on this device.
    m_account->onReset([this] { resetAccount(); });
    m_account->onSignedInChanged([this](bool signedIn) {
      if (signedIn) {
        openDrive();
      } else {
        closeDrive();
        m_vault->lock();
        // Signed out: the account's documents are not kept on the device.
        m_docs->reset();
      }
    });
    registerAccountCommands(m_commands, *m_account, m_localPrefs.get());
  }
  registerPinCommands(m_commands, PinServices{m_pin.get(), m_localPrefs.get(), m_account.get(), demo});
  m_engine.start();
  if (m_demo) asio::co_spawn(m_engine.executor(), signInToDemo(), asio::detached);
}

CoreRuntime::~CoreRuntime() {
  // The drive, the sessions and the emulator belong to the loop: they go
  // there, before it stops.
  try {
    asio::co_spawn(
        m_engine.executor(),
        [this]() -> Task<void> {
          if (m_folders) co_await m_folders->stop();
          if (m_offline) m_offline->stop();
          if (m_photos) stopPhotos(*m_photos);
          closeDrive();
          m_vault.reset();
          m_streams.reset();
          m_streamCache.reset();
          m_transfers.reset();
          m_account.reset();
          m_demo.reset();
          co_return;
        },
        asio::use_future)
        .get();
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("shutdown: ") + e.what());
  }
  m_engine.stop();
}

void CoreRuntime::setEvents(EventSink* events) { m_context.events = events; }

void CoreRuntime::openDrive() {
  closeDrive();
  // Nothing of an earlier account stays on screen meanwhile.
  publishItems(m_context, {}, true);
  startDrive(0);
}

// Makes the account's drive and opens it. A drive that cannot open (no
// network, Telegram unreachable, the channel's lookup failing) says why in
// the published list and is made again after a pause that doubles up to a
// minute; transfers meanwhile wait for it (bridge/transfer_commands.h)
// instead of failing, and nothing is cancelled.
void CoreRuntime::startDrive(int attempt) {
  if (m_drive) {  // the last attempt, which failed
    m_vaultFiles.reset();
    m_vaultBackend.reset();
    m_reader.reset();
    m_files.reset();
    m_docs->detach();
    m_drive->close();
    m_context.drive = nullptr;
    m_drive.reset();
  }
  engine::TelegramSession& session = m_account->session();
  m_drive = std::make_unique<engine::Drive>(
      m_engine.executor(), session.directory(),
      [&session](const engine::ChannelRef& ref) { return session.openChannel(ref); }, *m_store, *m_localPrefs,
      session.userId());
  // The drive's publications are the page's list.
  // The first settled list starts an offline run, so marks made on an
  // earlier run are honoured.
  auto offlineDue = std::make_shared<bool>(true);
  m_docs->bindAccount(session.userId());
  engine::Drive* opened = m_drive.get();
  const uint64_t driveNumber = ++m_driveNumber;
  m_drive->setListener([this, offlineDue, opened, driveNumber](const std::vector<engine::DriveItem>& items, bool syncing) {
    m_context.syncError.clear();
    publishItems(m_context, items, syncing);
    // A settled list: the shared documents compare their copies with the
    // channel's and sync when they differ.
    if (!syncing) {
      try {
        m_docs->attach(opened->sync());
      } catch (const std::exception&) {
        // Closed meanwhile: nothing to attach to.
      }
    }
    if (!syncing && m_folders) m_folders->driveSettled();
    if (!syncing && m_analysis) analysisDriveSettled(*m_analysis, driveNumber);
    if (!syncing && m_offline) {
      if (*offlineDue) {
        *offlineDue = false;
        m_offline->reconcile();
      } else {
        m_offline->listChanged();  // a file may have joined a marked folder
      }
    }
  });
  session.onChannelUpdate([this](const engine::ChannelUpdate& update) {
    if (m_drive) m_drive->apply(update);
  });
  m_context.drive = m_drive.get();
  // The file caches keep to the user's limit from the start of each drive.
  m_storage->applyCacheLimit();
  attachSyncServices(*m_drive, m_context, [this]() -> engine::FileApi* { return files(); });
  engine::Drive* drive = m_drive.get();
  asio::co_spawn(
      m_engine.executor(),
      [this, drive, attempt]() -> Task<void> {
        std::string failure;
        try {
          co_await drive->open();
        } catch (const Error& e) {
          failure = e.message();
        } catch (const std::exception& e) {
          failure = e.what();
        }
        // Signed out (or in again) meanwhile: that drive is gone.
        if (failure.empty() || m_drive.get() != drive) co_return;
        logWarn(kArea, "the drive did not open (attempt " + std::to_string(attempt + 1) + "): " + failure);
        m_context.syncError = failure;
        publishItems(m_context, m_context.items, false);
        const auto pause = std::min(kMaxOpenPause, kFirstOpenPause * (1 << std::min(attempt, 8)));
        m_openRetry.expires_after(pause);
        boost::system::error_code ec;
        co_await m_openRetry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (m_drive.get() != drive) co_return;
        startDrive(attempt + 1);
      },
      asio::detached);
}

engine::TelegramFiles* CoreRuntime::files() {
  if (!m_drive || !m_drive->isOpen() || !m_account) return nullptr;
  if (!m_files)
    m_files = std::make_unique<engine::TelegramFiles>(m_account->session().client(), m_drive->channelRef());
  return m_files.get();
}

engine::FileReader* CoreRuntime::reader() {
  engine::TelegramFiles* f = files();
  if (!f) return nullptr;
  if (!m_reader) {
    // Documents on other data centres: their connections stay open between reads.
    engine::FileReaderOptions options;
    options.keepAlive = true;
    options.visible = [this] { return m_context.pageVisible; };
    m_reader = std::make_unique<engine::FileReader>(m_engine.executor(), *f, std::move(options));
  }
  return m_reader.get();
}

vault::VaultFiles* CoreRuntime::vaultFiles() {
  if (!m_vaultFiles) {
    engine::FileReader* r = reader();
    if (!r || !m_vault) return nullptr;
    m_vaultBackend = std::make_unique<vault::DriveVaultBackend>(*m_drive, *files(), *r, &m_pool);
    m_vaultFiles = std::make_unique<vault::VaultFiles>(*m_vault, *m_vaultBackend);
  }
  return m_vaultFiles.get();
}

Task<std::string> CoreRuntime::vaultRange(engine::DriveItem item, uint64_t offset, uint64_t length,
                                          CancelSignal signal) {
  vault::VaultFiles* vault = vaultFiles();
  if (!vault) throw Error("Sem conexão com o Telegram");
  std::optional<engine::DriveItem> stored = m_drive->item(item.id);
  if (!stored || !stored->enc) throw Error("Item não encontrado.");
  // The stream's stored header is read once, by its first block read (a
  // replaced content has other messages, so another header).
  const std::string stamp = stored->parts.empty() ? "" : std::to_string(stored->parts.front().msgId);
  std::shared_ptr<std::string>& header = m_vaultHeaders[engine::StreamCache::tokenOf(item) + "/" + stamp];
  if (!header) header = std::make_shared<std::string>();
  engine::UploadSource source = vault->sourceFor(*stored, std::move(signal), header);
  const int64_t start = static_cast<int64_t>(offset);
  const int64_t end = static_cast<int64_t>(offset + length);
  co_return co_await source.read(start, end);
}

void CoreRuntime::closeDrive() {
  m_openRetry.cancel();
  m_context.syncError.clear();
  if (!m_drive) return;
  if (m_offline) m_offline->stop();
  if (m_folders) m_folders->driveClosed();
  if (m_analysis) analysisDriveClosed(*m_analysis);
  if (m_transfers) m_transfers->cancelAll();
  m_vaultFiles.reset();
  m_vaultBackend.reset();
  m_reader.reset();
  m_files.reset();
  m_docs->detach();
  m_drive->close();
  m_context.drive = nullptr;
  m_drive.reset();
  publishItems(m_context, {}, false);
}

Task<void> CoreRuntime::signInToDemo() {
#if VANTOR_DEMO_ENGINE
  try {
    if (co_await m_account->resume()) co_return;
    co_await m_account->sendCode(m_demo->phone());
    if (co_await m_account->submitCode(m_demo->code()) == engine::CodeOutcome::PasswordNeeded && m_demo->password())
      co_await m_account->submitPassword(*m_demo->password());
  } catch (const std::exception& e) {
    logWarn(kArea, std::string("demo sign-in failed: ") + e.what());
  }
#else
  co_return;
#endif
}

std::optional<std::filesystem::path> CoreRuntime::heldCopy(const engine::DriveItem& item) {
  // Vault contents never enter the cache; an entry is served only while it
  // matches the item's current content.
  if (item.enc || item.size <= 0) return std::nullopt;
  auto hit = m_storage->blobs().get(item.id, &item);
  if (!hit || hit->size != item.size) return std::nullopt;
  return hit->path;
}

void CoreRuntime::resetAccount() {
  m_storage->forgetAccountFiles();
  if (m_vault) m_vault->lock();
  if (m_docs) m_docs->reset();  // the shared documents of the account that left
  if (m_folders) m_folders->reset();  // the pairs were forgotten with the account
  // Signing out is also how a forgotten PIN is recovered: the PIN goes too.
  m_pin->clear();
  for (auto& reset : m_accountResets) reset();
}

OfflineServices CoreRuntime::offlineServices() {
  OfflineServices s;
  s.core = &m_context;
  s.prefs = m_localPrefs.get();
  s.blobs = [this]() -> engine::BlobCache& { return m_storage->blobs(); };
  s.items = [this] { return m_drive ? m_drive->items() : std::vector<engine::DriveItem>{}; };
  // Through the open drive's reader; a run started with no drive open
  // fails its files with the connection message and retries with the next.
  s.download = [this](const engine::DriveItem& item, std::filesystem::path target, CancelSignal cancel) -> Task<void> {
    engine::FileReader* r = reader();
    if (!r) throw Error("Sem conexão com o Telegram");
    engine::ReadOptions options;
    options.signal = std::move(cancel);
    co_await r->downloadTo(item, target, std::move(options));
  };
  return s;
}

ServerOptions CoreRuntime::serverOptions(ImmediatePoster immediate) {
  ServerOptions o;
  o.commands = &m_commands;
  o.immediate = std::move(immediate);
  o.pool = &m_pool;
  o.engine = m_engine.executor();
  o.streams = m_streams.get();
  o.landing = m_context.demo ? "/?demo" : "/";
  o.lock = pinGate(*m_pin, m_context.demo);
  return o;
}

}  // namespace vantor::bridge
