/*
 * Reads song tags and covers through ranged reads, and runs a library scan. scanSongs puts the
 * songs, hooks and counters into one shared Run and starts kScanReaders reader coroutines, which
 * take songs from it by index. A reader may warm a block of heads, waits while the scan must yield
 * and skips songs already scanned. It races each read against a timer through an Outcome, then
 * either stores the tags or reports the failure. scanSongs returns how many songs were stored.
 */
#include "media/music/scan.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "base/error.h"
#include "engine/model/file_kind.h"
#include "engine/model/task_group.h"

namespace vantor::media {
namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Text after the last dot, ASCII-lowercased: "Live.OGG" gives "ogg", "a.tar.mp3" gives "mp3", and
// a name without a dot gives an empty text.
std::string lowerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// What one song's read gave.
struct Outcome {
  // Shared by a work coroutine and its timeout coroutine: whichever ends first sets done, and
  // timedOut records that the timer won. The shared pointer keeps the Outcome alive for the one
  // that loses.
  explicit Outcome(asio::any_io_executor executor) : done(executor), timer(std::move(executor)) {}
  engine::Signal done;
  asio::steady_timer timer;
  bool finished = false;
  bool timedOut = false;
  ScannedTags tags;
  std::optional<formats::Cover> cover;
  std::optional<std::string> error;
};

// next is the index the next reader claims, and done counts songs handled in this run; already is
// added to done for the state reported.
struct Run {
  std::vector<engine::DriveItem> songs;
  size_t already = 0;
  ScanHooks hooks;
  CancelSignal cancel;
  size_t next = 0;
  size_t done = 0;
  size_t stored = 0;
  ScanState state;
};

void announce(Run& run) {
  if (run.hooks.progress) run.hooks.progress(run.state);
}

Task<void> readOne(std::shared_ptr<Run> run, engine::DriveItem item, std::shared_ptr<Outcome> out) {
  try {
    std::optional<TelegramAudio> telegram;
    if (run->hooks.audioInfo) telegram = co_await run->hooks.audioInfo(item);
    formats::TagRecord record;
    if (scanReads(item.name) && item.size > 0) {
      // RangeReader passes (offset, length), but readHead takes the length first, so the lambda
      // swaps them.
      const auto read = [run, item](uint64_t offset, uint64_t length) -> Task<std::string> {
        return run->hooks.readHead(item, static_cast<int64_t>(length), static_cast<int64_t>(offset));
      };
      const RangeReader reader = read;
      const uint64_t size = static_cast<uint64_t>(item.size);
      record = co_await readSongTags(reader, size);
    }
    out->tags = scannedTags(record, item.name, telegram);
    out->cover = std::move(record.cover);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  // finished is set before the timer is cancelled, so the woken timeout returns without marking a
  // timeout.
  out->finished = true;
  out->timer.cancel();
  out->done.set();
}

Task<void> timeOut(std::shared_ptr<Outcome> out, int64_t ms) {
  if (out->finished) co_return;
  out->timer.expires_after(std::chrono::milliseconds(ms));
  boost::system::error_code ec;
  co_await out->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The wait ends on expiry or on cancel; ec absorbs the cancel error, and finished tells the two
  // apart.
  if (out->finished) co_return;
  out->timedOut = true;
  out->done.set();
}

Task<void> prepareBlock(std::shared_ptr<Run> run, std::vector<engine::DriveItem> block, std::shared_ptr<Outcome> out) {
  try {
    co_await run->hooks.prepareHeads(block);
  } catch (const std::exception&) {
    // Warming is only a help: the reads fetch what they need anyway.
  }
  out->finished = true;
  out->timer.cancel();
  out->done.set();
}

// Waits while Telegram asked for a pause or the user plays or downloads.
Task<void> yieldToUser(Run& run) {
  for (;;) {
    if (run.cancel.cancelled()) co_return;
    const Background bg = run.hooks.background ? run.hooks.background() : Background{};
    const int64_t now = run.hooks.now();
    std::string reason;
    // "flood" while pauseUntil lies ahead, otherwise "play" within kScanYieldMs of the last
    // foreground use. Only changes are announced.
    if (bg.pauseUntil > now)
      reason = "flood";
    else if (bg.lastForeground > 0 && now - bg.lastForeground < kScanYieldMs)
      reason = "play";
    if (reason != run.state.paused) {
      run.state.paused = reason;
      announce(run);
    }
    if (reason.empty()) co_return;
    co_await run.hooks.sleep(kScanPollMs);
  }
}

Task<void> reader(std::shared_ptr<Run> run) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  while (!run->cancel.cancelled() && run->next < run->songs.size()) {
    const size_t at = run->next++;
    const engine::DriveItem item = run->songs[at];
    // The reader that claims a block's first song warms the whole block and waits at most
    // kScanPrepareTimeoutMs; the other readers go on meanwhile.
    if (at % kScanBlock == 0 && run->hooks.prepareHeads) {
      const size_t end = std::min(run->songs.size(), at + kScanBlock);
      std::vector<engine::DriveItem> block(run->songs.begin() + static_cast<std::ptrdiff_t>(at),
                                           run->songs.begin() + static_cast<std::ptrdiff_t>(end));
      auto prepared = std::make_shared<Outcome>(executor);
      asio::co_spawn(executor, prepareBlock(run, std::move(block), prepared), asio::detached);
      asio::co_spawn(executor, timeOut(prepared, kScanPrepareTimeoutMs), asio::detached);
      co_await prepared->done.wait();
    }
    co_await yieldToUser(*run);
    if (run->cancel.cancelled()) co_return;
    // Checked here and again before storing, since the song may be scanned while the read waits.
    if (!run->hooks.scanned(item.id)) {
      auto out = std::make_shared<Outcome>(executor);
      asio::co_spawn(executor, readOne(run, item, out), asio::detached);
      asio::co_spawn(executor, timeOut(out, run->hooks.readTimeoutMs), asio::detached);
      co_await out->done.wait();
      if (run->cancel.cancelled()) co_return;
      // A timed-out read leaves finished false; its coroutine may still finish into this Outcome
      // later, but nothing reads it.
      if (out->finished && !out->error) {
        if (!run->hooks.scanned(item.id)) {
          run->hooks.store(item, out->tags, std::move(out->cover));
          ++run->stored;
        }
      } else {
        const Background bg = run->hooks.background ? run->hooks.background() : Background{};
        // failed gets false only for a timeout that comes less than kScanReadTimeoutMs after a
        // flood pause ended.
        const bool afterPause = out->timedOut && bg.pauseUntil > 0 && run->hooks.now() - bg.pauseUntil < kScanReadTimeoutMs;
        run->hooks.failed(item, !afterPause);
      }
    }
    ++run->done;
    run->state.done = run->already + run->done;
    if (run->done % kScanProgressEvery == 0) announce(*run);
  }
}

}  // namespace

Task<formats::TagRecord> readSongTags(const RangeReader& read, uint64_t size) {
  formats::TagRecord record;
  if (size == 0) co_return record;
  formats::AssembledFile file;
  const uint64_t first = std::min(formats::kTagScanHead, size);
  const std::string head = co_await read(0, first);
  // An empty head is an error; an empty follow-up read only ends the follow-ups.
  if (head.empty()) throw Error("Não foi possível ler o arquivo.");
  try {
    file.place(0, bytesOf(head));
    record = file.read(size);
    // At most kTagScanFollowUps extra ranges, each asked for by tagFollowUp; every range is placed
    // at its offset and the whole assembly is read again.
    for (int i = 0; i < formats::kTagScanFollowUps; ++i) {
      const std::optional<formats::ByteRange> next = formats::tagFollowUp(record, size);
      if (!next) break;
      const std::string bytes = co_await read(next->offset, next->length);
      if (bytes.empty()) break;
      file.place(next->offset, bytesOf(bytes));
      record = file.read(size);
    }
  } catch (const std::bad_alloc&) {
    // A range too far to hold: what was read so far stands.
  }
  co_return record;
}

Task<std::optional<formats::Cover>> readSongCover(const RangeReader& read, uint64_t size) {
  if (size == 0) co_return std::nullopt;
  std::string head = co_await read(0, std::min(formats::kCoverHead, size));
  formats::TagRecord record = formats::readTags(bytesOf(head), size);
  if (!record.cover) {
    // A longer read from offset 0, capped at the file size, only when the cover needs more bytes
    // than were read.
    if (const std::optional<uint64_t> need = formats::coverFollowUp(record); need && *need > head.size()) {
      head = co_await read(0, std::min(*need, size));
      record = formats::readTags(bytesOf(head), size);
    }
  }
  co_return std::move(record.cover);
}

bool songCandidate(const engine::DriveItem& item) {
  return item.isFile() && !item.trashed() && !item.enc && engine::fileKind(item) == engine::FileKind::Audio;
}

bool scanReads(std::string_view fileName) {
  // A name with no extension gives an empty text, which is not in this list, so it is read.
  static constexpr std::string_view kUnread[] = {"ogg", "oga", "opus", "wav", "wma", "aif", "aiff", "amr", "mid", "midi"};
  const std::string ext = lowerExtension(fileName);
  return std::find(std::begin(kUnread), std::end(kUnread), ext) == std::end(kUnread);
}

Task<size_t> scanSongs(std::vector<engine::DriveItem> songs, size_t already, ScanHooks hooks, CancelSignal cancel) {
  auto run = std::make_shared<Run>();
  run->songs = std::move(songs);
  run->already = already;
  run->hooks = std::move(hooks);
  run->cancel = std::move(cancel);
  // 30 earlier songs and 50 new start the state at 30 of 80, running and not paused.
  run->state = ScanState{true, already, already + run->songs.size(), ""};
  announce(*run);
  engine::TaskGroup group(co_await asio::this_coro::executor);
  for (int i = 0; i < kScanReaders; ++i) group.spawn(reader(run));
  co_await group.join();
  // Reached once every reader has returned, whether the list ran out or the scan was cancelled.
  run->state.running = false;
  run->state.paused.clear();
  announce(*run);
  co_return run->stored;
}

}  // namespace vantor::media
