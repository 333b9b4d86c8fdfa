/*
 * Checks the music scan against an in-memory drive. readSongTags and readSongCover get crafted ID3
 * and non-audio bytes, to show how few bytes each read takes and that bad input gives an empty
 * record. scanSongs runs through a Harness whose hooks record stores, failures, progress states
 * and warmed block sizes. The Harness clock is a plain counter that sleep advances without
 * waiting, so pauses, polls and time-outs are traced in fake milliseconds and each run finishes at
 * once on one io_context.
 */
#include "media/music/scan.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "base/run_task.h"
#include "engine/model/task_group.h"
#include "formats/audio_tags_test_util.h"

namespace vantor::media {
namespace {

using namespace formats::testing;

// A drive of songs whose heads are served from memory, counting what is read.
struct FakeDrive {
  // Song bytes keyed by item id; read uses at(), so an id never added throws std::out_of_range
  // once hanging and failing are checked.
  std::map<std::string, Bytes> files;
  std::map<std::string, std::string> failing;  // id → error text
  // Ids whose reads never finish: they wait on a signal that nothing fires, which drives the
  // scan's read time-out.
  std::set<std::string> hanging;
  // Calls per id, counted before hanging or failing take effect, so a stuck or failing read still
  // shows as one call.
  std::map<std::string, int> reads;
  // Only bytes actually served; a read starting past the end adds nothing.
  uint64_t bytesRead = 0;

  // The item's size defaults to the byte count; a larger size claims bytes the drive cannot serve,
  // as the truncated and vanished cases need.
  engine::DriveItem add(const std::string& id, const std::string& name, Bytes bytes, int64_t size = -1) {
    engine::DriveItem item;
    item.id = id;
    item.name = name;
    item.size = size < 0 ? int64_t(bytes.size()) : size;
    files[id] = std::move(bytes);
    return item;
  }

  Task<std::string> read(const engine::DriveItem& item, int64_t length, int64_t offset) {
    ++reads[item.id];
    if (hanging.count(item.id)) {
      auto never = std::make_shared<engine::Signal>(co_await asio::this_coro::executor);
      co_await never->wait();
    }
    if (auto f = failing.find(item.id); f != failing.end()) throw std::runtime_error(f->second);
    const Bytes& b = files.at(item.id);
    // Past the end: an empty string, the same as a drive answers beyond the file.
    if (offset >= int64_t(b.size())) co_return std::string();
    // Clamps to the file's end: a 64 KiB request at offset 0 on a 1000-byte file returns 1000
    // bytes and adds 1000 to bytesRead.
    const size_t end = size_t(std::min<int64_t>(int64_t(b.size()), offset + length));
    bytesRead += end - size_t(offset);
    co_return std::string(b.begin() + offset, b.begin() + int64_t(end));
  }

  // Adapts RangeReader's (offset, length) order to read's (length, offset) order.
  RangeReader reader(const engine::DriveItem& item) {
    return [this, item](uint64_t offset, uint64_t length) { return read(item, int64_t(length), int64_t(offset)); };
  }
};

// A tag with the title and album first, then a picture of `pictureBytes`.
Bytes bigPictureSong(size_t pictureBytes, size_t audioFrames) {
  // The fields that precede the picture data, then 0xAB filler making the picture exactly
  // pictureBytes long.
  Bytes apic = cat({{0}, str("image/jpeg"), {0}, {3}, {0}});
  apic.resize(apic.size() + pictureBytes, 0xAB);
  // Title and album precede the picture, so they fall inside the first read even when the picture
  // is megabytes long.
  const Bytes frames = cat({id3Frame("TIT2", utf8Text("Vento Sul"), 3), id3Frame("TALB", utf8Text("Mar Aberto"), 3),
                            id3Frame("APIC", apic, 3)});
  return cat({id3Tag(3, frames), mpegFrames(audioFrames)});
}

TEST(MusicScan, ReadsOnlyTheHeadAndTheRangesTheTagAsksFor) {
  asio::io_context io;
  FakeDrive drive;
  // 20 MiB of picture: the frames before it come from the first 64 KiB, the
  // duration from 16 KiB after the tag, and the picture is never fetched.
  const auto big = drive.add("big", "a.mp3", bigPictureSong(20 << 20, 300));
  const formats::TagRecord r = runTask(io, readSongTags(drive.reader(big), uint64_t(big.size)));
  EXPECT_EQ(r.title, "Vento Sul");
  EXPECT_EQ(r.album, "Mar Aberto");
  ASSERT_TRUE(r.duration);
  // 300 frames × 1152 / 44100 ≈ 7.84 s; the check allows half a second either way.
  EXPECT_NEAR(*r.duration, 300 * 1152 / 44100.0, 0.5);
  // Exactly the head plus one 16 KiB follow-up: the picture bytes between the head and the audio
  // are never fetched.
  EXPECT_EQ(drive.bytesRead, formats::kTagScanHead + 16384);
  EXPECT_FALSE(r.cover);

  drive.bytesRead = 0;
  // At 20 MiB the picture exceeds the 6 MiB limit for a second read, so only the cover head is
  // fetched and no cover results.
  EXPECT_FALSE(runTask(io, readSongCover(drive.reader(big), uint64_t(big.size))));
  EXPECT_EQ(drive.bytesRead, formats::kCoverHead);

  // A small picture comes with the cover read.
  const auto small = drive.add("small", "b.mp3", bigPictureSong(1000, 10));
  const auto cover = runTask(io, readSongCover(drive.reader(small), uint64_t(small.size)));
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime, "image/jpeg");
  EXPECT_EQ(cover->data.size(), 1000u);
}

TEST(MusicScan, BadFilesReadAsEmptyRecords) {
  asio::io_context io;
  FakeDrive drive;
  struct Case {
    const char* what;
    Bytes bytes;
    int64_t size;
  };
  const Bytes song = bigPictureSong(1000, 20);
  const Case cases[] = {
      {"text named .mp3", str("this is not audio at all, only words\n"), -1},
      {"zeros", Bytes(70000, 0), -1},
      {"truncated tag", Bytes(song.begin(), song.begin() + 15), int64_t(song.size())},
      {"absurd tag size", cat({str("ID3"), {3, 0, 0}, {0x7F, 0x7F, 0x7F, 0x7F}, Bytes(100, 0)}), -1},
      {"ftyp only", cat({be32(8), str("ftyp")}), -1},
  };
  // Each item's id is its case name, so reads are counted per case.
  for (const Case& c : cases) {
    const auto item = drive.add(c.what, "x.mp3", c.bytes, c.size);
    const formats::TagRecord r = runTask(io, readSongTags(drive.reader(item), uint64_t(item.size)));
    EXPECT_FALSE(r.title) << c.what;
    // Bad bytes may prompt follow-up ranges, but never more than the head plus kTagScanFollowUps
    // reads.
    EXPECT_LE(drive.reads[c.what], 1 + formats::kTagScanFollowUps) << c.what;
  }
  // Nothing at all comes back: a failure, not an empty song.
  const auto gone = drive.add("gone", "x.mp3", {}, 5000);
  EXPECT_THROW(runTask(io, readSongTags(drive.reader(gone), 5000)), std::exception);
}

struct Harness {
  asio::io_context io;
  FakeDrive drive;
  // Fake milliseconds, nonzero so a test can use 0 as "not yet seen".
  int64_t now = 1'000'000;
  Background bg;
  std::map<std::string, ScannedTags> stored;
  std::map<std::string, bool> covers;
  std::map<std::string, std::vector<bool>> failures;
  std::vector<ScanState> states;
  std::vector<size_t> prepared;  // block sizes
  std::map<std::string, TelegramAudio> telegram;

  ScanHooks hooks() {
    ScanHooks h;
    h.readHead = [this](const engine::DriveItem& item, int64_t length, int64_t offset) {
      return drive.read(item, length, offset);
    };
    h.prepareHeads = [this](const std::vector<engine::DriveItem>& items) -> Task<void> {
      prepared.push_back(items.size());
      co_return;
    };
    h.audioInfo = [this](const engine::DriveItem& item) -> Task<std::optional<TelegramAudio>> {
      auto it = telegram.find(item.id);
      if (it == telegram.end()) co_return std::nullopt;
      co_return it->second;
    };
    h.background = [this] { return bg; };
    // Advances the fake clock instantly, so each poll moves now forward by its length without
    // waiting.
    h.sleep = [this](int64_t ms) -> Task<void> {
      now += ms;
      co_return;
    };
    h.now = [this] { return now; };
    // Songs stored earlier in the run and entries preset by a test both count as scanned.
    h.scanned = [this](const std::string& id) { return stored.count(id) > 0; };
    h.store = [this](const engine::DriveItem& item, const ScannedTags& tags, std::optional<formats::Cover> cover) {
      stored[item.id] = tags;
      covers[item.id] = cover.has_value();
    };
    h.failed = [this](const engine::DriveItem& item, bool counts) { failures[item.id].push_back(counts); };
    h.progress = [this](const ScanState& s) { states.push_back(s); };
    return h;
  }

  // A default ScanHooks has no readHead, which selects the Harness's own hooks.
  size_t run(std::vector<engine::DriveItem> songs, size_t already = 0, ScanHooks h = {}) {
    if (!h.readHead) h = hooks();
    return runTask(io, scanSongs(std::move(songs), already, std::move(h), CancelSignal()));
  }
};

TEST(MusicScan, StoresEveryReadableSongAndCountsFailures) {
  Harness t;
  std::vector<engine::DriveItem> songs{
      t.drive.add("tagged", "x.mp3", bigPictureSong(500, 20)),
      t.drive.add("junk", "03 - Banda Aurora - Vento Sul.mp3", str("not audio")),
      t.drive.add("voice", "Gravação.ogg", str("OggS....")),
      t.drive.add("broken", "y.mp3", str("whatever")),
      t.drive.add("m4a", "z.m4a", cat({be32(8), str("ftyp")})),
  };
  // This read throws, so the song gets no entry and one counting failure.
  t.drive.failing["broken"] = "FILE_REFERENCE_EXPIRED";
  t.telegram["voice"] = TelegramAudio{"Recado", "Ana", 42};
  // Four of five stored, all but the failing one; with 7 earlier entries the progress total is 7 +
  // 5 = 12.
  EXPECT_EQ(t.run(songs, 7), 4u);

  EXPECT_EQ(t.stored["tagged"].title, "Vento Sul");
  EXPECT_EQ(t.stored["tagged"].album, "Mar Aberto");
  EXPECT_TRUE(t.covers["tagged"]);
  // Not audio: the entry exists (so it is not read again) with the name's track.
  EXPECT_EQ(t.stored["junk"].title, "");
  EXPECT_EQ(t.stored["junk"].track, 3);
  // Formats the reader does not know are never read: Telegram's facts.
  EXPECT_EQ(t.drive.reads.count("voice"), 0u);
  // The entry is built only from the TelegramAudio given, every other field empty or zero.
  EXPECT_EQ(t.stored["voice"], (ScannedTags{"Recado", "Ana", "", "", 0, 0, 42, "", 0}));
  EXPECT_EQ(t.stored.count("broken"), 0u);
  EXPECT_EQ(t.failures["broken"], std::vector<bool>{true});
  // Progress: the first and last states, counted over every candidate.
  ASSERT_FALSE(t.states.empty());
  // done starts at `already`; the last state reaches 12 with the failed song included, so done
  // counts songs handled, not only those stored.
  EXPECT_EQ(t.states.front(), (ScanState{true, 7, 12, ""}));
  EXPECT_EQ(t.states.back(), (ScanState{false, 12, 12, ""}));
  // Five songs fit one block, warmed once.
  EXPECT_EQ(t.prepared, std::vector<size_t>{5});
}

TEST(MusicScan, SongsFilledMeanwhileAreSkippedAndBlocksWarmedOnce) {
  Harness t;
  std::vector<engine::DriveItem> songs;
  for (int i = 0; i < 130; ++i)
    songs.push_back(t.drive.add("s" + std::to_string(i), "s.mp3", bigPictureSong(10, 2)));
  // Preset entry: scanned() reports s5 as filled before the run reaches it.
  t.stored["s5"] = ScannedTags{"Outro aparelho"};
  EXPECT_EQ(t.run(songs), 129u);
  EXPECT_EQ(t.stored["s5"].title, "Outro aparelho");
  EXPECT_EQ(t.drive.reads.count("s5"), 0u);
  // Blocks follow the given list, s5 included: 130 songs split into 60 + 60 + 10, and the skip
  // happens per song after warming.
  EXPECT_EQ(t.prepared, (std::vector<size_t>{60, 60, 10}));
}

TEST(MusicScan, WaitsForTelegramsPauseAndForTheUser) {
  struct Case {
    const char* reason;
    Background bg;
  };
  const int64_t start = 1'000'000;
  // Both cases end the wait at start + 5000: the pause ends then, and the last foreground at start
  // − 1000 plus the 6000 ms yield gives the same time.
  for (const Case& c : {Case{"flood", {start + 5000, 0}}, Case{"play", {0, start - 1000}}}) {
    Harness t;
    t.bg = c.bg;
    int64_t firstRead = 0;
    ScanHooks h = t.hooks();
    h.readHead = [&t, &firstRead](const engine::DriveItem& item, int64_t length, int64_t offset) {
      // Records the fake time of the first read only; now is never 0, so later reads leave it
      // alone.
      if (!firstRead) firstRead = t.now;
      return t.drive.read(item, length, offset);
    };
    t.run({t.drive.add("a", "a.mp3", bigPictureSong(10, 2))}, 0, std::move(h));
    EXPECT_EQ(t.stored.count("a"), 1u) << c.reason;
    const int64_t until = c.bg.pauseUntil ? c.bg.pauseUntil : c.bg.lastForeground + kScanYieldMs;
    EXPECT_GE(firstRead, until) << c.reason;
    bool sawPause = false;
    // While waiting, at least one progress state must name the reason.
    for (const auto& s : t.states) sawPause |= s.paused == c.reason;
    EXPECT_TRUE(sawPause) << c.reason;
    EXPECT_EQ(t.states.back().paused, "") << c.reason;
  }
}

TEST(MusicScan, AStuckReadTimesOutAndTheRunGoesOn) {
  Harness t;
  t.drive.hanging.insert("stuck");
  ScanHooks h = t.hooks();
  // 1 ms: the hanging read is abandoned almost at once, and the other song is still read.
  h.readTimeoutMs = 1;
  std::vector<engine::DriveItem> songs{t.drive.add("stuck", "a.mp3", bigPictureSong(10, 2)),
                                       t.drive.add("fine", "b.mp3", bigPictureSong(10, 2))};
  EXPECT_EQ(t.run(songs, 0, h), 1u);
  EXPECT_EQ(t.failures["stuck"], std::vector<bool>{true});
  EXPECT_EQ(t.stored.count("fine"), 1u);

  // Right after a Telegram pause a time-out does not count.
  Harness after;
  after.drive.hanging.insert("stuck");
  // The pause ended 1000 ms before the run, so there is no wait, yet the time-out that follows is
  // reported with counts false.
  after.bg.pauseUntil = after.now - 1000;
  ScanHooks h2 = after.hooks();
  h2.readTimeoutMs = 1;
  after.run({after.drive.add("stuck", "a.mp3", bigPictureSong(10, 2))}, 0, h2);
  EXPECT_EQ(after.failures["stuck"], std::vector<bool>{false});
}

TEST(MusicScan, ACancelledRunStopsBetweenSongs) {
  Harness t;
  CancelSource source;
  ScanHooks h = t.hooks();
  h.store = [&](const engine::DriveItem& item, const ScannedTags& tags, std::optional<formats::Cover>) {
    t.stored[item.id] = tags;
    // Cancelling inside the first store: no new song starts after it.
    source.cancel();
  };
  std::vector<engine::DriveItem> songs;
  for (int i = 0; i < 20; ++i) songs.push_back(t.drive.add("s" + std::to_string(i), "s.mp3", bigPictureSong(10, 2)));
  runTask(t.io, scanSongs(songs, 0, h, source.signal()));
  // Readers already in flight may still store, so up to kScanReaders entries, never all 20.
  EXPECT_LE(t.stored.size(), size_t(kScanReaders));
  EXPECT_FALSE(t.states.back().running);
}

}  // namespace
}  // namespace vantor::media
