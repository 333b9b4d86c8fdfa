// Uploads and downloads through our MTProto client against the emulator,
// both in this process: the emulator serves loopback sockets on a thread of
// its own, the client runs on the test thread. Documents live on data
// centre 2 while the account lives on 1, so every read crosses over.
#include <gtest/gtest.h>

#include <thread>

#include "engine/transfer/fake_files.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/telegram_files.h"
#include "engine/transfer/thumb_reader.h"
#include "engine/transfer/thumbnail.h"
#include "engine/transfer/upload.h"
#include "tgemu/clock.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::engine {
namespace {

using testing::MemoryIndex;
using testing::pattern;
using testing::RecordedSleeps;

constexpr const char* kPhone = "+5565900000001";
constexpr const char* kCode = "24680";
constexpr int64_t kMiB = 1024 * 1024;

// What a test body gets: the pipelines over a signed-in client and a fresh
// storage channel.
struct Session {
  // References into objects that live in run's coroutine frame; they are valid only while the test
  // body runs.
  telegram::Client& client;
  TelegramFiles& files;
  MemoryIndex& index;
  Uploader& uploader;
  FileReader& reader;
  RecordedSleeps& sleeps;
};

class TransfersE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manual clock that starts at the current time lets a test jump hours ahead, as the
    // reference-expiry test does, without waiting.
    clock = std::make_shared<tgemu::ManualClock>(tgemu::SystemClock().nowMs());
    tgemu::testing::LocalEmulatorOptions o;
    o.emulator.world.code = kCode;
    o.emulator.world.dcs = 2;
    o.emulator.world.mediaDc = 2;
    o.emulator.clock = clock;
    // The "@1" suffix puts the account on DC 1 while documents go to DC 2.
    o.accounts = {std::string(kPhone) + ":Ana@1"};
    local = std::make_unique<tgemu::testing::LocalEmulator>(o);
    emulator = &local->emulator();
  }
  void TearDown() override { local.reset(); }

  // Signs in, creates a fresh storage channel and builds the pipelines over it; then it runs the
  // body. The uploader and the reader share one RecordedSleeps, so their waits are recorded rather
  // than slept. uploadOptions is a copy, so the test and flood hooks set here stay local to this
  // run.
  void run(std::function<Task<void>(Session&)> body, UploaderOptions uploadOptions = {}) {
    const std::function<Task<void>(telegram::Client&)> session = [&](telegram::Client& client) -> Task<void> {
      const std::string phone = kPhone, code = kCode;
      co_await tgemu::testing::signInWithCode(client, phone, code);
      const tgemu::testing::CreatedChannel created = co_await tgemu::testing::createChannel(client);
      const ChannelRef channel{created.id, created.accessHash, created.title, true};
      auto executor = co_await asio::this_coro::executor;
      TelegramFiles files(client, channel);
      MemoryIndex index;
      RecordedSleeps sleeps;
      uploadOptions.testServer = files.testServer();
      uploadOptions.sleep = sleeps.fn();
      Uploader uploader(executor, files, index, uploadOptions);
      FileReaderOptions readOptions;
      readOptions.sleep = sleeps.fn();
      FileReader reader(executor, files, readOptions);
      Session s{client, files, index, uploader, reader, sleeps};
      co_await body(s);
    };
    // Blocks until the session coroutine, and so the test body, has finished.
    tgemu::testing::runClient(local->servers(), tgemu::testing::clientSettings(), session);
  }

  // The helpers below pass only named values to the pipelines: g++ 12
  // destroys temporaries of a co_await expression twice.
  static Task<std::string> download(Session& s, const DriveItem& item) {
    // Collects every chunk the reader passes to the sink into one string.
    std::string out;
    const ReadOptions options;
    const ByteSink sink = [&](std::string_view b) -> Task<void> {
      out.append(b);
      co_return;
    };
    co_await s.reader.download(item, sink, options);
    co_return out;
  }
  static Task<DriveItem> upload(Session& s, const std::string& name, const std::string& data,
                                UploadOptions options) {
    UploadSource source = memorySource(name, data);
    const std::string parent = "root";
    co_return co_await s.uploader.upload(std::move(source), parent, std::move(options));
  }
  static Task<DriveItem> upload(Session& s, const std::string& name, const std::string& data) {
    UploadOptions options;
    co_return co_await upload(s, name, data, std::move(options));
  }
  static Task<std::string> range(Session& s, const DriveItem& item, int64_t start, int64_t end) {
    const CancelSignal signal;
    co_return co_await s.reader.readRange(item, start, end, signal);
  }

  std::shared_ptr<tgemu::ManualClock> clock;
  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  tgemu::Emulator* emulator = nullptr;
};

// 10 MiB is uploaded as 20 saveFilePart calls of 512 KiB each. One byte more switches the upload
// to 21 saveBigFilePart calls, and an empty file makes no part calls and has no parts. The pattern
// seed, size % 977 + 1, differs for each size.
TEST_F(TransfersE2e, FilesAtThePartSizeEdgesReadBackByteForByte) {
  run([&](Session& s) -> Task<void> {
    for (int64_t size : {int64_t{0}, 10 * kMiB, 10 * kMiB + 1}) {
      const std::string data = pattern(static_cast<size_t>(size), static_cast<uint32_t>(size % 977 + 1));
      const int plain = emulator->faults().calls("upload.saveFilePart");
      const int big = emulator->faults().calls("upload.saveBigFilePart");
      const std::string name = "f" + std::to_string(size);
      DriveItem item = co_await upload(s, name, data);
      EXPECT_EQ(item.size, size);
      EXPECT_EQ(item.parts.size(), size == 0 ? 0u : 1u);
      EXPECT_EQ(emulator->faults().calls("upload.saveFilePart") - plain, size == 10 * kMiB ? 20 : 0);
      EXPECT_EQ(emulator->faults().calls("upload.saveBigFilePart") - big, size == 10 * kMiB + 1 ? 21 : 0);
      EXPECT_TRUE(co_await download(s, item) == data) << size;
    }
  });
}

// With 1 MiB pieces, 2.5 MiB becomes 3 pieces. One read spans 1000 bytes on each side of the first
// boundary, and the other runs from 5 bytes before the second boundary to the end.
TEST_F(TransfersE2e, MultiPieceFileReadsAcrossTheBoundary) {
  UploaderOptions o;
  o.pieceSize = kMiB;
  run(
      [&](Session& s) -> Task<void> {
        EXPECT_EQ(s.uploader.pieceSize(), kMiB);
        const std::string data = pattern(static_cast<size_t>(2 * kMiB + kMiB / 2), 21);
        DriveItem item = co_await upload(s, "video.mp4", data);
        EXPECT_EQ(item.totalParts, 3);
        EXPECT_EQ(item.parts.size(), 3u);
        std::string across = co_await range(s, item, kMiB - 1000, kMiB + 1000);
        EXPECT_TRUE(across == data.substr(kMiB - 1000, 2000));
        std::string tail = co_await range(s, item, 2 * kMiB - 5, 2 * kMiB + kMiB / 2);
        EXPECT_TRUE(tail == data.substr(2 * kMiB - 5));
        EXPECT_TRUE(co_await download(s, item) == data);
      },
      o);
}

// The second upload of the same bytes makes no saveFilePart calls at all, yet it yields a distinct
// item that carries the same hash and downloads whole.
TEST_F(TransfersE2e, SameContentIsSentOnceAndCopiedAfterwards) {
  run([&](Session& s) -> Task<void> {
    const std::string data = pattern(static_cast<size_t>(3 * kMiB), 31);
    DriveItem first = co_await upload(s, "a.bin", data);
    const int parts = emulator->faults().calls("upload.saveFilePart");
    DriveItem second = co_await upload(s, "b.bin", data);
    EXPECT_EQ(emulator->faults().calls("upload.saveFilePart"), parts);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.hash, first.hash);
    EXPECT_TRUE(co_await download(s, second) == data);
  });
}

// The third part is refused with a 7-second flood wait. The uploader's one recorded sleep is 7500
// ms, and its last note is nullopt, which clears the status it showed.
TEST_F(TransfersE2e, FloodWaitDuringAnUploadIsWaitedAndTheUploadGoesOn) {
  emulator->faults().update([](tgemu::FaultOptions& f) {
    f.floodNth["upload.saveFilePart"] = 3;
    f.floodSeconds = 7;
  });
  run([&](Session& s) -> Task<void> {
    const std::string data = pattern(static_cast<size_t>(4 * kMiB), 41);
    std::vector<std::optional<std::string>> notes;
    UploadOptions o;
    o.onNote = [&](std::optional<std::string> n) { notes.push_back(n); };
    DriveItem item = co_await upload(s, "a.bin", data, std::move(o));
    EXPECT_EQ(s.sleeps.ms, std::vector<int64_t>{7500});
    EXPECT_FALSE(notes.empty());
    if (!notes.empty()) EXPECT_EQ(notes.back(), std::nullopt);
    EXPECT_TRUE(co_await download(s, item) == data);
  });
}

// Two hours after the first 2 MiB arrive, the file reference in hand has expired. Exactly two
// getMessages calls follow: the lookup before reading and one refresh, and the output has no gap
// or repeat.
TEST_F(TransfersE2e, ReferenceExpiringMidDownloadIsRefreshedOnce) {
  run([&](Session& s) -> Task<void> {
    const std::string data = pattern(static_cast<size_t>(6 * kMiB), 51);
    DriveItem item = co_await upload(s, "a.bin", data);
    const int lookups = emulator->faults().calls("channels.getMessages");
    std::string out;
    bool moved = false;
    const ByteSink sink = [&](std::string_view b) -> Task<void> {
      out.append(b);
      // Two hours pass after the first 2 MiB: the reference in hand expires.
      if (!moved && out.size() >= 2 * kMiB) {
        clock->advanceSeconds(7200);
        moved = true;
      }
      co_return;
    };
    const ReadOptions options;
    co_await s.reader.download(item, sink, options);
    EXPECT_TRUE(out == data);  // nothing repeated, nothing missing
    EXPECT_EQ(emulator->faults().calls("channels.getMessages") - lookups, 2);
  });
}

// About 5% of connections are dropped, with a fixed seed so the drops repeat from run to run. The
// range ends are exclusive, so the read covers 69999 bytes.
TEST_F(TransfersE2e, DroppedConnectionsDuringTransfersRecover) {
  emulator->faults().update([](tgemu::FaultOptions& f) {
    f.dropShare = 0.05;
    f.seed = 7;
  });
  run([&](Session& s) -> Task<void> {
    const std::string data = pattern(static_cast<size_t>(5 * kMiB + 3), 61);
    DriveItem item = co_await upload(s, "a.bin", data);
    EXPECT_TRUE(co_await download(s, item) == data);
    std::string middle = co_await range(s, item, 3 * kMiB + 1, 3 * kMiB + 70000);
    EXPECT_TRUE(middle == data.substr(3 * kMiB + 1, 69999));
  });
}

// The content is replaced for a one-piece file of 5000 bytes and for a three-piece file of 2 MiB +
// 10. Either way the item and its meta message stay and the meta message is edited once. Only the
// multi-piece case also makes one deleteMessages call.
TEST_F(TransfersE2e, ReplacedContentKeepsTheItemWhetherItHadOnePieceOrMany) {
  UploaderOptions o;
  o.pieceSize = kMiB;
  run(
      [&](Session& s) -> Task<void> {
        for (int64_t size : {int64_t{5000}, 2 * kMiB + 10}) {
          const std::string before = pattern(static_cast<size_t>(size), 61);
          DriveItem item = co_await upload(s, "nota.md", before);
          const int edits = emulator->faults().calls("messages.editMessage");
          const int deletes = emulator->faults().calls("channels.deleteMessages");
          const std::string after = "# texto novo\n";
          UploadSource content = memorySource("nota.md", after, "text/markdown");
          DriveItem replaced = co_await s.uploader.replaceContent(item, std::move(content));
          EXPECT_EQ(replaced.id, item.id);
          EXPECT_EQ(replaced.metaMsgId, item.metaMsgId);
          EXPECT_EQ(replaced.totalParts, 1);
          EXPECT_EQ(emulator->faults().calls("messages.editMessage") - edits, 1);
          EXPECT_EQ(emulator->faults().calls("channels.deleteMessages") - deletes, size > kMiB ? 1 : 0);
          // What Telegram now holds under the meta message.
          std::vector<int64_t> ids(1, item.metaMsgId);
          auto docs = co_await s.files.documents(ids);
          EXPECT_EQ(docs.at(item.metaMsgId).size, static_cast<int64_t>(after.size()));
          EXPECT_TRUE(co_await download(s, replaced) == after) << size;
        }
      },
      o);
}

TEST_F(TransfersE2e, PictureThumbnailIsReadBackFromTheDocument) {
  if (!thumbnailsAvailable()) GTEST_SKIP() << "built without libvips";
  run([&](Session& s) -> Task<void> {
    // A 640×480 grey PGM image with noisy pixels, which the uploader thumbnails as JPEG. FF D8 is
    // the JPEG start-of-image marker, and the thumbnail must be under kThumbnailTarget.
    const std::string pgm = "P5 640 480 255\n" + pattern(640 * 480, 71);
    UploadSource source = memorySource("ruido.pgm", pgm, "image/x-portable-graymap");
    const std::string parent = "root";
    DriveItem item = co_await s.uploader.upload(std::move(source), parent);
    EXPECT_TRUE(item.hasThumb);
    ThumbReader thumbs(co_await asio::this_coro::executor, nullptr, [&s]() -> FileApi* { return &s.files; });
    std::optional<std::string> jpeg = co_await thumbs.thumbnail(item);
    EXPECT_TRUE(jpeg && jpeg->substr(0, 2) == "\xFF\xD8");
    EXPECT_TRUE(jpeg && jpeg->size() < kThumbnailTarget);
  });
}

// Touching DC 2 twice before any read, then DC 0, must not throw, and an upload and download
// afterwards still work.
TEST_F(TransfersE2e, TouchingEitherDataCentreIsAHarmlessCall) {
  run([&](Session& s) -> Task<void> {
    // Before any read there: the connection and its authorisation are made.
    co_await s.files.touch(2);
    co_await s.files.touch(2);
    co_await s.files.touch(0);
    const std::string data = pattern(1000, 81);
    DriveItem item = co_await upload(s, "depois.bin", data);
    EXPECT_TRUE(co_await download(s, item) == data);
  });
}

// sentMessageOf takes the last thumbnail that is not a stripped preview, "m" here. With only the
// stripped one left it reports an empty thumbType, and without the audio attribute it reports no
// audio facts.
TEST(SentMessageOf, ReadsTheLastPhotoThumbnailAndTheAudioAttribute) {
  auto doc = std::make_shared<tl::document>();
  doc->id = 1;
  doc->size = 10;
  doc->dc_id = 2;
  auto stripped = std::make_shared<tl::photoStrippedSize>();
  stripped->type = "i";
  auto small = std::make_shared<tl::photoSize>();
  small->type = "s";
  auto medium = std::make_shared<tl::photoSize>();
  medium->type = "m";
  doc->thumbs = std::vector<std::shared_ptr<tl::PhotoSize>>{small, medium, stripped};
  auto audio = std::make_shared<tl::documentAttributeAudio>();
  audio->duration = 215;
  audio->title = "Águas de Março";
  audio->performer = "Elis Regina";
  doc->attributes.push_back(audio);
  auto media = std::make_shared<tl::messageMediaDocument>();
  media->document = doc;
  auto m = std::make_shared<tl::message>();
  m->id = 9;
  m->media = media;
  auto sent = sentMessageOf(m);
  ASSERT_TRUE(sent && sent->document);
  EXPECT_EQ(sent->document->thumbType, "m");  // the stripped preview is no thumbnail
  EXPECT_TRUE(sent->document->hasThumb);
  EXPECT_EQ(sent->document->audio, (AudioFacts{215, "Águas de Março", "Elis Regina", false}));
  doc->thumbs = std::vector<std::shared_ptr<tl::PhotoSize>>{stripped};
  doc->attributes.clear();
  sent = sentMessageOf(m);
  EXPECT_EQ(sent->document->thumbType, "");
  EXPECT_FALSE(sent->document->audio);
}

}  // namespace
}  // namespace vantor::engine
