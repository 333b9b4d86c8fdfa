#include "bridge/core_runtime.h"

#include "engine/local_prefs.h"

namespace vantor::bridge {
namespace {

// The page names preferences with their full key ("vantor.lang",
// "vantor.settings"); the device store takes names under its own prefix.
class LocalPrefsStore : public PrefsStore {
 public:
  explicit LocalPrefsStore(engine::LocalPrefs& prefs) : m_prefs(prefs) {}
  std::optional<std::string> get(const std::string& key) override { return m_prefs.get(name(key)); }
  void set(const std::string& key, const std::optional<std::string>& value) override {
    if (value)
      m_prefs.set(name(key), std::string_view(*value));
    else
      m_prefs.remove(name(key));
  }

 private:
  static std::string name(const std::string& key) {
    for (const char* prefix : {"vantor-demo.", "vantor."}) {
      std::string_view p(prefix);
      if (key.size() > p.size() && key.compare(0, p.size(), p) == 0) return key.substr(p.size());
    }
    return key;
  }
  engine::LocalPrefs& m_prefs;
};

}  // namespace

CoreRuntime::CoreRuntime(const std::filesystem::path& profile, bool demo) {
  m_localPrefs = std::make_unique<engine::LocalPrefs>(profile, demo);
  m_prefs = std::make_unique<LocalPrefsStore>(*m_localPrefs);
  m_context.demo = demo;
  m_context.prefs = m_prefs.get();
  // Until the demonstration runs on an emulated account, it lists a sample.
  m_context.sample = demo;
  if (demo) m_context.items = sampleDriveItems();
  registerCoreCommands(m_commands, m_context);
  m_engine.start();
}

CoreRuntime::~CoreRuntime() { m_engine.stop(); }

void CoreRuntime::setEvents(EventSink* events) { m_context.events = events; }

ServerOptions CoreRuntime::serverOptions(ImmediatePoster immediate) {
  ServerOptions o;
  o.commands = &m_commands;
  o.immediate = std::move(immediate);
  o.pool = &m_pool;
  o.engine = m_engine.executor();
  o.landing = m_context.demo ? "/?demo" : "/";
  return o;
}

}  // namespace vantor::bridge
