#include "engine/transfer/upload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/account/account.h"
#include "engine/model/caption.h"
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
  Uploader uploader(UploaderOptions options = {}) {
    options.sleep = sleeps.fn();
    options.now = [] { return int64_t{1'700'000'000'000}; };
    return Uploader(io.get_executor(), files, index, options);
  }
  DriveItem put(Uploader& up, UploadSource source, UploadOptions options = {}) {
    return runTask(io, up.upload(std::move(source), "root", std::move(options)));
  }
  // The bytes of a stored file, piece after piece.
  std::string stored(const DriveItem& item) {
    std::string out;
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
    const std::string data = pattern(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
    DriveItem item = put(up, memorySource("a.bin", data, "application/x-test"));
    EXPECT_EQ(item.size, c.size);
    EXPECT_EQ(item.totalParts, 1);
    ASSERT_EQ(item.parts.size(), 1u);
    EXPECT_EQ(stored(item), data) << c.size;
    ASSERT_EQ(files.saved.size(), c.parts) << c.size;
    for (auto& p : files.saved) EXPECT_EQ(p.total, c.big ? static_cast<int>(c.parts) : -1) << c.size;
    EXPECT_LE(files.maxInFlight, kPartsInFlight);
  }
}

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

TEST_F(UploadTest, SameContentTwiceSendsNoBytesTheSecondTime) {
  Uploader up = uploader();
  const std::string data = pattern(3 * kMiB, 4);
  DriveItem first = put(up, memorySource("a.bin", data));
  const size_t sentBefore = files.savedBytes();
  DriveItem second = put(up, memorySource("b.bin", data));
  EXPECT_EQ(files.savedBytes(), sentBefore);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.name, "b.bin");
  EXPECT_EQ(second.hash, first.hash);
  EXPECT_EQ(stored(second), data);
  EXPECT_EQ(index.items().size(), 2u);
}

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

}  // namespace
}  // namespace vantor::engine
