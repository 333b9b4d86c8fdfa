// The per-device settings record, kept as JSON under the prefs key
// "settings". Fields missing from the stored record (an older version wrote
// it, or it was never written) take their defaults; a value of the wrong
// type reads as the default; a record that is not JSON reads as all
// defaults. Fields this build does not know are kept when writing back.
//
// Thread rule: SettingsStore lives on the engine's event loop; listeners are
// called there, synchronously, after the record was written.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/json.h"
#include "engine/model/local_prefs.h"

namespace vantor::engine {

struct Settings {
  std::string theme = "auto";   // auto, light, dark
  std::string layout = "auto";  // auto, grid, list
  int trashDays = 30;           // 7, 15, 30, 60, 90; 0 = never empty automatically
  int parallelUploads = 2;      // 1..4 (users clamp)
  int cacheMB = 1024;           // 256, 512, 1024, 2048, 5120, 10240
  bool confirmTrash = false;
  bool showSpecialInRoot = true;
  int lockAfterMin = 5;  // 0, 1, 5, 15, 60
  bool musicModule = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Json toJson(const Settings& settings);
// Defaults for whatever is missing or mistyped.
Settings settingsFromJson(const Json& json);

class SettingsStore {
 public:
  using Listener = std::function<void(const Settings&)>;

  // `prefs` must outlive the store.
  explicit SettingsStore(LocalPrefs& prefs);

  Settings get();
  // The whole record as stored, with defaults filled in (unknown keys kept).
  Json record();
  // Merges `patch` (an object of record fields) into the record, writes it
  // back whole and tells every listener. Known fields of the wrong type in
  // the patch are ignored. Returns the new settings.
  Settings set(const Json& patch);
  // Back to the defaults: the stored record is removed.
  void reset();

  int subscribe(Listener listener);
  void unsubscribe(int token);

 private:
  void notify(const Settings& settings);

  LocalPrefs& m_prefs;
  std::map<int, Listener> m_listeners;
  int m_nextToken = 1;
};

}  // namespace vantor::engine
