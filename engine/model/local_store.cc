#include "engine/model/local_store.h"

#include "base/log.h"

namespace vantor::engine {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE IF NOT EXISTS thumbs (key TEXT PRIMARY KEY, value BLOB);"
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

using Blob = StoreDatabase::Blob;

}  // namespace

LocalStore::LocalStore(const std::filesystem::path& profileDir, bool demo)
    : m_db(profileDir / (databaseName(demo) + ".db"), kSchema, "local-store") {}

std::string LocalStore::databaseName(bool demo) { return demo ? "vantor-cache-demo" : "vantor-cache"; }

std::optional<OrderedJson> LocalStore::getKv(std::string_view key) {
  std::optional<std::string> text;
  m_db.run("SELECT value FROM kv WHERE key = ?", {key}, [&](const StoreDatabase::Row& row) { text = row[0]; });
  if (!text) return std::nullopt;
  auto value = parseOrderedJson(*text);
  if (!value) logWarn("local-store", "unreadable kv value dropped: " + std::string(key));
  return value;
}

void LocalStore::setKv(std::string_view key, const OrderedJson& value) {
  const std::string text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  m_db.run("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {key, std::string_view(text)});
}

void LocalStore::removeKv(std::string_view key) { m_db.run("DELETE FROM kv WHERE key = ?", {key}); }

std::optional<StoredThumb> LocalStore::getThumb(std::string_view key) {
  std::optional<StoredThumb> out;
  m_db.run("SELECT value FROM thumbs WHERE key = ?", {key}, [&](const StoreDatabase::Row& row) {
    out = row[0] ? StoredThumb{false, *row[0]} : StoredThumb{true, {}};
  });
  return out;
}

void LocalStore::putThumb(std::string_view key, std::optional<std::string_view> jpeg) {
  StoreDatabase::Value value = nullptr;
  if (jpeg) value = Blob{*jpeg};
  m_db.run("INSERT INTO thumbs (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {key, value});
}

void LocalStore::deleteItems(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  m_db.transaction([&] {
    for (const std::string& id : ids) {
      if (!m_db.run("DELETE FROM items WHERE id = ?", {std::string_view(id)})) return false;
      if (!m_db.run("DELETE FROM thumbs WHERE key = ?", {std::string_view(id)})) return false;
    }
    return true;
  });
}

void LocalStore::clearThumbs() { m_db.run("DELETE FROM thumbs"); }

void LocalStore::clearAll() {
  m_db.transaction([&] {
    return m_db.run("DELETE FROM items") && m_db.run("DELETE FROM thumbs") && m_db.run("DELETE FROM kv");
  });
}

StoreUsage LocalStore::usage() {
  StoreUsage u;
  m_db.run("SELECT COUNT(*), COALESCE(SUM(LENGTH(value)), 0) FROM thumbs WHERE value IS NOT NULL", {},
           [&](const StoreDatabase::Row& row) {
             u.thumbs = row[0] ? std::stoll(*row[0]) : 0;
             u.thumbBytes = row[1] ? std::stoll(*row[1]) : 0;
           });
  if (auto index = getKv("index"); index && index->is_object()) {
    auto inner = index->find("index");
    if (inner != index->end() && inner->is_object()) {
      auto metas = inner->find("metas");
      if (metas != inner->end() && metas->is_array()) u.items = int64_t(metas->size());
    }
  }
  return u;
}

}  // namespace vantor::engine
