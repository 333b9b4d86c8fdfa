// The serialisable form of the drive index, and the device's stored copy of it.
//
// The same JSON is kept in the local store (kv "index") and inside the tree
// snapshot document pinned in the channel, which other devices and builds
// read:
//
//   {"metas": [{"meta": <CaptionMeta>, "msgId": n, "hasThumb": b}, …],
//    "parts": [{"id": item id, "part": {"msgId", "index", "size"}}, …],
//    "data":  [[msgId, revision] or [msgId, revision, kind], …]}
//
// Reading is lenient entry by entry: an entry of the wrong shape is skipped,
// never the whole snapshot (a drive half-read is rebuilt by the next
// difference; a drive not read at all costs a full scan). Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/model/caption.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {

// The message that defines one folder or file.
struct MetaEntry {
  CaptionMeta meta;
  int64_t msgId = 0;
  bool hasThumb = false;

  friend bool operator==(const MetaEntry&, const MetaEntry&) = default;
};

struct SnapshotPart {
  std::string id;
  PartRef part;

  friend bool operator==(const SnapshotPart&, const SnapshotPart&) = default;
};

struct SnapshotData {
  int64_t msgId = 0;
  int64_t rev = 0;
  SharedKind kind = SharedKind::Data;  // written only when not data

  friend bool operator==(const SnapshotData&, const SnapshotData&) = default;
};

struct IndexSnapshot {
  std::vector<MetaEntry> metas;
  std::vector<SnapshotPart> parts;  // every piece, piece 0 included
  std::vector<SnapshotData> data;

  friend bool operator==(const IndexSnapshot&, const IndexSnapshot&) = default;
};

OrderedJson toJson(const IndexSnapshot& snapshot);
// Nothing unless `json` is an object with a `metas` array; `parts` and
// `data` may be missing.
std::optional<IndexSnapshot> snapshotFromJson(const OrderedJson& json);

// "<userId>:<channelId>": names the account and channel that local data
// belongs to.
std::string channelKey(int64_t userId, int64_t channelId);

// The device's stored copy (local_store.h keeps it as rows; older builds
// kept this JSON in the local store's kv "index").
struct LocalIndex {
  std::string key;  // channelKey it was made for
  int64_t pts = 0;  // channel update sequence number it is complete up to
  IndexSnapshot index;
  // The first-seen order number of each of index.metas as stored (empty in
  // the JSON form, whose order is the list's).
  std::vector<uint64_t> seqs;
  // Read from the rows, which then hold exactly this (false: read from the
  // older JSON form, which the next save replaces by rows).
  bool asRows = false;
};

OrderedJson toJson(const LocalIndex& local);
// The JSON copy, only when it was made for `expectedKey`: a copy left by
// another account or another channel is ignored.
std::optional<LocalIndex> localIndexFromJson(const OrderedJson& json, const std::string& expectedKey);

// The tree snapshot document: {"v":1,"ch":channel id (decimal text),"pts","at","index"}.
struct TreeSnapshot {
  std::string channelId;
  int64_t pts = 0;
  int64_t at = 0;  // write time, ms
  IndexSnapshot index;
};

OrderedJson toJson(const TreeSnapshot& tree);
// Nothing unless `v` is 1, `ch` equals `channelId`, `pts` is greater than
// `currentPts` and the index has a `metas` list.
std::optional<TreeSnapshot> treeFromJson(const OrderedJson& json, const std::string& channelId,
                                         int64_t currentPts);

}  // namespace vantor::engine
