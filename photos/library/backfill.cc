/*
 * Finds the library photos that still lack a capture date and turns each one's JPEG head into an
 * entry of the form `[taken, lat, lon]` or `[taken]`. backfillDates places candidates, hooks and
 * the cancel signal in one shared Run and spawns two reader coroutines over it. It waits for both
 * readers and answers the number of entries they stored.
 */
#include "photos/library/backfill.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <span>

#include "engine/model/task_group.h"
#include "formats/exif.h"

namespace vantor::photos {

namespace {

bool isJpeg(const DriveItem& item) {
  if (item.mime == "image/jpeg") return true;
  std::string name = item.name;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return name.ends_with(".jpg") || name.ends_with(".jpeg");
}

}  // namespace

std::vector<DriveItem> backfillCandidates(const PhotoLibrary& library) {
  std::vector<DriveItem> out;
  const Json& photos = library.inputs().photos;
  for (ItemIndex i : library.photoSet()) {
    const DriveItem& item = library.snapshot().item(i);
    if ((item.taken && *item.taken != 0) || item.size <= 0 || !isJpeg(item)) continue;
    if (photos.is_object() && photos.contains(item.id)) continue;
    out.push_back(item);
  }
  // The photo set arrives in capture-date order; the stable sort reorders it by upload time,
  // newest first, and keeps set order among equal times.
  std::stable_sort(out.begin(), out.end(), [](const DriveItem& a, const DriveItem& b) { return a.created > b.created; });
  return out;
}

Json backfillEntry(const std::string& head, int64_t nowMs) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  const formats::ExifRecord exif = formats::readExif(bytes, nowMs);
  const int64_t taken = exif.taken.value_or(0);
  // A 0/0 position counts as no position, so such a head gives the one-element form.
  if (exif.geo && !(exif.geo->latitude == 0 && exif.geo->longitude == 0))
    return Json::array({taken, exif.geo->latitude, exif.geo->longitude});
  return Json::array({taken});
}

std::optional<int64_t> floodWaitSeconds(std::string_view text) {
  const size_t at = text.find("FLOOD_WAIT_");
  if (at == std::string_view::npos) return std::nullopt;
  // 11 is the length of "FLOOD_WAIT_", so parsing starts at the digits; from_chars stops at the
  // first non-digit, so "FLOOD_WAIT_42 seconds" gives 42.
  const char* begin = text.data() + at + 11;
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), seconds);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return seconds;
}

namespace {

struct Run {
  std::vector<DriveItem> candidates;
  BackfillHooks hooks;
  CancelSignal cancel;
  size_t next = 0;
  size_t done = 0;
  size_t stored = 0;
};

Task<void> reader(std::shared_ptr<Run> run) {
  while (!run->cancel.cancelled() && run->next < run->candidates.size()) {
    // Both readers run on one executor and interleave only at co_await, so taking and advancing
    // the cursor cannot be split between them.
    const DriveItem item = run->candidates[run->next++];
    if (!run->hooks.hasEntry(item.id)) {
      for (;;) {
        std::optional<int64_t> wait;
        try {
          const std::string head = co_await run->hooks.readHead(item, kBackfillHeadBytes);
          if (run->cancel.cancelled()) co_return;
          run->hooks.store(item.id, backfillEntry(head, run->hooks.now()));
          ++run->stored;
          break;
        } catch (const std::exception& e) {
          if (run->cancel.cancelled()) co_return;
          wait = floodWaitSeconds(e.what());
          if (!wait) {
            // Not readable: recorded so no device tries it again.
            run->hooks.store(item.id, Json::array({0}));
            ++run->stored;
            break;
          }
        }
        // The sleep sits outside the catch block because a coroutine cannot co_await inside a
        // handler; for FLOOD_WAIT_3 it sleeps 3500 ms and then reads the same photo again.
        co_await run->hooks.sleep(*wait * 1000 + 500);
        if (run->cancel.cancelled()) co_return;
      }
    }
    // Skipped photos are counted too, so progress reaches the total even when another device
    // filled some entries.
    ++run->done;
    if (run->hooks.progress) run->hooks.progress(run->done, run->candidates.size());
  }
}

}  // namespace

Task<size_t> backfillDates(std::vector<DriveItem> candidates, BackfillHooks hooks, CancelSignal cancel) {
  auto run = std::make_shared<Run>();
  run->candidates = std::move(candidates);
  run->hooks = std::move(hooks);
  run->cancel = std::move(cancel);
  engine::TaskGroup group(co_await asio::this_coro::executor);
  group.spawn(reader(run));
  group.spawn(reader(run));
  co_await group.join();
  co_return run->stored;
}

}  // namespace vantor::photos
