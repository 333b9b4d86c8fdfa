/*
 * Tests AnalysisScheduler against real document stores and fake hooks. The fixture keeps a
 * LocalStore in a fresh temporary directory and gives the three stores one manual clock. Maps and
 * flags decide what each fake answers, and vectors and counters record what it was asked. runPass
 * hands a photo list to update() and runs the loop until it has no work left, which marks the end
 * of the pass because the fake sleep returns at once. Each test then checks the stored face and
 * things entries, the crops, the fakes' records and the status.
 */
#include "photos/analysis/analysis_scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/model/local_store.h"
#include "engine/model/task_group.h"
#include "engine/sync/manual_scheduler.h"
#include "formats/faces.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

// A single-part item with `created` fixed at 1, so only `taken` sets the newest-first order; with
// `mime` empty, the name alone decides whether it is a picture.
engine::DriveItem photo(const std::string& id, const std::string& name, int64_t taken, int64_t size = 1000,
                        std::string mime = "") {
  engine::DriveItem item;
  item.id = id;
  item.name = name;
  item.size = size;
  item.totalParts = 1;
  item.created = 1;
  item.taken = taken;
  item.mime = std::move(mime);
  return item;
}

// Only the first field varies, so face(100) and face(600) encode differently; d[0] is set so the
// record is not all zeros.
FaceRecord face(int x) {
  FaceRecord f{x, 100, 200, 250, 93, {}};
  f.d[0] = 0.25f;
  return f;
}

// One device's documents and the fakes of everything the pass calls. A
// picture's bytes are "pic:<id>"; the analysis answers what `faces` says
// for the id (one face by default) or throws what `errors` says.
class SchedulerTest : public ::testing::Test {
 protected:
  // The directory name carries newId(), so each fixture writes its own files. All three stores run
  // on this loop and read the manual clock, so their batched writes never fall due on wall time;
  // syncDue() is compared with clock->now().
  SchedulerTest()
      : dir(fs::temp_directory_path() / ("vantor-analysis-test-" + newId())),
        store(std::make_unique<engine::LocalStore>(dir)),
        clock(std::make_shared<engine::ManualScheduler>()),
        data(std::make_unique<engine::AppDataStore>(*store, io.get_executor(), clock)),
        faces(std::make_unique<engine::FaceStore>(*store, io.get_executor(), clock)),
        things(std::make_unique<engine::ThingStore>(*store, io.get_executor(), clock)) {}
  // The scheduler goes first, and poll() then runs any resumption of a suspended pass, which must
  // end without touching it. The stores go next, then the LocalStore they write to. The directory
  // removal reports failure through `ec` and does not throw.
  ~SchedulerTest() override {
    scheduler.reset();
    io.restart();
    io.poll();
    data.reset();
    faces.reset();
    things.reset();
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Every picture is the bytes "pic:<id>", so substr(4) in the analysis and text fakes gives back
  // the photo id.
  AnalysisHooks hooks() {
    AnalysisHooks h;
    h.startWorker = [this] {
      ++starts;
      if (!startError.empty()) throw Error(startError);
      return std::string("native");
    };
    h.analyze = [this](std::string picture, faces::AnalyzeOptions options) -> Task<faces::AnalyzeResult> {
      const std::string id = picture.substr(4);
      analysed.push_back(id);
      lastOptions = options;
      // With a gate, the analysis stays suspended until a test sets it, so the test can act in the
      // middle of a photo.
      if (gate) co_await gate->wait();
      if (auto e = errors.find(id); e != errors.end()) throw faces::FaceJobError(e->second);
      faces::AnalyzeResult r;
      // The default is one face. An empty vector in facesOf stands for a picture without faces,
      // whose entry is stored as "".
      if (auto f = facesOf.find(id); f != facesOf.end())
        r.faces = f->second;
      else
        r.faces = {face(100)};
      // One crop per face, named after id and index, so a test can match it to the store key
      // "face:<id>:<index>".
      for (size_t i = 0; i < r.faces.size(); ++i) r.crops.push_back("jpeg-" + id + "-" + std::to_string(i));
      // std::exchange clears the callback before calling it, so it runs for the first analysis
      // only.
      if (duringAnalysis) std::exchange(duringAnalysis, nullptr)();
      co_return r;
    };
    h.stopWorker = [this] { ++workerStops; };
    // No classifier in any test here, so labels are never computed. textUnavailable is copied when
    // hooks() runs, so changing it needs a new scheduler.
    h.thingsUnavailable = "sem modelo";
    h.textUnavailable = textUnavailable;
    h.readText = [this](std::string picture) -> Task<OcrResult> {
      const std::string id = picture.substr(4);
      read.push_back(id);
      OcrResult r;
      if (auto t = texts.find(id); t != texts.end()) {
        // The markers "!fail" and "!undecodable" choose a failed or undecodable result; any other
        // value is the text read; an id missing from `texts` gets a default result.
        if (t->second == "!fail") {
          r.kind = OcrResult::Kind::Failed;
          r.error = "o leitor de texto falhou";
        } else if (t->second == "!undecodable") {
          r.kind = OcrResult::Kind::Undecodable;
        } else {
          r.text = t->second;
        }
      }
      co_return r;
    };
    h.stopText = [this] { ++textStops; };
    h.cached = [this](const engine::DriveItem& item) -> std::optional<std::string> {
      if (cachedIds.count(item.id)) return "pic:" + item.id;
      return std::nullopt;
    };
    // The cancel signal is ignored, and every attempt is recorded, failing ones included.
    h.download = [this](const engine::DriveItem& item, CancelSignal) -> Task<std::string> {
      downloaded.push_back(item.id);
      if (auto e = downloadErrors.find(item.id); e != downloadErrors.end()) throw Error(e->second);
      co_return "pic:" + item.id;
    };
    h.storeCrop = [this](const std::string& key, const std::string& jpeg) { crops[key] = jpeg; };
    h.mode = [this] { return mode; };
    h.visible = [this] {
      ++visibleChecks;
      return visible;
    };
    h.background = [this] { return background; };
    // Returns at once after recording the wait. afterSleep lets a test move clockMs or flip
    // visibility between polls.
    h.sleep = [this](int64_t ms) -> Task<void> {
      sleeps.push_back(ms);
      if (afterSleep) afterSleep(ms);
      co_return;
    };
    h.now = [this] { return clockMs; };
    return h;
  }

  void make() {
    scheduler = std::make_unique<AnalysisScheduler>(*data, *faces, *things, hooks(), io.get_executor());
    scheduler->subscribe([this] { ++announcements; });
  }

  // Gives the scheduler the photos and runs until the pass has ended.
  void runPass(std::vector<AnalysisPhoto> photos, uint64_t drive = 1) {
    // The scheduler is built lazily, so a test that resets it gets one holding the current hook
    // settings.
    if (!scheduler) make();
    scheduler->update(std::move(photos), drive);
    settle();
  }
  // The fakes never wait on a timer: the loop runs out of work when the
  // pass has ended.
  void settle() {
    // restart() is needed because an earlier run() stopped when it ran out of work.
    io.restart();
    io.run();
    // A failed ASSERT here returns only from settle(); the calling test goes on.
    ASSERT_FALSE(scheduler->status().running) << "the pass did not end";
  }

  // nullopt means the photo has no entry; "" means it was analysed and no face was found.
  std::optional<std::string> faceEntry(const std::string& id) {
    const Json& photos = faces->get().at("photos");
    if (auto it = photos.find(id); it != photos.end()) return it->get<std::string>();
    return std::nullopt;
  }
  std::optional<Json> thingEntry(const std::string& id) {
    const Json& photos = things->get().at("photos");
    if (auto it = photos.find(id); it != photos.end()) return *it;
    return std::nullopt;
  }

  asio::io_context io{1};
  fs::path dir;
  std::unique_ptr<engine::LocalStore> store;
  std::shared_ptr<engine::ManualScheduler> clock;
  std::unique_ptr<engine::AppDataStore> data;
  std::unique_ptr<engine::FaceStore> faces;
  std::unique_ptr<engine::ThingStore> things;
  std::unique_ptr<AnalysisScheduler> scheduler;

  // Fakes' settings.
  AnalysisMode mode = AnalysisMode::On;
  bool visible = true;
  AnalysisBackground background;
  int64_t clockMs = 1'000'000;
  std::string startError;
  std::string textUnavailable;
  std::map<std::string, std::vector<FaceRecord>> facesOf;
  std::map<std::string, std::string> errors;
  std::map<std::string, std::string> downloadErrors;
  std::map<std::string, std::string> texts;
  std::set<std::string> cachedIds;
  std::shared_ptr<engine::Signal> gate;
  std::function<void()> duringAnalysis;
  std::function<void(int64_t)> afterSleep;

  // What the fakes saw.
  std::vector<std::string> analysed, downloaded, read;
  faces::AnalyzeOptions lastOptions;
  std::map<std::string, std::string> crops;
  std::vector<int64_t> sleeps;
  int starts = 0, workerStops = 0, textStops = 0, visibleChecks = 0, announcements = 0;
};

TEST_F(SchedulerTest, APassAnalysesNewestFirstStoresFacesCropsAndTextAndLeavesHeicElsewhere) {
  facesOf["two"] = {face(100), face(600)};
  facesOf["shot"] = {};
  texts["shot"] = "Total R$ 12,00 cimento areia";
  cachedIds = {"shot"};
  runPass({{photo("old", "IMG_1.jpg", 1000), "Camera"},
           {photo("two", "IMG_2.JPG", 3000), "Camera"},
           {photo("heic", "IMG_3.HEIC", 4000), "Camera"},
           {photo("shot", "tela.png", 2000), "Imagens"},
           {photo("doc", "notes.txt", 5000, 10, "text/plain"), "Docs"}});

  // Newest first: two (3000), shot (2000), old (1000). heic is the newest but is left elsewhere in
  // mode On, and notes.txt is not a picture.
  EXPECT_EQ(analysed, (std::vector<std::string>{"two", "shot", "old"}));
  EXPECT_EQ(downloaded, (std::vector<std::string>{"two", "old"}));  // "shot" came from the file cache
  EXPECT_EQ(faceEntry("two"), encodeFaces({face(100), face(600)}));
  EXPECT_EQ(faceEntry("shot"), "");
  EXPECT_EQ(faceEntry("heic"), std::nullopt);
  EXPECT_EQ(crops, (std::map<std::string, std::string>{{"face:two:0", "jpeg-two-0"},
                                                        {"face:two:1", "jpeg-two-1"},
                                                        {"face:old:0", "jpeg-old-0"}}));
  // Only the screenshot-looking picture is read; there is no classifier,
  // so no labels are asked for or stored.
  EXPECT_EQ(read, (std::vector<std::string>{"shot"}));
  EXPECT_FALSE(lastOptions.things);
  // The entry pairs labels with text. The labels are "" because there is no classifier; the text
  // is what the reader returned.
  EXPECT_EQ(thingEntry("shot"), (Json::array({"", "Total R$ 12,00 cimento areia"})));
  EXPECT_EQ(thingEntry("two"), std::nullopt);

  const AnalysisStatus& s = scheduler->status();
  // Three photos analysed here, and the HEIC photo is counted as elsewhere.
  EXPECT_EQ(s.total, 3u);
  EXPECT_EQ(s.done, 3u);
  EXPECT_EQ(s.elsewhere, 1u);
  EXPECT_EQ(s.backend, "native");
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.thingsUnavailable, "sem modelo");
  EXPECT_EQ(starts, 1);
  // 30 ms between photos; the results go to the channel within 1.5 s.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kAnalysisPhotoPauseMs), 3);
  ASSERT_TRUE(faces->syncDue().has_value());
  EXPECT_LE(*faces->syncDue(), clock->now() + 1500);

  // A second pass finds nothing left to do.
  analysed.clear();
  // Every analysable photo now has a face entry. Only the HEIC photo still lacks results, and it
  // stays counted elsewhere.
  scheduler->restart();
  settle();
  EXPECT_TRUE(analysed.empty());
  EXPECT_EQ(scheduler->status().total, 0u);
  EXPECT_EQ(scheduler->status().elsewhere, 1u);
}

TEST_F(SchedulerTest, RefusedPicturesAreRecordedAsAnalysedOtherErrorsAreNot) {
  struct Case {
    const char* what;
    std::string error;          // thrown by the analysis
    std::string downloadError;  // thrown by the download
    int64_t size;
    bool recorded;
  };
  // Each case uses a fresh id, and the one scheduler gets a new one-photo list per case. shot.png
  // in "Capturas" is a text candidate, so a recorded photo gets both entries.
  const Case cases[] = {
      {"undecodable here", "imagem ilegível", "", 1000, true},
      {"empty picture", "imagem vazia", "", 1000, true},
      {"a web decoder's words", "The source image could not be decoded.", "", 1000, true},
      {"over 40 MiB, not cached", "", "", 50 * 1024 * 1024, true},
      {"the network", "", "Sem conexão com o Telegram", 1000, false},
      {"the worker", "parado", "", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = newId();
    if (!c.error.empty()) errors[id] = c.error;
    if (!c.downloadError.empty()) downloadErrors[id] = c.downloadError;
    runPass({{photo(id, "shot.png", 1000, c.size), "Capturas"}});
    if (c.recorded) {
      EXPECT_EQ(faceEntry(id), "");
      EXPECT_EQ(thingEntry(id), Json::array({"", ""}));
    } else {
      EXPECT_EQ(faceEntry(id), std::nullopt);
      EXPECT_EQ(thingEntry(id), std::nullopt);
    }
    EXPECT_EQ(scheduler->status().error, "");  // one failure does not end a pass
  }
  // The 50 MiB photo was never downloaded.
  EXPECT_EQ(downloaded.size(), 5u);
}

TEST_F(SchedulerTest, FiveFailuresInARowEndThePassWithTheErrorFourDoNot) {
  std::vector<AnalysisPhoto> photos;
  // taken runs from 100 down to 92, so p0 is analysed first and p8 last.
  for (int i = 0; i < 9; ++i) photos.push_back({photo("p" + std::to_string(i), "a.jpg", 100 - i), "F"});
  // p0..p3 fail, p4 succeeds, p5..p8 fail: four in a row twice.
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) errors["p" + std::to_string(i)] = "sem decodificador de imagens";
  runPass(photos);
  EXPECT_EQ(scheduler->status().error, "");
  // done counts the failed photos too: 8 failures plus p4 make 9.
  EXPECT_EQ(scheduler->status().done, 9u);
  EXPECT_EQ(faceEntry("p4"), encodeFaces({face(100)}));

  // Now five in a row: the pass ends at the fifth, with its message.
  errors["p4"] = "sem decodificador de imagens";
  // With p4's entry removed, all nine need work again. p0 to p4 now fail in a row, and the pass
  // stops after five analyses.
  faces->edit([](Json& doc) { doc["photos"].erase("p4"); });
  analysed.clear();
  scheduler->restart();
  settle();
  EXPECT_EQ(analysed.size(), 5u);
  EXPECT_EQ(scheduler->status().error, "sem decodificador de imagens");
  EXPECT_FALSE(scheduler->status().running);
  // The fifth failure ends the pass before done reaches the five photos analysed.
  EXPECT_LT(scheduler->status().done, 5u);
  // The next pass clears the error.
  errors.clear();
  scheduler->restart();
  settle();
  EXPECT_EQ(scheduler->status().error, "");
  EXPECT_EQ(scheduler->status().done, 9u);
}

TEST_F(SchedulerTest, ModesLocalAndOffAnalyseNothingHere) {
  const std::vector<AnalysisPhoto> photos = {{photo("a", "a.jpg", 1), "F"}, {photo("b", "b.heic", 2), "F"}};
  mode = AnalysisMode::Local;
  // In Local mode neither photo lives on this device, so both count as elsewhere. starts stays 0:
  // with nothing to analyse, the worker is never started.
  runPass(photos);
  EXPECT_TRUE(analysed.empty());
  EXPECT_EQ(scheduler->status().total, 0u);
  EXPECT_EQ(scheduler->status().elsewhere, 2u);
  EXPECT_EQ(scheduler->status().mode, AnalysisMode::Local);
  EXPECT_EQ(starts, 0);

  mode = AnalysisMode::Off;
  scheduler->restart();
  settle();
  EXPECT_TRUE(analysed.empty());
  // Off leaves nothing counted elsewhere and stops the worker and the text reader.
  EXPECT_EQ(scheduler->status().elsewhere, 0u);
  EXPECT_EQ(scheduler->status().mode, AnalysisMode::Off);
  EXPECT_GE(workerStops, 1);
  EXPECT_GE(textStops, 1);

  // Faces and things both off: nothing either, whatever the mode.
  mode = AnalysisMode::On;
  // With both preferences false nothing runs, even in mode On.
  data->setPrefs(Json{{"faces", false}, {"things", false}});
  scheduler->restart();
  settle();
  EXPECT_TRUE(analysed.empty());
  EXPECT_EQ(scheduler->status().total, 0u);
}

TEST_F(SchedulerTest, WithFacesOffOnlyTextCandidatesAreFetchedAndRead) {
  data->setPrefs(Json{{"faces", false}});
  texts["cap"] = "!undecodable";
  texts["fail"] = "!fail";
  // With faces off, only text candidates need work: "cap" by its screenshot name, "fold" by its
  // folder, "fail" as a PNG. IMG_1.jpg in "Camera" is none of these. They are read by taken: cap
  // 4, fold 3, fail 2.
  runPass({{photo("cam", "IMG_1.jpg", 5), "Camera"},
           {photo("cap", "Screenshot_2024.jpg", 4), "Camera"},
           {photo("fold", "IMG_2.jpg", 3), "Capturas de tela"},
           {photo("fail", "x.png", 2), "F"}});
  EXPECT_TRUE(analysed.empty());  // no faces, no classifier: the worker has nothing to do
  EXPECT_EQ(read, (std::vector<std::string>{"cap", "fold", "fail"}));
  EXPECT_EQ(thingEntry("cap"), Json::array({"", ""}));  // undecodable: read as no text
  EXPECT_EQ(thingEntry("fold"), Json::array({"", ""}));
  EXPECT_EQ(thingEntry("fail"), std::nullopt);           // an engine failure stores nothing
  EXPECT_EQ(thingEntry("cam"), std::nullopt);
  EXPECT_EQ(scheduler->status().total, 3u);

  // Without language data nothing is a candidate any more.
  textUnavailable = "faltam os dados do idioma";
  // The scheduler is rebuilt so the hooks pick up the new textUnavailable.
  scheduler.reset();
  read.clear();
  runPass({{photo("fail", "x.png", 2), "F"}});
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(scheduler->status().total, 0u);
  EXPECT_EQ(scheduler->status().textUnavailable, "faltam os dados do idioma");
}

TEST_F(SchedulerTest, ResultsFromAnotherDeviceMeanwhileAreKeptAndThePhotoSkipped) {
  // While "a" is analysed, another device's results for "a" and "b" arrive.
  duringAnalysis = [this] {
    faces->setPhoto("a", encodeFaces({face(700)}));
    faces->setPhoto("b", "");
  };
  runPass({{photo("a", "a.jpg", 2), "F"}, {photo("b", "b.jpg", 1), "F"}});
  EXPECT_EQ(analysed, (std::vector<std::string>{"a"}));
  // The other device's entry for "a" is kept, this analysis's result and crops are dropped, and
  // "b" is skipped without analysis but counted as done.
  EXPECT_EQ(faceEntry("a"), encodeFaces({face(700)}));  // the first result stays
  EXPECT_TRUE(crops.empty());
  EXPECT_EQ(scheduler->status().done, 2u);
}

TEST_F(SchedulerTest, StoppingDuringAnAnalysisWritesNothingAfterwards) {
  gate = std::make_shared<engine::Signal>(io.get_executor());
  make();
  // a.png is newest and a text candidate, but the pass is stopped while its face analysis is held,
  // so the reader is never reached and "b" never starts.
  scheduler->update({{photo("a", "a.png", 2), "F"}, {photo("b", "b.jpg", 1), "F"}}, 1);
  ASSERT_TRUE(runUntil(io, [this] { return !analysed.empty(); }));
  EXPECT_TRUE(scheduler->status().running);
  // Recognition switched off: the pass stops before the wipe.
  scheduler->stop();
  // The wipe runs after stop(), and opening the gate afterwards must not write the held result
  // back.
  runTask(io, faces->wipe());
  gate->set();
  io.restart();
  io.run();
  EXPECT_EQ(faceEntry("a"), std::nullopt);
  EXPECT_EQ(thingEntry("a"), std::nullopt);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(analysed.size(), 1u);
  EXPECT_FALSE(scheduler->status().running);
  EXPECT_GE(workerStops, 1);
}

TEST_F(SchedulerTest, APassWaitsWhileHiddenAndWhileTheUserTransfers) {
  visible = false;
  // The clock starts at clockMs = C. The pause lasts until C+5000, and the yield needs
  // C-1000+6000, also C+5000.
  background.lastForeground = clockMs - 1000;  // the user downloaded a second ago
  background.pauseUntil = clockMs + 5000;      // and Telegram asked for a pause
  int hiddenPolls = 0;
  // Visibility returns after the second hidden poll. Each busy poll advances the clock by one
  // second, so five polls reach C+5000 and satisfy both.
  afterSleep = [&](int64_t ms) {
    if (ms == kAnalysisHiddenPollMs && ++hiddenPolls == 2) visible = true;
    if (ms == kAnalysisBusyPollMs) clockMs += ms;
  };
  runPass({{photo("a", "a.jpg", 1), "F"}});
  EXPECT_EQ(analysed.size(), 1u);
  EXPECT_EQ(hiddenPolls, 2);
  // Waited until the pause ended (5 s) and 6 s after the user's download.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kAnalysisBusyPollMs), 5);
  EXPECT_GE(clockMs - background.lastForeground, kAnalysisYieldMs);
}

TEST_F(SchedulerTest, PhotosAddedDuringAPassGetAPassWhenItEnds) {
  gate = std::make_shared<engine::Signal>(io.get_executor());
  make();
  scheduler->update({{photo("a", "a.jpg", 2), "F"}}, 1);
  ASSERT_TRUE(runUntil(io, [this] { return !analysed.empty(); }));
  // New photos while "a" is analysed: the pass goes on.
  scheduler->update({{photo("a", "a.jpg", 2), "F"}, {photo("b", "b.jpg", 3), "F"}}, 1);
  gate->set();
  ASSERT_TRUE(runUntil(io, [this] { return faceEntry("b").has_value(); }));
  EXPECT_EQ(analysed, (std::vector<std::string>{"a", "b"}));
  // done is the second pass's own count: only "b".
  EXPECT_EQ(scheduler->status().done, 1u);  // the second pass
}

TEST_F(SchedulerTest, AWorkerThatCannotStartShowsWhy) {
  startError = "modelos de rostos ausentes nesta versão";
  // startWorker throws. Its words become the status error, and no photo is analysed.
  runPass({{photo("a", "a.jpg", 1), "F"}});
  EXPECT_TRUE(analysed.empty());
  EXPECT_EQ(scheduler->status().error, "modelos de rostos ausentes nesta versão");
  EXPECT_FALSE(scheduler->status().running);
}

TEST(AnalysisPictures, TypesNamesAndRefusals) {
  struct Case {
    const char* name;
    const char* mime;
    bool analysable;
    bool heif;
  };
  // gif counts by mime but not by name; tiff and video never count. heic and heif count by name or
  // mime and are also HEIF; webp and avif count.
  const Case cases[] = {
      {"a.jpg", "", true, false},         {"b", "image/jpeg", true, false},  {"c.JPEG", "", true, false},
      {"d.Png", "", true, false},         {"e", "image/gif", true, false},   {"f.gif", "", false, false},
      {"g.heic", "", true, true},         {"h", "image/heif", true, true},   {"i.mp4", "video/mp4", false, false},
      {"j.webp", "", true, false},        {"k", "image/avif", true, false},  {"l.tiff", "image/tiff", false, false},
  };
  for (const Case& c : cases) {
    engine::DriveItem item;
    item.name = c.name;
    item.mime = c.mime;
    EXPECT_EQ(analysablePicture(item), c.analysable) << c.name;
    EXPECT_EQ(heifPicture(item), c.heif) << c.name;
  }
  // Matching ignores case, as "DECODE" shows. The network and worker messages are not refusals, so
  // such photos are retried.
  EXPECT_TRUE(pictureRefused("Failed to DECODE image"));
  EXPECT_TRUE(pictureRefused("InvalidStateError"));
  EXPECT_TRUE(pictureRefused("Foto grande demais para analisar"));
  EXPECT_FALSE(pictureRefused("parado"));
  EXPECT_FALSE(pictureRefused("Sem conexão com o Telegram"));
  EXPECT_EQ(analysisModeFromName("local"), AnalysisMode::Local);
  // An unknown name gives no mode.
  EXPECT_EQ(analysisModeFromName("sim"), std::nullopt);
}

}  // namespace
}  // namespace vantor::photos
