/*
 * Connects the core's update checker to the command table. It builds the checker's hooks: fetching
 * over HTTP, asking the host whether this is a Store copy, handing downloaded bytes to the host's
 * self_update, and publishing each state as an "update-state" event. It then registers four
 * engine-loop commands over the checker and, if drive_wake exists, wraps it so a "visible" wake
 * also starts a check. A shared cancel flag, set by the destructor, reaches downloads still
 * running on the worker pool.
 */
#include "bridge/update_commands.h"

#include <cctype>

#include "base/log.h"
#include "bridge/host_calls.h"
#include "bridge/http_get.h"

namespace vantor::bridge {
namespace {

// The host's text when there is no program to replace.
constexpr const char* kNoUpdateTarget = "A atualização só pode ser instalada pelo programa para computador.";

// A connection that says nothing for this long is given up: the offer is a
// small JSON document.
constexpr long kOfferTimeoutMs = 60'000;

// Every command registered through this helper runs on the engine loop, like the checker it calls.
Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.task = std::move(task);
  return c;
}

}  // namespace

std::string updateOfferUrl(std::string_view backendUrl, std::string_view platform) {
  constexpr std::string_view scheme = "https://";
  if (backendUrl.substr(0, scheme.size()) != scheme) return {};
  if (platform.empty()) return {};
  for (char c : platform)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return {};
  std::string_view rest = backendUrl.substr(scheme.size());
  // With no '/', '?' or '#' the find gives npos, and substr then keeps the whole rest as the host.
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return {};
  return std::string(scheme) + std::string(host) + "/api/atualizacao?plataforma=" + std::string(platform);
}

UpdateService::UpdateService(CommandTable& table, UpdateServices s, engine::UpdateOptions options)
    : m_cancel(std::make_shared<std::atomic<bool>>(false)) {
  options.offerUrl = s.offerUrl;
  CoreContext* core = s.core;
  WorkerPool* pool = s.pool;
  const CommandTable* host = &table;

  engine::UpdateHooks hooks;
  HttpLimits limits;
  if (s.fetch)
    hooks.fetch = std::move(s.fetch);
  else
    hooks.fetch = [pool, limits, cancel = m_cancel](engine::UpdateRequest request) {
      // The lambda holds the limits by value and is not mutable, so each request changes only its
      // own copy.
      HttpLimits l = limits;
      // The offer is small; the executable may take as long as it streams.
      if (!request.httpsOnly) l.timeoutMs = kOfferTimeoutMs;
      return httpFetcher(*pool, l, cancel)(std::move(request));
    };
  // A missing reply or a non-boolean answer counts as "not a Store copy", so a core with no host
  // still checks normally.
  hooks.isStore = [host, pool]() -> Task<bool> {
    Call call;
    call.name = "is_store";
    auto asked = runHostCommand(*host, *pool, std::move(call));
    std::optional<Reply> reply = co_await std::move(asked);
    co_return reply && reply->json.is_boolean() && reply->json.get<bool>();
  };
  // The bytes go out as the raw body. Without a self_update reply the install throws the headless
  // text, which ends up as the state's error.
  hooks.install = [host, pool](std::string bytes) -> Task<void> {
    Call call;
    call.name = "self_update";
    call.raw = true;
    call.body = std::move(bytes);
    auto handed = runHostCommand(*host, *pool, std::move(call));
    std::optional<Reply> reply = co_await std::move(handed);
    if (!reply) throw Error(kNoUpdateTarget);
  };
  // With no core nothing is published. The sink is loaded on every change, so one attached later
  // still receives later states.
  hooks.publish = [core](const engine::UpdateState& state) {
    if (!core) return;
    if (EventSink* sink = core->events.load()) sink->emit("update-state", engine::toJson(state));
  };
  // The commands below capture this raw pointer; it stays valid only while the service owns
  // m_checker.
  m_checker =
      std::make_unique<engine::UpdateChecker>(s.engine, *s.prefs, std::move(options), std::move(hooks));
  engine::UpdateChecker* checker = m_checker.get();

  table.add(engineCommand("update_state", {}, [checker](Call) -> Task<Reply> {
    co_return Reply::value(engine::toJson(checker->state()));
  }));
  table.add(engineCommand("update_check", {{"manual", ArgType::Bool}}, [checker](Call c) -> Task<Reply> {
    const bool manual = c.args.boolean("manual");
    // The failure counter is compared before and after the check. If it grew, a manual check
    // throws kUpdateCheckFailed, while an automatic one still returns null.
    const uint64_t failedBefore = checker->failedChecks();
    auto checked = checker->check(manual);
    std::optional<engine::UpdateOffer> offer = co_await std::move(checked);
    if (manual && checker->failedChecks() != failedBefore) throw Error(engine::kUpdateCheckFailed);
    co_return Reply::value(offer ? engine::toJson(*offer) : Json(nullptr));
  }));
  table.add(engineCommand("update_install", {}, [checker](Call) -> Task<Reply> {
    auto installing = checker->install();
    co_await std::move(installing);
    co_return Reply::null();
  }));
  table.add(engineCommand("update_dismiss", {}, [checker](Call) -> Task<Reply> {
    checker->dismiss();
    co_return Reply::null();
  }));

  // The page reports becoming visible again through drive_wake
  // (bridge/sync_commands.h), which is also when an update check is due.
  if (const Command* wake = table.find("drive_wake"); wake && wake->task) {
    // The copy keeps drive_wake's name, arguments and loop. Adding it again makes calls reach the
    // wrapper, which then runs the original task.
    Command wrapped = *wake;
    AsyncHandler inner = wake->task;
    wrapped.task = [inner, checker](Call c) -> Task<Reply> {
      // Before the drive's part, which fails while no drive is open.
      if (c.args.all().value("reason", "") == "visible") checker->visibleAgain();
      auto woken = inner(std::move(c));
      Reply reply = co_await std::move(woken);
      co_return reply;
    };
    table.add(std::move(wrapped));
  }

  // Automatic checks start only once the hooks and commands are all in place.
  m_checker->start();
}

UpdateService::~UpdateService() {
  // A download still running on the pool ends at its next progress step.
  m_cancel->store(true);
}

void UpdateService::visibleAgain() { m_checker->visibleAgain(); }

}  // namespace vantor::bridge
