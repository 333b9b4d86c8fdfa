// The music scan: reads the tags of the songs the music document has no
// entry for, from the heads of their files, in the background, so the
// library gains titles, artists and albums without the user waiting.
//
// One file (readSongTags): the first 64 KiB (or the whole file when
// smaller), then up to three ranges the tag reader asks for, while it still
// lacks the title, the album or the duration; each range is placed at its
// offset, so a tag holding a large picture costs only the bytes around the
// frames that matter. Only heads are read, never a whole song.
//
// The run (scanSongs): four readers share one cursor over the waiting songs.
// Before each song a reader waits, polling every second, while Telegram
// asked for a pause (reason "flood") or while the user played or
// downloaded something in the last 6 s (reason "play"). For every block of
// 60 songs the documents are warmed once (prepareHeads), waited for at most
// 30 s. Formats the tag reader does not know (.ogg, .opus, .wav, .wma, .aif,
// .aiff, .amr, .mid, .midi, .oga) are not read: their entry comes from the
// name and Telegram's audio facts. A read that fails or takes more than
// 25 s counts as a failure (except a time-out right after a Telegram pause);
// the caller keeps the failure counts and leaves out songs failed 3 times.
// Bad bytes never stop a run: a file that is not audio reads as an empty
// record and gets the name-based entry.
//
// Threads: the engine loop; the run's coroutines live there. A cancelled
// run ends between songs; a read abandoned at its time-out finishes on its
// own and is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "engine/model/drive_item.h"
#include "formats/audio_tags.h"
#include "media/music/library.h"

namespace vantor::media {

inline constexpr int kScanReaders = 4;
inline constexpr size_t kScanBlock = 60;
inline constexpr int64_t kScanReadTimeoutMs = 25000;
inline constexpr int64_t kScanPrepareTimeoutMs = 30000;
inline constexpr int64_t kScanPollMs = 1000;
inline constexpr int64_t kScanYieldMs = 6000;
inline constexpr int kScanMaxFailures = 3;
inline constexpr size_t kScanProgressEvery = 4;

// Bytes [offset, offset + length) of the file (fewer at its end).
using RangeReader = std::function<Task<std::string>(uint64_t offset, uint64_t length)>;

// The tags of a file of `size` bytes, read as above.
Task<formats::TagRecord> readSongTags(const RangeReader& read, uint64_t size);
// The embedded cover: 256 KiB, then once the length the tag needs when that
// is at most 6 MiB.
Task<std::optional<formats::Cover>> readSongCover(const RangeReader& read, uint64_t size);

// A song of the library: a file, not trashed, not in the vault, whose kind
// is audio.
bool songCandidate(const engine::DriveItem& item);

// Whether the scan reads this file (by its name's extension).
bool scanReads(std::string_view fileName);

// What keeps the scan waiting.
struct Background {
  int64_t pauseUntil = 0;      // ms: Telegram asked for a pause until then
  int64_t lastForeground = 0;  // ms: the last foreground playback or download
};

struct ScanState {
  bool running = false;
  size_t done = 0;
  size_t total = 0;
  std::string paused;  // "", "flood" or "play"
  bool operator==(const ScanState&) const = default;
};

struct ScanHooks {
  std::function<Task<std::string>(const engine::DriveItem&, int64_t length, int64_t offset)> readHead;
  std::function<Task<void>(const std::vector<engine::DriveItem>&)> prepareHeads;  // may be empty
  std::function<Task<std::optional<TelegramAudio>>(const engine::DriveItem&)> audioInfo;  // may be empty
  std::function<Background()> background;  // may be empty
  std::function<Task<void>(int64_t ms)> sleep;
  std::function<int64_t()> now;
  // Filled meanwhile (another device, an earlier run): skipped.
  std::function<bool(const std::string& itemId)> scanned;
  // A song read: its entry and the embedded cover, if any.
  std::function<void(const engine::DriveItem&, const ScannedTags&, std::optional<formats::Cover>)> store;
  // A failed read; `counts` is false for a time-out right after a pause.
  std::function<void(const engine::DriveItem&, bool counts)> failed;
  std::function<void(const ScanState&)> progress;  // may be empty
  int64_t readTimeoutMs = kScanReadTimeoutMs;
};

// Reads `songs` (already without scanned or thrice-failed ones); `already`
// is how many candidates had entries before. Answers how many were stored.
Task<size_t> scanSongs(std::vector<engine::DriveItem> songs, size_t already, ScanHooks hooks, CancelSignal cancel);

}  // namespace vantor::media
