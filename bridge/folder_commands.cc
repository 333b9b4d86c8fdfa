/*
 * Registers the folders_* commands and runs the computer-folder service behind them. FolderService
 * builds one engine::FolderSync over the prefs, the store, the host's folders and a CurrentDrive
 * target, which asks the drive callback on every call, so one FolderSync lasts while drives open
 * and close. The commands call the FolderSync directly. Its status changes go through publishSoon,
 * which sends at most one "folders-state" event every 250 ms. Without host folders, NoFolders
 * takes their place and admitting, scanning or opening fails with the desktop-only text. The
 * runtime attaches, detaches, reloads and stops the sync through driveSettled, driveClosed, reset
 * and stop.
 */
#include "bridge/folder_commands.h"

#include <chrono>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/sync/drive.h"
#include "engine/sync/sync_engine.h"

namespace vantor::bridge {
namespace {

constexpr const char* kDesktopOnlyText = "Disponível apenas no programa para computador.";
constexpr auto kPublishEvery = std::chrono::milliseconds(250);

// Every command here runs on the engine's loop, where the FolderSync and the drive are used.
Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.task = std::move(task);
  return c;
}

// The computer when the front end has no access to it.
class NoFolders : public engine::LocalFolders {
 public:
  // Admit, scan and open throw the desktop-only text, so folders_add fails with it; watch and
  // unwatch do nothing. listJson recognises this class by its dynamic type to answer "available":
  // false.
  Task<std::string> admit(std::string) override { throw Error(kDesktopOnlyText); }
  Task<std::vector<engine::LocalEntry>> scan(std::string) override { throw Error(kDesktopOnlyText); }
  engine::UploadSource open(const std::string&, const engine::LocalEntry&) override { throw Error(kDesktopOnlyText); }
  void watch(const std::string&, const std::string&, std::function<void()>) override {}
  void unwatch(const std::string&) override {}
};

}  // namespace

// Whatever drive is open now (they come and go with the account).
class FolderService::CurrentDrive : public engine::SyncTarget {
 public:
  explicit CurrentDrive(FolderServices& s) : m_s(s) {}
  // The drive callback may be empty, which counts as no drive.
  engine::Drive* drive() { return m_s.drive ? m_s.drive() : nullptr; }
  engine::Drive& require() {
    engine::Drive* d = drive();
    // A drive that exists but is still opening is refused like a missing one, with the same words
    // as the drive commands.
    if (!d || !d->isOpen()) throw Error("Sem conexão com o Telegram");
    return *d;
  }
  bool ready() override {
    engine::Drive* d = drive();
    // Ready only for an open drive that is not syncing at the moment.
    return d && d->isOpen() && !d->sync().syncing();
  }
  std::vector<engine::DriveItem> items() override {
    engine::Drive* d = drive();
    // Empty without an open drive, so listJson then finds no names and every drivePath is empty.
    return d && d->isOpen() ? d->items() : std::vector<engine::DriveItem>{};
  }
  Task<engine::DriveItem> createFolder(std::string name, std::string parentId,
                                       std::optional<std::string> special) override {
    engine::Drive& d = require();
    co_return co_await d.createFolder(std::move(name), std::move(parentId), std::move(special));
  }
  Task<void> update(std::string id, Json patch) override {
    engine::Drive& d = require();
    co_await d.update(std::move(id), std::move(patch));
  }
  Task<engine::DriveItem> upload(engine::UploadSource source, std::string parentId,
                                 engine::UploadOptions options) override {
    engine::Drive& d = require();
    // A fresh drive target per upload, bound to whichever drive is open now along with the file
    // calls and the worker pool.
    std::unique_ptr<engine::SyncTarget> target = engine::driveSyncTarget(d, m_s.files, m_s.pool);
    co_return co_await target->upload(std::move(source), std::move(parentId), std::move(options));
  }

 private:
  FolderServices& m_s;
};

FolderService::FolderService(CommandTable& table, FolderServices services)
    : m_services(std::move(services)), m_publish(m_services.engine) {
  // Must come before the FolderSync is built, since it takes *m_services.local.
  if (!m_services.local) m_services.local = std::make_shared<NoFolders>();
  m_target = std::make_unique<CurrentDrive>(m_services);
  m_sync = std::make_unique<engine::FolderSync>(m_services.engine, *m_services.prefs, *m_services.store,
                                                *m_services.local, *m_target,
                                                engine::loopScheduler(m_services.engine));
  m_sync->subscribe([this](const engine::FolderSync::Statuses&) { publishSoon(); });
  // The handlers keep a raw pointer to this service, so it has to outlive every call the table
  // makes to them.
  FolderService* self = this;

  table.add(engineCommand("folders_list", {}, [self](Call) -> Task<Reply> { co_return Reply::value(self->listJson()); }));
  table.add(engineCommand(
      "folders_add", {{"path", ArgType::String}, {"parentId", ArgType::OptString}, {"name", ArgType::OptString}},
      [self](Call c) -> Task<Reply> {
        std::string path = c.args.str("path");
        std::optional<std::string> parent = c.args.optStr("parentId");
        std::optional<std::string> name = c.args.optStr("name");
        engine::SyncPair pair = co_await self->m_sync->addPair(path, parent, name);
        co_return Reply::value(engine::toJson(pair));
      }));
  table.add(engineCommand("folders_update", {{"id", ArgType::String}, {"patch", ArgType::Object}},
                          [self](Call c) -> Task<Reply> {
                            self->m_sync->update(c.args.str("id"), c.args.json("patch"));
                            co_return Reply::null();
                          }));
  table.add(engineCommand("folders_remove", {{"id", ArgType::String}}, [self](Call c) -> Task<Reply> {
    self->m_sync->removePair(c.args.str("id"));
    co_return Reply::null();
  }));
  table.add(engineCommand("folders_sync_now", {{"id", ArgType::OptString}}, [self](Call c) -> Task<Reply> {
    self->m_sync->syncNow(c.args.optStr("id"));
    co_return Reply::null();
  }));
  table.add(engineCommand("folders_keep_in_tray", {{"enabled", ArgType::Bool}}, [self](Call c) -> Task<Reply> {
    self->m_sync->setKeepInTray(c.args.boolean("enabled"));
    co_return Reply::null();
  }));
}

FolderService::~FolderService() = default;

void FolderService::driveSettled() {
  // Attaches only once; later settles of the same drive change nothing.
  if (!m_sync->attached()) m_sync->attach();
}

void FolderService::driveClosed() { m_sync->detach(); }

void FolderService::reset() { m_sync->reload(); }

Task<void> FolderService::stop() {
  // Cancelled first so a pending publish gets an error and returns without touching the service.
  m_publish.cancel();
  co_await m_sync->stop();
}

Json FolderService::listJson() {
  std::unordered_map<std::string, engine::DriveItem> byId;
  for (auto& i : m_target->items()) {
    std::string id = i.id;
    byId.emplace(std::move(id), std::move(i));
  }
  Json pairs = Json::array();
  const auto& statuses = m_sync->get();
  for (const auto& p : m_sync->pairs()) {
    Json j = engine::toJson(p);
    auto it = statuses.find(p.id);
    // A pair with no recorded status gets a default PairStatus.
    j["status"] = (it == statuses.end() ? engine::PairStatus{} : it->second).toJson();
    // The drive path, from the top level down to the paired folder.
    Json path = Json::array();
    std::string at = p.remoteId;
    // Walks parentIds up from the paired folder toward the root, prepending names; for r1 named
    // "Documentos" directly under root the path is ["Documentos"]. An unknown id stops the walk
    // with the names found so far, and 64 steps cap a parent chain that loops.
    for (int depth = 0; depth < 64 && at != engine::kRootId; ++depth) {
      auto found = byId.find(at);
      if (found == byId.end()) break;
      path.insert(path.begin(), found->second.name);
      at = found->second.parentId;
    }
    j["drivePath"] = std::move(path);
    pairs.push_back(std::move(j));
  }
  const bool available = !std::dynamic_pointer_cast<NoFolders>(m_services.local);
  return Json{{"available", available}, {"keepInTray", m_sync->keepInTray()}, {"pairs", std::move(pairs)}};
}

void FolderService::publishSoon() {
  // The first change arms the timer and later ones join it; when it fires the statuses current
  // then are sent, not those at arming.
  if (m_publishPending) return;
  m_publishPending = true;
  m_publish.expires_after(kPublishEvery);
  m_publish.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;  // stopped: the service may be gone
    m_publishPending = false;
    // Without a core context or an event sink the statuses are simply not sent.
    if (!m_services.core) return;
    Json statuses = Json::object();
    for (const auto& [id, s] : m_sync->get()) statuses[id] = s.toJson();
    if (EventSink* sink = m_services.core->events.load()) sink->emit("folders-state", Json{{"statuses", statuses}});
  });
}

}  // namespace vantor::bridge
