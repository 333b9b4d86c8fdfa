// The host commands: names, argument keys, where they run and their failure
// texts are the page's contract and must not change.
#include <thread>

#include "host/files/cache.h"
#include "host/files/opening.h"
#include "host/files/scan.h"
#include "host/lib/deployment.h"
#include "host/lib/host_services.h"
#include "host/lib/secure.h"
#include "host/platform/path_text.h"

namespace vantor::host {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Command;
using bridge::Reply;
using bridge::Runs;

// Unwraps a Result or throws its Error, so each handler reads as straight-line code; the test's
// run helper catches that Error and reports its message as the failure text.
template <typename T>
T take(Result<T> r) {
  if (!r) throw r.error();
  return std::move(r).value();
}
// The void overload only throws on failure and returns nothing on success.
inline void take(Result<void> r) {
  if (!r) throw r.error();
}

// Builds one Command from its name, typed argument specs, where it runs and its handler; the
// table's check later refuses calls whose name or arguments don't match, e.g. "Scan_Dir" fails
// because names are matched exactly.
void add(bridge::CommandTable& table, std::string name, std::vector<bridge::ArgSpec> args, Runs runs,
         bridge::SyncHandler handler) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = runs;
  c.handler = std::move(handler);
  table.add(std::move(c));
}

// A raw-body command; its handler also receives JSON calls (raw false) and
// refuses them after checking its headers.
void addRaw(bridge::CommandTable& table, std::string name, bridge::SyncHandler handler) {
  // Raw commands declare no argument specs and always run Immediate, so their handlers must do all
  // their own checking.
  Command c;
  c.name = std::move(name);
  c.runs = Runs::Immediate;
  c.rawBody = true;
  c.handler = std::move(handler);
  table.add(std::move(c));
}

// The write id travels in a header: printable ASCII and tabs only.
std::optional<std::string> writeIdHeader(const Call& call) {
  auto it = call.headers.find("x-id");
  if (it == call.headers.end()) return std::nullopt;
  // One byte outside tab and 0x20..0x7e, such as the newline in "w1\n", makes the whole id count
  // as absent, so the caller gets the missing-id text.
  for (char c : it->second)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  return it->second;
}

// A found path becomes its text and nothing becomes JSON null; find_cached answers null when no
// cached copy matches.
Json pathJson(const std::optional<fs::path>& p) { return p ? Json(pathText(*p)) : Json(nullptr); }

}  // namespace

namespace {

// Routes the core's downloads through the same SaveTable as the page's save commands, with the
// same folders, referrer and granted set, so both kinds of save follow one set of rules.
class HostDownloads final : public bridge::DownloadFiles {
 public:
  explicit HostDownloads(HostServices& services) : m_services(services) {}

  Result<std::pair<std::string, fs::path>> begin(const std::string& name,
                                                 const std::optional<std::string>& cacheKey) override {
    return m_services.state->saves.begin(m_services.folders, name, cacheKey);
  }
  Result<void> append(const std::string& id, std::string_view bytes) override {
    return m_services.state->saves.append(id, bytes);
  }
  Result<fs::path> finish(const std::string& id) override {
    return m_services.state->saves.finish(id, deployment().backendOrigin + "/", m_services.state->granted);
  }
  void abort(const std::string& id) override { m_services.state->saves.abort(id); }

 private:
  HostServices& m_services;
};

}  // namespace

// The result holds a reference to `services`, not a copy.
std::shared_ptr<bridge::DownloadFiles> hostDownloads(HostServices& services) {
  return std::make_shared<HostDownloads>(services);
}

void registerHostCommands(bridge::CommandTable& table, HostServices& s) {
  // state, folders and deploy are captured by reference into the handlers; deploy refers to a
  // static, but state and folders must outlive the table.
  AppState& state = *s.state;
  const AppFolders& folders = s.folders;
  const Deployment& deploy = deployment();
  constexpr auto S = ArgType::String;

  // Folders of the computer.
  add(table, "scan_dir", {{"path", S}}, Runs::Worker, [&state](const Call& c) {
    // guard refuses paths outside the allowed folders and answers the resolved root; the tests
    // show "Fotos/../Fotos" accepted and a missing folder reported as not found.
    auto root = take(state.allowed.guard(pathFromText(c.args.str("path"))));
    Json out = Json::array();
    for (const auto& e : take(scanDir(root))) out.push_back(e.toJson());
    return Reply::value(std::move(out));
  });
  add(table, "read_chunk", {{"path", S}, {"offset", ArgType::UInt}, {"len", ArgType::UInt}}, Runs::Worker,
      [&state](const Call& c) {
        auto path = take(state.allowed.guard(pathFromText(c.args.str("path"))));
        // The reply carries raw bytes, not JSON; an offset at the end of the file with len 0 gives
        // an empty body.
        return Reply::rawBytes(take(readChunk(path, c.args.uint("offset"), c.args.uint("len"))));
      });
  // The window, the event sink and the update target are read when a command
  // runs, not now: the caller may fill them in after registering.
  add(table, "pick_folder", {}, Runs::Worker, [&state, &s](const Call&) {
    // With no window the picker can't open; a cancelled picker answers null, not a failure.
    if (!s.window) throw Error(kNoWindowText);
    auto chosen = s.window->pickFolder("Escolha a pasta do computador para sincronizar");
    if (!chosen) return Reply::null();
    // The chosen folder joins the allowed set, and its text as allow returns it is what the page
    // should use in later calls.
    auto allowed = state.allowed.allow(*chosen);
    if (!allowed) throw Error("Pasta inválida.");
    return Reply::value(pathText(*allowed));
  });
  add(table, "migrate_folders", {{"paths", ArgType::StringList}}, Runs::Immediate, [&state](const Call& c) {
    // After this, guard accepts paths inside the listed folders; the tests use it to allow folders
    // without a picker.
    state.allowed.migrate(c.args.list("paths"));
    return Reply::null();
  });
  // Watching a big tree walks all of it: a worker does it, never the UI.
  add(table, "watch_dir", {{"id", S}, {"path", S}}, Runs::Worker, [&state, &s](const Call& c) {
    auto folder = take(state.allowed.guard(pathFromText(c.args.str("path"))));
    std::string id = c.args.str("id");
    // events is copied from s when the command runs, so a sink set after registration is seen; if
    // it is still null then, changes are dropped. id is copied so the callback doesn't depend on
    // the call.
    take(state.watchers.watch(id, folder, [events = s.events, id] {
      if (events) events->emit("fs-change", Json{{"id", id}});
    }));
    return Reply::null();
  });
  add(table, "unwatch_dir", {{"id", S}}, Runs::Immediate, [&state](const Call& c) {
    state.watchers.unwatch(c.args.str("id"));
    return Reply::null();
  });
  add(table, "file_info", {{"path", S}}, Runs::Immediate, [&state](const Call& c) {
    auto path = take(state.allowed.guard(pathFromText(c.args.str("path"))));
    return Reply::value(take(fileInfo(path)));
  });

  // Saving and the open-with cache.
  add(table, "save_begin", {{"name", S}, {"cacheKey", ArgType::OptString}}, Runs::Immediate,
      [&state, &folders](const Call& c) {
        // The reply is a two-item array [id, final path]; without a cacheKey the file lands in the
        // downloads folder.
        auto [id, final] = take(state.saves.begin(folders, c.args.str("name"), c.args.optStr("cacheKey")));
        return Reply::value(Json::array({id, pathText(final)}));
      });
  addRaw(table, "save_append", [&state](const Call& c) {
    // The header is checked before the body kind, so a JSON call without the header reports the
    // missing id and one with it reports invalid data.
    auto id = writeIdHeader(c);
    if (!id) throw Error("Falta o id do arquivo.");
    if (!c.raw) throw Error("Dados inválidos.");
    take(state.saves.append(*id, c.body));
    return Reply::null();
  });
  add(table, "save_finish", {{"id", S}}, Runs::Immediate, [&state, &deploy](const Call& c) {
    // Uses the same referrer and granted set as HostDownloads::finish; afterwards the id is closed
    // and appends to it fail.
    auto final = take(state.saves.finish(c.args.str("id"), deploy.backendOrigin + "/", state.granted));
    return Reply::value(pathText(final));
  });
  add(table, "save_abort", {{"id", S}}, Runs::Immediate, [&state](const Call& c) {
    // Aborting an unknown id still succeeds, as the test with "w77" shows.
    state.saves.abort(c.args.str("id"));
    return Reply::null();
  });
  add(table, "downloads_dir", {}, Runs::Immediate,
      [&folders](const Call&) { return Reply::value(pathText(folders.downloads)); });
  add(table, "find_cached", {{"key", S}, {"name", S}, {"size", ArgType::UInt}}, Runs::Immediate,
      [&folders](const Call& c) {
        return Reply::value(pathJson(
            findCached(folders.cacheRoot, c.args.str("key"), c.args.str("name"), c.args.uint("size"),
                       folders.nameMaxBytes)));
      });
  add(table, "prune_cache", {{"maxBytes", ArgType::UInt}}, Runs::Thread, [&folders](const Call& c) {
    // The handler detaches its own thread and replies at once; the thread copies the root and the
    // limit, so it never touches `folders`, and its result is never reported.
    std::thread([root = folders.cacheRoot, max = c.args.uint("maxBytes")] {
      pruneCache(root, max);
    }).detach();
    return Reply::null();
  });
  add(table, "clear_cache", {}, Runs::Immediate, [&folders](const Call&) {
    clearCache(folders.cacheRoot);
    return Reply::null();
  });
  add(table, "cache_size", {}, Runs::Immediate,
      [&folders](const Call&) { return Reply::value(cacheSize(folders.cacheRoot)); });

  // Opening.
  add(table, "open_path", {{"path", S}}, Runs::Immediate, [&state, &folders, shell = s.shell](const Call& c) {
    // The path must be one the granted set or the app folders allow; the tests open a file saved
    // in this run.
    take(openPath(pathFromText(c.args.str("path")), folders, state.granted, *shell));
    return Reply::null();
  });
  add(table, "reveal_path", {{"path", S}}, Runs::Immediate,
      [&state, &folders, shell = s.shell](const Call& c) {
        take(revealPath(pathFromText(c.args.str("path")), folders, state.granted, state.allowed, *shell));
        return Reply::null();
      });
  add(table, "open_link", {{"url", S}}, Runs::Immediate, [&deploy, shell = s.shell](const Call& c) {
    // The url is matched against the deployment's link allowlist; the tests show an http address
    // and a lookalike host refused.
    take(openLink(c.args.str("url"), deploy.links, *shell));
    return Reply::null();
  });

  // Secrets.
  add(table, "secure_get", {{"key", S}}, Runs::Immediate, [secrets = s.secrets](const Call& c) {
    auto value = take(secureGet(*secrets, c.args.str("key")));
    // A missing key answers JSON null.
    return Reply::value(value ? Json(*value) : Json(nullptr));
  });
  add(table, "secure_set", {{"key", S}, {"value", ArgType::OptString}}, Runs::Immediate,
      [secrets = s.secrets](const Call& c) {
        // Leaving out value passes nullopt, which deletes the key, as the tests show.
        take(secureSet(*secrets, c.args.str("key"), c.args.optStr("value")));
        return Reply::null();
      });

  // The program itself.
  add(table, "set_keep_in_tray", {{"enabled", ArgType::Bool}}, Runs::Immediate, [&state](const Call& c) {
    // An atomic store; the flag is never persisted.
    state.keepInTray = c.args.boolean("enabled");
    return Reply::null();
  });
  add(table, "is_store", {}, Runs::Immediate, [](const Call&) {
    auto exe = executablePath();
    // When the executable path can't be found the answer is false.
    return Reply::value(exe ? isStoreInstall(exe.value()) : false);
  });
  addRaw(table, "self_update", [&s](const Call& c) {
    // The raw flag goes along so a JSON call can be refused; update is null when headless.
    take(selfUpdate(c.raw, c.body, s.update));
    return Reply::null();
  });
  add(table, "autostart_is_enabled", {}, Runs::Immediate,
      [autostart = s.autostart](const Call&) { return Reply::value(autostart->isEnabled()); });
  add(table, "autostart_enable", {}, Runs::Immediate, [autostart = s.autostart, &s](const Call&) {
    // With no executable recorded, start at login answers the same text as headless.
    if (s.executable.empty()) throw Error(kNoWindowText);
    take(autostart->enable(s.executable));
    return Reply::null();
  });
  add(table, "autostart_disable", {}, Runs::Immediate, [autostart = s.autostart](const Call&) {
    take(autostart->disable());
    return Reply::null();
  });
  add(table, "set_window_theme", {{"theme", ArgType::OptString}}, Runs::Immediate, [&s](const Call& c) {
    if (!s.window) throw Error(kNoWindowText);
    auto theme = c.args.optStr("theme");
    // Anything other than "light" or "dark", including a missing theme, selects System.
    s.window->setTheme(theme == "light"  ? WindowTheme::Light
                       : theme == "dark" ? WindowTheme::Dark
                                         : WindowTheme::System);
    return Reply::null();
  });
}

// The platform pieces are built in the member list and m_state in the body; the services then
// point into these owned members, and window, events, update and executable are left for the
// caller to fill in.
HostRuntime::HostRuntime(std::optional<fs::path> profile)
    : m_known(makeKnownFolders()),
      m_shell(makeShell()),
      m_secrets(makeSecretStore()),
      m_autostart(makeAutostart()) {
  std::optional<fs::path> file;
  // With no profile the AppState gets nullopt instead of a file path.
  if (profile) file = *profile / "allowed-folders.json";
  m_state = std::make_unique<AppState>(file);
  m_services.state = m_state.get();
  m_services.folders = AppFolders::from(*m_known);
  m_services.shell = m_shell.get();
  m_services.secrets = m_secrets.get();
  m_services.autostart = m_autostart.get();
}

std::optional<fs::path> HostRuntime::defaultProfile() {
  // Builds its own KnownFolders; with no local data folder there is no profile, otherwise it is
  // <local data>/Vantor.
  auto known = makeKnownFolders();
  auto data = known->localData();
  if (!data) return std::nullopt;
  return *data / "Vantor";
}

}  // namespace vantor::host
