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
#include "tgemu/emulator.h"
#include "tgemu/server.h"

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
    clock = std::make_shared<tgemu::ManualClock>(tgemu::SystemClock().nowMs());
    tgemu::EmulatorOptions o;
    o.world.code = kCode;
    o.world.dcs = 2;
    o.world.mediaDc = 2;
    o.clock = clock;
    emulator = std::make_unique<tgemu::Emulator>(o);
    ASSERT_TRUE(emulator->world().declareAccount(std::string(kPhone) + ":Ana@1"));
    server = std::make_unique<tgemu::Server>(serverIo, *emulator);
    auto dcs = server->listen("127.0.0.1", 0, 2);
    ASSERT_TRUE(dcs.ok());
    for (auto& d : dcs.value()) addresses[d.id] = {d.host, static_cast<uint16_t>(d.port)};
    serverThread = std::thread([this] { serverIo.run(); });
  }
  void TearDown() override {
    // Closing every connection lets each connection's coroutine end while
    // the emulator still exists; the loop then runs out of work.
    asio::post(serverIo, [this] { server->stop(); });
    serverThread.join();
  }

  static Task<void> signIn(telegram::Client& c) {
    co_await c.connect(std::nullopt, 1);
    tl::fn::auth_sendCode send;
    send.phone_number = kPhone;
    send.api_id = c.settings().apiId;
    send.api_hash = c.settings().apiHash;
    send.settings = std::make_shared<tl::codeSettings>();
    auto answer = co_await c.invoke(send);
    auto* sent = tl::as<tl::auth_sentCode>(answer);
    if (!sent) throw Error("no code sent");
    tl::fn::auth_signIn in;
    in.phone_number = kPhone;
    in.phone_code_hash = sent->phone_code_hash;
    in.phone_code = kCode;
    co_await c.invoke(in);
  }

  static Task<ChannelRef> createChannel(telegram::Client& c) {
    tl::fn::channels_createChannel create;
    create.broadcast = true;
    create.title = "Vantor Drive";
    create.about = "";
    auto created = co_await c.invoke(create);
    auto* up = tl::as<tl::updates>(created);
    if (!up || up->chats.empty()) throw Error("no channel");
    auto* ch = tl::as<tl::channel>(up->chats[0]);
    if (!ch) throw Error("no channel");
    co_return ChannelRef{ch->id, ch->access_hash.value_or(0), "Vantor Drive", true};
  }

  void run(std::function<Task<void>(Session&)> body, UploaderOptions uploadOptions = {}) {
    asio::io_context io;
    telegram::ClientSettings settings;
    settings.apiId = 12345;
    settings.apiHash = "0123456789abcdef0123456789abcdef";
    settings.retryDelayMs = 50;
    telegram::Client client(io.get_executor(), telegram::ServerConfig::testServers(addresses, emulator->rsa().publicPem()),
                            settings);
    std::exception_ptr error;
    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          try {
            co_await signIn(client);
            ChannelRef channel = co_await createChannel(client);
            TelegramFiles files(client, channel);
            MemoryIndex index;
            RecordedSleeps sleeps;
            uploadOptions.testServer = files.testServer();
            uploadOptions.sleep = sleeps.fn();
            Uploader uploader(io.get_executor(), files, index, uploadOptions);
            FileReaderOptions readOptions;
            readOptions.sleep = sleeps.fn();
            FileReader reader(io.get_executor(), files, readOptions);
            Session s{client, files, index, uploader, reader, sleeps};
            co_await body(s);
          } catch (...) {
            error = std::current_exception();
          }
          finished = true;
          client.disconnect();
          io.stop();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(120));
    ASSERT_TRUE(finished) << "timed out";
    if (error) std::rethrow_exception(error);
  }

  // The helpers below pass only named values to the pipelines: g++ 12
  // destroys temporaries of a co_await expression twice.
  static Task<std::string> download(Session& s, const DriveItem& item) {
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
  asio::io_context serverIo{1};
  std::unique_ptr<tgemu::Emulator> emulator;
  std::unique_ptr<tgemu::Server> server;
  std::map<int, telegram::DcAddress> addresses;
  std::thread serverThread;
};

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
