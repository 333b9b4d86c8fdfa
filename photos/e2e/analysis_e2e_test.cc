// Photos analysed on one device reach the other without being analysed
// again: device A's scheduler downloads a portrait and a page of text from
// the emulator's channel, finds the face and reads the text with the real
// networks and reader, and both documents travel through the channel;
// device B then has both results and its own pass fetches and analyses
// nothing. Both devices talk to the emulator over loopback sockets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/sync/shared_docs.h"
#include "engine/sync/sync_engine.h"
#include "engine/testing/emulator_device.h"
#include "engine/transfer/upload.h"
#include "formats/faces.h"
#include "photos/analysis/analysis_scheduler.h"
#include "photos/faces/face_models.h"
#include "photos/faces/face_worker.h"
#include "photos/ocr/text_reader.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

// The only account in the emulator and its login code. open() signs in both devices with them, so
// A and B are one account sharing one doc channel.
constexpr const char* kPhone = "+5565900000020";
constexpr const char* kCode = "97531";

// This is true only when CI is exactly "true". SetUp then turns a missing prerequisite into a
// failure instead of a skip.
bool underCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// Reads the whole file as binary bytes, which become upload bodies.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One simulated device: its engine, its shared documents, and the face worker, text reader and
// scheduler that open() builds on them. analysed and downloads count calls through the hooks, so
// the test can show that B did no work of its own.
struct Device {
  engine::testing::EmulatorDevice engine;
  std::unique_ptr<engine::SharedDocs> docs;
  std::unique_ptr<faces::FaceWorker> worker;
  std::unique_ptr<TextReader> text;
  std::unique_ptr<AnalysisScheduler> scheduler;
  int analysed = 0;
  int downloads = 0;
};

class AnalysisE2e : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It picks a temp directory named by process id and has
  // make_pictures.py write the test pictures there, such as page.png. s_made is true only when
  // std::system reports exit status 0; SetUp uses it to skip or fail each test.
  static void SetUpTestSuite() {
    s_dir = new fs::path(fs::temp_directory_path() / ("analysis_e2e_" + std::to_string(::getpid())));
    // Uses /usr/bin/python3 when it is executable, and otherwise whatever python3 the shell finds
    // on PATH.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command =
        python + " " VANTOR_PHOTOS_SOURCE "/ocr/testdata/make_pictures.py '" + s_dir->string() + "' >&2";
    s_made = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }

  // The checks run in order, and each later failing check overwrites why, so the message names the
  // last gap found. After that, a local emulator starts with one account and a fresh profile
  // directory made unique by newId.
  void SetUp() override {
    std::string why;
    if (!s_made) why = "ImageMagick or the DejaVu fonts are missing";
    if (!faces::faceModelsAvailable()) why = "this build has no face models";
    if (!TextReader().available()) why = "text reading is unavailable: " + TextReader().unavailableReason();
    if (!why.empty()) {
      // scripts/bootstrap installs all of it: under CI a gap is a failure.
      if (underCi()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tgemu::testing::LocalEmulatorOptions o;
    o.emulator.world.code = kCode;
    o.accounts = {std::string(kPhone) + ":Ana"};
    local = std::make_unique<tgemu::testing::LocalEmulator>(o, io);
    profile = fs::temp_directory_path() / ("vantor-analysis-e2e-" + newId());
    fs::create_directories(profile);
  }
  // Teardown order matters. The schedulers go first, then the docs are detached from the channel,
  // then the engines close and the emulator stops. restart() is needed because an io_context that
  // has stopped runs nothing until it is restarted. The loop then runs for up to three seconds to
  // drain pending handlers.
  void TearDown() override {
    for (Device* d : {&a, &b}) {
      d->scheduler.reset();
      if (d->docs) d->docs->detach();
      d->engine.close();
    }
    if (local) local->stop();
    io.restart();
    io.run_for(std::chrono::seconds(3));
    // The documents are destroyed only after the loop has drained, since handlers queued during
    // closing can still reach them.
    for (Device* d : {&a, &b}) d->docs.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(profile, ec);
  }

  // Signs the device in under profile/label, attaches every shared doc store to the engine's doc
  // channel, and wires the scheduler to this device through AnalysisHooks. The hooks hold raw
  // pointers to the Device and the pool. Both are fixture members that outlive the scheduler,
  // which TearDown resets first.
  Task<void> open(Device& d, const std::string& label) {
    telegram::ServerConfig servers = local->servers();
    std::string phone = kPhone, code = kCode;
    fs::path dir = profile / label;
    co_await d.engine.open(io.get_executor(), std::move(servers), std::move(phone), std::move(code), std::move(dir));
    d.docs = std::make_unique<engine::SharedDocs>(d.engine.store(), io.get_executor());
    for (engine::SharedDocStore* s : d.docs->stores()) s->attach(d.engine.docChannel());
    d.worker = std::make_unique<faces::FaceWorker>(pool, 1);
    d.text = std::make_unique<TextReader>();

    Device* dev = &d;
    WorkerPool* workers = &pool;
    AnalysisHooks hooks;
    hooks.startWorker = [dev] { return dev->worker->start(); };
    // Counts each analysis before handing it to the worker, so A is expected to reach 2 and B to
    // stay at 0.
    hooks.analyze = [dev](std::string picture, faces::AnalyzeOptions options) {
      ++dev->analysed;
      return dev->worker->analyzeImage(std::move(picture), options);
    };
    hooks.stopWorker = [dev] { dev->worker->stop(); };
    hooks.thingsUnavailable = "sem modelo de coisas";
    hooks.readText = [dev, workers](std::string picture) { return dev->text->read(*workers, std::move(picture)); };
    hooks.stopText = [dev] { dev->text->stop(); };
    // Downloads the whole file into memory by appending each chunk. The sink captures bytes by
    // reference; this holds because download is awaited before bytes is returned. Each call also
    // counts one download.
    hooks.download = [dev](const engine::DriveItem& item, CancelSignal signal) -> Task<std::string> {
      ++dev->downloads;
      std::string bytes;
      const engine::ByteSink sink = [&bytes](std::string_view chunk) -> Task<void> {
        bytes.append(chunk);
        co_return;
      };
      engine::ReadOptions options;
      options.signal = std::move(signal);
      co_await dev->engine.reader().download(item, sink, options);
      co_return bytes;
    };
    // Face crops go to the engine store's thumbnails under the given key. The test reads back
    // "face:<id>:0", the first face of the portrait.
    hooks.storeCrop = [dev](const std::string& key, const std::string& jpeg) {
      dev->engine.store().putThumb(key, std::string_view(jpeg));
    };
    d.scheduler = std::make_unique<AnalysisScheduler>(d.docs->data(), d.docs->faces(), d.docs->things(),
                                                      std::move(hooks), io.get_executor());
  }

  // Gives the device's scheduler its drive's pictures and waits, woken by
  // each status change, until that pass has ended.
  Task<void> analyse(Device& d) {
    // Only files become photos, and each is tagged "Fotos".
    std::vector<AnalysisPhoto> photos;
    for (const engine::DriveItem& item : d.engine.drive().items())
      if (item.isFile()) photos.push_back({item, "Fotos"});
    // The pass count is taken before update(), so the loop waits for a new pass and not one that
    // has already ended.
    const uint64_t passes = d.scheduler->status().passes;
    // This timer never fires by itself. Each status change cancels it, which wakes the wait; ec
    // absorbs the cancellation, and the deadline is set back to max.
    asio::steady_timer wake(io, asio::steady_timer::time_point::max());
    std::function<void()> off = d.scheduler->subscribe([&wake] { wake.cancel(); });
    d.scheduler->update(std::move(photos), 1);
    // Both conditions are needed. A new pass first shows running, so only a higher count with
    // running false means that pass has ended.
    while (!(d.scheduler->status().passes > passes && !d.scheduler->status().running)) {
      boost::system::error_code ec;
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      wake.expires_at(asio::steady_timer::time_point::max());
    }
    // Unsubscribes before wake leaves scope, because the callback holds a reference to it.
    off();
  }

  // Uploads in-memory bytes into the device's drive root through the files test server, without
  // thumbnails.
  Task<void> upload(Device& d, const std::string& name, const std::string& bytes, const std::string& mime) {
    engine::UploaderOptions up;
    up.testServer = d.engine.files().testServer();
    up.thumbnails = false;
    auto index = engine::syncIndex(d.engine.drive().sync());
    engine::Uploader uploader(io.get_executor(), d.engine.files(), *index, up);
    engine::UploadSource source = engine::memorySource(name, bytes, mime);
    std::string parent(engine::kRootId);
    engine::UploadOptions options;
    co_await uploader.upload(std::move(source), std::move(parent), std::move(options));
  }

  static inline fs::path* s_dir = nullptr;
  static inline bool s_made = false;
  asio::io_context io{1};
  WorkerPool pool{2};
  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  fs::path profile;
  Device a, b;
};

TEST_F(AnalysisE2e, ASecondDeviceGetsFacesAndTextWithoutAnalysingAgain) {
  std::string portraitId, pageId;
  AnalysisStatus onA, onB;
  std::optional<Json> facesOnB, textOnB;
  std::optional<engine::StoredThumb> cropOnA;
  engine::testing::runOnLoop(io, [&]() -> Task<void> {
    co_await open(a, "a");
    co_await upload(a, "retrato.jpg", readFile(VANTOR_FACES_TESTDATA "/astronaut-face.jpg"), "image/jpeg");
    co_await upload(a, "recibo.png", readFile(*s_dir / "page.png"), "image/png");
    co_await a.engine.drive().refresh();
    // Any item not named retrato.jpg is taken as the page, since the drive holds only the two
    // uploads.
    for (const engine::DriveItem& item : a.engine.drive().items())
      (item.name == "retrato.jpg" ? portraitId : pageId) = item.id;

    co_await analyse(a);
    onA = a.scheduler->status();
    cropOnA = a.engine.store().getThumb("face:" + portraitId + ":0");
    // The pass asked for its results to be written soon; written now.
    EXPECT_TRUE(co_await a.docs->faces().syncNow());
    EXPECT_TRUE(co_await a.docs->things().syncNow());

    // B is opened only after A has synced both documents, so B's first sync pulls A's results.
    co_await open(b, "b");
    EXPECT_TRUE(co_await b.docs->faces().syncNow());
    EXPECT_TRUE(co_await b.docs->things().syncNow());
    // B's pass is given both photos, but both already have results, so B's total stays 0.
    co_await analyse(b);
    onB = b.scheduler->status();
    const Json& faceDoc = b.docs->faces().get().at("photos");
    if (faceDoc.contains(portraitId)) facesOnB = faceDoc.at(portraitId);
    const Json& thingDoc = b.docs->things().get().at("photos");
    if (thingDoc.contains(pageId)) textOnB = thingDoc.at(pageId);
  }, std::chrono::seconds(240));
  // Both photos were counted and finished with no error. Two analyses and two downloads mean each
  // photo was fetched and analysed once.
  EXPECT_EQ(onA.total, 2u);
  EXPECT_EQ(onA.done, 2u);
  EXPECT_EQ(onA.error, "");
  EXPECT_EQ(onA.backend, "native");
  EXPECT_EQ(a.analysed, 2);
  EXPECT_EQ(a.downloads, 2);
  // The crop exists and is not the none marker, and at over 1000 bytes it is a real JPEG.
  ASSERT_TRUE(cropOnA && !cropOnA->none);
  EXPECT_GT(cropOnA->jpeg.size(), 1000u);

  // B holds A's results and did nothing itself.
  ASSERT_TRUE(facesOnB);
  const std::optional<std::vector<FaceRecord>> decoded = decodeFaces(facesOnB->get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 1u);
  ASSERT_TRUE(textOnB);
  // The page's entry has two elements, and the second holds the text that was read.
  ASSERT_EQ(textOnB->size(), 2u);
  EXPECT_NE((*textOnB)[1].get<std::string>().find("Recibo de pagamento"), std::string::npos) << *textOnB;
  EXPECT_EQ(onB.total, 0u);
  EXPECT_EQ(b.analysed, 0);
  EXPECT_EQ(b.downloads, 0);
}

}  // namespace
}  // namespace vantor::photos
