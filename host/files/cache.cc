/*
 * Finds, measures and trims the open-with cache. Lookups rebuild the same cleaned, length-fitted
 * path a save uses. Size and pruning walk only files exactly two levels under the root via
 * listEntries, which swallows every filesystem error, so a missing or unreadable cache counts as
 * empty.
 */
#include "host/files/cache.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/files/names.h"
#include "host/platform/path_text.h"

namespace vantor::host {
namespace {

struct CacheEntry {
  fs::path path;
  uint64_t size;
  uint64_t mtime;
};

// Links are not followed: an entry that points elsewhere is counted as its
// own (tiny) size and deleting it removes only the link.
std::vector<CacheEntry> listEntries(const fs::path& root) {
  std::vector<CacheEntry> out;
  std::error_code ec;
  for (fs::directory_iterator item(root, ec), end; !ec && item != end; item.increment(ec)) {
    std::error_code e;
    // Only real subfolders are descended into; a linked folder is skipped.
    if (!item->is_directory(e) || item->is_symlink(e)) continue;
    std::error_code inner;
    for (fs::directory_iterator f(item->path(), inner); !inner && f != end; f.increment(inner)) {
      std::error_code s;
      auto status = f->symlink_status(s);
      if (s) continue;
      // symlink_status does not follow links, so a link or a nested folder counts as zero bytes; a
      // failed size read also gives zero.
      uint64_t size = fs::is_regular_file(status) ? f->file_size(s) : 0;
      if (s) size = 0;
      std::error_code t;
      auto time = fs::last_write_time(f->path(), t);
      // An unreadable time becomes 0, which sorts as oldest and so is pruned first.
      out.push_back({f->path(), size, t ? 0 : fileTimeMs(time)});
    }
  }
  return out;
}

}  // namespace

uint64_t fileTimeMs(fs::file_time_type time) {
  auto sys = std::chrono::file_clock::to_sys(time);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

size_t saveNameBudget(size_t nameMaxBytes) {
  // Room for the partial file's suffix, and for ".N" before it when two
  // saves share a final path.
  const size_t room = std::string_view(".vantor-part").size() + 3;
  return nameMaxBytes > room ? nameMaxBytes - room : 0;
}

fs::path cachedFilePath(const fs::path& cacheRoot, const std::string& key, const std::string& name,
                        size_t nameMaxBytes) {
  const size_t budget = saveNameBudget(nameMaxBytes);
  // Key and name each get the full budget, since each is a separate path component.
  return cacheRoot / pathFromText(fitNameBytes(sanitizeName(key), budget)) /
         pathFromText(fitNameBytes(sanitizeName(name), budget));
}

std::optional<fs::path> findCached(const fs::path& cacheRoot, const std::string& key, const std::string& name,
                                   uint64_t size, size_t nameMaxBytes) {
  fs::path path = cachedFilePath(cacheRoot, key, name, nameMaxBytes);
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  uint64_t length = fs::file_size(path, ec);
  if (ec || length != size) return std::nullopt;
  return path;
}

uint64_t cacheSize(const fs::path& cacheRoot) {
  uint64_t total = 0;
  for (const auto& e : listEntries(cacheRoot)) total += e.size;
  return total;
}

void clearCache(const fs::path& cacheRoot) {
  std::error_code ec;
  fs::remove_all(cacheRoot, ec);
}

void pruneCache(const fs::path& cacheRoot, uint64_t maxBytes) {
  auto entries = listEntries(cacheRoot);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.mtime > b.mtime; });
  uint64_t total = 0;
  bool over = false;
  for (const auto& e : entries) {
    total += e.size;
    // Once the running total first exceeds maxBytes, every older entry goes, even one small enough
    // to fit: with a limit of 150 and sizes 100, 200 and 10 from newest to oldest, only the 100
    // stays.
    if (!over && total <= maxBytes) continue;
    over = true;
    std::error_code ec;
    fs::remove_all(e.path, ec);
    fs::remove(e.path.parent_path(), ec);  // only succeeds once the folder is empty
  }
}

}  // namespace vantor::host
