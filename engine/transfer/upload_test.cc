/*
 * Drives the Uploader end to end against in-memory fakes of the file API and the drive index,
 * running each upload to completion on the fixture's own io_context. The fixture builds every
 * Uploader with recorded sleeps and a fixed clock, so back-off and flood waits are checked as
 * numbers and never waited. Tests inject failures or source changes at a chosen moment by setting
 * the fake's fault hook, which is called with each API method name. They then read the stored
 * bytes back piece by piece, and check the captions, the send order, the bytes saved and the
 * index.
 */
#include "engine/transfer/upload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "base/random.h"
#include "engine/account/account.h"
#include "engine/model/caption.h"
#include "engine/transfer/content_digest.h"
#include "engine/transfer/fake_files.h"

namespace vantor::engine {
namespace {

using testing::FakeFiles;
using testing::MemoryIndex;
using testing::pattern;
using testing::RecordedSleeps;
using testing::runTask;
using testing::telegramError;

constexpr int64_t kMiB = 1024 * 1024;

class UploadTest : public ::testing::Test {
 protected:
  // Every Uploader made here shares the fixture's files and index, so content stored by one upload
  // stays visible to the next in the same test. The fixed now of 1 700 000 000 000 ms is what the
  // capture-time test compares modification times against.
  Uploader uploader(UploaderOptions options = {}) {
    options.sleep = sleeps.fn();
    options.now = [] { return int64_t{1'700'000'000'000}; };
    return Uploader(io.get_executor(), files, index, options);
  }
  // Runs the upload into "root" until it ends; a failure comes back as a thrown Error, which the
  // tests catch to check its text.
  DriveItem put(Uploader& up, UploadSource source, UploadOptions options = {}) {
    return runTask(io, up.upload(std::move(source), "root", std::move(options)));
  }
  // The bytes of a stored file, piece after piece.
  std::string stored(const DriveItem& item) {
    std::string out;
    // Sorts a copy by piece index because pieces are sent last to first, so the order of
    // item.parts is not relied on.
    auto parts = item.parts;
    std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.index < b.index; });
    for (auto& p : parts) out += files.docOfMessage(p.msgId)->bytes;
    return out;
  }

  asio::io_context io;
  FakeFiles files;
  MemoryIndex index;
  RecordedSleeps sleeps;
};

// Builds the fingerprint form the tests expect: SHA-256 of data, keeping only its first 12 bytes
// as 24 lowercase hex digits, high nibble first (a byte 0xab gives "ab").
std::string sha24(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// The expected hash input is the decimal size followed by samples of K = 256 KiB. Up to K the
// whole content is sampled. Above K, head and tail are sampled, overlapping below 2K (K+1 gives
// [0,K) and [1,K+1)). From 3K+1 a middle sample starting at size/2 is added: 3K+7 gives one at
// (3K+7)/2. Size 0 hashes just "0".
TEST_F(UploadTest, FingerprintSamplesHeadMiddleAndTail) {
  constexpr int64_t K = 256 * 1024;
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // what goes into the hash after the size
  };
  const std::vector<Case> cases = {
      {0, {{0, 0}}},
      {10, {{0, 10}}},
      {K, {{0, K}}},
      {K + 1, {{0, K}, {1, K + 1}}},
      {3 * K, {{0, K}, {2 * K, 3 * K}}},
      {3 * K + 1, {{0, K}, {(3 * K + 1) / 2, (3 * K + 1) / 2 + K}, {2 * K + 1, 3 * K + 1}}},
      {3 * K + 7, {{0, K}, {(3 * K + 7) / 2, (3 * K + 7) / 2 + K}, {2 * K + 7, 3 * K + 7}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& cs = cases[c];
    const std::string data = pattern(static_cast<size_t>(cs.size), 3);
    std::string want = std::to_string(cs.size);
    for (auto [a, b] : cs.ranges) want += data.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    UploadSource s = memorySource("x", data);
    EXPECT_EQ(runTask(io, fingerprint(s)), sha24(want)) << "size " << cs.size;
  }
}

// Up to 10 MiB, parts are plain, with total -1. One byte more switches to big-file parts whose
// total is the part count: 10 MiB+1 over 512 KiB parts rounds up to 21. Each case is one piece, so
// totalParts stays 1 however many parts it took.
TEST_F(UploadTest, ReadsBackByteForByteWithThePartKindOfItsSize) {
  struct Case {
    int64_t size;
    bool big;
    size_t parts;
  };
  for (Case c : {Case{1, false, 1}, Case{kChunkSize, false, 1}, Case{kChunkSize + 1, false, 2},
                 Case{10 * kMiB, false, 20}, Case{10 * kMiB + 1, true, 21}}) {
    files.saved.clear();
    Uploader up = uploader();
    // Each case has its own size, and reuse needs an equal size, so no case is copied from an
    // earlier one.
    const std::string data = pattern(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
    DriveItem item = put(up, memorySource("a.bin", data, "application/x-test"));
    EXPECT_EQ(item.size, c.size);
    EXPECT_EQ(item.origin, std::string(kPlatform)) << "the system this build runs on";
    EXPECT_EQ(item.totalParts, 1);
    ASSERT_EQ(item.parts.size(), 1u);
    EXPECT_EQ(stored(item), data) << c.size;
    ASSERT_EQ(files.saved.size(), c.parts) << c.size;
    for (auto& p : files.saved) EXPECT_EQ(p.total, c.big ? static_cast<int>(c.parts) : -1) << c.size;
    EXPECT_LE(files.maxInFlight, kPartsInFlight);
  }
}

// A zero-byte file sends one message with no document and saves no parts. Its caption carries np 0
// and s 0, and the item is in the index right after the upload.
TEST_F(UploadTest, EmptyFileIsATextMessageListedAtOnce) {
  Uploader up = uploader();
  DriveItem item = put(up, memorySource("vazio.txt", "", "text/plain"));
  EXPECT_EQ(item.size, 0);
  EXPECT_TRUE(item.parts.empty());
  EXPECT_TRUE(files.saved.empty());
  ASSERT_EQ(files.sentOrder.size(), 1u);
  EXPECT_FALSE(files.sentOrder[0].docId);
  auto meta = parseCaption(files.sentOrder[0].caption);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->integer("np"), 0);
  EXPECT_EQ(meta->integer("s"), 0);
  EXPECT_TRUE(index.item(item.id));
}

// A 1 MiB piece size is honoured only because testServer is set. 2 MiB+5 bytes make three pieces
// of 1 MiB, 1 MiB and 5 bytes. They are sent as parte3, parte2, then parte1; the two Piece
// captions carry zero-based i 2 and 1. The message sent last is the File meta, with the first
// piece's document, the full size and the hash. Every document is octet-stream because the file
// has more than one piece.
TEST_F(UploadTest, PiecesGoLastToFirstWithTheMetaLast) {
  UploaderOptions o;
  o.pieceSize = kMiB;
  o.testServer = true;
  Uploader up = uploader(o);
  ASSERT_EQ(up.pieceSize(), kMiB);
  const std::string data = pattern(static_cast<size_t>(2 * kMiB + 5), 9);
  DriveItem item = put(up, memorySource("filme.mkv", data, "video/x-matroska"));
  EXPECT_EQ(item.totalParts, 3);
  ASSERT_EQ(item.parts.size(), 3u);
  EXPECT_EQ(stored(item), data);
  ASSERT_EQ(files.sentOrder.size(), 3u);
  const char* names[] = {"filme.mkv.parte3", "filme.mkv.parte2", "filme.mkv.parte1"};
  for (int k = 0; k < 3; ++k) {
    auto meta = parseCaption(files.sentOrder[k].caption);
    ASSERT_TRUE(meta);
    const auto* doc = files.docOfMessage(files.sentOrder[k].id);
    EXPECT_EQ(doc->fileName, names[k]);
    EXPECT_EQ(doc->remote.mime, "application/octet-stream");
    if (k < 2) {
      EXPECT_EQ(meta->kind(), MetaKind::Piece);
      EXPECT_EQ(meta->integer("i"), 2 - k);
      EXPECT_EQ(meta->integer("np"), 3);
    } else {
      EXPECT_EQ(meta->kind(), MetaKind::File);
      EXPECT_EQ(meta->integer("s"), 2 * kMiB + 5);
      EXPECT_EQ(meta->text("h"), item.hash);
    }
  }
}

TEST_F(UploadTest, SmallPiecesOnlyAgainstTestServers) {
  UploaderOptions o;
  o.pieceSize = kMiB;
  Uploader up = uploader(o);
  EXPECT_EQ(up.pieceSize(), kPieceSize);
}

// The second upload of identical bytes adds nothing to savedBytes, so its documents were re-sent
// from the first item rather than uploaded again.
TEST_F(UploadTest, SameContentTwiceSendsNoBytesTheSecondTime) {
  Uploader up = uploader();
  const std::string data = pattern(3 * kMiB, 4);
  DriveItem first = put(up, memorySource("a.md", data, "text/markdown"));
  const size_t sentBefore = files.savedBytes();
  DriveItem second = put(up, memorySource("b.txt", data, "text/plain"));
  EXPECT_EQ(files.savedBytes(), sentBefore);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.name, "b.txt");
  // The copy is typed as what was uploaded, not as the file it copies.
  EXPECT_EQ(second.mime, "text/plain");
  EXPECT_EQ(second.hash, first.hash);
  EXPECT_EQ(stored(second), data);
  EXPECT_EQ(index.items().size(), 2u);
  // A duplicate keeps its source's type.
  EXPECT_EQ(runTask(io, up.duplicate(first, "c.md")).mime, "text/markdown");
}

// With references expired and getMessages refused, copying cannot work. The upload still succeeds
// by sending the bytes, which doubles savedBytes to 2 MiB.
TEST_F(UploadTest, FailedCopyFallsBackToARealUpload) {
  Uploader up = uploader();
  const std::string data = pattern(kMiB, 5);
  put(up, memorySource("a.bin", data));
  files.expireReferences();
  files.fault = [](const std::string& m) -> std::optional<Error> {
    if (m == "channels.getMessages") return telegramError("CHANNEL_INVALID");
    return std::nullopt;
  };
  DriveItem second = put(up, memorySource("b.bin", data));
  EXPECT_EQ(stored(second), data);
  EXPECT_EQ(files.savedBytes(), 2u * kMiB);
}

// Only the second saveFilePart is refused with FLOOD_WAIT_30. The single recorded sleep of 30 500
// ms is the 30 s asked for plus 500 ms, with no back-off step. Exactly two notes are expected: the
// pause text, then nullopt clearing it once the wait is over.
TEST_F(UploadTest, FloodWaitIsWaitedAndTheNoteClearedAfterwards) {
  Uploader up = uploader();
  int calls = 0;
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "upload.saveFilePart" && ++calls == 2) return telegramError("FLOOD_WAIT_30");
    return std::nullopt;
  };
  std::vector<std::optional<std::string>> notes;
  UploadOptions o;
  o.onNote = [&](std::optional<std::string> n) { notes.push_back(n); };
  const std::string data = pattern(3 * kMiB, 6);
  DriveItem item = put(up, memorySource("a.bin", data), o);
  EXPECT_EQ(stored(item), data);
  EXPECT_EQ(sleeps.ms, std::vector<int64_t>{30'500});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "O Telegram pediu uma pausa de " + formatWait(30) + ". Continua sozinho.");
  EXPECT_EQ(notes[1], std::nullopt);
}

// Every part save fails with a plain error. That gives exactly six back-off sleeps of 1, 2, 4, 8,
// 15 and 15 s, after which the last error is thrown with its text unchanged. The
// unstable-connection note is the last one seen, so it is not cleared on failure.
TEST_F(UploadTest, TransientFailuresBackOffThenFail) {
  Uploader up = uploader();
  files.fault = [](const std::string& m) -> std::optional<Error> {
    if (m == "upload.saveFilePart") return Error("Sem conexão com o Telegram");
    return std::nullopt;
  };
  std::optional<std::string> lastNote;
  UploadOptions o;
  o.onNote = [&](std::optional<std::string> n) { lastNote = n; };
  try {
    put(up, memorySource("a.bin", "abc"), o);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Sem conexão com o Telegram");
  }
  EXPECT_EQ(sleeps.ms, (std::vector<int64_t>{1000, 2000, 4000, 8000, 15000, 15000}));
  EXPECT_EQ(lastNote, "Conexão instável, tentando de novo…");
  EXPECT_TRUE(index.items().empty());
}

// Each of these refusals on sendMedia fails the upload with no sleep at all; e.telegram() carries
// the refusal name.
TEST_F(UploadTest, RefusalsThatCannotHealFailAtOnce) {
  for (std::string name : {"FILE_PARTS_INVALID", "FILE_PART_3_MISSING", "PEER_ID_INVALID", "CHANNEL_INVALID"}) {
    sleeps.ms.clear();
    Uploader up = uploader();
    files.fault = [&](const std::string& m) -> std::optional<Error> {
      if (m == "messages.sendMedia") return telegramError(name);
      return std::nullopt;
    };
    try {
      put(up, memorySource("a.bin", "abc"));
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.telegram(), name);
    }
    EXPECT_TRUE(sleeps.ms.empty()) << name;
  }
}

// The declared size is 100 bytes more than the source can give, so the short read fails the upload
// as a changed source. close() still runs and nothing is indexed.
TEST_F(UploadTest, SourceThatShrinksFailsAndIsClosed) {
  Uploader up = uploader();
  UploadSource s = memorySource("a.bin", pattern(kMiB));
  s.size = kMiB + 100;  // the file was cut after it was measured
  bool closed = false;
  s.close = [&]() -> Task<void> {
    closed = true;
    co_return;
  };
  try {
    put(up, std::move(s));
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "O arquivo mudou durante o envio. Tente de novo.");
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(index.items().empty());
}

// 8 MiB is 16 parts of 512 KiB. The signal is set at the third part save, so fewer than 16 are
// saved, no message is sent, and the error is an abort with the cancellation text.
TEST_F(UploadTest, CancellationStopsBeforeTheNextPart) {
  Uploader up = uploader();
  CancelSource cancel;
  int parts = 0;
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "upload.saveFilePart" && ++parts == 3) cancel.cancel();
    return std::nullopt;
  };
  UploadOptions o;
  o.signal = cancel.signal();
  try {
    put(up, memorySource("a.bin", pattern(8 * kMiB)), o);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_TRUE(e.isAbort());
    EXPECT_EQ(e.text(), "Cancelado");
  }
  EXPECT_LT(files.saved.size(), 16u);
  EXPECT_TRUE(files.sentOrder.empty());
}

// Progress values never decrease, start at 0, and reach 1 only as the final report.
TEST_F(UploadTest, ProgressGrowsAndReachesOneOnlyAtTheEnd) {
  Uploader up = uploader();
  std::vector<double> seen;
  UploadOptions o;
  o.onProgress = [&](double f) { seen.push_back(f); };
  put(up, memorySource("a.bin", pattern(3 * kMiB)), o);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 1);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i], 1.0);
}

// A PNG's modification time becomes its capture time only when it is earlier than the fixed now.
// Here 1.6e12 is taken, while 1.8e12 is later and gives none. A text file gets none even with an
// early time. The three sizes differ so that no upload is copied from another.
TEST_F(UploadTest, PhotoWithoutExifTakesItsModificationTimeWhenEarlier) {
  Uploader up = uploader();
  UploadSource s = memorySource("foto.png", pattern(1000), "image/png");
  s.lastModified = 1'600'000'000'000;
  DriveItem item = put(up, std::move(s));
  EXPECT_EQ(item.taken, 1'600'000'000'000);
  UploadSource later = memorySource("foto2.png", pattern(1001), "image/png");
  later.lastModified = 1'800'000'000'000;  // after "now": not a capture time
  EXPECT_EQ(put(up, std::move(later)).taken, std::nullopt);
  UploadSource doc = memorySource("nota.txt", pattern(1002), "text/plain");
  doc.lastModified = 1'600'000'000'000;
  EXPECT_EQ(put(up, std::move(doc)).taken, std::nullopt);
}

// In a 2 MiB file the samples cover [0, 262 144), the middle starting at 1 048 576, and the tail
// from 1 835 008. A flip at 400 000 lies in none of them, so the fingerprints match but the
// digests differ. The whole 2 MiB is then sent, while a third upload of the edited bytes is
// copied.
TEST_F(UploadTest, SameSizeAndFingerprintWithOtherBytesIsSentNotCopied) {
  Uploader up = uploader();
  const std::string original = pattern(2 * kMiB, 8);
  std::string edited = original;
  edited[400'000] = char(edited[400'000] ^ 0x01);  // outside every sample
  DriveItem first = put(up, memorySource("orig.bin", original));
  const size_t sentBefore = files.savedBytes();
  DriveItem second = put(up, memorySource("edited.bin", edited));
  EXPECT_EQ(second.hash, first.hash) << "the samples do not see the byte";
  ASSERT_TRUE(first.digest && second.digest);
  EXPECT_NE(*second.digest, *first.digest);
  EXPECT_EQ(files.savedBytes() - sentBefore, 2u * kMiB);
  EXPECT_EQ(stored(second), edited);
  EXPECT_EQ(stored(first), original);
  // The same bytes once more are copied, not sent.
  DriveItem third = put(up, memorySource("again.bin", edited));
  EXPECT_EQ(files.savedBytes() - sentBefore, 2u * kMiB);
  EXPECT_EQ(stored(third), edited);
  EXPECT_EQ(third.digest, second.digest);
  EXPECT_EQ(third.hash, second.hash);
}

// Each case resets the index, stores the data, then ingests its meta caption again with the case's
// digest, as another writer might have left it. Only an equal digest allows a copy. Either way the
// new item's digest is that of the bytes given.
TEST_F(UploadTest, OnlyAFileThatCarriesTheSameDigestIsCopied) {
  struct Case {
    const char* what;
    std::optional<std::string> digest;  // what the stored file's caption says
    bool copied;
  };
  const std::string data = pattern(kMiB, 9);
  const std::vector<Case> cases = {
      {"stored by a build that wrote no digest", std::nullopt, false},
      {"a digest of another form", std::string(64, 'A'), false},
      {"another content's digest", contentDigestOf("other"), false},
      {"the same digest", contentDigestOf(data), true},
  };
  for (const Case& c : cases) {
    index.index = DriveIndex();
    Uploader up = uploader();
    DriveItem kept = put(up, memorySource("a.bin", data));
    // The caption as that other writer left it.
    DriveItem written = kept;
    written.digest = c.digest;
    MessageFacts facts;
    facts.id = kept.metaMsgId;
    facts.text = captionFor(metaFromItem(written));
    facts.media = MessageMedia::Document;
    facts.docSize = int64_t(data.size());
    index.ingest(facts);
    const size_t sentBefore = files.savedBytes();
    DriveItem again = put(up, memorySource("b.bin", data));
    EXPECT_EQ(files.savedBytes() == sentBefore, c.copied) << c.what;
    EXPECT_EQ(again.digest, contentDigestOf(data)) << c.what;
    EXPECT_EQ(stored(again), data) << c.what;
  }
}

// A local file changed by another program while it is being sent, at the
// moment the second part goes out (the last part is not read by then).
TEST_F(UploadTest, FileChangedWhileSentFailsAndLeavesNothing) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    int64_t pieceSize;
  };
  // 3 MiB is six parts of 512 KiB, and the hook fires at the second part save, before the tail has
  // been read.
  const int64_t size = 3 * kMiB;
  const std::string original = pattern(size_t(size), 10);
  auto writeAt = [](const fs::path& path, int64_t at, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  };
  auto later = [](const fs::path& path) { fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5)); };
  auto keepTime = [](const fs::path& path, const std::function<void()>& write) {
    const auto before = fs::last_write_time(path);
    write();
    fs::last_write_time(path, before);
  };
  const std::vector<Case> cases = {
      {"rewritten in a part not yet read", [&](const fs::path& p) {
         // 2 621 540 lies in the sixth part and outside every sample: the middle sample ends at 1
         // 835 008 and the tail starts at 2 883 584. Only the later modification time reveals this
         // change.
         writeAt(p, 5 * kMiB / 2 + 100, "changed");
         later(p);
       }, kPieceSize},
      {"rewritten with its time put back, in the tail",
       [&](const fs::path& p) { keepTime(p, [&] { writeAt(p, size - 10, "changed"); }); }, kPieceSize},
      {"grown", [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "more bytes";
       }, kPieceSize},
      {"grown, with two pieces already sent", [&](const fs::path& p) {
         // With 1 MiB pieces the two non-meta pieces are already in the channel when growth is
         // seen; they must be deleted, and the meta must never be sent.
         std::ofstream(p, std::ios::binary | std::ios::app) << "more bytes";
       }, kMiB},
  };
  const fs::path dir = fs::temp_directory_path() / ("vantor-upload-" + newId());
  fs::create_directories(dir);
  for (const Case& c : cases) {
    const fs::path path = dir / "video.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    // The time is set back an hour so that a write in the hook leaves a modification time that
    // differs from the measured one, unless the case restores it.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    index.index = DriveIndex();
    files.deleted.clear();
    const size_t sentBefore = files.sentOrder.size();
    UploaderOptions o;
    o.pieceSize = c.pieceSize;
    o.testServer = true;
    Uploader up = uploader(o);
    int parts = 0;
    files.fault = [&](const std::string& m) -> std::optional<Error> {
      if (m == "upload.saveFilePart" && ++parts == 2) c.change(path);
      return std::nullopt;
    };
    try {
      put(up, fileSource(path));
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "O arquivo mudou durante o envio. Tente de novo.") << c.what;
    }
    // The hook captures this iteration's case and path by reference, so it is cleared before the
    // checks and the next case.
    files.fault = nullptr;
    EXPECT_TRUE(index.items().empty()) << c.what;
    // Pieces sent before the change was seen are gone again.
    std::vector<int64_t> sent;
    for (size_t k = sentBefore; k < files.sentOrder.size(); ++k) sent.push_back(files.sentOrder[k].id);
    // Pieces sent for this upload are the sentOrder entries after sentBefore, and exactly those
    // must have been deleted, in the same order.
    EXPECT_EQ(files.deleted, sent) << c.what;
    EXPECT_EQ(sent.size(), c.pieceSize == kMiB ? 2u : 0u) << c.what;
  }
  fs::remove_all(dir);
}

// The rewrite at 2 621 540 is outside every sample and keeps its time, so the upload succeeds with
// mixed bytes and a digest of exactly what was sent. The clean original has the same size and
// fingerprint but another digest, so it is sent rather than copied from the mixed item.
TEST_F(UploadTest, ChangeTheChecksCannotSeeStillStoresOnlyWhatItsRecordSays) {
  // A byte outside the samples rewritten mid-send with the time put back:
  // nothing can tell, and the file is stored as sent (part old, part new).
  // Its digest describes those bytes, so the untouched original uploaded
  // later is not taken for it.
  namespace fs = std::filesystem;
  const std::string original = pattern(size_t(3 * kMiB), 11);
  const fs::path dir = fs::temp_directory_path() / ("vantor-upload-" + newId());
  fs::create_directories(dir);
  const fs::path path = dir / "a.bin";
  std::ofstream(path, std::ios::binary) << original;
  Uploader up = uploader();
  int parts = 0;
  files.fault = [&](const std::string& m) -> std::optional<Error> {
    if (m == "upload.saveFilePart" && ++parts == 2) {
      const auto before = fs::last_write_time(path);
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(5 * kMiB / 2 + 100);
      f.write("changed", 7);
      f.close();
      fs::last_write_time(path, before);
    }
    return std::nullopt;
  };
  DriveItem mixed = put(up, fileSource(path));
  files.fault = nullptr;
  const std::string sent = stored(mixed);
  EXPECT_NE(sent, original);
  EXPECT_EQ(mixed.digest, contentDigestOf(sent));
  DriveItem clean = put(up, memorySource("a.bin", original));
  EXPECT_EQ(stored(clean), original);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantor::engine
