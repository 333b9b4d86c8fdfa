// Saving downloads that the page streams in pieces: begin → append… →
// finish (or abort).
//
// A save writes to "<final name>.vantor-part" and renames it over the final
// path when it finishes, so a half-written file never carries the real name.
// Thread-safe: one lock guards the table of pending saves, and append holds
// it while it writes (pieces of one save must land in order).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "host/files/app_folders.h"
#include "host/platform/platform.h"

namespace vantor::host {

inline constexpr const char* kPartSuffix = ".vantor-part";
inline constexpr const char* kNotOpenText = "Arquivo não está aberto.";

class SaveTable {
 public:
  // Without `cacheKey`: a free name in the Downloads folder (numbered
  // "name (n).ext" while a file, a folder or another pending save has it).
  // With it: <cacheRoot>/<key>/<name>, replacing an older copy on finish.
  // Answers the write id ("w1", "w2", … in this run) and the final path.
  Result<std::pair<std::string, fs::path>> begin(const AppFolders& folders, const std::string& name,
                                                 const std::optional<std::string>& cacheKey);
  Result<void> append(const std::string& id, std::string_view bytes);
  // Renames the finished file into place, marks it as downloaded with
  // `referrer`, and records it in `granted`. The id is forgotten even when
  // the rename fails.
  Result<fs::path> finish(const std::string& id, const std::string& referrer, GrantedFiles& granted);
  // Drops the save and its partial file; unknown ids are fine.
  void abort(const std::string& id);

  size_t pending() const;

 private:
  struct Pending {
    fs::path temp;
    fs::path final;
    File file;
  };
  bool tempInUse(const fs::path& temp) const;    // callers hold m_mutex
  bool finalInUse(const fs::path& final) const;  // callers hold m_mutex

  mutable std::mutex m_mutex;
  std::map<std::string, Pending> m_pending;
  uint64_t m_lastId = 0;
};

}  // namespace vantor::host
