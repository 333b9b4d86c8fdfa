// The computer's side of folder sync (engine/sync/folder_sync.h) over the
// host: folders are admitted as the folder picker admits them (into the
// allowed folders of allowed-folders.json), and every listing, read and
// watch passes the folder guard, so a link swapped into a synced folder
// never leads a read outside it.
//
// Refused: the top of a file system, the system's own folders and the
// program's data folders (syncing the profile would upload the device's
// stores, and a session kept there).
//
// Threads: methods are called on the engine's loop; listings run on `pool`
// when one is given (a big tree takes a while); watch callbacks come from
// the watch threads. `state` and `pool` must outlive it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/sync/folder_sync.h"
#include "host/lib/host_services.h"

namespace vantor {
class WorkerPool;
}

namespace vantor::host {

inline constexpr const char* kSystemFolderText = "Pastas do sistema não podem ser sincronizadas.";
inline constexpr const char* kProgramFolderText = "A pasta de dados do Pelagon não pode ser sincronizada.";

class HostLocalFolders : public engine::LocalFolders {
 public:
  // `programFolders`: the profile and cache folders of this program.
  // Without a `pool`, listings run on a thread of its own.
  HostLocalFolders(AppState& state, WorkerPool* pool, std::vector<fs::path> programFolders);
  ~HostLocalFolders() override;

  Task<std::string> admit(std::string path) override;
  Task<std::vector<engine::LocalEntry>> scan(std::string folder) override;
  engine::UploadSource open(const std::string& folder, const engine::LocalEntry& entry) override;
  void watch(const std::string& id, const std::string& folder, std::function<void()> onChange) override;
  void unwatch(const std::string& id) override;
  void allowAll(const std::vector<std::string>& folders) override;
  void keepInTray(bool on) override;

 private:
  AppState& m_state;
  std::unique_ptr<WorkerPool> m_ownPool;
  WorkerPool* m_pool;
  std::vector<fs::path> m_program;
};

}  // namespace vantor::host
