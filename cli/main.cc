// vantor-cli: the core without a window.
//
//   vantor-cli [--profile DIR] serve [--demo] [--port N]
//
// `serve` prints the one-time address of the interface as its first line and
// serves it on 127.0.0.1 until interrupted. `--profile` names the folder of
// the per-device stores (default: $XDG_DATA_HOME/Vantor).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/loop.h"
#include "bridge/core_runtime.h"
#include "bridge/server.h"
#include "host/lib/host_services.h"

namespace fs = std::filesystem;
using namespace vantor;

namespace {

constexpr const char* kUsage =
    "uso: vantor-cli [--profile PASTA] serve [--demo] [--port N]\n";

fs::path defaultProfile() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "Vantor";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/Vantor";
  return fs::current_path() / "Vantor";
}

struct Options {
  fs::path profile;
  std::string command;
  bool demo = false;
  int port = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw Error("Falta o valor de {0}.", {a});
      return args[++i];
    };
    if (a == "--profile") {
      o.profile = value();
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--port") {
      std::string v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) throw Error("Porta inválida: {0}", {v});
      o.port = static_cast<int>(p);
    } else if (a == "-h" || a == "--help") {
      o.command = "help";
    } else if (!a.empty() && a[0] == '-') {
      throw Error("Opção desconhecida: {0}", {a});
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      throw Error("Argumento inesperado: {0}", {a});
    }
  }
  if (o.profile.empty()) o.profile = defaultProfile();
  return o;
}

int serve(const Options& o) {
  std::error_code ec;
  fs::create_directories(o.profile, ec);
  if (ec) throw Error("Não foi possível criar a pasta do perfil: {0}", {ec.message()});

  // Immediate commands run one at a time on this loop, as a window's UI
  // thread would run them.
  EventLoop immediate;
  immediate.start();
  bridge::CoreRuntime core(o.profile, o.demo);

  // The host's file commands work headless too; those that need a window
  // (the folder chooser, the window theme) answer that they need one.
  host::HostRuntime runtime(o.profile);
  host::registerHostCommands(core.commands(), runtime.services());

  bridge::ServerOptions opts =
      core.serverOptions([&immediate](std::function<void()> f) { asio::post(immediate.context(), std::move(f)); });
  opts.port = static_cast<uint16_t>(o.port);
  bridge::Server server(std::move(opts));
  runtime.services().events = &server.events();
  server.start();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::cout << server.authUrl() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  immediate.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals in every thread; serve() waits for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Options o = parse(argc, argv);
    if (o.command == "serve") return serve(o);
    std::cerr << kUsage;
    return o.command == "help" ? 0 : 2;
  } catch (const Error& e) {
    std::cerr << "vantor-cli: " << e.message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "vantor-cli: " << e.what() << "\n";
    return 1;
  }
}
