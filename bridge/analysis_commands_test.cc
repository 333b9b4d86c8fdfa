/*
 * Tests the analysis commands against real stores in a temporary directory. The fixture registers
 * the photo commands first, then hands their context and the shared documents to
 * registerAnalysisCommands, and runs every call on the engine's io_context through callEngine. The
 * cached and download functions never yield file bytes, so the tests only check the status counts,
 * the stored mode preference and the wipe of the things document.
 */
#include "bridge/analysis_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "bridge/engine_calls.h"
#include "bridge/photos_commands.h"
#include "bridge/recording_sink.h"
#include "engine/model/local_prefs.h"
#include "engine/sync/shared_docs.h"
#include "photos/analysis/analysis_scheduler.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using testing::callEngine;

class AnalysisCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so io, pool and dir exist before store, prefs and docs
  // use them; the fresh id keeps parallel runs out of each other's directories.
  AnalysisCommandsTest()
      : dir(fs::temp_directory_path() / ("vantor-analysis-cmd-test-" + newId())),
        store(dir),
        prefs(dir),
        docs(store, io.get_executor()) {
    context.events = &sink;
    // The photo context must exist before the analysis services are filled in, because its pointer
    // goes into them.
    photos = registerPhotosCommands(table, context, docs);
    AnalysisServices s;
    s.core = &context;
    s.docs = &docs;
    s.prefs = &prefs;
    s.store = &store;
    s.pool = &pool;
    s.loop = io.get_executor();
    s.photos = photos.get();
    // No file is ever in the cache and every download yields an empty string, so a pass reads no
    // photo.
    s.cached = [](const engine::DriveItem&) { return std::optional<std::string>(); };
    s.download = [](const engine::DriveItem&, CancelSignal) -> Task<std::string> { co_return std::string(); };
    analysis = registerAnalysisCommands(table, std::move(s));
  }
  ~AnalysisCommandsTest() override {
    // The contexts are released before the directory is removed, while the stores they point at
    // still exist.
    analysis.reset();
    photos.reset();
    fs::remove_all(dir);
  }
  Json call(const std::string& name, Json args = Json::object()) { return callEngine(table, io, name, std::move(args)); }

  asio::io_context io;
  WorkerPool pool{1};
  fs::path dir;
  engine::LocalStore store;
  engine::LocalPrefs prefs;
  engine::SharedDocs docs;
  CoreContext context;
  testing::RecordingSink sink;
  CommandTable table;
  std::shared_ptr<PhotosContext> photos;
  std::shared_ptr<AnalysisContext> analysis;
};

// Photo b has an empty text and photo c has none, so withText counts only photo a while things
// counts all three; the app data has no date map, so dates is 0.
TEST_F(AnalysisCommandsTest, TheStatusSaysWhatThisDeviceCannotAnalyseAndCountsTheResults) {
  docs.faces().setPhoto("a", "");
  docs.things().setThings("a", "", std::string("NOTA FISCAL cimento areia brita"));
  docs.things().setThings("b", "", std::string(""));
  docs.things().setThings("c", "151:90", std::nullopt);
  const Json s = call("photos_analysis");
  EXPECT_EQ(s["mode"], "on");
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["thingsUnavailable"], "o modelo de reconhecimento de coisas não está instalado neste aparelho");
  EXPECT_EQ(s["faces"], 1);
  EXPECT_EQ(s["things"], 3);
  EXPECT_EQ(s["withText"], 1);
  EXPECT_EQ(s["dates"], 0);
}

TEST_F(AnalysisCommandsTest, TheModeIsThisDevicesOwnSetting) {
  EXPECT_EQ(call("photos_analysis_mode", {{"mode", "local"}})["mode"], "local");
  EXPECT_EQ(prefs.get(photos::kAnalysisModeKey), "local");
  // An unknown mode fails, and the stored preference keeps its earlier value.
  EXPECT_EQ(testing::engineFailure(table, io, "photos_analysis_mode", {{"mode", "sim"}}),
            "Pedido de listagem inválido: sim");
  EXPECT_EQ(prefs.get(photos::kAnalysisModeKey), "local");
  EXPECT_EQ(call("photos_analysis")["mode"], "local");
}

TEST_F(AnalysisCommandsTest, TurningThingsOffWipesTheThingsDocumentEverywhere) {
  docs.things().setThings("a", "", std::string("texto lido numa foto"));
  docs.faces().setPhoto("a", "");
  call("photos_prefs_set", {{"changes", {{"things", false}}}});
  // callEngine ran the context until it stopped, so restart is needed before poll can run the stop
  // of the pass and the wipe that the preference change posted.
  io.restart();
  io.poll();
  EXPECT_TRUE(docs.things().get().at("photos").empty());
  EXPECT_TRUE(docs.things().get().contains("w"));  // the wipe reaches the other devices
  // The faces document keeps its photo, and the things preference itself is stored in the app
  // data.
  EXPECT_EQ(docs.faces().get().at("photos").size(), 1u);
  EXPECT_FALSE(docs.data().prefs().things);
}

}  // namespace
}  // namespace vantor::bridge
