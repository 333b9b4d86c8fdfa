#include "bridge/offline_commands.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "base/error.h"
#include "base/log.h"
#include "bridge/drive_commands.h"
#include "engine/model/local_prefs.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/offline_run.h"

namespace vantor::bridge {
namespace {

constexpr const char* kMarksKey = "offline.pins";
constexpr const char* kArea = "offline";

Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.task = std::move(task);
  return c;
}

std::vector<engine::OfflineMark> readMarks(engine::LocalPrefs& prefs) {
  auto stored = prefs.get(kMarksKey);
  if (!stored) return {};
  auto json = parseJson(*stored);
  return json ? engine::offlineMarksFromJson(*json) : std::vector<engine::OfflineMark>{};
}

void writeMarks(engine::LocalPrefs& prefs, const std::vector<engine::OfflineMark>& marks) {
  Json list = Json::array();
  for (const auto& m : marks) list.push_back(engine::toJson(m));
  prefs.set(kMarksKey, std::string_view(list.dump()));
}

// The whole run as one coroutine, so that everything it needs lives in its
// frame; `cancel` fires when a newer run or stop() replaces it, after which
// it touches neither the service nor the cache's pins again.
// `ended` runs when the run ends uncancelled (a cancelled run's service may
// be gone).
Task<void> runOnce(engine::BlobCache* cache, std::vector<engine::DriveItem> wanted,
                   engine::OfflineRunHooks hooks, CancelSignal cancel, std::function<void()> ended) {
  std::map<std::string, int64_t> held = cache->pinnedIds();
  const CancelSignal mine = cancel;
  try {
    co_await engine::runOffline(*cache, std::move(wanted), held, std::move(hooks), std::move(cancel));
  } catch (const std::exception& e) {
    // A failure outside one file's download: the run ends, the next retries.
    logWarn(kArea, std::string("run failed: ") + e.what());
  }
  if (!mine.cancelled()) ended();
}

}  // namespace

OfflineService::OfflineService(CommandTable& table, asio::any_io_executor engine, OfflineServices services)
    : m_engine(std::move(engine)), m_services(std::move(services)) {
  OfflineService* self = this;

  table.add(engineCommand("offline_set", {{"ids", ArgType::StringList}, {"on", ArgType::Bool}},
                          [self](Call c) -> Task<Reply> {
                            engine::LocalPrefs& prefs = *self->m_services.prefs;
                            const std::vector<std::string> ids = c.args.list("ids");
                            const bool on = c.args.boolean("on");
                            // Names help the mark's list read well; an id the drive does
                            // not know is kept without one.
                            std::map<std::string, std::string> names;
                            if (on && self->m_services.items)
                              for (const auto& item : self->m_services.items()) names[item.id] = item.name;
                            std::vector<engine::OfflineMark> marks = readMarks(prefs);
                            for (const auto& id : ids) {
                              if (id.empty()) continue;
                              auto same = std::find_if(marks.begin(), marks.end(), [&](const engine::OfflineMark& m) {
                                return m.t == engine::OfflineMarkType::Item && m.id == id;
                              });
                              if (on && same == marks.end()) {
                                engine::OfflineMark mark{engine::OfflineMarkType::Item, id, std::nullopt};
                                if (auto n = names.find(id); n != names.end()) mark.name = n->second;
                                marks.push_back(std::move(mark));
                              } else if (!on && same != marks.end()) {
                                marks.erase(same);
                              }
                            }
                            writeMarks(prefs, marks);
                            // The listed rows carry the marks: a new publication makes
                            // the page ask for its views again.
                            if (CoreContext* core = self->m_services.core)
                              publishItems(*core, core->items, core->syncing);
                            self->reconcile();
                            co_return Reply::null();
                          }));

  table.add(engineCommand("offline_state", {}, [self](Call) -> Task<Reply> {
    co_return Reply::value(self->stateJson());
  }));
}

OfflineService::~OfflineService() {
  if (m_run) m_run->cancel();
}

Json OfflineService::stateJson() {
  Json json = engine::toJson(m_state);
  Json held = Json::object();
  if (m_services.blobs)
    for (const auto& [id, size] : m_services.blobs().pinnedIds()) held[id] = size;
  json["held"] = std::move(held);
  return json;
}

void OfflineService::publish(const engine::OfflineState& state) {
  m_state = state;
  if (!m_services.core) return;
  if (EventSink* sink = m_services.core->events.load()) sink->emit("offline-state", stateJson());
}

void OfflineService::reconcile() {
  if (m_run) m_run->cancel();
  m_run.reset();
  m_running = false;
  m_again = false;
  if (!m_services.download || !m_services.items || !m_services.blobs || !m_services.prefs) return;
  std::vector<engine::DriveItem> items = m_services.items();
  // No list yet (the drive still opening): a run now would let go of every
  // held file; the drive's first settled list starts one.
  if (items.empty()) return;
  m_run = std::make_unique<CancelSource>();
  const std::vector<engine::OfflineMark> marks = readMarks(*m_services.prefs);
  std::vector<engine::DriveItem> wanted = engine::wantedOfflineFiles(items, marks);
  engine::OfflineRunHooks hooks;
  hooks.download = m_services.download;
  hooks.online = [] { return true; };
  CancelSignal signal = m_run->signal();
  OfflineService* self = this;
  hooks.publish = [self, signal](const engine::OfflineState& state) {
    if (!signal.cancelled()) self->publish(state);
  };
  engine::BlobCache* cache = &m_services.blobs();
  std::function<void()> ended = [self] {
    // Dropped, not cancelled: callbacks the finished run registered on its
    // signal point into frames that are gone.
    self->m_run.reset();
    self->m_running = false;
    if (std::exchange(self->m_again, false)) self->reconcile();
  };
  m_running = true;
  auto run = runOnce(cache, std::move(wanted), std::move(hooks), std::move(signal), std::move(ended));
  asio::co_spawn(m_engine, std::move(run), asio::detached);
}

void OfflineService::listChanged() {
  // Without marks a new list wants nothing (what was held went when the
  // last mark did), so a drive nobody keeps offline costs no run per change.
  if (!m_services.prefs || readMarks(*m_services.prefs).empty()) return;
  if (!m_listTimer) m_listTimer = std::make_unique<asio::steady_timer>(m_engine);
  m_listTimer->expires_after(std::chrono::milliseconds(800));
  OfflineService* self = this;
  // Cancelled (a later change, or the service going away): nothing to do.
  m_listTimer->async_wait([self](const boost::system::error_code& ec) {
    if (ec) return;
    if (self->m_running)
      self->m_again = true;
    else
      self->reconcile();
  });
}

void OfflineService::stop() {
  if (m_run) m_run->cancel();
  m_run.reset();
  m_running = false;
  m_again = false;
  if (m_listTimer) m_listTimer->cancel();
  publish(engine::OfflineState{});
}

}  // namespace vantor::bridge
