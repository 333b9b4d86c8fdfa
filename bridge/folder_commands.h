// Computer folders on the page ("Pastas do computador"): the pairs, their
// state and the user's changes, over engine/sync/folder_sync.h.
//
//   folders_list → {available, keepInTray, pairs: [pair fields + status +
//                   drivePath (names from the top level to the paired
//                   folder)]}
//   folders_add {path, parentId?, name?} → the pair (parentId null: under
//                   "Pastas do computador")
//   folders_update {id, mirrorDeletes?, paused?} → null
//   folders_remove {id} → null (nothing is deleted anywhere)
//   folders_sync_now {id?} → null
//   folders_keep_in_tray {enabled} → null
//   event "folders-state" {statuses: {pair id: status}} on every change,
//   at most every 250 ms while files go up.
//
// Without the host's folders (`local` null: a browser without the desktop
// program's file access) the commands answer that they need the desktop
// program, and folders_list says `available: false`.
//
// Threads: everything on the engine's loop (Engine commands; driveSettled,
// driveClosed, reset and stop are called there).
#pragma once

#include <functional>
#include <memory>

#include "base/asio.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "engine/sync/folder_sync.h"

namespace vantor {
class WorkerPool;
}
namespace vantor::engine {
class Drive;
class FileApi;
class LocalPrefs;
class LocalStore;
}  // namespace vantor::engine

namespace vantor::bridge {

struct FolderServices {
  CoreContext* core = nullptr;
  engine::LocalPrefs* prefs = nullptr;
  engine::LocalStore* store = nullptr;
  std::shared_ptr<engine::LocalFolders> local;  // null: not on this front end
  std::function<engine::Drive*()> drive;        // the open drive, or null
  std::function<engine::FileApi*()> files;      // its file calls, or null
  WorkerPool* pool = nullptr;                   // thumbnails
  asio::any_io_executor engine;
};

class FolderService {
 public:
  FolderService(CommandTable& table, FolderServices services);
  ~FolderService();

  // A drive listed its items settled: passes may start.
  void driveSettled();
  // The drive went away: passes stop until the next one.
  void driveClosed();
  // Another account on this device: the pairs were forgotten.
  void reset();
  // Ends a running pass and waits for it.
  Task<void> stop();

 private:
  class CurrentDrive;
  Json listJson();
  void publishSoon();

  FolderServices m_services;
  std::unique_ptr<CurrentDrive> m_target;
  std::unique_ptr<engine::FolderSync> m_sync;
  asio::steady_timer m_publish;
  bool m_publishPending = false;
};

}  // namespace vantor::bridge
