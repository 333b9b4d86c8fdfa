// Folders whose parent links go round in a circle.
//
// Two devices can each move one folder into the other at the same moment:
// each move is sound on its own device, and the channel then holds P under
// Q and Q under P. Neither reaches the top level any more, so both, and all
// they contain, would vanish from every listing and from the trash.
//
// Every device breaks such a circle the same way, from the captions alone:
// the folder of the circle with the smallest id is shown at the top level.
// Nothing is written to the channel; the next edit of that folder stores
// the parent it is shown with.
//
// Pure function; thread-safe.
#pragma once

#include <vector>

#include "engine/model/drive_item.h"

namespace vantor::engine {

// Sets the parent of one folder per circle of `items` to the top level and
// answers how many circles it broke. Items whose parent is missing, or is
// not a folder, are left as they are.
int breakParentCycles(std::vector<DriveItem>& items);

}  // namespace vantor::engine
