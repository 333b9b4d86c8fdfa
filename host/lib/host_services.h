// The host's shared state and what its commands need, and the registration
// of those commands in the bridge.
//
// AppState lives for the whole process and is shared by the UI thread, the
// worker pool and the watch threads: every field guards itself with its own
// lock, and no code path holds two of them at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/command.h"
#include "bridge/events.h"
#include "bridge/transfer_commands.h"
#include "host/files/app_folders.h"
#include "host/files/saving.h"
#include "host/files/watchers.h"
#include "host/guard/folder_guard.h"
#include "host/lib/self_update.h"
#include "host/platform/desktop.h"
#include "host/platform/platform.h"

namespace vantor::host {

struct AppState {
  explicit AppState(std::optional<fs::path> allowedFoldersFile) : allowed(std::move(allowedFoldersFile)) {}
  AllowedFolders allowed;
  GrantedFiles granted;
  SaveTable saves;
  Watchers watchers;
  std::atomic<bool> keepInTray{false};  // not persisted: off at every start
};

inline constexpr const char* kNoWindowText = "Disponível apenas no programa para computador.";

struct HostServices {
  AppState* state = nullptr;
  bridge::EventSink* events = nullptr;  // receives fs-change; may be null
  AppFolders folders;
  Shell* shell = nullptr;
  SecretStore* secrets = nullptr;
  Autostart* autostart = nullptr;
  WindowControl* window = nullptr;       // null when headless
  const UpdateTarget* update = nullptr;  // null when headless: self_update refuses
  fs::path executable;                   // what start at login runs; empty when headless
};

// Everything the host commands need on this system, owned in one place.
// `profile` is the folder of the per-device stores (allowed-folders.json
// lives there); std::nullopt when it cannot be determined.
class HostRuntime {
 public:
  explicit HostRuntime(std::optional<fs::path> profile);
  HostServices& services() { return m_services; }
  AppState& state() { return *m_state; }

  // The profile folder of this user: <XDG data>/Vantor.
  static std::optional<fs::path> defaultProfile();

 private:
  std::unique_ptr<AppState> m_state;
  std::unique_ptr<KnownFolders> m_known;
  std::unique_ptr<Shell> m_shell;
  std::unique_ptr<SecretStore> m_secrets;
  std::unique_ptr<Autostart> m_autostart;
  HostServices m_services;
};

// Adds every host command to `table`. `services` and what it points to must
// outlive the table's server.
void registerHostCommands(bridge::CommandTable& table, HostServices& services);

// The core's downloads through the host's saving rules, the same as the
// page's save_begin…save_finish: names cleaned and cut to what the file
// system takes, numbered while taken (pending saves included), the download
// mark, and the open-with cache that find_cached reads. `services` must
// outlive the result.
std::shared_ptr<bridge::DownloadFiles> hostDownloads(HostServices& services);

}  // namespace vantor::host
