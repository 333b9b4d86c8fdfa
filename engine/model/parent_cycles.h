// Folders whose parent links go round in a circle, and items whose parent
// folder is gone.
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

// An item moved into a folder at the moment another device deleted that
// folder for good names a parent the channel no longer holds: it would be
// listed nowhere, neither in a folder nor in the trash. Every device shows
// such an item (and so all below it) at the top level, from the captions
// alone; nothing is written to the channel.
//
// Sets the parent of every item of `items` whose parent is not a folder of
// `items` to the top level and answers how many it moved.
int rehomeOrphans(std::vector<DriveItem>& items);

}  // namespace vantor::engine
