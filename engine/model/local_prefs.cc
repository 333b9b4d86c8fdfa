/*
 * Stores preferences as rows of one prefs table. Each get, set and delete first turns the caller's
 * name into a full key by prepending the mode's prefix. names lists keys by a range scan over the
 * prefix, and clear deletes what names returns, one statement per key.
 */
#include "engine/model/local_prefs.h"

namespace vantor::engine {
namespace {

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
constexpr std::string_view kLangName = "lang";

}  // namespace

LocalPrefs::LocalPrefs(const std::filesystem::path& profileDir, bool demo)
    : m_prefix(prefixFor(demo)), m_db(profileDir / "vantor-prefs.db", kSchema, "local-prefs") {}

std::string LocalPrefs::prefixFor(bool demo) { return demo ? "vantor-demo." : "vantor."; }

std::string LocalPrefs::fullKey(std::string_view name) const {
  // Even in demo mode "lang" maps to "vantor.lang", so both modes read and write the same row.
  if (name == kLangName) return "vantor.lang";
  return m_prefix + std::string(name);
}

std::optional<std::string> LocalPrefs::get(std::string_view name) {
  const std::string key = fullKey(name);
  std::optional<std::string> out;
  m_db.run("SELECT value FROM prefs WHERE key = ?", {std::string_view(key)},
           [&](const StoreDatabase::Row& row) { out = row[0]; });
  return out;
}

void LocalPrefs::set(std::string_view name, std::optional<std::string_view> value) {
  const std::string key = fullKey(name);
  if (!value) {
    m_db.run("DELETE FROM prefs WHERE key = ?", {std::string_view(key)});
    return;
  }
  m_db.run("INSERT INTO prefs (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {std::string_view(key), *value});
}

std::vector<std::string> LocalPrefs::names(std::string_view start) {
  // Prefix match by range rather than LIKE, so '%' and '_' in names are
  // ordinary characters.
  const std::string low = m_prefix + std::string(start);
  const std::string high = low + "\xF4\x8F\xBF\xBF";  // above every UTF-8 continuation
  std::vector<std::string> out;
  m_db.run("SELECT key FROM prefs WHERE key >= ? AND key < ? ORDER BY key",
           {std::string_view(low), std::string_view(high)}, [&](const StoreDatabase::Row& row) {
             // The range bounds the scan, and starts_with keeps only true prefix matches; each
             // returned name has the mode's prefix cut off but still begins with `start`.
             if (row[0] && row[0]->starts_with(low)) out.push_back(row[0]->substr(m_prefix.size()));
           });
  return out;
}

void LocalPrefs::clear() {
  for (const std::string& name : names()) {
    if (name == kLangName) continue;  // the language belongs to both modes
    m_db.run("DELETE FROM prefs WHERE key = ?", {std::string_view(m_prefix + name)});
  }
}

}  // namespace vantor::engine
