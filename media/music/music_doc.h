// The music document: the account-wide record every device shares through
// the storage channel (kind `music`), so a second device builds the library
// without reading every file again. A JSON object:
//   v  1 (other versions are ignored)
//   w  wipe time (ms); a copy with a larger `w` replaces everything older
//   t  scanned tags by item id: [title, artist, album, album artist, track,
//      year, duration (whole s), genre, disc], "" and 0 when unknown
//   e  user edits by item id: any of ti ar al aa tr y g d, and u (edit time)
//   a  cover choices by "al:"/"ar:" + album/artist key: {f: image item id, u}
//   h  play history by device id, then item id: [count, last play (ms)]
//   p  playlists by id: {n name, i item ids, c created, u updated, x 1 if deleted}
//
// Merging a remote copy into the local one: a remote of another version or
// an older `w` is ignored whole; a newer `w` empties the local copy first;
// `t` keeps what it has and adds what it lacks (the first scan of a file
// stays); `p`, `e` and `a` take the remote entry when it is missing here or
// has a larger `u`; `h` takes a device's pair for an item when its count is
// larger, or equal with a later time. Remote entries of the wrong shape are
// skipped.
//
// Pure functions over JSON; thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/json.h"
#include "engine/sync/shared_doc_rules.h"
#include "media/music/library.h"

namespace vantor::media {

// The rules the shared-document store runs for the music document.
std::unique_ptr<engine::SharedDocRules> musicRules();

// A `t` entry and back. Entries of the wrong shape read as nothing.
Json scannedTagsJson(const ScannedTags& tags);
std::optional<ScannedTags> scannedTagsOf(const Json& entry);

// An `e` entry; fields of the wrong type are left out. Nothing when the
// entry is not an object.
std::optional<TagEdit> tagEditOf(const Json& entry);

// The library's input for one candidate from the document: its `t` and `e`
// entries filled into `source` (which names the item and its folder).
void fillFromDocument(SongSource& source, const Json& doc);

// Play history. A play of `itemId` on `device` at `now` (ms): the pair
// becomes [count + 1, now]; a device holding more than kPlayHistoryMax
// items keeps its kPlayHistoryKeep most recently played ones.
inline constexpr size_t kPlayHistoryMax = 1500;
inline constexpr size_t kPlayHistoryKeep = 1200;
void recordPlayIn(Json& doc, const std::string& device, const std::string& itemId, int64_t now);

// Per item over every device: the sum of the counts and the latest play.
struct PlayStat {
  int64_t count = 0;
  int64_t last = 0;
  bool operator==(const PlayStat&) const = default;
};
std::unordered_map<std::string, PlayStat> playStats(const Json& doc);

}  // namespace vantor::media
