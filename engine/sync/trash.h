// Trash, permanent deletion and clean-up rules, and item edits.
//
// Trashing only marks the item itself (its descendants are hidden because an
// ancestor is trashed); deleting for good removes every message of the item
// and, for folders, of everything below it. Housekeeping deletes what stayed
// in the trash longer than the user's `trashDays` and piece messages whose
// file never got (or lost) its meta message.
//
// Pure functions over items and the index (time passed in); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/model/drive_index.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {

inline constexpr int64_t kDayMs = 86'400'000;
// Pieces without a meta younger than this may belong to an upload still
// running (the meta is sent last).
inline constexpr int64_t kOrphanMinAgeMs = 2 * kDayMs;
// Messages are deleted, and orphans examined, this many at a time.
inline constexpr size_t kDeleteBatch = 100;
inline constexpr size_t kOrphanBatch = 100;

// Items trashed more than `trashDays` days before `nowMs`; none when
// `trashDays` is 0 (never empty automatically) or negative.
std::vector<DriveItem> expiredTrash(const std::vector<DriveItem>& items, int trashDays, int64_t nowMs);

// What "empty the trash" deletes: trashed items whose parent is not itself
// trashed (the rest goes with them).
std::vector<DriveItem> trashRoots(const std::vector<DriveItem>& items);

// Every message of `roots` and, for folders, of everything below them
// (files still uploading included), each item visited once; ascending.
std::vector<int64_t> deletionMessages(const DriveIndex& index, const std::vector<std::string>& rootIds);

// `ids` cut into consecutive batches of at most `size`.
std::vector<std::vector<int64_t>> inBatches(const std::vector<int64_t>& ids, size_t size = kDeleteBatch);

// The orphan piece messages housekeeping looks at: the first kOrphanBatch
// below maxMsgId − 1 (the newest message may be the piece of an upload
// that is sending its meta right now).
std::vector<int64_t> orphanCandidates(const DriveIndex& index);
// Whether an orphan sent at `sentMs` is old enough to delete.
bool orphanExpired(int64_t sentMs, int64_t nowMs);

// The record after an edit: `patch` holds record fields (DriveItem JSON
// names). `modified` becomes `nowMs` when the name or the parent changes,
// otherwise it stays (starring or trashing is not a modification). null
// removes an optional field (colour, icon, role, origin, …). The identity
// (`id`, `kind`, `metaMsgId`), the stored pieces and the content digest
// cannot be patched.
// Nothing when a field has the wrong type.
std::optional<DriveItem> applyPatch(const DriveItem& item, const Json& patch, int64_t nowMs);

}  // namespace vantor::engine
