/*
 * Implements the sibling-name rules declared in names.h. Every comparison goes through
 * collisionKey, the folded form: takenNames gathers folded keys from the snapshot,
 * UploadReservations adds keys for uploads that are not indexed yet, and uniqueName tests numbered
 * candidates against the union. reserveUploadName chains the three steps, so each reserved name
 * stays taken until release is called for it. automaticOwner and isAutomaticFolder read folder
 * roles from the snapshot.
 */
#include "engine/view/names.h"

#include "base/text.h"

namespace vantor::engine {

std::string collisionKey(std::string_view name) { return foldText(name); }

// The folder's multiset is created on first use. A multiset keeps two reservations of the same
// folded name as two entries, so releasing one still leaves the other.
void UploadReservations::add(std::string_view folderId, std::string_view name) {
  auto it = m_byFolder.find(folderId);
  if (it == m_byFolder.end()) it = m_byFolder.emplace(std::string(folderId), std::multiset<std::string>{}).first;
  it->second.insert(collisionKey(name));
}

// Erases one occurrence only, and drops the folder's entry once it is empty so the map holds only
// folders with uploads in flight. Releasing a name that is not reserved does nothing.
void UploadReservations::release(std::string_view folderId, std::string_view name) {
  auto it = m_byFolder.find(folderId);
  if (it == m_byFolder.end()) return;
  auto one = it->second.find(collisionKey(name));
  if (one != it->second.end()) it->second.erase(one);
  if (it->second.empty()) m_byFolder.erase(it);
}

// Copies the folded keys into `taken`; a folder with no reservations leaves it unchanged.
void UploadReservations::addTo(std::string_view folderId, TakenNames& taken) const {
  auto it = m_byFolder.find(folderId);
  if (it == m_byFolder.end()) return;
  taken.insert(it->second.begin(), it->second.end());
}

TakenNames takenNames(const DriveSnapshot& s, std::string_view folderId, std::string_view except,
                      const UploadReservations* reservations) {
  TakenNames taken;
  // Children of a live folder are the live children; a folder that is itself
  // trashed or cut off still has names in use, so fall back to a scan.
  auto folder = folderId == kRootId ? std::nullopt : s.find(folderId);
  if (folderId == kRootId || (folder && s.live(*folder))) {
    // `except` is compared by id, so the item being renamed or moved does not collide with its own
    // current name.
    for (ItemIndex i : s.children(folderId))
      if (s.item(i).id != except) taken.insert(collisionKey(s.item(i).name));
  } else {
    for (const DriveItem& it : s.items())
      if (it.parentId == folderId && !it.trashed() && it.id != except) taken.insert(collisionKey(it.name));
  }
  if (reservations) reservations->addTo(folderId, taken);
  return taken;
}

// Returns the name unchanged when its key is free. Otherwise it splits at the last dot that is not
// the first character and counts n up from 1. For example, "report.pdf" with "report.pdf" and
// "report (1).pdf" taken gives base "report", extension ".pdf", and returns "report (2).pdf". The
// loop ends because `taken` is finite.
std::string uniqueName(std::string_view name, const TakenNames& taken) {
  if (!taken.count(collisionKey(name))) return std::string(name);
  const size_t dot = name.rfind('.');
  const bool hasExt = dot != std::string_view::npos && dot > 0;
  const std::string_view base = hasExt ? name.substr(0, dot) : name;
  const std::string_view ext = hasExt ? name.substr(dot) : std::string_view();
  for (size_t n = 1;; ++n) {
    std::string candidate = std::string(base) + " (" + std::to_string(n) + ")" + std::string(ext);
    if (!taken.count(collisionKey(candidate))) return candidate;
  }
}

std::string reserveUploadName(const DriveSnapshot& s, UploadReservations& reservations, std::string_view folderId,
                              std::string_view name) {
  // The reservation is added only after the unique name is chosen, so the next call for the same
  // folder sees it as taken.
  std::string unique = uniqueName(name, takenNames(s, folderId, {}, &reservations));
  reservations.add(folderId, unique);
  return unique;
}

CheckedName checkTypedName(std::string_view typed) {
  CheckedName out;
  // The checks run in order: empty, then slash or backslash, then length. Only the slash case sets
  // a text. Length is counted in UTF-16 units, so 200 "é" pass even though they take 400 bytes.
  out.name = trimText(typed);
  if (out.name.empty()) {
    out.problem = NameProblem::Empty;
  } else if (out.name.find('/') != std::string::npos || out.name.find('\\') != std::string::npos) {
    out.problem = NameProblem::Slash;
    out.text = "O nome não pode ter / ou \\.";
  } else if (utf16Length(out.name) > kMaxNameLength) {
    out.problem = NameProblem::TooLong;
  }
  return out;
}

// Climbs from the item through its parents for at most kMaxDepth levels, stopping at the top where
// parent is empty. The first role found decides. A file directly under pc-root meets pc-root with
// self false and returns None, whereas anything under a pc-folder is Pc.
AutomaticOwner automaticOwner(const DriveSnapshot& s, ItemIndex item) {
  std::optional<ItemIndex> cur = item;
  for (int level = 0; level < kMaxDepth && cur; ++level) {
    const std::string& role = s.role(*cur);
    if (!role.empty()) {
      const bool self = *cur == item;
      if (role == kRoleBackupRoot || role == kRoleBackupBucket) return {AutomaticKind::Backup, self};
      if (role == kRolePcFolder || (role == kRolePcRoot && self)) return {AutomaticKind::Pc, self};
      return {};  // the nearest automatic folder is of another kind
    }
    cur = s.parent(*cur);
  }
  return {};
}

// A file never counts, even if it has a role.
bool isAutomaticFolder(const DriveSnapshot& s, ItemIndex item) {
  return s.item(item).isFolder() && !s.role(item).empty();
}

}  // namespace vantor::engine
