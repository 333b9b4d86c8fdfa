// The date backfill: photos stored before dates were recorded get their
// capture time (and place) read from the first 128 KiB of the JPEG, once,
// on whichever device gets there first; the result goes into the app-data
// document's `photos` map and so reaches every device.
//
// Candidates: photos without `taken` and without an entry, JPEG (by type or
// name), not empty; newest upload first. Two readers share one cursor, so
// at most two reads are in flight. A Telegram flood wait is waited out
// (the seconds asked plus 500 ms) and the same photo read again; any other
// failure records [0] so the photo is not read again on any device. A
// cancelled run ends quietly between photos.
//
// Threads: the engine loop (the reads are coroutines there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/json.h"
#include "photos/library/photo_library.h"

namespace vantor::photos {

inline constexpr int64_t kBackfillHeadBytes = 131072;

// The photos of the set that still need their date read.
std::vector<DriveItem> backfillCandidates(const PhotoLibrary& library);

// The entry for a JPEG head: [taken or 0, lat, lon] or [taken or 0].
Json backfillEntry(const std::string& head, int64_t nowMs);

// Seconds of a Telegram flood wait named in an error text ("FLOOD_WAIT_n").
std::optional<int64_t> floodWaitSeconds(std::string_view text);

struct BackfillHooks {
  std::function<Task<std::string>(const DriveItem&, int64_t length)> readHead;
  std::function<bool(const std::string& id)> hasEntry;  // filled meanwhile (another device)
  std::function<void(const std::string& id, const Json& entry)> store;
  std::function<void(size_t done, size_t total)> progress;
  std::function<Task<void>(int64_t ms)> sleep;
  std::function<int64_t()> now;
};

// Reads the candidates; answers how many entries were stored.
Task<size_t> backfillDates(std::vector<DriveItem> candidates, BackfillHooks hooks, CancelSignal cancel);

}  // namespace vantor::photos
