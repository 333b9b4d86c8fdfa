#include "services/offline_files.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "engine/model/local_prefs.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/offline_run.h"

namespace vantor::services {
namespace {

constexpr const char* kMarksKey = "offline.pins";
constexpr const char* kArea = "offline";

// The whole run as one coroutine, so that everything it needs lives in its
// frame; `cancel` fires when a newer run or stop() replaces it, after which
// it touches neither the service nor the cache's pins again. `ended` runs
// when the run ends uncancelled (a cancelled run's service may be gone).
Task<void> runDetached(engine::BlobCache* cache, std::vector<engine::DriveItem> wanted,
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

std::vector<engine::OfflineMark> readOfflineMarks(engine::LocalPrefs& prefs) {
  auto stored = prefs.get(kMarksKey);
  if (!stored) return {};
  auto json = parseJson(*stored);
  return json ? engine::offlineMarksFromJson(*json) : std::vector<engine::OfflineMark>{};
}

void writeOfflineMarks(engine::LocalPrefs& prefs, const std::vector<engine::OfflineMark>& marks) {
  Json list = Json::array();
  for (const auto& m : marks) list.push_back(engine::toJson(m));
  prefs.set(kMarksKey, std::string_view(list.dump()));
}

std::vector<engine::OfflineMark> withItemMarks(std::vector<engine::OfflineMark> marks,
                                               const std::vector<std::string>& ids, bool on,
                                               const std::vector<engine::DriveItem>& items) {
  std::map<std::string, std::string> names;
  if (on)
    for (const auto& item : items) names[item.id] = item.name;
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
  return marks;
}

OfflineFiles::OfflineFiles(asio::any_io_executor engine, OfflineDeps deps)
    : m_engine(std::move(engine)), m_deps(std::move(deps)) {}

OfflineFiles::~OfflineFiles() {
  if (m_run) m_run->cancel();
}

std::vector<engine::OfflineMark> OfflineFiles::marks() const {
  return m_deps.prefs ? readOfflineMarks(*m_deps.prefs) : std::vector<engine::OfflineMark>{};
}

void OfflineFiles::setItemMarks(const std::vector<std::string>& ids, bool on) {
  if (!m_deps.prefs) return;
  std::vector<engine::DriveItem> items;
  if (on && m_deps.items) items = m_deps.items();
  writeOfflineMarks(*m_deps.prefs, withItemMarks(readOfflineMarks(*m_deps.prefs), ids, on, items));
}

std::map<std::string, int64_t> OfflineFiles::held() const {
  return m_deps.blobs ? m_deps.blobs().pinnedIds() : std::map<std::string, int64_t>{};
}

bool OfflineFiles::ready() const { return m_deps.download && m_deps.items && m_deps.blobs && m_deps.prefs; }

void OfflineFiles::publish(const engine::OfflineState& state) {
  m_state = state;
  if (m_deps.onState) m_deps.onState(m_state);
}

void OfflineFiles::reconcile() {
  if (m_run) m_run->cancel();
  m_run.reset();
  m_running = false;
  m_again = false;
  if (!ready()) return;
  std::vector<engine::DriveItem> items = m_deps.items();
  // No list yet (the drive still opening): a run now would let go of every
  // held file; the drive's first settled list starts one.
  if (items.empty()) return;
  m_run = std::make_unique<CancelSource>();
  std::vector<engine::DriveItem> wanted = engine::wantedOfflineFiles(items, readOfflineMarks(*m_deps.prefs));
  engine::OfflineRunHooks hooks;
  hooks.download = m_deps.download;
  hooks.online = [] { return true; };
  CancelSignal signal = m_run->signal();
  OfflineFiles* self = this;
  hooks.publish = [self, signal](const engine::OfflineState& state) {
    if (!signal.cancelled()) self->publish(state);
  };
  engine::BlobCache* cache = &m_deps.blobs();
  std::function<void()> ended = [self] {
    // Dropped, not cancelled: callbacks the finished run registered on its
    // signal point into frames that are gone.
    self->m_run.reset();
    self->m_running = false;
    if (std::exchange(self->m_again, false)) self->reconcile();
  };
  m_running = true;
  auto run = runDetached(cache, std::move(wanted), std::move(hooks), std::move(signal), std::move(ended));
  asio::co_spawn(m_engine, std::move(run), asio::detached);
}

Task<std::string> OfflineFiles::runNow() {
  if (m_run) m_run->cancel();
  m_run.reset();
  m_running = false;
  m_again = false;
  if (!ready()) co_return std::string();
  std::vector<engine::DriveItem> wanted = engine::wantedOfflineFiles(m_deps.items(), readOfflineMarks(*m_deps.prefs));
  m_run = std::make_unique<CancelSource>();
  const CancelSource* mine = m_run.get();
  CancelSignal signal = m_run->signal();
  std::string failure;
  engine::OfflineRunHooks hooks;
  hooks.download = m_deps.download;
  hooks.online = [] { return true; };
  OfflineFiles* self = this;
  hooks.publish = [self, signal, &failure](const engine::OfflineState& state) {
    if (signal.cancelled()) return;
    if (!state.error.empty()) failure = state.error;
    self->publish(state);
  };
  engine::BlobCache& cache = m_deps.blobs();
  std::map<std::string, int64_t> held = cache.pinnedIds();
  m_running = true;
  co_await engine::runOffline(cache, std::move(wanted), held, std::move(hooks), signal);
  if (m_run.get() == mine) {
    m_run.reset();
    m_running = false;
  }
  co_return failure;
}

void OfflineFiles::listChanged() { runAfter(m_listTimer, std::chrono::milliseconds(800)); }

void OfflineFiles::networkBack() { runAfter(m_networkTimer, std::chrono::milliseconds(1500)); }

void OfflineFiles::runAfter(std::unique_ptr<asio::steady_timer>& timer, std::chrono::milliseconds delay) {
  // Without marks nothing is wanted (what was held went when the last mark
  // did), so a drive nobody keeps offline costs no run.
  if (!m_deps.prefs || readOfflineMarks(*m_deps.prefs).empty()) return;
  if (!timer) timer = std::make_unique<asio::steady_timer>(m_engine);
  timer->expires_after(delay);
  OfflineFiles* self = this;
  // Cancelled (a later change, or the service going away): nothing to do.
  timer->async_wait([self](const boost::system::error_code& ec) {
    if (ec) return;
    if (self->m_running)
      self->m_again = true;
    else
      self->reconcile();
  });
}

void OfflineFiles::stop() {
  if (m_run) m_run->cancel();
  m_run.reset();
  m_running = false;
  m_again = false;
  if (m_listTimer) m_listTimer->cancel();
  if (m_networkTimer) m_networkTimer->cancel();
  publish(engine::OfflineState{});
}

}  // namespace vantor::services
