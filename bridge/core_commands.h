// Commands of the core that every front end (window or browser) gets,
// whatever host it runs in: program information, per-device preferences and
// the Drive area's commands (bridge/drive_commands.h).
//
//   app_info        → {"version", "demo"}
//   prefs_get {key} → text or null
//   prefs_set {key, value: text|null} → null (null removes the key)
//
// Threads: preferences are read and written on the engine's loop (Engine
// commands), app_info runs as an Immediate command; the context must outlive
// the server.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/json.h"
#include "bridge/command.h"
#include "bridge/events.h"
#include "engine/model/drive_item.h"
#include "engine/view/view_session.h"

namespace vantor::engine {
class Drive;
}

namespace vantor::bridge {

// Where preferences live. Used from the engine's loop only.
class PrefsStore {
 public:
  virtual ~PrefsStore() = default;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  virtual void set(const std::string& key, const std::optional<std::string>& value) = 0;
};

// Preferences kept for this run only.
class MemoryPrefs : public PrefsStore {
 public:
  std::optional<std::string> get(const std::string& key) override;
  void set(const std::string& key, const std::optional<std::string>& value) override;

 private:
  std::mutex m_lock;
  std::map<std::string, std::string> m_values;
};

struct CoreContext {
  bool demo = false;
  PrefsStore* prefs = nullptr;
  // Where "drive-items" goes; null until a server is attached.
  std::atomic<EventSink*> events = nullptr;

  // Everything below belongs to the engine's loop.
  //
  // The signed-in account's drive (owned by the runtime); null while nobody
  // is signed in.
  engine::Drive* drive = nullptr;
  // Lists `items` without a drive (the demonstration's fixed sample).
  bool sample = false;
  // The published list and its publication number.
  std::vector<engine::DriveItem> items;
  uint64_t itemsVersion = 1;
  bool syncing = false;
  // Why the drive could not open, while it tries again; published with the
  // list as "error".
  std::string syncError;
  // The ordered views of that list. The locale orders names ("pt-BR",
  // "en-US", "es-ES").
  engine::DriveView view;
  std::string locale = "pt-BR";
  // Whether the page is shown, as it last reported (drive_wake): work that
  // only matters while someone looks pauses when it is hidden.
  bool pageVisible = true;

  // Hooks the runtime fills in; each may be empty.
  //
  // After prefs_set stored `key` (the page's full key, "vantor.settings").
  std::function<void(const std::string& key)> prefChanged;
  // The files whose content is held on this device for offline use (the
  // rows' mark and the "Offline" filter).
  std::function<std::unordered_set<std::string>()> heldFiles;
  // The page reported the network back (drive_wake "online").
  std::function<void()> networkBack;
  // The vault's hooks (bridge/vault_commands.h): the names the views show,
  // whether the vault lists its content, and the page's new folders and
  // item edits, which inside the vault store encrypted names and refuse
  // moves across its edge. Empty: plain names, a locked vault, the drive's
  // own operations.
  std::function<std::vector<engine::DriveItem>(std::vector<engine::DriveItem>)> decorateItems;
  std::function<bool()> vaultUnlocked;
  std::function<Task<engine::DriveItem>(std::string name, std::string parentId)> createFolder;
  std::function<Task<engine::DriveItem>(std::string id, Json patch)> updateItem;
};

// A small fixed list of items: a few folders and files of every kind.
Json sampleItems();
std::vector<engine::DriveItem> sampleDriveItems();

void registerCoreCommands(CommandTable& table, CoreContext& context);

}  // namespace vantor::bridge
