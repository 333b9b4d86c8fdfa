#include "host/guard/folder_guard.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/json.h"
#include "base/system_error.h"
#include "base/text.h"
#include "host/platform/path_text.h"

namespace vantor::host {

Result<fs::path> canonicalPath(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return systemError(ec);
  return out;
}

bool isWithin(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator shows up as an empty last component.
    if (f->empty() && std::next(f) == folder.end()) return true;
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

AllowedFolders::AllowedFolders(std::optional<fs::path> file) : m_file(std::move(file)) {
  if (!m_file) return;
  std::ifstream in(*m_file, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = parseJson(text);
  if (!json || !json->is_array()) return;
  std::vector<fs::path> folders;
  for (const auto& item : *json) {
    if (!item.is_string()) return;
    folders.push_back(pathFromText(item.get<std::string>()));
  }
  m_folders = std::move(folders);
}

std::vector<fs::path> AllowedFolders::list() const {
  std::lock_guard lock(m_mutex);
  return m_folders;
}

Result<fs::path> AllowedFolders::guard(const fs::path& path) const {
  auto canonical = canonicalPath(path);
  if (!canonical) return Error(kNotFoundText);
  std::lock_guard lock(m_mutex);
  for (const auto& folder : m_folders)
    if (isWithin(canonical.value(), folder)) return canonical;
  return Error(kNotAllowedText);
}

std::optional<fs::path> AllowedFolders::allow(const fs::path& path) {
  auto canonical = canonicalPath(path);
  if (!canonical) return std::nullopt;
  std::error_code ec;
  // The canonical form has no links left, so only the kind matters.
  if (!fs::is_directory(fs::symlink_status(canonical.value(), ec))) return std::nullopt;
  {
    std::lock_guard lock(m_mutex);
    bool present = false;
    for (const auto& folder : m_folders)
      if (folder.compare(canonical.value()) == 0) present = true;
    if (!present) m_folders.push_back(canonical.value());
  }
  save();
  return canonical.value();
}

void AllowedFolders::migrate(const std::vector<std::string>& paths) {
  if (m_file) {
    std::error_code ec;
    if (fs::exists(*m_file, ec)) return;
  }
  size_t count = std::min<size_t>(paths.size(), 50);
  for (size_t i = 0; i < count; ++i) allow(pathFromText(paths[i]));
  save();
}

void AllowedFolders::save() const {
  if (!m_file) return;
  Json array = Json::array();
  {
    std::lock_guard lock(m_mutex);
    for (const auto& folder : m_folders) {
      // A name that is not valid UTF-8 cannot be written as JSON text; it
      // stays allowed for this run rather than corrupting the whole file.
      auto text = pathToText(folder);
      if (!text || sanitizeUtf8(*text) != *text) continue;
      array.push_back(*text);
    }
  }
  std::error_code ec;
  fs::create_directories(m_file->parent_path(), ec);
  // Written beside and renamed over, so a crash never leaves half a list.
  fs::path tmp = *m_file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << array.dump();
    if (!out.flush()) return;
  }
  fs::rename(tmp, *m_file, ec);
}

}  // namespace vantor::host
