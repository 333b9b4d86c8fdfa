// The device's small text preferences: key → text, every key under the
// prefix "vantor." ("vantor-demo." in demo mode), kept in one SQLite file of
// the profile folder ("vantor-prefs.db", shared by both prefixes).
//
// Callers name keys without the prefix ("settings", "channel.<userId>",
// "account", "offline.pins", "sync.pairs", …). The language choice "lang" is
// the one exception: it is always "vantor.lang", so demo mode speaks the
// user's language.
//
// Failures are swallowed (and logged): a failed read reads as absent, a
// failed write is dropped.
//
// Thread rule: owned by the engine; use from the engine's event loop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/local_store_db.h"

namespace vantor::engine {

class LocalPrefs {
 public:
  explicit LocalPrefs(const std::filesystem::path& profileDir, bool demo = false);

  // "vantor." or "vantor-demo.".
  static std::string prefixFor(bool demo);
  const std::string& prefix() const { return m_prefix; }
  std::string fullKey(std::string_view name) const;

  std::optional<std::string> get(std::string_view name);
  // nullopt removes the key.
  void set(std::string_view name, std::optional<std::string_view> value);
  void remove(std::string_view name) { set(name, std::nullopt); }

  // Names (without the prefix) of the keys that start with `start`, sorted.
  std::vector<std::string> names(std::string_view start = {});
  // Removes every key under this store's prefix except the language.
  void clear();

 private:
  std::string m_prefix;
  StoreDatabase m_db;
};

}  // namespace vantor::engine
