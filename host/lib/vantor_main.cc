// vantor: the desktop program. One window showing the web interface, a tray
// item, the host commands and the core, all in one process per user session.
//
// The only argument read is `--minimized` (compared exactly): start with the
// window hidden, only the tray item showing. Start at login passes it.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "base/log.h"
#include "bridge/core_runtime.h"
#include "bridge/server.h"
#include "host/files/opening.h"
#include "host/lib/deployment.h"
#include "host/lib/host_services.h"
#include "host/lib/local_folders.h"
#include "host/lib/session_secrets.h"
#include "host/platform/desktop.h"
#include "host/platform/platform.h"

using namespace vantor;
using namespace vantor::host;

namespace {

int start(bool minimized) {
  // What an update left behind is no longer running: remove it.
  removePreviousExecutable();

  auto known = makeKnownFolders();
  std::optional<fs::path> profile = HostRuntime::defaultProfile();
  HostRuntime host(profile);
  // Scripted sessions (and the desktop smoke test) may start with keep in
  // tray on; the page sets it as usual afterwards.
  if (const char* keep = std::getenv("VANTOR_KEEP_IN_TRAY"); keep && std::string(keep) == "1")
    host.state().keepInTray = true;

  fs::path data = profile.value_or(fs::temp_directory_path() / "Vantor");
  fs::path cache = known->cache().value_or(fs::temp_directory_path()) / "Vantor";
  HostServices& services = host.services();

  DesktopConfig config;
  config.appId = "com.dravik.vantor";
  config.title = "Pelagon";
  config.width = 1280;
  config.height = 820;
  config.minWidth = 380;
  config.minHeight = 520;
  config.minimized = minimized;
  config.webData = data / "webview";
  config.webCache = cache / "webview";
  config.iconDir = cache / "icons";
  config.openText = "Abrir Pelagon";
  config.quitText = "Sair do Pelagon";
  config.keepInTray = [&host] { return host.state().keepInTray.load(); };
  config.openExternal = [&services](const std::string& url) {
    auto opened = openLink(url, deployment().links, *services.shell);
    if (opened) return;
    logInfo("host", "external link not opened: " + opened.error().message());
    // The user clicked: say why nothing opened.
    if (bridge::EventSink* events = services.events) {
      Json args = Json::array();
      for (const auto& a : opened.error().args()) args.push_back(a);
      events->emit("notice", Json{{"text", opened.error().text()}, {"args", args}});
    }
  };
  auto created = Desktop::create(std::move(config));
  if (!created) throw created.error();
  std::unique_ptr<Desktop> desktop = std::move(created).value();
  if (!desktop->claimSingleInstance()) return 0;

  std::error_code ec;
  fs::create_directories(data, ec);
  // The demo drive is chosen by the environment, not the command line, which
  // carries only --minimized (scripts/run --demo sets it).
  const char* demoEnv = std::getenv("VANTOR_DEMO");
  bool demo = demoEnv && std::string_view(demoEnv) == "1";
  bridge::CoreOptions coreOptions;
  if (!demo) coreOptions.secrets = makeSessionSecretStore();
  coreOptions.downloads = downloadsFolder();
  coreOptions.openCache = openCacheFolder();
  coreOptions.saves = hostDownloads(services);
  coreOptions.updatePlatform = updatePlatform();
  // How this device is named among the account's connected devices.
  coreOptions.account.client.deviceModel = "Pelagon " + systemName();
  coreOptions.account.client.systemVersion = systemName();
  if (!deployment().backendOrigin.empty()) coreOptions.configUrl = deployment().backendOrigin + "/tg-config.json";
  coreOptions.open = openDownloaded;
  // Folder sync reads only what the user chose, never the program's own data.
  coreOptions.localFolders =
      std::make_shared<HostLocalFolders>(host.state(), nullptr, std::vector<fs::path>{data, cache});
  bridge::CoreRuntime core(data, demo, std::move(coreOptions));
  registerHostCommands(core.commands(), services);

  UpdateTarget update;
  update.quit = [&desktop] { desktop->quit(); };
  services.window = desktop.get();
  services.update = &update;
  if (auto exe = executablePath()) services.executable = exe.value();

  bridge::Server server(
      core.serverOptions([&desktop](std::function<void()> task) { desktop->post(std::move(task)); }));
  services.events = &server.events();
  core.setEvents(&server.events());
  server.start();

  int status = desktop->run(server.authUrl());
  server.stop();
  core.setEvents(nullptr);
  host.state().watchers.clear();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool minimized = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--minimized") minimized = true;
  ignoreBrokenPipes();
  try {
    return start(minimized);
  } catch (const Error& e) {
    std::cerr << "erro ao iniciar o Pelagon\n" << e.message() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "erro ao iniciar o Pelagon\n" << e.what() << std::endl;
  }
  return 1;
}
