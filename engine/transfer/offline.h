// Files kept for offline use: the marks a user sets on this device, and the
// pure decisions of a reconciling run (which files a mark wants, which held
// files to let go, which to pin in place and which to download).
//
// A mark is {t: "item" | "album" | "playlist", id, name?} and lives in the
// device's preferences as a JSON list. An item mark on a folder wants every
// file below it, so a file added to that folder later is fetched by the next
// run without touching the mark.
//
// Thread rule: pure functions and values; the run that uses them lives on the
// engine's event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {

enum class OfflineMarkType { Item, Album, Playlist };

struct OfflineMark {
  OfflineMarkType t = OfflineMarkType::Item;
  std::string id;  // item id, album key or playlist id
  std::optional<std::string> name;

  friend bool operator==(const OfflineMark&, const OfflineMark&) = default;
};

Json toJson(const OfflineMark& mark);
// nullopt for anything that is not a mark (unknown type, missing id).
std::optional<OfflineMark> offlineMarkFromJson(const Json& json);
// The marks of a stored list; entries that are not marks are skipped.
std::vector<OfflineMark> offlineMarksFromJson(const Json& json);

// How album and playlist marks resolve to item ids (music library, playlists).
struct OfflineSources {
  std::function<std::vector<std::string>(const std::string& albumKey)> albumTracks;
  std::function<std::vector<std::string>(const std::string& playlistId)> playlistItems;
};

// Folders are followed this many levels down, so a cycle of folders (two
// devices moving folders into each other) cannot make a run endless.
inline constexpr int kOfflineMaxDepth = 64;

// The files the marks want, in mark order, each once: non-trashed files with
// content (size > 0) that are not vault items.
std::vector<DriveItem> wantedOfflineFiles(const std::vector<DriveItem>& items, const std::vector<OfflineMark>& marks,
                                          const OfflineSources& sources = {});

struct OfflinePlan {
  std::vector<std::string> unpin;       // held pinned but no longer wanted
  std::vector<std::string> pinInPlace;  // wanted and already cached (valid)
  std::vector<DriveItem> download;      // wanted and not on the device
  int64_t downloadBytes = 0;
};

// `held`: item id → size of the pinned entries; `hasValidEntry`: whether the
// cache holds an entry valid for the item's current content. A wanted file
// is done when held with its size and valid; cached and valid but not held,
// it is pinned in place; anything else is downloaded. Without
// `hasValidEntry` a held copy of the same size counts as done.
OfflinePlan planOffline(const std::vector<DriveItem>& wanted, const std::map<std::string, int64_t>& held,
                        const std::function<bool(const DriveItem&)>& hasValidEntry);

// The published state of the offline run.
struct OfflineState {
  bool running = false;
  int64_t done = 0;
  int64_t total = 0;
  int64_t bytes = 0;
  std::string current;  // name of the file being downloaded
  std::string error;    // last error text

  friend bool operator==(const OfflineState&, const OfflineState&) = default;
};

Json toJson(const OfflineState& state);

}  // namespace vantor::engine
