/*
 * Connects photo analysis (faces, text in pictures, things) to the bridge and to the drive's life.
 * registerAnalysisCommands builds an AnalysisContext holding the face worker, the text reader and
 * the scheduler. It hands the scheduler hooks that reach them, subscribes to its status, and adds
 * two engine-loop commands for status and mode. After the drive settles, analysisDriveSettled
 * schedules a scheduler update 4 s after the inputs last changed. analysisDriveClosed cancels that
 * update and stops the scheduler. Status changes are emitted as "photos-analysis" events.
 */
#include "bridge/analysis_commands.h"

#include <chrono>

#include "base/error.h"
#include "base/log.h"
#include "bridge/photos_commands.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/sync/shared_docs.h"
#include "photos/analysis/analysis_scheduler.h"
#include "photos/faces/face_worker.h"
#include "photos/library/photo_library.h"
#include "photos/ocr/text_reader.h"

namespace vantor::bridge {

namespace {

// Each settle with new inputs restarts this wait, so a burst of changes leads to one update 4000
// ms after the last.
constexpr auto kSettleDelay = std::chrono::milliseconds(4000);

// No classifier model ships with the program yet: labels (and the things
// views they feed) cannot be computed on this device.
constexpr const char* kNoThingsModel = "o modelo de reconhecimento de coisas não está instalado neste aparelho";

// A read on the pool that keeps its reader alive until it ends.
Task<photos::OcrResult> readOnPool(std::shared_ptr<photos::TextReader> reader, WorkerPool& pool, std::string bytes) {
  auto work = [reader, bytes = std::move(bytes)] { return reader->readPicture(bytes); };
  co_return co_await runOn(pool, std::move(work));
}

}  // namespace

struct AnalysisContext {
  AnalysisServices services;
  std::unique_ptr<faces::FaceWorker> worker;
  // Shared with the reads running on the pool, which may outlive the context
  // (the program closing during a read).
  std::shared_ptr<photos::TextReader> text;
  std::unique_ptr<photos::AnalysisScheduler> scheduler;
  std::function<void()> unsubscribe;

  // What the last update was given, and the update due.
  struct Inputs {
    uint64_t drive = 0;
    size_t items = 0;
    uint64_t data = 0;
    bool operator==(const Inputs&) const = default;
  };
  std::optional<Inputs> last;
  std::unique_ptr<asio::steady_timer> due;

  // Unsubscribing first stops status events during teardown. Cancelling makes a pending wait end
  // with an error, so its handler returns before touching the context.
  ~AnalysisContext() {
    if (unsubscribe) unsubscribe();
    if (due) due->cancel();
    scheduler.reset();
  }

  // The stored mode is read on each call. A missing or unknown name counts as On.
  photos::AnalysisMode mode() {
    const std::optional<std::string> stored = services.prefs->get(photos::kAnalysisModeKey);
    if (stored)
      if (auto m = photos::analysisModeFromName(*stored)) return *m;
    return photos::AnalysisMode::On;
  }

  // withText counts things entries whose second element is a non-empty string: ["x", "praia"]
  // counts, ["x", ""] does not. dates is 0 when the data has no "photos".
  Json statusJson() {
    Json out = photos::analysisStatusJson(scheduler->status());
    out["mode"] = photos::analysisModeName(mode());  // the setting, also before a pass used it
    const Json& faces = services.docs->faces().get().at("photos");
    const Json& things = services.docs->things().get().at("photos");
    size_t withText = 0;
    for (const auto& [id, entry] : things.items())
      if (entry.is_array() && entry.size() > 1 && entry[1].is_string() && !entry[1].get_ref<const std::string&>().empty())
        ++withText;
    out["faces"] = faces.size();
    out["things"] = things.size();
    out["withText"] = withText;
    out["dates"] = services.docs->data().get().value("photos", Json::object()).size();
    return out;
  }

  // The library's photos for the scheduler, with their folders' names.
  std::vector<photos::AnalysisPhoto> photoList() {
    const photos::PhotoLibrary& lib = photosLibrary(*services.photos);
    std::vector<photos::AnalysisPhoto> out;
    out.reserve(lib.photoSet().size());
    for (engine::ItemIndex i : lib.photoSet()) {
      const engine::DriveItem& item = lib.snapshot().item(i);
      std::string folder;
      if (auto parent = lib.snapshot().find(item.parentId)) folder = lib.snapshot().item(*parent).name;
      out.push_back({item, std::move(folder)});
    }
    return out;
  }

  // Setting a new expiry cancels a pending wait, so only the latest settle's handler runs the
  // update. A closed drive skips it.
  void settled(uint64_t drive) {
    Inputs now{drive, photosLibrary(*services.photos).snapshot().size(), services.docs->data().version()};
    if (last == now) return;
    last = now;
    if (!due) due = std::make_unique<asio::steady_timer>(services.loop);
    due->expires_after(kSettleDelay);
    due->async_wait([this, drive](const boost::system::error_code& ec) {
      if (ec || !services.core->drive) return;
      scheduler->update(photoList(), drive);
    });
  }
};

std::shared_ptr<AnalysisContext> registerAnalysisCommands(CommandTable& table, AnalysisServices services) {
  auto ctx = std::make_shared<AnalysisContext>();
  ctx->services = std::move(services);
  AnalysisContext* c = ctx.get();
  c->worker = std::make_unique<faces::FaceWorker>(*c->services.pool, c->services.threads);
  c->text = std::make_shared<photos::TextReader>();
  // The reader is still wired in when unavailable; the scheduler gets the reason through
  // textUnavailable.
  if (!c->text->available()) logInfo("photos", "text in photos is not read here: " + c->text->unavailableReason());

  photos::AnalysisHooks hooks;
  hooks.startWorker = [c] { return c->worker->start(); };
  hooks.analyze = [c](std::string picture, faces::AnalyzeOptions options) {
    return c->worker->analyzeImage(std::move(picture), options);
  };
  hooks.stopWorker = [c] { c->worker->stop(); };
  hooks.thingsUnavailable = kNoThingsModel;
  hooks.textUnavailable = c->text->unavailableReason();
  hooks.readText = [c](std::string picture) { return readOnPool(c->text, *c->services.pool, std::move(picture)); };
  hooks.stopText = [c] { c->text->stop(); };
  hooks.cached = c->services.cached;
  hooks.download = c->services.download;
  hooks.storeCrop = [c](const std::string& key, const std::string& jpeg) {
    c->services.store->putThumb(key, std::string_view(jpeg));
  };
  hooks.mode = [c] { return c->mode(); };
  hooks.visible = [c] { return c->services.core->pageVisible; };
  hooks.background = c->services.background;
  c->scheduler = std::make_unique<photos::AnalysisScheduler>(c->services.docs->data(), c->services.docs->faces(),
                                                             c->services.docs->things(), std::move(hooks),
                                                             c->services.loop);
  c->unsubscribe = c->scheduler->subscribe([c] {
    // Nothing is emitted while no event sink is set.
    if (EventSink* events = c->services.core->events.load()) events->emit("photos-analysis", c->statusJson());
  });
  // Turning faces or things off stops the current pass. With an open drive and earlier inputs, the
  // last photo list is fed again, then the scheduler restarts.
  onAnalysisPrefs(*c->services.photos, [c](bool facesOff, bool thingsOff) {
    if (facesOff || thingsOff) c->scheduler->stop();
    if (c->services.core->drive && c->last) c->scheduler->update(c->photoList(), c->last->drive);
    c->scheduler->restart();
  });

  table.add({.name = "photos_analysis",
             .runs = Runs::Engine,
             .task = [c](Call) -> Task<Reply> { co_return Reply::value(c->statusJson()); }});

  table.add({.name = "photos_analysis_mode",
             .args = {{"mode", ArgType::String}},
             .runs = Runs::Engine,
             .task = [c](Call call) -> Task<Reply> {
               const std::string name = call.args.str("mode");
               // An unknown mode is refused before anything is stored.
               if (!photos::analysisModeFromName(name)) throw Error("Pedido de listagem inválido: {0}", {name});
               c->services.prefs->set(photos::kAnalysisModeKey, std::string_view(name));
               c->scheduler->restart();
               co_return Reply::value(c->statusJson());
             }});
  return ctx;
}

void analysisDriveSettled(AnalysisContext& analysis, uint64_t drive) { analysis.settled(drive); }

// Forgetting the last inputs lets the next settle schedule an update even if the counts are
// unchanged.
void analysisDriveClosed(AnalysisContext& analysis) {
  if (analysis.due) analysis.due->cancel();
  analysis.last.reset();
  analysis.scheduler->stop();
}

}  // namespace vantor::bridge
