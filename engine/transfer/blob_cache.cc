/*
 * Keeps whole file contents on disk, with one SQLite record per item id and each content under a
 * generated name in a folder beside the database. Writes go through a staging file: put() writes
 * bytes, putFile() moves an existing file in, and both hand over to store(), which renames the
 * file to a fresh content name, upserts the record, deletes the replaced content and prunes. get()
 * checks the record against the item's validity and the file's size on disk before serving it. The
 * constructor's sweep() removes files that no record names.
 */
#include "engine/transfer/blob_cache.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/random.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "blob-cache";
// The index on (pin, at) serves prune's pick of unpinned entries by recency. `v` stays NULL for
// entries stored without an item.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS files (id TEXT PRIMARY KEY, file TEXT NOT NULL, mime TEXT NOT NULL,"
    " size INTEGER NOT NULL, at INTEGER NOT NULL, pin INTEGER NOT NULL DEFAULT 0, v TEXT);"
    "CREATE INDEX IF NOT EXISTS files_lru ON files (pin, at);";
constexpr std::string_view kContentSuffix = ".blob";
constexpr std::string_view kStagingSuffix = ".part";

using Value = StoreDatabase::Value;

// Missing or non-numeric text reads as 0, so a damaged size never throws.
int64_t toInt(const std::optional<std::string>& text) {
  if (!text) return 0;
  try {
    return std::stoll(*text);
  } catch (...) {
    return 0;
  }
}

// Content names are ours ("<newId>.blob"); anything else read back from the
// database (a damaged or foreign file) must not be able to name a path
// outside the folder.
bool isContentName(std::string_view name) {
  // "a1b2.blob" passes. ".blob" fails because its stem is empty, "../x.blob" fails on '.' and '/',
  // and "A.blob" fails on the uppercase letter.
  if (name.size() <= kContentSuffix.size() || !name.ends_with(kContentSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - kContentSuffix.size());
  return std::all_of(stem.begin(), stem.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

BlobCache::BlobCache(const std::filesystem::path& profileDir, bool demo, Clock now)
    : m_folder(profileDir / (databaseName(demo) + ".blobs")),
      m_db(profileDir / (databaseName(demo) + ".db"), kSchema, kArea),
      m_now(std::move(now)) {
  std::error_code ec;
  std::filesystem::create_directories(m_folder, ec);
  if (ec) logWarn(kArea, "cannot create " + m_folder.string() + ": " + ec.message());
  // Runs before any use, so crash leftovers are gone before the first get() or put(). A folder
  // that could not be created is only logged.
  sweep();
}

std::string BlobCache::databaseName(bool demo) { return demo ? "vantor-files-demo" : "vantor-files"; }

// A setting of 50 gives 100 × 1,048,576 = 104,857,600 bytes; 2048 gives 2 GiB.
int64_t BlobCache::limitBytes(int64_t cacheMB) { return std::max(kMinCacheMB, cacheMB) * 1'048'576; }

// Size 1000, hash "h" and digest "d" give "1000:h:d". Size 1000 with no hash, modified 5 and no
// digest gives "1000:5".
std::string BlobCache::validityOf(const DriveItem& item) {
  // The fingerprint alone misses a change outside its samples; the digest,
  // when the file has one, does not (records made before it keep their form).
  std::string validity = std::to_string(item.size) + ":" + (item.hash ? *item.hash : std::to_string(item.modified));
  if (item.digest) validity += ":" + *item.digest;
  return validity;
}

int64_t BlobCache::now() const {
  if (m_now) return m_now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::filesystem::path BlobCache::stagingPath() const {
  // The ".part" suffix never passes isContentName, and no record names such a file, so sweep()
  // removes one left behind.
  return m_folder / (newId() + std::string(kStagingSuffix));
}

// Leftovers of a crash: staged contents never renamed, contents whose record
// was never written (or was dropped with a broken database).
void BlobCache::sweep() {
  // Without a complete reference set every file would look stray, so a broken database or a failed
  // query removes nothing.
  if (!m_db.ok()) return;
  std::set<std::string> referenced;
  if (!m_db.run("SELECT file FROM files", {}, [&](const StoreDatabase::Row& row) {
        if (row[0]) referenced.insert(*row[0]);
      }))
    return;
  std::error_code ec;
  std::vector<std::filesystem::path> stray;
  // A directory error ends the scan, and only the files collected up to that point are removed.
  for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!referenced.contains(name)) stray.push_back(it->path());
  }
  // The files are collected first and removed afterwards, so the directory is not changed while it
  // is being iterated.
  for (const auto& path : stray) std::filesystem::remove(path, ec);
  if (!stray.empty()) logInfo(kArea, "removed " + std::to_string(stray.size()) + " stray content files");
}

std::optional<BlobCache::Record> BlobCache::record(std::string_view id) {
  std::optional<Record> out;
  m_db.run("SELECT file, mime, size, pin, v FROM files WHERE id = ?", {id}, [&](const StoreDatabase::Row& row) {
    out = Record{row[0].value_or(""), row[1].value_or(""), toInt(row[2]), toInt(row[3]) != 0, row[4]};
  });
  return out;
}

std::optional<CachedBlob> BlobCache::get(std::string_view id, const DriveItem* item) {
  auto rec = record(id);
  if (!rec) return std::nullopt;
  if (item) {
    // A record with `v` must match exactly. One stored without an item matches any item of the
    // same size.
    const bool valid = rec->v ? *rec->v == validityOf(*item) : rec->size == item->size;
    if (!valid) return std::nullopt;
  }
  if (!isContentName(rec->file)) {
    // The row goes. removeContent() refuses a name like this, so no file is touched.
    remove(id);
    return std::nullopt;
  }
  const std::filesystem::path path = m_folder / rec->file;
  std::error_code ec;
  const auto onDisk = std::filesystem::file_size(path, ec);
  if (ec || int64_t(onDisk) != rec->size) {
    // The content went missing or was cut short behind our back: a miss,
    // and the record goes so the next fetch stores a whole copy.
    logWarn(kArea, "content file missing or damaged, entry dropped");
    remove(id);
    return std::nullopt;
  }
  // Touching `at` makes this entry the most recently used one for prune().
  m_db.run("UPDATE files SET at = ? WHERE id = ?", {now(), id});
  return CachedBlob{path, rec->mime, rec->size, rec->pin};
}

void BlobCache::put(std::string_view id, std::string_view bytes, std::string_view mime, std::optional<bool> pin,
                    const DriveItem* item) {
  // Decide before writing anything, so a skipped blob costs no disk.
  if (!pin.value_or(false) && int64_t(bytes.size()) > kMaxUnpinnedBytes) {
    auto rec = record(id);
    if (!rec || !rec->pin) return;
  }
  const std::filesystem::path staged = stagingPath();
  {
    // The scope closes the stream before store() renames the file.
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing first lets a buffered write error show in the test below.
    out.flush();
    if (!out) {
      logWarn(kArea, "cannot write content file " + staged.string());
      out.close();
      std::error_code ec;
      std::filesystem::remove(staged, ec);
      return;
    }
  }
  store(id, staged, int64_t(bytes.size()), mime, pin, item);
}

void BlobCache::putFile(std::string_view id, const std::filesystem::path& source, std::string_view mime,
                        std::optional<bool> pin, const DriveItem* item) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec) {
    logWarn(kArea, "cannot read staged content " + source.string() + ": " + ec.message());
    std::filesystem::remove(source, ec);
    return;
  }
  std::filesystem::path staged = source;
  if (source.parent_path() != m_folder || !source.filename().string().ends_with(kStagingSuffix)) {
    // Bring it into our folder under a staging name first, so the final
    // rename below is atomic on our own file system.
    staged = stagingPath();
    std::filesystem::rename(source, staged, ec);
    if (ec) {
      ec.clear();
      // A rename fails across file systems, so the file is copied instead. The source is removed
      // either way, so it is consumed even when the copy fails.
      std::filesystem::copy_file(source, staged, ec);
      std::error_code ignored;
      std::filesystem::remove(source, ignored);
      if (ec) {
        logWarn(kArea, "cannot move content into the cache: " + ec.message());
        std::filesystem::remove(staged, ignored);
        return;
      }
    }
  }
  store(id, staged, int64_t(size), mime, pin, item);
}

void BlobCache::store(std::string_view id, const std::filesystem::path& staged, int64_t size, std::string_view mime,
                      std::optional<bool> pin, const DriveItem* item) {
  std::error_code ec;
  const auto previous = record(id);
  // The pin kept from a previous entry counts too: re-storing a pinned
  // file must not drop it for being large.
  const bool pinned = pin.value_or(previous && previous->pin);
  if (!pinned && size > kMaxUnpinnedBytes) {
    std::filesystem::remove(staged, ec);
    return;
  }
  // A new name each time leaves the old content whole until the record points elsewhere.
  const std::string file = newId() + std::string(kContentSuffix);
  std::filesystem::rename(staged, m_folder / file, ec);
  if (ec) {
    logWarn(kArea, "cannot place content file: " + ec.message());
    std::filesystem::remove(staged, ec);
    return;
  }
  std::optional<std::string> v;
  if (item) v = validityOf(*item);
  // The upsert also sets `at` to now, so a re-store counts as just used.
  const bool ok = m_db.run(
      "INSERT INTO files (id, file, mime, size, at, pin, v) VALUES (?, ?, ?, ?, ?, ?, ?)"
      " ON CONFLICT(id) DO UPDATE SET file = excluded.file, mime = excluded.mime, size = excluded.size,"
      " at = excluded.at, pin = excluded.pin, v = excluded.v",
      {id, std::string_view(file), mime, size, now(), int64_t(pinned ? 1 : 0),
       v ? Value(std::string_view(*v)) : Value(nullptr)});
  if (!ok) {
    // The previous record and its content stay as they were; only the new file goes.
    removeContent(file);
    return;
  }
  if (previous && previous->file != file) removeContent(previous->file);
  // An unpinned entry larger than the limit, such as 200 MiB against 100 MiB, is usually first in
  // recency order, so it is evicted here at once.
  prune();
}

void BlobCache::removeContent(const std::string& file) {
  if (!isContentName(file)) return;
  std::error_code ec;
  std::filesystem::remove(m_folder / file, ec);
  if (ec) logWarn(kArea, "cannot delete content file: " + ec.message());
}

void BlobCache::prune() {
  struct Entry {
    std::string id;
    int64_t size;
  };
  std::vector<Entry> entries;
  // Most recently used first; among equal times the later insert counts as
  // more recent.
  m_db.run("SELECT id, size FROM files WHERE pin = 0 ORDER BY at DESC, rowid DESC", {},
           [&](const StoreDatabase::Row& row) { entries.push_back({row[0].value_or(""), toInt(row[1])}); });
  const int64_t limit = limitBytes();
  int64_t total = 0;
  // With a limit of 100 and sizes 60, 30, 20 and 5 in recency order, the totals run 60, 90, 110
  // and 115, so the last two are evicted.
  for (const auto& entry : entries) {
    total += entry.size;
    if (total > limit) remove(entry.id);
  }
}

void BlobCache::remove(std::string_view id) {
  auto rec = record(id);
  if (!rec) return;
  // The content goes only after the row is deleted, so a failed delete leaves the pair intact.
  if (m_db.run("DELETE FROM files WHERE id = ?", {id})) removeContent(rec->file);
}

void BlobCache::setPin(std::string_view id, bool pin) {
  // No prune follows, so an unpinned entry counts against the limit from the next prune.
  m_db.run("UPDATE files SET pin = ? WHERE id = ?", {int64_t(pin ? 1 : 0), id});
}

std::map<std::string, int64_t> BlobCache::pinnedIds() {
  std::map<std::string, int64_t> out;
  m_db.run("SELECT id, size FROM files WHERE pin = 1", {},
           [&](const StoreDatabase::Row& row) { out[row[0].value_or("")] = toInt(row[1]); });
  return out;
}

bool BlobCache::has(std::string_view id) { return record(id).has_value(); }

void BlobCache::deleteWhere(std::string_view where, const std::vector<Value>& params) {
  std::vector<std::string> files;
  const std::string select = "SELECT file FROM files WHERE " + std::string(where);
  // The files are listed before the rows go, and their contents are removed only once the delete
  // succeeds.
  m_db.run(select, params, [&](const StoreDatabase::Row& row) {
    if (row[0]) files.push_back(*row[0]);
  });
  if (!m_db.run("DELETE FROM files WHERE " + std::string(where), params)) return;
  for (const auto& file : files) removeContent(file);
}

void BlobCache::clear() { deleteWhere("pin = 0", {}); }

void BlobCache::clearPinned() { deleteWhere("pin = 1", {}); }

BlobUsage BlobCache::usage() {
  BlobUsage out;
  // Pinned entries are not counted, and COALESCE yields 0 bytes when none are left.
  m_db.run("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM files WHERE pin = 0", {},
           [&](const StoreDatabase::Row& row) { out = {toInt(row[0]), toInt(row[1])}; });
  return out;
}

}  // namespace vantor::engine
