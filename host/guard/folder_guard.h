// The folders of the computer that the user let the program read, and the
// check that a path lies inside one of them.
//
// Every check works on the canonical form of a path (absolute, symbolic links
// resolved), so `..` segments and links that lead out of a chosen folder are
// judged by where they really end up.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantor::host {

namespace fs = std::filesystem;

inline constexpr const char* kNotFoundText = "Arquivo ou pasta não encontrado.";
inline constexpr const char* kNotAllowedText =
    "Acesso negado: esta pasta não foi escolhida para sincronizar.";

// The absolute, final form of an existing path; fails (with the system's
// error text) when the path does not exist or cannot be resolved.
Result<fs::path> canonicalPath(const fs::path& path);

// Whether `path` is `folder` or lies below it, compared component by
// component (so /home/x/Fotos does not contain /home/x/Fotos2). Both paths
// must already be canonical.
bool isWithin(const fs::path& path, const fs::path& folder);

// The allowed folders, kept in `allowed-folders.json` (a compact JSON array
// of path strings) when a file location is known.
//
// Thread-safe: one lock guards the list and is never held while calling out.
class AllowedFolders {
 public:
  // Loads the list from `file`; a missing, unreadable or malformed file (or
  // one element that is not a string) gives an empty list. Nothing is written.
  explicit AllowedFolders(std::optional<fs::path> file);

  const std::optional<fs::path>& file() const { return m_file; }
  std::vector<fs::path> list() const;

  // The guard: the canonical path when it lies inside an allowed folder;
  // otherwise fails with kNotFoundText or kNotAllowedText.
  Result<fs::path> guard(const fs::path& path) const;

  // Adds an existing folder (canonicalised; files are refused) and saves the
  // file. Answers the canonical path, or nothing when the path is not a
  // folder. Adding a folder already present changes nothing.
  std::optional<fs::path> allow(const fs::path& path);

  // Imports paths the page remembered from before the host kept its own
  // list: does nothing once the file exists; otherwise allows the first 50
  // (failures skipped) and saves.
  void migrate(const std::vector<std::string>& paths);

  // Writes the whole list (errors ignored: the list stays right in memory).
  void save() const;

 private:
  std::optional<fs::path> m_file;
  mutable std::mutex m_mutex;
  std::vector<fs::path> m_folders;
};

}  // namespace vantor::host
