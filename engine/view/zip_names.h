// What goes into a "Baixar como .zip" archive and under which names.
//
// A selected file is one entry; a selected folder contributes every untrashed
// file below it (at most kMaxDepth folder levels), under the path of folder
// names below it, prefixed with the folder's own name only when several items
// are selected. Names are made safe for every unzip tool (no separators,
// reserved or control characters) and entry paths are unique without regard
// to case, so extracting on a case-insensitive disk loses nothing.
//
// Pure functions over a DriveSnapshot; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/view/view.h"

namespace vantor::engine {

inline constexpr std::string_view kNothingToZip = "Não há arquivos para baixar.";
inline constexpr std::string_view kPreparingZip = "Preparando “{0}” ({1} arquivos)";

struct ZipEntry {
  std::string itemId;
  std::string path;  // "/"-separated, unique case-insensitively
  int64_t size = 0;
};

struct ZipPlan {
  std::string archiveName;
  std::vector<ZipEntry> entries;
  int64_t totalSize = 0;  // the job's size: the sum of the entries' sizes
};

// How a name is shown (the page shows a few folder names translated); the
// archive uses the shown names. Defaults to the stored name.
using DisplayName = std::function<std::string(const DriveItem&)>;

// \ / : * ? " < > | and U+0000–U+001F become "_"; the result is trimmed; an
// empty result or one made only of dots becomes "_".
std::string sanitizeZipName(std::string_view name);

// `path` made unique among `used` (compared lower-cased): " (1)", " (2)", …
// go before the extension of the last segment (not a leading dot) or at the
// end. The chosen path is added to `used`.
std::string uniqueZipPath(std::string_view path, std::unordered_set<std::string>& usedLower);

// The entries for the selection, or the error "Não há arquivos para baixar."
// when there are none. `year`, `month`, `day` are the local date, used in the
// name of an archive of several items ("Pelagon 2026-03-07.zip").
Result<ZipPlan> planZip(const DriveSnapshot& snapshot, const std::vector<std::string>& ids, int year, int month,
                        int day, const DisplayName& displayName = {});

}  // namespace vantor::engine
