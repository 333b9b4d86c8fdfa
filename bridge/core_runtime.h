// The core as every front end runs it: the engine's event loop, the worker
// pool, the per-device stores of a profile folder, and the command table
// with the core's commands. The desktop program and `vantor-cli serve`
// build one each and add their host commands to `commands()` before serving.
//
// Threads: constructed and destroyed on the main thread; the engine loop runs
// on a thread of its own from construction until destruction.
#pragma once

#include <filesystem>
#include <memory>

#include "base/loop.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "bridge/server.h"

namespace vantor::engine {
class LocalPrefs;
}

namespace vantor::bridge {

class CoreRuntime {
 public:
  CoreRuntime(const std::filesystem::path& profile, bool demo);
  ~CoreRuntime();

  CommandTable& commands() { return m_commands; }
  EventLoop& engine() { return m_engine; }
  WorkerPool& pool() { return m_pool; }
  bool demo() const { return m_context.demo; }

  // Where the core's events ("drive-items") go: the server's sink, set
  // before serving; null stops them.
  void setEvents(EventSink* events);

  // Server options with the commands, the pool, the engine and the landing
  // page filled in; `immediate` is where Immediate commands run.
  ServerOptions serverOptions(ImmediatePoster immediate);

 private:
  EventLoop m_engine;
  WorkerPool m_pool;
  std::unique_ptr<engine::LocalPrefs> m_localPrefs;
  std::unique_ptr<PrefsStore> m_prefs;
  CoreContext m_context;
  CommandTable m_commands;
};

}  // namespace vantor::bridge
