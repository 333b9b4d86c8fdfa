// Commands of the core that every front end (window or browser) gets,
// whatever host it runs in: program information, per-device preferences and
// the drive's item list.
//
//   app_info        → {"version", "demo"}
//   prefs_get {key} → text or null
//   prefs_set {key, value: text|null} → null (null removes the key)
//   drive_snapshot  → {"version", "items": [DriveItem…]}
//   drive_view {request, offset, limit} → a page of the ordered rows of a
//                   view (engine/view_session.h describes request and page)
//   drive_suggest {text} → suggestions for the search box
// The event "drive-items" carries a new {"version", "items"} whenever the
// list changes.
//
// Threads: preferences are read and written on the engine's loop (Engine
// commands), the rest run as Immediate commands; the context must outlive
// the server.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "bridge/command.h"
#include "bridge/events.h"
#include "engine/view_session.h"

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
  // The item list published to the page. Until the engine publishes the
  // real drive, a small fixed sample.
  Json items = Json::array();
  uint64_t itemsVersion = 1;
  // The ordered views of that list; used on the engine's loop. The locale
  // orders names ("pt-BR", "en-US", "es-ES").
  engine::DriveView view;
  std::string locale = "pt-BR";
};

// A small fixed list of items: a few folders and files of every kind.
Json sampleItems();

void registerCoreCommands(CommandTable& table, CoreContext& context);

}  // namespace vantor::bridge
