/*
 * Membership tests over the fixed lists in folder_roles.h; each does a linear, exact,
 * case-sensitive search, so a name differing only in case or spacing counts as absent.
 */
#include "engine/model/folder_roles.h"

#include <algorithm>

namespace vantor::engine {

bool isTranslatedFolderName(std::string_view name) {
  return std::find(kTranslatedFolderNames.begin(), kTranslatedFolderNames.end(), name) !=
         kTranslatedFolderNames.end();
}

bool isFolderColor(std::string_view color) {
  return std::find(kFolderColors.begin(), kFolderColors.end(), color) != kFolderColors.end();
}

bool isFolderIcon(std::string_view icon) {
  return std::find(kFolderIcons.begin(), kFolderIcons.end(), icon) != kFolderIcons.end();
}

}  // namespace vantor::engine
