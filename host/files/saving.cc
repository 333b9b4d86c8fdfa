/*
 * Implements SaveTable. begin picks the final path (a free numbered name in Downloads, or the
 * cache path for a key), creates a partial file beside it and registers it under a new id. append
 * writes pieces into that file. finish moves the file into place, marks it downloaded and grants
 * it for opening, while abort deletes the partial file. m_mutex guards m_pending and m_lastId, and
 * finish and abort release it before closing, renaming or removing anything.
 */
#include "host/files/saving.h"

#include "base/system_error.h"
#include "host/files/cache.h"
#include "host/files/names.h"
#include "host/guard/folder_guard.h"
#include "host/platform/path_text.h"

namespace vantor::host {
namespace {

// Appends to the last path component as text, so "a.txt" becomes "a.txt.vantor-part"; operator/
// would start a new component instead.
fs::path withSuffix(const fs::path& p, const std::string& suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

}  // namespace

bool SaveTable::tempInUse(const fs::path& temp) const {
  for (const auto& [id, save] : m_pending)
    if (save.temp == temp) return true;
  return false;
}

// A pending save's final name does not exist on disk until finish, so without this check
// fs::exists alone would hand one name to two saves.
bool SaveTable::finalInUse(const fs::path& final) const {
  for (const auto& [id, save] : m_pending)
    if (save.final == final) return true;
  return false;
}

Result<std::pair<std::string, fs::path>> SaveTable::begin(const AppFolders& folders, const std::string& name,
                                                          const std::optional<std::string>& cacheKey) {
  const size_t budget = saveNameBudget(folders.nameMaxBytes);
  const std::string clean = sanitizeName(name);
  // The n-th candidate: cut before it is numbered, so the number stays.
  auto candidate = [&](unsigned n) {
    if (n == 0) return fitNameBytes(clean, budget);
    const std::string number = " (" + std::to_string(n) + ")";
    // The number's bytes come out of the budget before the cut. With a budget of 20 and n = 1, "
    // (1)" takes 4, so the name is fitted to 16 bytes and then numbered back to at most 20. A
    // budget of 0 stays 0, meaning no limit.
    return numberedName(fitNameBytes(clean, budget ? budget - number.size() : 0), n);
  };
  const fs::path cached = cacheKey ? cachedFilePath(folders.cacheRoot, *cacheKey, name, folders.nameMaxBytes) : fs::path();
  const fs::path folder = cacheKey ? cached.parent_path() : folders.downloads;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A failure here returns before the lock is taken or any id is used.
  if (ec) return systemError(ec);

  // The lock is taken before the name is chosen so that two saves started
  // together can neither pick the same free name nor share a partial file.
  std::lock_guard lock(m_mutex);
  fs::path final = cacheKey ? cached : folder / pathFromText(candidate(0));
  if (!cacheKey) {
    for (unsigned n = 1;; ++n) {
      std::error_code existsError;
      // symlink_status makes a dangling link count as taken. On error the status is not found, so
      // only a pending save can then hold the name.
      bool taken = fs::exists(fs::symlink_status(final, existsError)) || finalInUse(final);
      if (!taken) break;
      final = folder / pathFromText(candidate(n));
    }
  }
  // Two saves into the cache for one item share the final path; each gets a
  // partial file of its own and the last to finish wins.
  fs::path temp = withSuffix(final, kPartSuffix);
  // Part files for one final path go .vantor-part, .2.vantor-part, .3.vantor-part and so on,
  // skipping only names held by pending saves.
  for (unsigned n = 2; tempInUse(temp); ++n) temp = withSuffix(final, "." + std::to_string(n) + kPartSuffix);

  auto file = File::create(temp);
  // Returning here, before m_lastId grows, leaves the next id unchanged.
  if (!file) return Error("Não foi possível criar o arquivo: {0}", {file.error().message()});
  // The counter only rises, so a table never reuses an id, even after its save finishes.
  std::string id = "w" + std::to_string(++m_lastId);
  m_pending.emplace(id, Pending{temp, final, std::move(file).value()});
  return std::make_pair(id, final);
}

Result<void> SaveTable::append(const std::string& id, std::string_view bytes) {
  std::lock_guard lock(m_mutex);
  auto it = m_pending.find(id);
  if (it == m_pending.end()) return Error(kNotOpenText);
  // Writing under the lock keeps one save's pieces in order, and it also serializes writes to
  // different saves.
  return it->second.file.writeAll(bytes);
}

Result<fs::path> SaveTable::finish(const std::string& id, const std::string& referrer,
                                   GrantedFiles& granted) {
  Pending save;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return Error(kNotOpenText);
    // The entry is moved out and erased under the lock, so a second finish or a late append gets
    // kNotOpenText, even if the rename below fails.
    save = std::move(it->second);
    m_pending.erase(it);
  }
  save.file.close();
  std::error_code ec;
  // Removal errors are ignored; ec is reset by the rename, so only the rename's failure is
  // reported.
  fs::remove(save.final, ec);
  fs::rename(save.temp, save.final, ec);
  if (ec) return systemError(ec);
  markDownloaded(save.final, referrer);
  // Only a canonical path is granted, which is the form openGuard looks up.
  if (auto canonical = canonicalPath(save.final)) granted.add(canonical.value());
  return save.final;
}

void SaveTable::abort(const std::string& id) {
  Pending save;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    save = std::move(it->second);
    m_pending.erase(it);
  }
  save.file.close();
  std::error_code ec;
  // Removal errors are ignored, as abort has no result to carry them.
  fs::remove(save.temp, ec);
}

size_t SaveTable::pending() const {
  std::lock_guard lock(m_mutex);
  return m_pending.size();
}

}  // namespace vantor::host
