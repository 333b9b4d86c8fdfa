// Drive paths as typed on the command line: "/" is the top level, a path
// names items by their display names from there ("/Fotos/2024/a.jpg"), and
// "id:ITEMID" names an item by its id. Empty segments are ignored, so
// "Fotos//2024/" is "/Fotos/2024". Names match exactly.
//
// Live items resolve by default; `Scope::Trash` resolves items in the trash
// (and live folders on the way to them), as restoring and purging need.
// Two siblings of the same name make the path ambiguous: the error asks for
// the id form.
//
// Pure functions over an item list; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/model/drive_item.h"

namespace vantor::cli {

enum class Scope { Live, Trash };

// What a path names: the top level (no item) or one item.
struct Resolved {
  bool root = false;
  engine::DriveItem item;
  std::string id() const { return root ? std::string(engine::kRootId) : item.id; }
};

Result<Resolved> resolvePath(const std::vector<engine::DriveItem>& items, std::string_view path,
                             Scope scope = Scope::Live);

// The live children of a folder (or of the top level), folders first, then
// by name.
std::vector<engine::DriveItem> childrenOf(const std::vector<engine::DriveItem>& items, const std::string& parentId);

// The trash as the user sees it: trashed items whose parent is not itself
// trashed, newest first.
std::vector<engine::DriveItem> trashTop(const std::vector<engine::DriveItem>& items);

}  // namespace vantor::cli
