/*
 * Connects services::OfflineFiles to the page. The constructor builds its dependencies from
 * OfflineServices, with a state callback bound to publish, and registers offline_set and
 * offline_state as Engine commands. Every state change goes through publish. publish republishes
 * the item list when a run ends and emits "offline-state" with stateJson.
 */
#include "bridge/offline_commands.h"

#include <functional>
#include <utility>

#include "bridge/drive_commands.h"

namespace vantor::bridge {
namespace {

Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.task = std::move(task);
  return c;
}

services::OfflineDeps filesDeps(const OfflineServices& s, std::function<void(const engine::OfflineState&)> onState) {
  services::OfflineDeps deps;
  deps.prefs = s.prefs;
  deps.blobs = s.blobs;
  deps.items = s.items;
  deps.download = s.download;
  deps.onState = std::move(onState);
  return deps;
}

}  // namespace

// m_services is declared before m_files, so it is already set when filesDeps copies the hooks from
// it. The callback captures this.
OfflineService::OfflineService(CommandTable& table, asio::any_io_executor engine, OfflineServices services)
    : m_services(std::move(services)),
      m_files(std::move(engine),
              filesDeps(m_services, [this](const engine::OfflineState& state) { publish(state); })) {
  OfflineService* self = this;

  table.add(engineCommand("offline_set", {{"ids", ArgType::StringList}, {"on", ArgType::Bool}},
                          [self](Call c) -> Task<Reply> {
                            // The marks change first, then the rows are published with them, and
                            // only then does a new run start.
                            self->m_files.setItemMarks(c.args.list("ids"), c.args.boolean("on"));
                            // The listed rows carry the marks: a new publication makes
                            // the page ask for its views again.
                            if (CoreContext* core = self->m_services.core)
                              publishItems(*core, core->items, core->syncing);
                            self->m_files.reconcile();
                            co_return Reply::null();
                          }));

  table.add(engineCommand("offline_state", {}, [self](Call) -> Task<Reply> {
    co_return Reply::value(self->stateJson());
  }));
}

OfflineService::~OfflineService() = default;

Json OfflineService::stateJson() {
  Json json = engine::toJson(m_files.state());
  Json held = Json::object();
  // Adds each held item's byte count and the number of marks to the state from OfflineFiles.
  for (const auto& [id, size] : m_files.held()) held[id] = size;
  json["held"] = std::move(held);
  json["marks"] = m_files.marks().size();
  return json;
}

void OfflineService::publish(const engine::OfflineState& state) {
  // True only on a change from running to idle outside stop(). For states running, running, idle,
  // only the third counts. m_wasRunning is updated even when there is no core.
  const bool ended = m_wasRunning && !state.running && !m_stopping;
  m_wasRunning = state.running;
  if (!m_services.core) return;
  // The rows show what is held and the "Offline" filter counts it: when a
  // run ends, a new publication makes the page ask for its views again.
  if (ended) publishItems(*m_services.core, m_services.core->items, m_services.core->syncing);
  if (EventSink* sink = m_services.core->events.load()) sink->emit("offline-state", stateJson());
}

void OfflineService::reconcile() { m_files.reconcile(); }

void OfflineService::listChanged() { m_files.listChanged(); }

void OfflineService::networkBack() { m_files.networkBack(); }

void OfflineService::stop() {
  // Any state published while m_files.stop() runs is not taken as a run ending, so no item list is
  // republished for it.
  m_stopping = true;
  m_files.stop();
  m_stopping = false;
}

}  // namespace vantor::bridge
