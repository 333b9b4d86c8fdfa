/*
 * Keeps the device's cache in one SQLite file per mode: items, thumbnails, JSON values under kv
 * keys, and the drive index as rows. The index spans three tables. A single head row names the
 * format, channel key and pts; index_items has one row per item id with its meta and pieces;
 * index_data has one row per message. loadIndex rebuilds a LocalIndex from these rows, or from the
 * older JSON value under kv "index" when no head row exists yet. saveIndex writes every row or
 * only the unstored ids, in one transaction.
 */
#include "engine/model/local_store.h"

#include <charconv>
#include <deque>
#include <map>

#include "base/log.h"

namespace vantor::engine {
namespace {

// The CHECK (one = 1) on index_head limits it to a single row, which saveIndex upserts on conflict
// of that key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE IF NOT EXISTS thumbs (key TEXT PRIMARY KEY, value BLOB);"
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS index_head (one INTEGER PRIMARY KEY CHECK (one = 1), format INTEGER NOT NULL,"
    " channel TEXT NOT NULL, pts INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS index_items (id TEXT PRIMARY KEY, seq INTEGER, msg INTEGER, thumb INTEGER,"
    " meta TEXT, parts TEXT);"
    "CREATE TABLE IF NOT EXISTS index_data (msg INTEGER PRIMARY KEY, rev INTEGER NOT NULL, kind TEXT);";

using Blob = StoreDatabase::Blob;
using Value = StoreDatabase::Value;

// The rows' format; a copy of another format is not read (a full read of
// the channel replaces it).
constexpr int64_t kIndexFormat = 1;

// Strict parsing: the whole text must be a decimal integer, so "12" gives 12 while "12x" or a NULL
// column gives nothing.
std::optional<int64_t> intOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int64_t v = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// An item's pieces as "msgId index size" triples separated by spaces.
std::string partsText(const std::map<int, PartRef>& parts) {
  // Pieces come out in ascending map order. For example, pieces 0 and 1 at messages 10 and 11, of
  // sizes 500 and 300, give "10 0 500 11 1 300".
  std::string out;
  for (const auto& [index, p] : parts) {
    if (!out.empty()) out += ' ';
    out += std::to_string(p.msgId);
    out += ' ';
    out += std::to_string(p.index);
    out += ' ';
    out += std::to_string(p.size);
  }
  return out;
}

// Reads what partsText wrote; stops at the first malformed triple.
void readParts(std::string_view text, const std::string& id, std::vector<SnapshotPart>& out) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // Skips leading spaces and parses one integer; a failure at the end of the text is how the loop
  // below stops.
  auto next = [&](int64_t& v) {
    while (at < end && *at == ' ') ++at;
    auto [ptr, ec] = std::from_chars(at, end, v);
    if (ec != std::errc()) return false;
    at = ptr;
    return true;
  };
  for (;;) {
    int64_t msgId = 0, index = 0, size = 0;
    if (!next(msgId) || !next(index) || !next(size)) return;
    // An out-of-range index drops only that triple; reading goes on with the next one.
    if (index < 0 || index > 1'000'000) continue;
    out.push_back({id, PartRef{msgId, int(index), size}});
  }
}

// The text kept for strings bound as parameters, which must outlive the
// statement's run.
struct RowBatch {
  // A deque, because appending never moves existing elements, so the views handed out by keep stay
  // valid while more texts are added.
  std::deque<std::string> texts;
  std::vector<std::vector<Value>> upserts;
  std::vector<std::vector<Value>> deletes;

  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
};

}  // namespace

LocalStore::LocalStore(const std::filesystem::path& profileDir, bool demo)
    : m_db(profileDir / (databaseName(demo) + ".db"), kSchema, "local-store") {}

std::string LocalStore::databaseName(bool demo) { return demo ? "vantor-cache-demo" : "vantor-cache"; }

std::optional<OrderedJson> LocalStore::getKv(std::string_view key) {
  std::optional<std::string> text;
  m_db.run("SELECT value FROM kv WHERE key = ?", {key}, [&](const StoreDatabase::Row& row) { text = row[0]; });
  if (!text) return std::nullopt;
  auto value = parseOrderedJson(*text);
  // An unparsable stored value is logged and read as absent; it stays in the table until it is
  // overwritten or cleared.
  if (!value) logWarn("local-store", "unreadable kv value dropped: " + std::string(key));
  return value;
}

void LocalStore::setKv(std::string_view key, const OrderedJson& value) {
  // The replace error handler stops the dump from throwing on invalid UTF-8 in strings.
  const std::string text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  m_db.run("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {key, std::string_view(text)});
}

void LocalStore::removeKv(std::string_view key) { m_db.run("DELETE FROM kv WHERE key = ?", {key}); }

std::optional<LocalIndex> LocalStore::loadIndex(const std::string& channelKey) {
  std::optional<int64_t> format, pts;
  std::optional<std::string> channel;
  m_db.run("SELECT format, channel, pts FROM index_head WHERE one = 1", {}, [&](const StoreDatabase::Row& row) {
    format = intOf(row[0]);
    channel = row[1];
    pts = intOf(row[2]);
  });
  // The head row is what marks that the row form exists.
  if (!channel) {
    // No rows yet: a copy an older build kept as one JSON value.
    auto stored = getKv("index");
    if (!stored) return std::nullopt;
    return localIndexFromJson(*stored, channelKey);
  }
  // A head of another format or channel key, or with an unreadable pts, yields nothing rather than
  // a partial index.
  if (format != kIndexFormat || *channel != channelKey || !pts) return std::nullopt;
  LocalIndex local{channelKey, *pts, {}, {}, true};
  // Rows come in seq order, so metas and seqs keep first-seen order and line up index for index.
  bool ok = m_db.run("SELECT id, seq, msg, thumb, meta, parts FROM index_items ORDER BY seq", {},
                     [&](const StoreDatabase::Row& row) {
                       if (!row[0]) return;
                       const std::string& id = *row[0];
                       if (row[4]) {
                         auto seq = intOf(row[1]);
                         auto msg = intOf(row[2]);
                         auto json = parseOrderedJson(*row[4]);
                         std::optional<CaptionMeta> meta;
                         if (json) meta = metaFromJson(std::move(*json));
                         // Pieces are never metas, and a meta names its own row.
                         if (seq && *seq >= 0 && msg && meta && meta->kind() != MetaKind::Piece && meta->id() == id) {
                           local.index.metas.push_back({std::move(*meta), *msg, intOf(row[3]).value_or(0) != 0});
                           local.seqs.push_back(uint64_t(*seq));
                         }
                       }
                       // Pieces are read even when the row's meta was rejected or absent, since a
                       // row may hold pieces only.
                       if (row[5]) readParts(*row[5], id, local.index.parts);
                     });
  ok = ok && m_db.run("SELECT msg, rev, kind FROM index_data ORDER BY msg", {}, [&](const StoreDatabase::Row& row) {
    auto msg = intOf(row[0]);
    auto rev = intOf(row[1]);
    if (!msg || !rev) return;
    SnapshotData d{*msg, *rev, SharedKind::Data};
    if (row[2]) {
      auto kind = sharedKindFromName(*row[2]);
      if (!kind) return;  // a kind this build does not know
      d.kind = *kind;
    }
    local.index.data.push_back(d);
  });
  // A failed query on either table discards the whole result instead of returning what was read so
  // far.
  if (!ok) return std::nullopt;
  return local;
}

bool LocalStore::saveIndex(const std::string& channelKey, int64_t pts, const DriveIndex& index) {
  // The set to write comes from unstored(): every stored id when its whole flag is set, otherwise
  // just its items and data lists.
  const DriveIndex::Unstored& unstored = index.unstored();
  RowBatch items;
  auto itemRow = [&](const std::string& id) {
    const MetaEntry* meta = index.meta(id);
    const std::map<int, PartRef>* parts = index.partsOf(id);
    const std::string_view key = items.keep(id);
    // An id left with neither a meta nor pieces in the index has its row deleted.
    if (!meta && !parts) {
      items.deletes.push_back({key});
      return;
    }
    // Columns this id lacks stay NULL; a pieces-only row has no meta, which loadIndex reads as no
    // meta entry.
    std::vector<Value> row{key, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (meta) {
      row[1] = int64_t(index.seqOf(id).value_or(0));
      row[2] = meta->msgId;
      row[3] = int64_t(meta->hasThumb ? 1 : 0);
      row[4] = items.keep(meta->meta.json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    if (parts) row[5] = items.keep(partsText(*parts));
    items.upserts.push_back(std::move(row));
  };
  RowBatch data;
  auto dataRow = [&](int64_t msgId) {
    const std::optional<SnapshotData> d = index.data(msgId);
    if (!d) {
      data.deletes.push_back({msgId});
      return;
    }
    Value kind = nullptr;
    // Plain data stores a NULL kind, the same default loadIndex applies when reading.
    if (d->kind != SharedKind::Data) kind = data.keep(std::string(sharedKindName(d->kind)));
    data.upserts.push_back({msgId, d->rev, kind});
  };
  if (unstored.whole) {
    for (const std::string& id : index.storedIds()) itemRow(id);
    for (int64_t msgId : index.dataIds()) dataRow(msgId);
  } else {
    for (const std::string& id : unstored.items) itemRow(id);
    for (int64_t msgId : unstored.data) dataRow(msgId);
  }
  // All changes run in one transaction, with the head row written last. The && chain stops at the
  // first failed statement and returns false to the transaction.
  return m_db.transaction([&] {
    // A whole rewrite first empties both index tables and the older JSON copy, so ids gone from
    // the index leave no rows behind.
    if (unstored.whole &&
        !(m_db.run("DELETE FROM index_items") && m_db.run("DELETE FROM index_data") &&
          m_db.run("DELETE FROM kv WHERE key = 'index'")))
      return false;
    return m_db.runEach("DELETE FROM index_items WHERE id = ?", items.deletes) &&
           m_db.runEach("INSERT INTO index_items (id, seq, msg, thumb, meta, parts) VALUES (?, ?, ?, ?, ?, ?) "
                        "ON CONFLICT(id) DO UPDATE SET seq = excluded.seq, msg = excluded.msg, "
                        "thumb = excluded.thumb, meta = excluded.meta, parts = excluded.parts",
                        items.upserts) &&
           m_db.runEach("DELETE FROM index_data WHERE msg = ?", data.deletes) &&
           m_db.runEach("INSERT INTO index_data (msg, rev, kind) VALUES (?, ?, ?) "
                        "ON CONFLICT(msg) DO UPDATE SET rev = excluded.rev, kind = excluded.kind",
                        data.upserts) &&
           m_db.run("INSERT INTO index_head (one, format, channel, pts) VALUES (1, ?, ?, ?) "
                    "ON CONFLICT(one) DO UPDATE SET format = excluded.format, channel = excluded.channel, "
                    "pts = excluded.pts",
                    {kIndexFormat, std::string_view(channelKey), pts});
  });
}

std::optional<StoredThumb> LocalStore::getThumb(std::string_view key) {
  std::optional<StoredThumb> out;
  m_db.run("SELECT value FROM thumbs WHERE key = ?", {key}, [&](const StoreDatabase::Row& row) {
    // There are three outcomes: no row gives nothing, a NULL value gives StoredThumb{true, {}},
    // and bytes give StoredThumb{false, bytes}.
    out = row[0] ? StoredThumb{false, *row[0]} : StoredThumb{true, {}};
  });
  return out;
}

void LocalStore::putThumb(std::string_view key, std::optional<std::string_view> jpeg) {
  StoreDatabase::Value value = nullptr;
  // A missing jpeg stores NULL, which getThumb reads back as StoredThumb{true, {}} rather than as
  // nothing.
  if (jpeg) value = Blob{*jpeg};
  m_db.run("INSERT INTO thumbs (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {key, value});
}

void LocalStore::deleteItems(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  m_db.transaction([&] {
    // Each id removes both its item row and the thumbnail under the same key; the first failed
    // statement returns false from the callback.
    for (const std::string& id : ids) {
      if (!m_db.run("DELETE FROM items WHERE id = ?", {std::string_view(id)})) return false;
      if (!m_db.run("DELETE FROM thumbs WHERE key = ?", {std::string_view(id)})) return false;
    }
    return true;
  });
}

void LocalStore::clearThumbs() { m_db.run("DELETE FROM thumbs"); }

void LocalStore::clearAll() {
  // Empties all six tables, kv included, in one transaction.
  m_db.transaction([&] {
    return m_db.run("DELETE FROM items") && m_db.run("DELETE FROM thumbs") && m_db.run("DELETE FROM kv") &&
           m_db.run("DELETE FROM index_head") && m_db.run("DELETE FROM index_items") &&
           m_db.run("DELETE FROM index_data");
  });
}

StoreUsage LocalStore::usage() {
  StoreUsage u;
  // Only non-NULL thumbnails count toward the number and the bytes.
  m_db.run("SELECT COUNT(*), COALESCE(SUM(LENGTH(value)), 0) FROM thumbs WHERE value IS NOT NULL", {},
           [&](const StoreDatabase::Row& row) {
             u.thumbs = row[0] ? std::stoll(*row[0]) : 0;
             u.thumbBytes = row[1] ? std::stoll(*row[1]) : 0;
           });
  bool rows = false;
  // Items are counted from the rows when a head row exists, otherwise from the metas of the older
  // JSON copy under kv "index".
  m_db.run("SELECT COUNT(*) FROM index_head", {}, [&](const StoreDatabase::Row& row) { rows = intOf(row[0]).value_or(0) > 0; });
  if (rows) {
    // Rows holding only pieces have a NULL meta and are not counted.
    m_db.run("SELECT COUNT(*) FROM index_items WHERE meta IS NOT NULL", {},
             [&](const StoreDatabase::Row& row) { u.items = intOf(row[0]).value_or(0); });
  } else if (auto index = getKv("index"); index && index->is_object()) {
    auto inner = index->find("index");
    if (inner != index->end() && inner->is_object()) {
      auto metas = inner->find("metas");
      if (metas != inner->end() && metas->is_array()) u.items = int64_t(metas->size());
    }
  }
  return u;
}

}  // namespace vantor::engine
