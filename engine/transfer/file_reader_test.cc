/*
 * Tests the reader against an in-memory fake of the storage channel: data is first stored with a
 * real Uploader (1 MiB pieces in the fixture), then read back through download, readRange,
 * readHead, downloadTo and audioInfo. The fake records every chunk request, the peak number of
 * requests in flight, the message lookups and keep-alive calls, and lets each test inject errors
 * per method name, expire file references, truncate or delete documents and move them between data
 * centres. Sleeps are recorded rather than waited and the clock is a plain field, so pauses,
 * retries and the keep-alive timer are checked by their exact durations.
 */
#include "engine/transfer/file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/random.h"
#include "engine/transfer/fake_files.h"

namespace vantor::engine {
namespace {

using testing::FakeFiles;
using testing::MemoryIndex;
using testing::pattern;
using testing::RecordedSleeps;
using testing::runTask;
using testing::telegramError;

constexpr int64_t K = 1024;
constexpr int64_t kMiB = 1024 * 1024;

// Expected plans: a read from 0 gets the smallest chunk from 64 KiB upward that covers it (100000
// bytes need 128 KiB), up to 512 KiB. A read elsewhere of at most 256 KiB uses 128 KiB chunks
// aligned down (700000 starts at 655360 = 5 × 131072); one byte longer switches to 512 KiB chunks
// (524288). An empty range plans nothing.
TEST(PlanChunks, ChunkSizesOfTheReadEdgeCases) {
  struct Case {
    int64_t from, to, chunk;
    std::vector<int64_t> offsets;
  };
  const std::vector<Case> cases = {
      {0, 100000, 128 * K, {0}},                  // a head: the smallest chunk that covers it
      {0, 10, 64 * K, {0}},                       // never below 64 KiB
      {0, 64 * K, 64 * K, {0}},
      {0, 64 * K + 1, 128 * K, {0}},
      {0, 300000, 512 * K, {0}},
      {0, 2 * kMiB + 1, 512 * K, {0, 512 * K, 1024 * K, 1536 * K, 2048 * K}},
      {700000, 700010, 128 * K, {655360}},        // a short seek
      {700000, 700000 + 256 * K, 128 * K, {655360, 786432, 917504}},
      {700000, 700000 + 256 * K + 1, 512 * K, {524288}},  // longer: full chunks
      {700000, 1100000, 512 * K, {524288, 1048576}},
      {5, 5, 0, {}},
  };
  for (const auto& c : cases) {
    ChunkPlan plan = planChunks(c.from, c.to);
    EXPECT_EQ(plan.chunk, c.chunk) << c.from << "-" << c.to;
    EXPECT_EQ(plan.offsets, c.offsets) << c.from << "-" << c.to;
  }
}

// The uploader and the reader share one fake, so documents the uploader stores are the ones the
// reader fetches; the reader's sleeps only record durations and its clock is the `clock` field.
class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UploaderOptions o;
    o.pieceSize = kMiB;
    o.testServer = true;
    o.sleep = uploadSleeps.fn();
    uploader = std::make_unique<Uploader>(io.get_executor(), files, index, o);
    FileReaderOptions r;
    r.sleep = sleeps.fn();
    r.now = [this] { return clock; };
    reader = std::make_unique<FileReader>(io.get_executor(), files, r);
  }
  DriveItem store(const std::string& data) {
    return runTask(io, uploader->upload(memorySource("f.bin", data), "root"));
  }
  std::string download(const DriveItem& item, ReadOptions options = {}) {
    std::string out;
    runTask(io, reader->download(
                    item,
                    [&](std::string_view b) -> Task<void> {
                      out.append(b);
                      co_return;
                    },
                    options));
    return out;
  }
  std::string range(const DriveItem& item, int64_t a, int64_t b) { return runTask(io, reader->readRange(item, a, b)); }

  asio::io_context io;
  FakeFiles files;
  MemoryIndex index;
  RecordedSleeps uploadSleeps, sleeps;
  // Fixed ms timestamp; only tests or a KeepAliveTest sleep move it, so expected pause ends read
  // as clock + duration.
  int64_t clock = 1'700'000'000'000;
  std::unique_ptr<Uploader> uploader;
  std::unique_ptr<FileReader> reader;
};

// 3 MiB + 12345 bytes make four pieces; each full piece takes two 512 KiB requests and the
// 12345-byte tail one, so seven requests prove nothing was fetched twice.
TEST_F(FileReaderTest, DownloadsEveryPieceInOrder) {
  const std::string data = pattern(3 * kMiB + 12345, 2);
  DriveItem item = store(data);
  ASSERT_EQ(item.totalParts, 4);
  std::vector<double> progress;
  ReadOptions o;
  o.onProgress = [&](double f) { progress.push_back(f); };
  EXPECT_EQ(download(item, o), data);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  // Every chunk asked once: nothing is fetched twice.
  EXPECT_EQ(files.gets.size(), 2u * 3 + 1);
}

// The uploader without a piece size stores 4 MiB as one document, eight 512 KiB chunks, enough to
// fill every slot; maxInFlight is reset so only this read's peak counts.
TEST_F(FileReaderTest, KeepsFourRequestsInFlight) {
  UploaderOptions u;
  u.sleep = uploadSleeps.fn();
  Uploader whole(io.get_executor(), files, index, u);
  const std::string data = pattern(4 * kMiB, 14);
  DriveItem item = runTask(io, whole.upload(memorySource("big.bin", data), "root"));
  files.maxInFlight = 0;
  EXPECT_EQ(download(item), data);
  EXPECT_EQ(files.maxInFlight, kRequestsInFlight);
}

// Cases cross the 1 MiB piece boundary, span the whole file, take its last byte and take the first
// byte of piece 1; all must match the stored bytes exactly.
TEST_F(FileReaderTest, RangeAcrossThePieceBoundaryIsOneBuffer) {
  const std::string data = pattern(2 * kMiB + 100, 3);
  DriveItem item = store(data);
  struct Case {
    int64_t a, b;
  };
  for (Case c : {Case{kMiB - 10, kMiB + 10}, Case{0, 2 * kMiB + 100}, Case{kMiB - 300000, 2 * kMiB + 50},
                 Case{2 * kMiB + 99, 2 * kMiB + 100}, Case{kMiB, kMiB + 1}}) {
    EXPECT_EQ(range(item, c.a, c.b), data.substr(static_cast<size_t>(c.a), static_cast<size_t>(c.b - c.a)))
        << c.a << "-" << c.b;
  }
  // One byte past the file's size (2 MiB + 100) must fail rather than return a short buffer.
  EXPECT_THROW(range(item, 2 * kMiB, 2 * kMiB + 101), Error);
  try {
    range(item, 0, 3 * kMiB);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Trecho do arquivo não encontrado.");
  }
}

// The file holds one piece shorter than 1 MiB so each range stays in one document; gets is cleared
// so only the range's own requests are counted.
TEST_F(FileReaderTest, ShortReadsUseTheSmallChunks) {
  DriveItem item = store(pattern(kMiB / 2 + 7000, 4));
  files.gets.clear();
  range(item, 0, 100000);
  ASSERT_EQ(files.gets.size(), 1u);
  EXPECT_EQ(files.gets[0].limit, 128 * K);
  files.gets.clear();
  range(item, 400000, 400010);
  ASSERT_EQ(files.gets.size(), 1u);
  // 400000 aligned down to a 128 KiB boundary is 393216 (3 × 131072).
  EXPECT_EQ(files.gets[0].offset, 393216);
  EXPECT_EQ(files.gets[0].limit, 128 * K);
}

// Two phases: expiries after progress must never stop a read, while expiries with no byte in
// between stop it after a bounded number of refreshes.
TEST_F(FileReaderTest, ExpiredReferencesAreRefreshedWheneverTheyExpireWithoutRepeatingBytes) {
  const std::string data = pattern(6 * kMiB, 5);
  DriveItem item;
  {
    // One piece of 6 MiB: twelve chunks of one document.
    UploaderOptions o;
    o.sleep = uploadSleeps.fn();
    Uploader whole(io.get_executor(), files, index, o);
    item = runTask(io, whole.upload(memorySource("g.bin", data), "root"));
  }
  // The reference expires each time a chunk has been written: every
  // refresh brings more bytes, so the read goes on to the end.
  std::string out;
  const int before = files.documentsCalls;
  runTask(io, reader->download(
                  item,
                  [&](std::string_view b) -> Task<void> {
                    // Expiring right after each chunk is delivered forces a refresh before nearly
                    // every later chunk, so the resume offset is exercised many times.
                    out.append(b);
                    files.expireReferences();
                    co_return;
                  },
                  ReadOptions{}));
  EXPECT_TRUE(out == data);  // a repeated or skipped byte breaks the equality
  EXPECT_GE(files.documentsCalls - before, 1 + 2);  // the batch lookup, then a refresh per expiry

  // References that expire before any byte arrives are refreshed a bounded
  // number of times, then the read fails.
  reader->forget(item.parts[0].msgId);
  // Every chunk request now expires the references first, so no request ever yields a byte.
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "upload.getFile") files.expireReferences();
    return std::nullopt;
  };
  const int again = files.documentsCalls;
  try {
    download(item);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.telegram(), "FILE_REFERENCE_EXPIRED");
  }
  // One initial lookup plus kRefreshesWithoutProgress refreshes (three), after which
  // FILE_REFERENCE_EXPIRED reaches the caller.
  EXPECT_EQ(files.documentsCalls - again, 1 + kRefreshesWithoutProgress);
}

TEST_F(FileReaderTest, MessageLookupsWaitOutFloodPausesAndRetryFailures) {
  const std::string data = pattern(kMiB + 10, 16);
  DriveItem item = store(data);
  // Both pieces are forgotten so the download starts with one batch lookup of the two messages.
  reader->forget(item.parts[0].msgId);
  reader->forget(item.parts[1].msgId);
  // The batch lookup floods; the refresh after an expiry fails once.
  int lookups = 0, gets = 0;
  // Lookup 1 floods for 30 s; lookup 2 succeeds; the first chunk request expires the references,
  // so lookup 3, the refresh, fails with a plain error and lookup 4 succeeds.
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "channels.getMessages" && ++lookups == 1) return telegramError("FLOOD_WAIT_30");
    if (m == "channels.getMessages" && lookups == 3) return Error("Sem conexão com o Telegram");
    if (m == "upload.getFile" && ++gets == 1) files.expireReferences();
    return std::nullopt;
  };
  std::vector<std::optional<std::string>> notes;
  ReadOptions o;
  o.onNote = [&](std::optional<std::string> n, int64_t) { notes.push_back(n); };
  EXPECT_EQ(download(item, o), data);
  // 30 s for the flood, then 600 ms before retrying the failed refresh: lookups follow the same
  // pause and retry rules as chunks.
  EXPECT_EQ(sleeps.ms, (std::vector<int64_t>{30'000, 600}));
  EXPECT_EQ(notes, (std::vector<std::optional<std::string>>{"O Telegram pediu uma pausa nos downloads da sua conta.",
                                                            std::nullopt}));
  // The clock never moves here, so the pause end is the start time plus 30 s.
  EXPECT_EQ(reader->pausedUntil(), clock + 30'000);

  // A cancellation ends a lookup's pause.
  reader->forget(item.parts[0].msgId);
  reader->forget(item.parts[1].msgId);
  // Every lookup now floods; with the signal already cancelled the read must end as an abort
  // instead of sleeping 30 s.
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "channels.getMessages") return telegramError("FLOOD_WAIT_30");
    return std::nullopt;
  };
  CancelSource cancel;
  cancel.cancel();
  ReadOptions stopped;
  stopped.signal = cancel.signal();
  try {
    download(item, stopped);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_TRUE(e.isAbort());
  }
}

// docDc = 3 makes the fake place stored documents on data centre 3.
TEST_F(FileReaderTest, FollowsTheDocumentToItsDataCentre) {
  const std::string data = pattern(kMiB, 6);
  files.docDc = 3;
  DriveItem item = store(data);
  files.gets.clear();
  EXPECT_EQ(download(item), data);
  for (auto& g : files.gets) EXPECT_EQ(g.dc, 3);
  // Moved after the document was read: FILE_MIGRATE leads there.
  reader->forget(item.parts[0].msgId);
  // Caching the document while it is still on 3 means the next read goes there first and gets
  // FILE_MIGRATE.
  runTask(io, reader->docOf(item.parts[0].msgId));
  files.moveDocuments(2);
  files.gets.clear();
  EXPECT_EQ(range(item, 0, 1000), data.substr(0, 1000));
  // A 1000-byte range is one chunk: one request to 3, answered with the move, then one to 2.
  ASSERT_EQ(files.gets.size(), 2u);
  EXPECT_EQ(files.gets[0].dc, 3);
  EXPECT_EQ(files.gets[1].dc, 2);
}

TEST_F(FileReaderTest, AMoveBackToTheSameDataCentreFailsInsteadOfLooping) {
  DriveItem item = store(pattern(1000, 15));
  // Every chunk request answers FILE_MIGRATE_3, including the one already sent to data centre 3.
  files.fault = [](const std::string& m) -> std::optional<Error> {
    if (m == "upload.getFile") return telegramError("FILE_MIGRATE_3");
    return std::nullopt;
  };
  files.gets.clear();
  try {
    download(item);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.telegram(), "FILE_MIGRATE_3");
  }
  EXPECT_EQ(files.gets.size(), 2u);  // home, then data centre 3 once
}

// FLOOD_WAIT_5000 asks for 5000 s; the wait is cut to 3600 s, and both the note's end and
// pausedUntil use that cut value.
TEST_F(FileReaderTest, FloodPausesAreHonouredUpToAnHour) {
  const std::string data = pattern(kMiB, 7);
  DriveItem item = store(data);
  int got = 0;
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "upload.getFile" && ++got == 1) return telegramError("FLOOD_WAIT_5000");
    return std::nullopt;
  };
  std::vector<std::pair<std::optional<std::string>, int64_t>> notes;
  ReadOptions o;
  o.onNote = [&](std::optional<std::string> n, int64_t until) { notes.emplace_back(n, until); };
  EXPECT_EQ(download(item, o), data);
  EXPECT_EQ(sleeps.ms, std::vector<int64_t>{3'600'000});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].first, "O Telegram pediu uma pausa nos downloads da sua conta.");
  EXPECT_EQ(notes[0].second, clock + 3'600'000);
  EXPECT_EQ(notes[1].first, std::nullopt);
  EXPECT_EQ(reader->pausedUntil(), clock + 3'600'000);
}

// Two failures are absorbed with waits of 600 then 1200 ms; a third failure exhausts the three
// attempts and surfaces, with no wait after the last attempt.
TEST_F(FileReaderTest, OtherFailuresAreTriedThreeTimes) {
  DriveItem item = store(pattern(1000, 8));
  int failures = 2;
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "upload.getFile" && failures-- > 0) return Error("Sem conexão com o Telegram");
    return std::nullopt;
  };
  EXPECT_EQ(download(item).size(), 1000u);
  EXPECT_EQ(sleeps.ms, (std::vector<int64_t>{600, 1200}));
  failures = 3;
  sleeps.ms.clear();
  EXPECT_THROW(download(item), Error);
  EXPECT_EQ(sleeps.ms, (std::vector<int64_t>{600, 1200}));
}

// 2 MiB + 10 bytes make three pieces; piece 1 is truncated 100 KiB short of its 1 MiB.
TEST_F(FileReaderTest, ShortDocumentOrMissingPieceIsAnErrorNotAShortFile) {
  const std::string data = pattern(2 * kMiB + 10, 9);
  DriveItem item = store(data);
  files.truncate(item.parts[1].msgId, kMiB - 100 * K);
  try {
    download(item);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Arquivo incompleto no Telegram.");
  }
  // Dropping the entry of piece 1 leaves the item with pieces that do not add up to its size; the
  // test expects this message, and the range over the gap must also fail.
  DriveItem gap = item;
  gap.parts.erase(gap.parts.begin() + 1);
  try {
    download(gap);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Parte do arquivo não encontrada no Telegram.");
  }
  EXPECT_THROW(range(gap, 0, 2 * kMiB), Error);
}

TEST_F(FileReaderTest, MessageGoneIsReported) {
  DriveItem item = store(pattern(5000, 10));
  files.deleteMessage(item.parts[0].msgId);
  try {
    download(item);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Parte do arquivo não encontrada no Telegram.");
  }
  // readHead turns a missing piece 0 into an empty result instead of an error.
  EXPECT_EQ(runTask(io, reader->readHead(item, 100)), "");
}

TEST_F(FileReaderTest, ReadHeadReadsPieceZeroOnly) {
  const std::string data = pattern(kMiB + 500, 11);
  DriveItem item = store(data);
  EXPECT_EQ(runTask(io, reader->readHead(item, 4096)), data.substr(0, 4096));
  // From kMiB − 100 only 100 bytes remain in piece 0; readHead stops there instead of going on
  // into piece 1.
  EXPECT_EQ(runTask(io, reader->readHead(item, 4096, kMiB - 100)), data.substr(kMiB - 100, 100));
}

// Uses a fresh temporary folder so the final listing sees only what these downloads left there.
TEST_F(FileReaderTest, DownloadToAFileLeavesNothingBehindOnFailureOrCancellation) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("reader-" + newId());
  fs::create_directories(dir);
  const std::string data = pattern(2 * kMiB + 3, 12);
  DriveItem item = store(data);
  runTask(io, reader->downloadTo(item, dir / "ok.bin"));
  std::ifstream in(dir / "ok.bin", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, data);

  // A name of 240 bytes: the part file beside it still fits in a file name.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "é";
  runTask(io, reader->downloadTo(item, dir / (accents + ".txt")));
  EXPECT_TRUE(fs::exists(dir / (accents + ".txt")));
  fs::remove(dir / (accents + ".txt"));

  // What a process killed mid-download left goes with the next download
  // into the folder; a cancelled download leaves nothing either.
  std::ofstream(dir / ".velho.bin.abcdefghijklmn.vantor-part") << "resto";
  CancelSource cancel;
  cancel.cancel();
  ReadOptions stopped;
  stopped.signal = cancel.signal();
  EXPECT_THROW(runTask(io, reader->downloadTo(item, dir / "parado.bin", stopped)), Error);

  // Piece 2 cut to one byte makes this download fail after earlier pieces were written to its part
  // file.
  files.truncate(item.parts[2].msgId, 1);
  EXPECT_THROW(runTask(io, reader->downloadTo(item, dir / "broken.bin")), Error);
  // Only ok.bin may remain: no leftover, cancelled or failed part file and no broken.bin.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "ok.bin");
  }
  EXPECT_EQ(entries, 1u);
  fs::remove_all(dir);
}

TEST_F(FileReaderTest, CancellationStopsTheDownload) {
  DriveItem item = store(pattern(3 * kMiB, 13));
  CancelSource cancel;
  ReadOptions o;
  o.signal = cancel.signal();
  size_t delivered = 0;
  try {
    runTask(io, reader->download(
                    item,
                    [&](std::string_view b) -> Task<void> {
                      delivered += b.size();
                      // Cancelling once 1 MiB has arrived must end the download before all 3 MiB
                      // reach the sink.
                      if (delivered >= kMiB) cancel.cancel();
                      co_return;
                    },
                    o));
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_TRUE(e.isAbort());
  }
  EXPECT_LT(delivered, 3u * kMiB);
}

TEST_F(FileReaderTest, AudioInfoComesFromPieceZerosAudioAttributeButNotVoiceNotes) {
  DriveItem song = store(pattern(5000, 11));
  DriveItem voice = store(pattern(5000, 12));
  DriveItem plain = store(pattern(5000, 13));
  // Audio facts are attached to each item's metaMsgId; the last field marks a voice note, which
  // must yield nothing.
  files.setAudio(song.metaMsgId, AudioFacts{215, "Águas de Março", "Elis Regina", false});
  files.setAudio(voice.metaMsgId, AudioFacts{7, "", "", true});
  EXPECT_EQ(runTask(io, reader->audioInfo(song)), (AudioInfo{215, "Águas de Março", "Elis Regina"}));
  EXPECT_FALSE(runTask(io, reader->audioInfo(voice)));
  EXPECT_FALSE(runTask(io, reader->audioInfo(plain)));
  // A cached document answers without asking again, however old.
  const int calls = files.documentsCalls;
  clock += 2 * kDocumentLifetimeMs;
  EXPECT_TRUE(runTask(io, reader->audioInfo(song)));
  EXPECT_EQ(files.documentsCalls, calls);
  // A message that is gone: nothing.
  files.deleteMessage(plain.metaMsgId);
  // A new reader has an empty cache, so it must look up the deleted message and answer nothing
  // instead of failing.
  FileReader fresh(io.get_executor(), files);
  EXPECT_FALSE(runTask(io, fresh.audioInfo(plain)));
}

// Keep-alive with a clock that the timer's waits move forward.
class KeepAliveTest : public FileReaderTest {
 protected:
  // Documents go to data centre 2 so reads happen away from home and trigger keep-alive.
  void SetUp() override {
    FileReaderTest::SetUp();
    files.docDc = 2;  // the home data centre is 1
  }
  // The sleep records each wait and advances the clock by it, so the whole keep-alive timer runs
  // inside runTask; it throws once the reader's stop signal is cancelled.
  FileReader keeping(std::function<bool()> visible = {}) {
    FileReaderOptions r;
    r.keepAlive = true;
    r.visible = std::move(visible);
    r.now = [this] { return clock; };
    r.sleep = [this](std::chrono::milliseconds d, const CancelSignal& signal) -> Task<void> {
      signal.throwIfCancelled();
      waits.push_back(d.count());
      clock += d.count();
      co_return;
    };
    return FileReader(io.get_executor(), files, r);
  }
  std::vector<int64_t> waits;
};

TEST_F(KeepAliveTest, OtherDataCentreIsTouchedEvery20sUntilUnusedFor180s) {
  DriveItem item = store(pattern(1000, 14));
  FileReader r = keeping();
  EXPECT_EQ(runTask(io, r.readRange(item, 0, 1000)), pattern(1000, 14));
  // Used at t; touched at t+20 … t+160; forgotten at t+180 and the timer stops.
  EXPECT_EQ(files.touches, std::vector<int>(8, 2));
  EXPECT_EQ(waits, std::vector<int64_t>(9, kKeepAliveEveryMs));
  EXPECT_TRUE(r.keptAlive().empty());
  // The next read there starts it again.
  EXPECT_EQ(runTask(io, r.readRange(item, 0, 10)), pattern(1000, 14).substr(0, 10));
  // The second read restarts the timer, which makes another eight touches.
  EXPECT_EQ(files.touches.size(), 16u);
}

TEST_F(KeepAliveTest, NothingForTheHomeDataCentreAndNoCallsWhileHidden) {
  // Data centre 1 is the home one, so reading there must not start the timer.
  files.docDc = 1;
  DriveItem home = store(pattern(1000, 15));
  FileReader r = keeping([] { return false; });
  runTask(io, r.readRange(home, 0, 100));
  EXPECT_TRUE(waits.empty());
  files.docDc = 2;
  DriveItem away = store(pattern(1000, 16));
  runTask(io, r.readRange(away, 0, 100));
  EXPECT_TRUE(files.touches.empty());
  // While hidden no touches are made, but the timer still counts down the 180 s and stops.
  EXPECT_EQ(waits.size(), 9u);  // the timer still forgets it and stops
  // Off unless asked for.
  runTask(io, reader->readRange(away, 0, 100));
  EXPECT_EQ(waits.size(), 9u);
}

}  // namespace
}  // namespace vantor::engine
