/*
 * Resolves command-line drive paths to items and builds the listings the CLI prints, all as linear
 * scans of a flat item list linked by parentId. resolvePath walks one segment at a time from the
 * top level, keeping the folder reached so far in a Resolved. childrenOf and trashTop filter
 * copies of the items and sort them for display.
 */
#include "cli/drive_paths.h"

#include <algorithm>

namespace vantor::cli {
namespace {

// Splits on '/' and drops empty pieces: "Fotos//2024/" gives {"Fotos", "2024"}, and "" or "/"
// gives none, which resolvePath takes as the top level. Looping while start <= size keeps the
// piece after the last slash.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

Result<Resolved> resolvePath(const std::vector<engine::DriveItem>& items, std::string_view path, Scope scope) {
  // The id form skips the walk; in the live scope a trashed item with that id counts as not found.
  if (path.rfind("id:", 0) == 0) {
    const std::string id(path.substr(3));
    if (id == engine::kRootId) return Resolved{true, {}};
    for (const auto& item : items)
      if (item.id == id && (scope == Scope::Trash || !item.trashed())) return Resolved{false, item};
    return Error("Item não encontrado: {0}", {std::string(path)});
  }
  const auto parts = segments(path);
  Resolved at{true, {}};
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::vector<const engine::DriveItem*> live, trashed;
    for (const auto& item : items) {
      // Only children of the folder reached so far with the exact name count, and every segment
      // but the last must be a folder.
      if (item.parentId != at.id() || item.name != parts[i]) continue;
      if (!last && !item.isFolder()) continue;
      (item.trashed() ? trashed : live).push_back(&item);
    }
    // In the trash scope a trashed item wins over a live namesake.
    const auto& pick = scope == Scope::Live ? live : (trashed.empty() ? live : trashed);
    if (pick.empty()) return Error("Item não encontrado: {0}", {std::string(path)});
    // Two matches in the chosen group are refused instead of picking one; in the trash scope a
    // live and a trashed namesake fall into different groups and do not clash.
    if (pick.size() > 1) return Error("Há mais de um item chamado “{0}”. Use id:ID.", {parts[i]});
    at = Resolved{false, *pick.front()};
  }
  return at;
}

std::vector<engine::DriveItem> childrenOf(const std::vector<engine::DriveItem>& items, const std::string& parentId) {
  std::vector<engine::DriveItem> out;
  for (const auto& item : items)
    if (item.parentId == parentId && !item.trashed()) out.push_back(item);
  std::sort(out.begin(), out.end(), [](const engine::DriveItem& a, const engine::DriveItem& b) {
    // Folders come before files, and ties break by byte-wise name order.
    if (a.isFolder() != b.isFolder()) return a.isFolder();
    return a.name < b.name;
  });
  return out;
}

std::vector<engine::DriveItem> trashTop(const std::vector<engine::DriveItem>& items) {
  std::vector<engine::DriveItem> out;
  for (const auto& item : items) {
    if (!item.trashed()) continue;
    // An item is at the top of the trash when its parent is missing or live; the children of a
    // trashed folder are shown through that folder.
    auto parent = std::find_if(items.begin(), items.end(), [&](const engine::DriveItem& p) { return p.id == item.parentId; });
    if (parent != items.end() && parent->trashed()) continue;
    out.push_back(item);
  }
  std::sort(out.begin(), out.end(), [](const engine::DriveItem& a, const engine::DriveItem& b) {
    // Newest trash time first, then by name.
    if (a.trashedAt != b.trashedAt) return a.trashedAt > b.trashedAt;
    return a.name < b.name;
  });
  return out;
}

}  // namespace vantor::cli
