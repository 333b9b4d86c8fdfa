// The open-with cache: files downloaded to be opened by another program,
// kept at <cacheRoot>/<key>/<name> so that the next open finds them. Only
// those two-level entries count; anything else in the folder is ignored.
#pragma once

#include <cstdint>
#include <optional>

#include "host/files/app_folders.h"

namespace vantor::host {

// Where the cache keeps (key, name): both cleaned by sanitizeName and, with
// `nameMaxBytes`, cut so that the partial file of a save still fits.
fs::path cachedFilePath(const fs::path& cacheRoot, const std::string& key, const std::string& name,
                        size_t nameMaxBytes = 0);
// The longest name, in bytes, a save may give a file when names are
// limited to `nameMaxBytes` (0: no limit).
size_t saveNameBudget(size_t nameMaxBytes);

// The cached copy of (key, name) when it exists with exactly `size` bytes.
std::optional<fs::path> findCached(const fs::path& cacheRoot, const std::string& key, const std::string& name,
                                   uint64_t size, size_t nameMaxBytes = 0);

// Bytes held by the two-level entries; 0 when the cache does not exist.
uint64_t cacheSize(const fs::path& cacheRoot);

// Deletes the whole cache; what cannot be deleted stays.
void clearCache(const fs::path& cacheRoot);

// Keeps the newest entries whose running total stays within `maxBytes` and
// deletes the rest, then every per-item folder left empty. Errors are
// ignored: a file in use simply stays.
void pruneCache(const fs::path& cacheRoot, uint64_t maxBytes);

// Milliseconds since 1970 of a file time; 0 before that.
uint64_t fileTimeMs(fs::file_time_type time);

}  // namespace vantor::host
