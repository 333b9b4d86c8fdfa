// Where the program puts files: the Downloads target, the folder older
// versions saved into, and the open-with cache.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

#include "host/platform/platform.h"

namespace vantor::host {

struct AppFolders {
  fs::path downloads;        // "Pelagon" in the user's Downloads folder (created on first save)
  fs::path legacyDownloads;  // "Vantor" beside it: never written, still openable
  fs::path cacheRoot;        // the open-with cache: <cache>/Vantor/open/<key>/<name>
  // Names written here stay within this many bytes, the partial file's
  // suffix included; 0: no byte limit.
  size_t nameMaxBytes = 0;

  // Downloads falls back to <home>/Downloads and then <temp>/Downloads when
  // the system names no Downloads folder.
  static AppFolders from(const KnownFolders& known);
};

// Canonical paths of the files saved during this run: open_path may open
// them wherever they are. Thread-safe.
class GrantedFiles {
 public:
  void add(const fs::path& canonical);
  bool contains(const fs::path& canonical) const;

 private:
  mutable std::mutex m_mutex;
  std::set<fs::path> m_files;
};

// A path as text for the page: invalid UTF-8 becomes U+FFFD.
std::string pathText(const fs::path& path);

}  // namespace vantor::host
