// Reading the folders the user chose to sync: listing, reading in pieces,
// metadata. Callers pass paths that already passed the folder guard.
// Thread-safe (no shared state); listing and reading block, so they run on
// workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "host/platform/platform.h"

namespace vantor::host {

struct ScanEntry {
  std::string rel;  // relative to the scanned folder, segments joined by "/"
  uint64_t size = 0;
  uint64_t mtime = 0;  // ms since 1970, 0 when earlier
  bool dir = false;

  Json toJson() const;
};

// Whether a listing skips `name`: hidden names (leading "."), Office lock
// files ("~$"), system clutter and the partial files of browsers and of this
// program.
bool skippedName(const std::string& name);

// Everything below `root`, depth first (a folder's entries, then the last
// listed subfolder's, …). Hidden entries, links, devices, sockets and pipes
// are left out, and nothing below a hidden folder is listed.
Result<std::vector<ScanEntry>> scanDir(const fs::path& root);

inline constexpr uint64_t kMaxChunk = 64ull * 1024 * 1024;

// Up to `len` bytes (never more than kMaxChunk) from `offset`; fewer at the
// end of the file, none past it.
Result<std::string> readChunk(const fs::path& path, uint64_t offset, uint64_t len);

// [size in bytes, last modification in ms since 1970].
Result<Json> fileInfo(const fs::path& path);

}  // namespace vantor::host
