// Calling the host's commands from the core. The host registers its commands
// in the same table after the core, so the core looks them up when it needs
// them and copes with their absence (a core running without a host).
//
// Threads: call from the engine's loop; the handler runs on `pool`. Only for
// host handlers that do no window work themselves (a window action they need
// is posted to the window by the handler).
#pragma once

#include <optional>

#include "base/loop.h"
#include "bridge/command.h"

namespace vantor::bridge {

// The handler's reply, nothing when the table has no such command, or the
// Error the handler threw.
inline Task<std::optional<Reply>> runHostCommand(const CommandTable& table, WorkerPool& pool, Call call) {
  const Command* command = table.find(call.name);
  if (!command || !command->handler) co_return std::nullopt;
  const Command* c = command;
  const Call* args = &call;
  auto work = [c, args] { return c->handler(*args); };
  Reply reply = co_await runOn(pool, std::move(work));
  co_return reply;
}

}  // namespace vantor::bridge
