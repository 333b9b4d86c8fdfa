/*
 * Turns offline marks (a file or folder, an album or a playlist, by id with an optional name) to
 * and from JSON, expands marks into the files to keep offline, and plans the transfer.
 * wantedOfflineFiles walks folders breadth first and asks the caller's album and playlist sources
 * for track ids. It yields each eligible file once, in the order the marks first reach it.
 * planOffline then compares that list with the held copies (id → size) and splits it into copies
 * to unpin, copies to pin where they lie and files to download with their total size.
 */
#include "engine/transfer/offline.h"

#include <set>
#include <unordered_map>

namespace vantor::engine {
namespace {

// Item breaks out to the shared fallback, so Item and any value outside the enum are written as
// "item".
const char* typeName(OfflineMarkType t) {
  switch (t) {
    case OfflineMarkType::Album:
      return "album";
    case OfflineMarkType::Playlist:
      return "playlist";
    case OfflineMarkType::Item:
      break;
  }
  return "item";
}

}  // namespace

Json toJson(const OfflineMark& mark) {
  Json out = {{"t", typeName(mark.t)}, {"id", mark.id}};
  if (mark.name) out["name"] = *mark.name;
  return out;
}

// Rejects non-objects, a missing or non-string "t" or "id", an unknown type and an empty id; a
// "name" that is not a string is ignored rather than rejecting the mark.
std::optional<OfflineMark> offlineMarkFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto t = json.find("t");
  const auto id = json.find("id");
  if (t == json.end() || !t->is_string() || id == json.end() || !id->is_string()) return std::nullopt;
  OfflineMark mark;
  const std::string type = t->get<std::string>();
  if (type == "item")
    mark.t = OfflineMarkType::Item;
  else if (type == "album")
    mark.t = OfflineMarkType::Album;
  else if (type == "playlist")
    mark.t = OfflineMarkType::Playlist;
  else
    return std::nullopt;
  mark.id = id->get<std::string>();
  if (mark.id.empty()) return std::nullopt;
  if (auto name = json.find("name"); name != json.end() && name->is_string()) mark.name = name->get<std::string>();
  return mark;
}

// Entries that fail to parse are dropped one by one; a non-array yields no marks rather than an
// error.
std::vector<OfflineMark> offlineMarksFromJson(const Json& json) {
  std::vector<OfflineMark> out;
  if (!json.is_array()) return out;
  for (const auto& entry : json)
    if (auto mark = offlineMarkFromJson(entry)) out.push_back(std::move(*mark));
  return out;
}

std::vector<DriveItem> wantedOfflineFiles(const std::vector<DriveItem>& items, const std::vector<OfflineMark>& marks,
                                          const OfflineSources& sources) {
  // Trashed items enter neither map, so marks cannot reach them directly, through a folder or
  // through an album or playlist.
  std::unordered_map<std::string, const DriveItem*> byId;
  std::unordered_map<std::string, std::vector<const DriveItem*>> children;
  for (const auto& item : items) {
    if (item.trashed()) continue;
    byId.emplace(item.id, &item);
    children[item.parentId].push_back(&item);
  }
  std::vector<DriveItem> out;
  std::set<std::string> taken;
  // Only files with a positive size and no enc flag are kept; `taken` keeps each id once, at the
  // first mark that reaches it.
  auto want = [&](const DriveItem& item) {
    if (!item.isFile() || item.enc || item.size <= 0) return;
    if (taken.insert(item.id).second) out.push_back(item);
  };
  auto wantId = [&](const std::string& id) {
    if (auto it = byId.find(id); it != byId.end()) want(*it->second);
  };
  for (const auto& mark : marks) {
    switch (mark.t) {
      case OfflineMarkType::Item: {
        auto it = byId.find(mark.id);
        if (it == byId.end()) break;
        const DriveItem& root = *it->second;
        if (root.isFile()) {
          want(root);
          break;
        }
        // Breadth first, one level at a time, at most kOfflineMaxDepth levels.
        std::vector<const DriveItem*> level = {&root};
        std::set<std::string> seen = {root.id};
        for (int depth = 0; depth < kOfflineMaxDepth && !level.empty(); ++depth) {
          std::vector<const DriveItem*> next;
          for (const DriveItem* folder : level) {
            auto kids = children.find(folder->id);
            if (kids == children.end()) continue;
            for (const DriveItem* child : kids->second) {
              if (child->isFile())
                want(*child);
              else if (seen.insert(child->id).second)
                next.push_back(child);
            }
          }
          level = std::move(next);
        }
        break;
      }
      // Ids the sources return that are not in byId (trashed or unknown) are skipped; a source
      // that is not set contributes nothing.
      case OfflineMarkType::Album:
        if (sources.albumTracks)
          for (const auto& id : sources.albumTracks(mark.id)) wantId(id);
        break;
      case OfflineMarkType::Playlist:
        if (sources.playlistItems)
          for (const auto& id : sources.playlistItems(mark.id)) wantId(id);
        break;
    }
  }
  return out;
}

// Held ids not in the wanted list go to unpin. Without hasValidEntry, a held copy of the same size
// counts as done. With it, a valid entry is pinned in place when not held at that size, and an
// invalid one is downloaded even if held at the same size: held {a: 100}, a wanted with size 100
// and no valid entry gives download [a], downloadBytes 100.
OfflinePlan planOffline(const std::vector<DriveItem>& wanted, const std::map<std::string, int64_t>& held,
                        const std::function<bool(const DriveItem&)>& hasValidEntry) {
  OfflinePlan plan;
  std::set<std::string> wantedIds;
  for (const auto& item : wanted) wantedIds.insert(item.id);
  for (const auto& [id, size] : held)
    if (!wantedIds.contains(id)) plan.unpin.push_back(id);
  for (const auto& item : wanted) {
    const auto it = held.find(item.id);
    const bool heldSameSize = it != held.end() && it->second == item.size;
    // A held copy of the same size may still be an older content (edited
    // elsewhere, same length); when the cache can tell, only a valid copy
    // counts as done, otherwise the file would silently stay unusable offline.
    if (!hasValidEntry) {
      if (!heldSameSize) {
        plan.download.push_back(item);
        plan.downloadBytes += item.size;
      }
      continue;
    }
    if (hasValidEntry(item)) {
      if (!heldSameSize) plan.pinInPlace.push_back(item.id);
      continue;
    }
    plan.download.push_back(item);
    plan.downloadBytes += item.size;
  }
  return plan;
}

// Every field of the state is written under a key of the same name.
Json toJson(const OfflineState& state) {
  return Json{{"running", state.running}, {"done", state.done},       {"total", state.total},
              {"bytes", state.bytes},     {"current", state.current}, {"error", state.error}};
}

}  // namespace vantor::engine
