#include "engine/model/parent_cycles.h"

#include <string_view>
#include <unordered_set>
#include <unordered_map>

namespace vantor::engine {

int breakParentCycles(std::vector<DriveItem>& items) {
  // Only folders can be parents, so only folders can form a circle; each
  // folder has one parent, so circles never share a folder and the smallest
  // id of a circle is the same whatever order the walk takes.
  std::unordered_map<std::string_view, size_t> folders;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].isFolder()) folders.emplace(items[i].id, i);

  enum : char { kUnseen, kOnPath, kDone };
  std::vector<char> state(items.size(), kUnseen);
  std::vector<size_t> path;
  std::vector<size_t> breaks;
  for (size_t start = 0; start < items.size(); ++start) {
    if (!items[start].isFolder() || state[start] != kUnseen) continue;
    path.clear();
    size_t at = start;
    while (true) {
      state[at] = kOnPath;
      path.push_back(at);
      auto parent = folders.find(items[at].parentId);
      if (parent == folders.end()) break;  // the top level, or a missing parent
      const size_t next = parent->second;
      if (state[next] == kDone) break;
      if (state[next] == kOnPath) {
        // The circle is the stretch of the path from `next` on.
        size_t smallest = next;
        for (size_t k = path.size(); k-- > 0 && path[k] != next;)
          if (items[path[k]].id < items[smallest].id) smallest = path[k];
        breaks.push_back(smallest);
        break;
      }
      at = next;
    }
    for (size_t k : path) state[k] = kDone;
  }
  for (size_t k : breaks) items[k].parentId = std::string(kRootId);
  return int(breaks.size());
}

int rehomeOrphans(std::vector<DriveItem>& items) {
  std::unordered_set<std::string_view> folders;
  for (const DriveItem& i : items)
    if (i.isFolder()) folders.insert(i.id);
  int moved = 0;
  for (DriveItem& i : items) {
    if (i.parentId == kRootId || folders.count(i.parentId)) continue;
    i.parentId = std::string(kRootId);
    ++moved;
  }
  return moved;
}

}  // namespace vantor::engine
