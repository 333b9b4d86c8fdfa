// Sibling names and automatic folders.
//
// Two names in one folder are the same name when their folded forms
// (foldText: accents and case removed) are equal. New folders, uploads,
// copies, duplicates and moves pick a free name with uniqueName; a rename
// that collides is refused instead.
//
// Pure functions over a DriveSnapshot, except UploadReservations, which the
// engine keeps on its event loop (not thread-safe) for uploads in flight.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "engine/view/view.h"

namespace vantor::engine {

inline constexpr size_t kMaxNameLength = 200;  // UTF-16 units, as the page counts

// Folded names in use in one folder.
using TakenNames = std::unordered_set<std::string>;

// The folded form used for collisions.
std::string collisionKey(std::string_view name);

// Names reserved by uploads into a folder that are still in flight. An
// upload reserves its unique name when queued and releases it when its job
// ends, successfully or not, so two uploads of "a.jpg" get "a.jpg" and
// "a (1).jpg" even before either has reached the index.
class UploadReservations {
 public:
  void add(std::string_view folderId, std::string_view name);
  void release(std::string_view folderId, std::string_view name);
  // Adds the folder's reserved names to `taken`.
  void addTo(std::string_view folderId, TakenNames& taken) const;

 private:
  std::map<std::string, std::multiset<std::string>, std::less<>> m_byFolder;
};

// The folded names of the folder's untrashed children, minus the item
// `except` (the one being renamed or moved), plus in-flight reservations.
TakenNames takenNames(const DriveSnapshot& snapshot, std::string_view folderId, std::string_view except = {},
                      const UploadReservations* reservations = nullptr);

// `name` when free; otherwise base + " (n)" + extension for the first free
// n = 1, 2, … (the extension starts at the last "." unless that is the
// first character: ".bashrc" has none).
std::string uniqueName(std::string_view name, const TakenNames& taken);

// Picks a unique name for an upload into `folderId`, reserves it and returns it.
std::string reserveUploadName(const DriveSnapshot& snapshot, UploadReservations& reservations,
                              std::string_view folderId, std::string_view name);

// A name typed in a dialog: trimmed; refused when empty, longer than
// kMaxNameLength or holding a slash or backslash ("O nome não pode ter / ou
// \."). Empty and too-long names carry an empty text: the dialog simply
// cannot be confirmed.
enum class NameProblem { None, Empty, TooLong, Slash };
struct CheckedName {
  std::string name;  // trimmed
  NameProblem problem = NameProblem::None;
  std::string text;  // what to show for `problem`, Portuguese
};
CheckedName checkTypedName(std::string_view typed);

// Where an item stands with respect to automatic folders: under the backup
// of the phone, under a synced computer folder, and whether the automatic
// folder is the item itself.
enum class AutomaticKind { None, Backup, Pc };
struct AutomaticOwner {
  AutomaticKind kind = AutomaticKind::None;
  bool self = false;
};
// Walks the item and its ancestors (kMaxDepth levels) to the nearest folder
// with a role: backup-root/backup-bucket mean Backup, pc-folder means Pc,
// pc-root means Pc only for the folder itself.
AutomaticOwner automaticOwner(const DriveSnapshot& snapshot, ItemIndex item);

// An automatic folder: it has a role (`special`, or a top-level folder named
// "Backup do celular" / "Pastas do computador").
bool isAutomaticFolder(const DriveSnapshot& snapshot, ItemIndex item);

}  // namespace vantor::engine
