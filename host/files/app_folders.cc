/*
 * Derives the program's folders from the system's known folders, records under a mutex the
 * canonical paths saved this run, and renders paths as page text.
 */
#include "host/files/app_folders.h"

#include "base/text.h"
#include "host/platform/path_text.h"

namespace vantor::host {

AppFolders AppFolders::from(const KnownFolders& known) {
  fs::path base;
  if (auto d = known.downloads()) {
    base = *d;
  } else if (auto h = known.home()) {
    base = *h / "Downloads";
  } else {
    base = known.temp().value_or(fs::temp_directory_path()) / "Downloads";
  }
  // The cache falls back to the temp folder, and then to the library's temp directory, just as the
  // Downloads base does.
  fs::path cache = known.cache().value_or(known.temp().value_or(fs::temp_directory_path()));
  return AppFolders{base / "Pelagon", base / "Vantor", cache / "Vantor" / "open", fileNameMaxBytes()};
}

void GrantedFiles::add(const fs::path& canonical) {
  std::lock_guard lock(m_mutex);
  m_files.insert(canonical);
}

bool GrantedFiles::contains(const fs::path& canonical) const {
  std::lock_guard lock(m_mutex);
  return m_files.count(canonical) > 0;
}

std::string pathText(const fs::path& path) {
  // A Windows name with a lone UTF-16 surrogate has no UTF-8 form at all.
  return sanitizeUtf8(pathToText(path).value_or("\xEF\xBF\xBD"));
}

}  // namespace vantor::host
