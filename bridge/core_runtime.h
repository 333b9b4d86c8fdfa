// The core as every front end runs it: the engine's event loop, the worker
// pool, the per-device stores of a profile folder, the account (saved
// session, sign-in) with the signed-in account's drive, and the command
// table with the core's commands. The desktop program and `vantor-cli serve`
// build one each and add their host commands to `commands()` before serving.
//
// Once an account is signed in (its saved session resumed by `auth_state`,
// or after the sign-in steps) the runtime opens that account's drive, whose
// publications become the page's list ("drive-items"); sign-out closes it.
//
// Demo mode lists a fixed sample without any account, unless
// `demoEngine` is set: then an emulated Telegram runs inside the process
// with the sample drive in its storage channel (kept in the profile's
// "demo" folder), the runtime signs in to it by itself, and the real engine
// runs the demonstration.
//
// Threads: constructed and destroyed on the main thread; the engine loop runs
// on a thread of its own from construction until destruction, and the
// account, the drive and the stores are used there only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/loop.h"
#include "bridge/analysis_commands.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "bridge/events.h"
#include "bridge/people_commands.h"
#include "bridge/music_commands.h"
#include "bridge/photos_commands.h"
#include "bridge/server.h"
#include "bridge/stream.h"
#include "bridge/transfer_commands.h"
#include "engine/account/account_service.h"
#include "engine/sync/shared_docs.h"
#include "engine/view/names.h"
#include "private/pin/pin_lock.h"

namespace vantor::engine {
class DemoBackend;
class Drive;
class FileReader;
class LocalFolders;
class LocalPrefs;
class LocalStore;
class SecretStore;
class SessionStore;
class StreamCache;
class TelegramFiles;
class TransferQueue;
}  // namespace vantor::engine

namespace vantor::vault {
class DriveVaultBackend;
class VaultFiles;
class VaultService;
}  // namespace vantor::vault

namespace vantor::bridge {

struct VaultServices;
class FolderService;
class OfflineService;
struct OfflineServices;
class StorageService;
class UpdateService;
class ViewerService;

struct CoreOptions {
  // Where the session is kept between runs (the system's credential
  // store); null: it lasts for this run only.
  std::unique_ptr<engine::SecretStore> secrets;
  // Telegram's servers, the client's description and the build's fallback
  // API credentials.
  engine::AccountOptions account;
  // Demo mode only: run the demonstration on the emulated account (in
  // builds that have the emulator; otherwise the sample is listed). The
  // environment variable VANTOR_DEMO_ENGINE=1 asks for it too.
  bool demoEngine = false;
  // Where downloads are saved (empty: "Downloads" in the profile folder),
  // and how a finished download is opened with the system (may be empty).
  std::filesystem::path downloads;
  std::function<void(const std::filesystem::path&)> open;
  // Where files downloaded to be opened are kept, as <item id>/<name>, so
  // that the host's find_cached finds them next time; empty: they are saved
  // with the downloads.
  std::filesystem::path openCache;
  // The host's saving rules for downloads (names, download mark, the
  // open-with cache); null: plain files in `downloads` and `openCache`.
  std::shared_ptr<DownloadFiles> saves;
  // The build of the program the host can install in place of this one
  // (its update offers are asked for); empty: no update checks.
  std::string updatePlatform;
  // The deployment's credentials file ("https://host/tg-config.json"),
  // fetched on the worker pool when `account.fetchConfig` is not set; empty:
  // none.
  std::string configUrl;
  // The computer's folders for folder sync (the host's guard, listing,
  // reading and watches); null: folder sync is not offered.
  std::shared_ptr<engine::LocalFolders> localFolders;
};

class CoreRuntime {
 public:
  CoreRuntime(const std::filesystem::path& profile, bool demo, CoreOptions options = {});
  ~CoreRuntime();

  CommandTable& commands() { return m_commands; }
  EventLoop& engine() { return m_engine; }
  WorkerPool& pool() { return m_pool; }
  bool demo() const { return m_context.demo; }

  // Where the core's events ("drive-items") go: the server's sink, set
  // before serving; null stops them.
  void setEvents(EventSink* events);

  // Server options with the commands, the pool, the engine, the media
  // streams and the landing page filled in; `immediate` is where Immediate
  // commands run.
  ServerOptions serverOptions(ImmediatePoster immediate);

  // Adds what must be forgotten when the account signs out or another one
  // signs in on this device (a per-account store of a later layer). Runs
  // on the engine loop, after the core's own stores are cleared. Call
  // before serving.
  void onAccountReset(std::function<void()> reset) { m_accountResets.push_back(std::move(reset)); }

 private:
  // Engine loop only.
  void openDrive();
  void startDrive(int attempt);
  void closeDrive();
  Task<void> signInToDemo();
  // The file calls and the reader of the open drive's channel; null while
  // no drive is open.
  engine::TelegramFiles* files();
  engine::FileReader* reader();
  // The vault's files on the open drive; null while none is open.
  vault::VaultFiles* vaultFiles();
  // Clear bytes of a vault file for the media streams.
  Task<std::string> vaultRange(engine::DriveItem item, uint64_t offset, uint64_t length, CancelSignal signal);
  OfflineServices offlineServices();
  // The held copy of `item` in the file cache, when valid for its content.
  std::optional<std::filesystem::path> heldCopy(const engine::DriveItem& item);
  // Every per-account store of this device emptied.
  void resetAccount();

  EventLoop m_engine;
  WorkerPool m_pool;
  // The pause before the next attempt to open a drive that failed to.
  asio::steady_timer m_openRetry{m_engine.executor()};
  std::unique_ptr<engine::LocalPrefs> m_localPrefs;
  std::unique_ptr<engine::LocalStore> m_store;
  std::unique_ptr<engine::SessionStore> m_sessions;
  std::unique_ptr<PrefsStore> m_prefs;
  // Names of uploads in flight (before the queue, whose tasks hold them).
  engine::UploadReservations m_uploadNames;
  // Shared only so builds without the emulator need not know its type.
  std::shared_ptr<engine::DemoBackend> m_demo;
  std::unique_ptr<engine::AccountService> m_account;
  std::unique_ptr<engine::Drive> m_drive;
  std::unique_ptr<engine::TelegramFiles> m_files;
  std::unique_ptr<engine::FileReader> m_reader;
  std::unique_ptr<engine::TransferQueue> m_transfers;
  std::unique_ptr<engine::StreamCache> m_streamCache;
  std::unique_ptr<StreamService> m_streams;
  std::unique_ptr<TransferServices> m_transferServices;
  CoreContext m_context;
  CommandTable m_commands;
  // After the table: they go before it.
  std::unique_ptr<StorageService> m_storage;
  // Keeps the marked files in the storage service's file cache.
  std::unique_ptr<OfflineService> m_offline;
  std::unique_ptr<UpdateService> m_updates;
  // The account's shared documents (app data, faces, things), attached to
  // the drive after each settled list; the Photos commands read them.
  std::unique_ptr<engine::SharedDocs> m_docs;
  std::shared_ptr<PhotosContext> m_photos;
  // People in Photos: the grouping of the faces document and its corrections.
  std::shared_ptr<PeopleContext> m_people;
  // This device's photo analysis, started from each settled list of the
  // open drive (numbered, so another drive starts a pass of its own).
  std::shared_ptr<AnalysisContext> m_analysis;
  uint64_t m_driveNumber = 0;
  // The music library and its document (joins m_docs).
  std::shared_ptr<MusicContext> m_music;
  // When a media stream last read a block (ms): the music scan yields to
  // playback. Engine loop only.
  int64_t m_lastStreamRead = 0;
  // Whole files for the media viewer, through the storage service's file cache.
  std::unique_ptr<ViewerService> m_viewer;
  // The vault: its key lives here while it is unlocked. After the shared
  // documents, whose app data holds its record: it goes first.
  std::unique_ptr<vault::VaultService> m_vault;
  std::unique_ptr<vault::DriveVaultBackend> m_vaultBackend;
  std::unique_ptr<vault::VaultFiles> m_vaultFiles;
  std::unique_ptr<VaultServices> m_vaultServices;
  // Stream tokens of vault files handed out while it was unlocked.
  std::set<std::string> m_vaultStreams;
  std::map<std::string, std::shared_ptr<std::string>> m_vaultHeaders;  // stored headers by stream token
  // Computer folders kept in the drive; passes run while a drive is open.
  std::unique_ptr<FolderService> m_folders;
  std::vector<std::function<void()>> m_accountResets;
  // The device's PIN lock; the server's gate asks it on every request.
  std::unique_ptr<pin::PinStore> m_pinStore;
  std::unique_ptr<pin::PinLock> m_pin;
};

}  // namespace vantor::bridge
