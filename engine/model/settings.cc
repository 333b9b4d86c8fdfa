/*
 * Keeps the per-device settings as one JSON text in local prefs. Each read parses the stored text
 * again and keeps a known field only when its type fits. set merges a patch into the full record,
 * writes it back, then calls the listeners; reset removes the record and reports the defaults.
 */
#include "engine/model/settings.h"

#include <limits>

#include "base/log.h"

namespace vantor::engine {
namespace {

constexpr std::string_view kKey = "settings";

// True when `value` has the type of field `key` (or `key` is not a field).
bool fitsField(const std::string& key, const Json& value) {
  // Keys missing from this table always fit, which is how set accepts and keeps unknown fields.
  static const std::map<std::string, Json::value_t> kTypes = {
      {"theme", Json::value_t::string},           {"layout", Json::value_t::string},
      {"trashDays", Json::value_t::number_integer}, {"parallelUploads", Json::value_t::number_integer},
      {"cacheMB", Json::value_t::number_integer},   {"confirmTrash", Json::value_t::boolean},
      {"showSpecialInRoot", Json::value_t::boolean}, {"lockAfterMin", Json::value_t::number_integer},
      {"musicModule", Json::value_t::boolean},
  };
  auto it = kTypes.find(key);
  if (it == kTypes.end()) return true;
  // An integer field accepts any JSON number that is whole and fits in an int. So 30.0 passes, but
  // 30.5 and 3e10 do not.
  if (it->second == Json::value_t::number_integer) {
    if (!value.is_number()) return false;
    const double d = value.get<double>();
    return d == double(int64_t(d)) && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max();
  }
  return value.type() == it->second;
}

template <typename T>
void read(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it == json.end() || !fitsField(key, *it)) return;
  // Integers are read through double because fitsField also accepts whole numbers stored as
  // floating point.
  if constexpr (std::is_same_v<T, int>)
    out = int(it->get<double>());
  else
    out = it->get<T>();
}

Json storedRecord(LocalPrefs& prefs) {
  auto text = prefs.get(kKey);
  if (!text) return Json::object();
  auto json = parseJson(*text);
  // Missing text gives an empty object without a log entry. Text that does not parse, or is not an
  // object, is logged and also read as empty, so every field takes its default.
  if (!json || !json->is_object()) {
    logWarn("settings", "stored settings unreadable; using the defaults");
    return Json::object();
  }
  return *json;
}

}  // namespace

Json toJson(const Settings& s) {
  return Json{{"theme", s.theme},
              {"layout", s.layout},
              {"trashDays", s.trashDays},
              {"parallelUploads", s.parallelUploads},
              {"cacheMB", s.cacheMB},
              {"confirmTrash", s.confirmTrash},
              {"showSpecialInRoot", s.showSpecialInRoot},
              {"lockAfterMin", s.lockAfterMin},
              {"musicModule", s.musicModule}};
}

Settings settingsFromJson(const Json& json) {
  Settings s;
  if (!json.is_object()) return s;
  read(json, "theme", s.theme);
  read(json, "layout", s.layout);
  read(json, "trashDays", s.trashDays);
  read(json, "parallelUploads", s.parallelUploads);
  read(json, "cacheMB", s.cacheMB);
  read(json, "confirmTrash", s.confirmTrash);
  read(json, "showSpecialInRoot", s.showSpecialInRoot);
  read(json, "lockAfterMin", s.lockAfterMin);
  read(json, "musicModule", s.musicModule);
  return s;
}

SettingsStore::SettingsStore(LocalPrefs& prefs) : m_prefs(prefs) {}

Settings SettingsStore::get() { return settingsFromJson(storedRecord(m_prefs)); }

Json SettingsStore::record() {
  Json stored = storedRecord(m_prefs);
  // Passing the record through Settings replaces mistyped known fields with their defaults;
  // unknown keys are then copied back from the stored record unchanged.
  Json out = toJson(settingsFromJson(stored));
  for (auto& [key, value] : stored.items())
    if (!out.contains(key)) out[key] = value;
  return out;
}

Settings SettingsStore::set(const Json& patch) {
  Json next = record();
  if (patch.is_object()) {
    for (auto& [key, value] : patch.items())
      if (fitsField(key, value)) next[key] = value;
  }
  // The whole merged record is written, not just the patch. Invalid UTF-8 in strings is replaced
  // rather than failing the dump.
  m_prefs.set(kKey, next.dump(-1, ' ', false, Json::error_handler_t::replace));
  Settings s = settingsFromJson(next);
  notify(s);
  return s;
}

void SettingsStore::reset() {
  m_prefs.remove(kKey);
  notify(Settings{});
}

int SettingsStore::subscribe(Listener listener) {
  // Tokens start at 1 and only increase, so one store does not hand out the same token twice.
  const int token = m_nextToken++;
  m_listeners.emplace(token, std::move(listener));
  return token;
}

void SettingsStore::unsubscribe(int token) { m_listeners.erase(token); }

void SettingsStore::notify(const Settings& settings) {
  // A listener may unsubscribe itself; walk a copy.
  auto listeners = m_listeners;
  for (auto& [token, listener] : listeners) listener(settings);
}

}  // namespace vantor::engine
