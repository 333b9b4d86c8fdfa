// vantor-cli: the core without a window.
//
//   vantor-cli [options] serve [--demo] [--port N]
//   vantor-cli [options] login [--phone P] [--code C] [--password PW]
//   vantor-cli [options] whoami [--json] | sessions | logout
//   vantor-cli [options] ls [PATH] [--json] [--trash] | mkdir PATH
//              | rename PATH NAME | mv PATH… DIR | star PATH… | unstar PATH…
//              | rm PATH… | restore PATH… | purge PATH…
//   vantor-cli [options] sync add LOCAL [DIR] [--name N] [--mirror-deletes]
//              | sync ls [--json] | sync pause|resume|rm PAIR…
//              | sync mirror PAIR on|off | sync run [--once]
//
// Options: --profile DIR (the per-device stores; default
// $XDG_DATA_HOME/Vantor), --server HOST:PORT with --server-key FILE (a test
// server and the public key it trusts, e.g. tgemu's --public-key-out),
// --api-id N --api-hash HEX (kept in the profile like pasted credentials),
// --session-file (keep the session in <profile>/session, mode 0600, instead
// of the desktop's secret store), --test-piece-size BYTES (with --server
// only: smaller pieces, so files of several pieces can be tried with little
// data), --lang en.
//
// `serve` prints the one-time address of the interface as its first line and
// serves it on 127.0.0.1 until interrupted. Drive paths start at "/" and
// name items by display name; "id:ITEMID" names an item by id. Failures
// print one line on standard error and exit non-zero.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/loop.h"
#include "bridge/core_runtime.h"
#include "bridge/server.h"
#include "cli/drive_paths.h"
#include "cli/system.h"
#include "cli/texts.h"
#include "engine/account/account_service.h"
#include "engine/account/session_store.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "host/lib/host_services.h"
#include "host/lib/session_secrets.h"
#include "host/platform/platform.h"
#ifdef VANTOR_CLI_DRIVE
#include "engine/sync/drive.h"
#endif
#ifdef VANTOR_CLI_TRANSFERS
#include "cli/transfer_commands.h"
#include "engine/sync/folder_sync.h"
#include "host/lib/local_folders.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/telegram_files.h"
#endif

namespace fs = std::filesystem;
using namespace vantor;

namespace {

// Printed on standard error for `help` or when no command is given.
constexpr const char* kUsage =
    "uso: vantor-cli [--profile PASTA] [--server HOST:PORTA --server-key ARQUIVO] [--api-id N --api-hash HEX]\n"
    "                [--session-file] [--test-piece-size BYTES] [--lang en] COMANDO\n"
    "comandos: serve [--demo] [--port N] | login [--phone P] [--code C] [--password SENHA] | whoami [--json]\n"
    "          sessions | logout | ls [CAMINHO] [--json] [--trash] | mkdir CAMINHO | rename CAMINHO NOME\n"
    "          mv CAMINHO… PASTA | star CAMINHO… | unstar CAMINHO… | rm CAMINHO… | restore CAMINHO…\n"
    "          purge CAMINHO… | put LOCAL… PASTA (arquivos e pastas) | get CAMINHO [LOCAL]\n"
    "          get --zip SAIDA.zip CAMINHO… | offline add|rm CAMINHO… | offline ls\n"
    "          sync add LOCAL [PASTA] [--name NOME] [--mirror-deletes] | sync ls [--json]\n"
    "          sync pause|resume|rm PAR… | sync mirror PAR on|off | sync run [--once]\n";

// Fallback order: $XDG_DATA_HOME/Vantor, then $HOME/.local/share/Vantor, then a Vantor folder in
// the working directory; a set but empty variable counts as unset.
fs::path defaultProfile() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "Vantor";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/Vantor";
  return fs::current_path() / "Vantor";
}

struct Options {
  fs::path profile;
  std::string command;
  std::vector<std::string> args;  // the command's own words and flags
  bool demo = false;
  int port = 0;
  std::string server;     // HOST:PORT
  fs::path serverKey;
  std::string apiId, apiHash;
  bool sessionFile = false;
  std::string lang = "pt";
  // Test servers only: pieces of this many bytes instead of the real size,
  // so files of several pieces can be tried with little data.
  int64_t testPieceSize = 0;
};

// Global options may appear anywhere on the line. The first word not starting with '-' is the
// command, and every later word that is not a global option goes to `args`. So in `ls --profile P
// /x`, --profile is still read globally and "/x" goes to ls.
Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word as this option's value and moves `i` past it; at the end of the line it
    // throws, naming the option.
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
      // strtol must consume the whole text, so "80x" leaves `end` on 'x' and is refused; 0 is
      // accepted here.
      if (v.empty() || *end || p < 0 || p > 65535) throw Error("Porta inválida: {0}", {v});
      o.port = static_cast<int>(p);
    } else if (a == "--server") {
      o.server = value();
    } else if (a == "--server-key") {
      o.serverKey = value();
    } else if (a == "--api-id") {
      o.apiId = value();
    } else if (a == "--api-hash") {
      o.apiHash = value();
    } else if (a == "--session-file") {
      o.sessionFile = true;
    } else if (a == "--test-piece-size") {
      std::string v = value();
      char* end = nullptr;
      long long n = std::strtoll(v.c_str(), &end, 10);
      // Only a whole positive number is accepted as a piece size.
      if (v.empty() || *end || n <= 0) throw Error("Argumento inesperado: {0}", {v});
      o.testPieceSize = n;
    } else if (a == "--lang") {
      std::string lang = value();
      if (!cli::setLanguage(lang)) throw Error("Argumento inesperado: {0}", {lang});
      o.lang = lang;
    } else if (a == "-h" || a == "--help") {
      // A help flag before any command becomes the help command; after a command it is passed on
      // as one of that command's arguments.
      if (o.command.empty()) o.command = "help";
      else o.args.push_back(a);
    } else if (o.command.empty()) {
      if (!a.empty() && a[0] == '-') throw Error("Opção desconhecida: {0}", {a});
      o.command = a;
    } else {
      // The command's own words and flags, read by the command.
      o.args.push_back(a);
    }
  }
  if (o.profile.empty()) o.profile = defaultProfile();
  // Against Telegram itself the piece size is part of the stored format.
  if (o.testPieceSize > 0 && o.server.empty()) throw Error("Falta o valor de {0}.", {"--server"});
  return o;
}

// A command's own arguments: flags with values, switches and the rest.
struct CommandArgs {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
  std::set<std::string> switches;
};

// Sorts a command's words into valued flags, switches and positional words. Any other word
// starting with '-' is refused, except a lone "-", which stays positional. A repeated valued flag
// keeps its last value.
CommandArgs commandArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
                        const std::set<std::string>& switches) {
  CommandArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (valued.count(a)) {
      if (i + 1 >= args.size()) throw Error("Falta o valor de {0}.", {a});
      out.values[a] = args[++i];
    } else if (switches.count(a)) {
      out.switches.insert(a);
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      throw Error("Opção desconhecida: {0}", {a});
    } else {
      out.words.push_back(a);
    }
  }
  return out;
}

// ---------------------------------------------------------------- secrets

// The session in one file of the profile, readable by the user only.
class FileSecretStore : public engine::SecretStore {
 public:
  explicit FileSecretStore(fs::path dir) : m_dir(std::move(dir)) {}

  // A missing or unreadable file is an empty optional, not an error.
  Result<std::optional<std::string>> get(const std::string& key) override {
    if (!validKey(key)) return Error("chave inválida");
    std::ifstream in(m_dir / key, std::ios::binary);
    if (!in) return std::optional<std::string>();
    std::string value((std::istreambuf_iterator<char>(in)), {});
    return std::optional<std::string>(std::move(value));
  }

  // A null value removes the key's file. Any other value is written with private permissions to
  // key.new and renamed over the key's file, so the old contents stay in place until the new file
  // is complete.
  Result<void> set(const std::string& key, const std::optional<std::string>& value) override {
    if (!validKey(key)) return Error("chave inválida");
    const fs::path path = m_dir / key;
    if (!value) {
      std::error_code ec;
      fs::remove(path, ec);
      // fs::remove with an error code reports nothing for a file that is already gone, so only a
      // real removal failure returns an error.
      if (ec) return Error(ec.message());
      return {};
    }
    const fs::path temp = m_dir / (key + ".new");
    if (auto written = cli::writePrivateFile(temp, *value); !written) return written.error();
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) return Error(ec.message());
    return {};
  }

 private:
  // Keys are 1 to 64 letters, digits or underscores, so a key can never hold '/' or '.' and name a
  // file outside the profile.
  static bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
  }
  fs::path m_dir;
};

// The desktop's secret store (the Secret Service) seen as the engine's.
// ---------------------------------------------------------------- terminal

std::string prompt(const std::string& label, bool secret = false) {
  // The label goes to standard error, so standard output carries only results.
  std::cerr << label << ": " << std::flush;
  std::optional<cli::HiddenInput> hidden;
  // For secrets, terminal echo stays hidden only while this one line is read.
  if (secret) hidden.emplace();
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // Echo was off, so the user's Enter did not move to a new line; one is printed here.
  if (hidden && hidden->active()) {
    hidden.reset();
    std::cerr << "\n";
  }
  // End of input, as with Ctrl-D, aborts the command instead of returning an empty answer.
  if (!got) throw Error::aborted();
  return line;
}

// ---------------------------------------------------------------- the account

int64_t nowMs() {
  // Milliseconds since the Unix epoch; rm stores this value in trashedAt.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws with the path when the file cannot be opened; an empty file reads as an empty string.
  if (!in) throw Error("Não foi possível abrir o arquivo: {0}", {path.string()});
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Where the session is kept: the profile's file with --session-file, else
// the desktop's secret store (null when there is none: memory only).
std::unique_ptr<engine::SecretStore> secretStore(const Options& o) {
  if (o.sessionFile) return std::make_unique<FileSecretStore>(o.profile);
  if (auto desktop = host::makeSessionSecretStore()) return desktop;
  return nullptr;
}

// The servers (a test server only when named), the client's description
// and the build's fallback credentials.
engine::AccountOptions accountOptions(const Options& o) {
  engine::AccountOptions options;
  if (!o.server.empty()) {
    // The port is split off at the last colon, so "host:4430" works; a colon at position 0 leaves
    // no host and is refused.
    const auto colon = o.server.rfind(':');
    if (colon == std::string::npos || colon == 0) throw Error("Argumento inesperado: {0}", {o.server});
    const std::string portText = o.server.substr(colon + 1);
    char* end = nullptr;
    long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end || port <= 0 || port > 65535) throw Error("Porta inválida: {0}", {portText});
    // A test server needs the public key it is trusted by, read from the --server-key file.
    if (o.serverKey.empty()) throw Error("Falta o valor de {0}.", {"--server-key"});
    options.servers = telegram::ServerConfig::testServer(o.server.substr(0, colon), static_cast<uint16_t>(port),
                                                          readFile(o.serverKey));
  } else if (!o.serverKey.empty()) {
    throw Error("Falta o valor de {0}.", {"--server"});
  }
  options.client.deviceModel = "Pelagon Linux";
  options.client.systemVersion = "Linux";
#ifdef VANTOR_API_ID
  // The build's credentials become the fallback only when it was built with a positive id.
  if (VANTOR_API_ID > 0) options.fallback = engine::ApiCredentials{VANTOR_API_ID, VANTOR_API_HASH};
#endif
  return options;
}

// Everything a signed-in command needs, on the engine's loop.
class Core {
 public:
  // Order matters: the profile folder must exist before the stores open in it, and pasted
  // credentials are stored in the prefs before the AccountService is built over them. The loop is
  // started before the service is created on its executor.
  explicit Core(const Options& o) : m_testPieceSize(o.testPieceSize) {
    std::error_code ec;
    fs::create_directories(o.profile, ec);
    if (ec) throw Error("Não foi possível criar a pasta do perfil: {0}", {ec.message()});
    m_prefs = std::make_unique<engine::LocalPrefs>(o.profile);
    m_store = std::make_unique<engine::LocalStore>(o.profile);
    m_sessions = std::make_unique<engine::SessionStore>(secretStore(o), *m_prefs);
    if (!o.apiId.empty() || !o.apiHash.empty()) {
      if (!engine::storePastedCredentials(*m_prefs, o.apiId, o.apiHash))
        throw Error(std::string(engine::kBadCredentialsText));
    }
    engine::AccountOptions options = accountOptions(o);
    m_loop.start();
    m_account = std::make_unique<engine::AccountService>(m_loop.executor(), *m_prefs, *m_store, *m_sessions,
                                                         std::move(options));
  }

  // Waits for the account to be reset on its loop and swallows any failure, so a command that is
  // already unwinding can finish; the loop is stopped only afterwards.
  ~Core() {
    // Sessions disconnect on the loop that owns them.
    try {
      asio::co_spawn(
          m_loop.executor(),
          [this]() -> Task<void> {
            m_account.reset();
            co_return;
          },
          asio::use_future)
          .get();
    } catch (const std::exception&) {
    }
    m_loop.stop();
  }

  // Runs `fn` on the engine's loop and waits for it; its Error comes back
  // here.
  template <typename F>
  auto run(F fn) {
    // use_future makes get() block the calling thread until the coroutine ends and rethrows its
    // exception here, so engine errors reach the command as ordinary throws.
    return asio::co_spawn(m_loop.executor(), std::move(fn), asio::use_future).get();
  }

  engine::AccountService& account() { return *m_account; }
  engine::LocalPrefs& prefs() { return *m_prefs; }
  engine::LocalStore& store() { return *m_store; }
  engine::SessionStore& sessions() { return *m_sessions; }
  EventLoop& loop() { return m_loop; }
  int64_t testPieceSize() const { return m_testPieceSize; }

  // Resumes the saved session; a user who must sign in first is told so.
  void requireSignedIn() {
    // A false result from resume means no saved session could be resumed.
    if (!run([this]() -> Task<bool> { co_return co_await m_account->resume(); }))
      throw Error("A sessão foi encerrada. Entre novamente.");
  }

 private:
  std::unique_ptr<engine::LocalPrefs> m_prefs;
  std::unique_ptr<engine::LocalStore> m_store;
  std::unique_ptr<engine::SessionStore> m_sessions;
  // Declared after the stores, so the loop is destroyed before them and after m_account, which the
  // destructor has already reset on the loop.
  EventLoop m_loop;
  std::unique_ptr<engine::AccountService> m_account;
  int64_t m_testPieceSize = 0;
};

// JSON output always has all four keys, with null for a missing phone or username; text output
// prints only the parts that exist, the username after an '@'.
void printAccount(Core& core, bool json) {
  auto& s = core.account().session();
  engine::AccountInfo info = core.account().info();
  if (json) {
    Json j{{"id", s.userId()}, {"name", info.name}};
    j["phone"] = info.phone ? Json(*info.phone) : Json(nullptr);
    j["username"] = info.username ? Json(*info.username) : Json(nullptr);
    std::cout << j.dump() << "\n";
    return;
  }
  std::cout << info.name;
  if (info.phone) std::cout << "  " << *info.phone;
  if (info.username) std::cout << "  @" << *info.username;
  std::cout << "\n";
}

// If the saved session resumes, the account is printed and nothing is asked. Otherwise the phone,
// code and password come from flags or prompts, the password hidden. The password step runs only
// when the code's outcome asks for it.
int login(const Options& o) {
  auto a = commandArgs(o.args, {"--phone", "--code", "--password"}, {});
  if (!a.words.empty()) throw Error("Argumento inesperado: {0}", {a.words[0]});
  Core core(o);
  auto& account = core.account();
  if (core.run([&]() -> Task<bool> { co_return co_await account.resume(); })) {
    printAccount(core, false);
    return 0;
  }
  std::string phone = a.values.count("--phone") ? a.values["--phone"] : prompt(cli::text("Número de celular"));
  const bool viaApp = core.run([&]() -> Task<bool> { co_return co_await account.sendCode(phone); });
  // Where the code was sent is shown only when the user will type it.
  if (!a.values.count("--code"))
    std::cerr << cli::text(viaApp ? "Enviamos um código para o app do Telegram em outro aparelho seu (chat \"Telegram\")."
                                  : "Enviamos um código por SMS.")
              << "\n";
  std::string code = a.values.count("--code") ? a.values["--code"] : prompt(cli::text("Código"));
  const auto outcome =
      core.run([&]() -> Task<engine::CodeOutcome> { co_return co_await account.submitCode(code); });
  if (outcome == engine::CodeOutcome::PasswordNeeded) {
    std::string password = a.values.count("--password") ? a.values["--password"] : std::string();
    // An empty --password counts as none, so the user is prompted, with the account's hint when
    // there is one.
    if (password.empty()) {
      const std::string hint = core.run([&]() -> Task<std::string> { co_return co_await account.passwordHint(); });
      password = prompt(hint.empty() ? cli::text("Senha") : cli::text("Senha (dica: {0})", {hint}), true);
    }
    core.run([&]() -> Task<void> { co_await account.submitPassword(password); });
  }
  printAccount(core, false);
  // Without a secret store the session lives only in memory and ends with this command, so the
  // user is told how to keep it.
  if (core.sessions().memoryOnly())
    std::cerr << cli::text("O cofre de senhas do sistema não está disponível: a sessão vale só para este comando. "
                           "Use --session-file para guardá-la no perfil.")
              << "\n";
  return 0;
}

int whoami(const Options& o) {
  auto a = commandArgs(o.args, {}, {"--json"});
  if (!a.words.empty()) throw Error("Argumento inesperado: {0}", {a.words[0]});
  Core core(o);
  core.requireSignedIn();
  printAccount(core, a.switches.count("--json") > 0);
  return 0;
}

int sessions(const Options& o) {
  auto a = commandArgs(o.args, {}, {"--json"});
  if (!a.words.empty()) throw Error("Argumento inesperado: {0}", {a.words[0]});
  Core core(o);
  core.requireSignedIn();
  // One tab-separated line per session: hash, device (marked when it is this one), system and
  // place.
  auto list = core.run([&]() -> Task<std::vector<engine::SessionInfo>> { co_return co_await core.account().sessions(); });
  for (const auto& s : list) {
    std::cout << s.hash << "\t" << s.device;
    if (s.current) std::cout << " · " << cli::text("este aparelho");
    std::cout << "\t" << s.system << "\t" << s.place << "\n";
  }
  return 0;
}

int logout(const Options& o) {
  if (!o.args.empty()) throw Error("Argumento inesperado: {0}", {o.args[0]});
  Core core(o);
  // Without a live session there is nothing to tell Telegram; the device is
  // cleared all the same.
  try {
    core.run([&]() -> Task<bool> { co_return co_await core.account().resume(); });
  } catch (const Error&) {
  }
  // Runs even when the resume above failed, so the device's state is cleared either way.
  core.run([&]() -> Task<void> { co_await core.account().logout(); });
  return 0;
}

// ---------------------------------------------------------------- the drive

#ifdef VANTOR_CLI_DRIVE

Json itemsJson(const std::vector<engine::DriveItem>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(engine::toJson(i));
  return out;
}

// Tab-separated columns: 'd' or '-' with a star mark, the size (or '-' for folders), the id, and
// the name, with folders ending in '/'.
void printItems(const std::vector<engine::DriveItem>& items) {
  for (const auto& i : items) {
    std::cout << (i.isFolder() ? "d" : "-") << (i.starred ? "*" : " ") << "\t"
              << (i.isFolder() ? std::string("-") : std::to_string(i.size)) << "\t" << i.id << "\t" << i.name
              << (i.isFolder() ? "/" : "") << "\n";
  }
}

// Splits "/a/b/c" into the parent path and the last name.
std::pair<std::string, std::string> splitLast(const std::string& path) {
  // Trailing slashes go first: "/a/b/" gives {"/a", "b"}, "/b" gives {"/", "b"}, and a bare "b"
  // gives {"/", "b"}.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return {"/", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

// Whether `item`'s parent chain reaches the top level through live folders.
bool homeVisible(const std::vector<engine::DriveItem>& items, const engine::DriveItem& item) {
  std::string at = item.parentId;
  // The walk takes at most one step per item plus one, so a parent loop ends as not visible. A
  // missing or trashed ancestor also means not visible.
  for (size_t guard = 0; guard <= items.size(); ++guard) {
    if (at == engine::kRootId) return true;
    auto it = std::find_if(items.begin(), items.end(), [&](const engine::DriveItem& i) { return i.id == at; });
    if (it == items.end() || it->trashed()) return false;
    at = it->parentId;
  }
  return false;
}

// The signed-in account's drive, open for one command and closed after it.
struct OpenDrive {
  // Needs a resumed session. Builds the Drive over the session's directory and channels, then
  // opens it on the loop before any command reads its items.
  explicit OpenDrive(Core& c) : core(c) {
    core.requireSignedIn();
    engine::TelegramSession& session = core.account().session();
    engine::DriveOptions options;
    options.housekeeping = false;  // a short run leaves housekeeping to the app
    // Zero unless --test-piece-size was given, which parse allows only with a test server.
    options.pieceSizeOverride = core.testPieceSize();
    drive = std::make_unique<engine::Drive>(
        core.loop().executor(), session.directory(),
        [&session](const engine::ChannelRef& ref) { return session.openChannel(ref); }, core.store(), core.prefs(),
        session.userId(), options);
    core.run([this]() -> Task<void> { co_await drive->open(); });
  }
  // Closes and frees the drive on the loop and waits; errors are swallowed, so a failing command
  // still unwinds to its message.
  ~OpenDrive() {
    try {
      core.run([this]() -> Task<void> {
        drive->close();
        drive.reset();
        co_return;
      });
    } catch (const std::exception&) {
    }
  }
  Core& core;
  std::unique_ptr<engine::Drive> drive;
};

int driveCommand(const Options& o) {
  const std::string& cmd = o.command;
  auto a = commandArgs(o.args, {}, {"--json", "--trash"});
  const bool json = a.switches.count("--json") > 0;
  auto& w = a.words;
  // Requires at least n words; the message names CAMINHO when one is missing and NOME otherwise.
  auto need = [&](size_t n) {
    if (w.size() < n) throw Error("Falta o valor de {0}.", {n == 1 ? "CAMINHO" : "NOME"});
  };

  Core core(o);
  OpenDrive opened(core);
  auto& drive = opened.drive;

  // Each call reads a fresh item list on the loop, so a lookup made after an update sees that
  // update.
  auto items = [&] { return core.run([&]() -> Task<std::vector<engine::DriveItem>> { co_return drive->items(); }); };
  auto resolve = [&](const std::string& path, cli::Scope scope = cli::Scope::Live) {
    return cli::resolvePath(items(), path, scope).value();
  };
  auto update = [&](const std::string& id, Json patch) {
    return core.run([&]() -> Task<engine::DriveItem> { co_return co_await drive->update(id, patch); });
  };

  if (cmd == "ls") {
    if (w.size() > 1) throw Error("Argumento inesperado: {0}", {w[1]});
    const auto all = items();
    std::vector<engine::DriveItem> shown;
    if (a.switches.count("--trash")) {
      shown = cli::trashTop(all);
    } else {
      // A path naming a file lists just that file; the top level or a folder lists its live
      // children.
      auto at = cli::resolvePath(all, w.empty() ? "/" : w[0]).value();
      if (!at.root && !at.item.isFolder()) shown = {at.item};
      else shown = cli::childrenOf(all, at.id());
    }
    if (json) std::cout << itemsJson(shown).dump() << "\n";
    else printItems(shown);
    return 0;
  }
  if (cmd == "mkdir") {
    need(1);
    if (w.size() > 1) throw Error("Argumento inesperado: {0}", {w[1]});
    // Only the last name is created: the parent must already exist and be a folder or the top
    // level.
    auto [parentPath, name] = splitLast(w[0]);
    auto parent = resolve(parentPath);
    if (!parent.root && !parent.item.isFolder()) throw Error("Pasta não encontrada: {0}", {parentPath});
    auto made = core.run([&]() -> Task<engine::DriveItem> { co_return co_await drive->createFolder(name, parent.id()); });
    if (json) std::cout << engine::toJson(made).dump() << "\n";
    return 0;
  }
  if (cmd == "rename") {
    need(2);
    if (w.size() > 2) throw Error("Argumento inesperado: {0}", {w[2]});
    auto target = resolve(w[0]);
    if (target.root) throw Error("Item não encontrado: {0}", {w[0]});
    auto done = update(target.item.id, Json{{"name", w[1]}});
    if (json) std::cout << engine::toJson(done).dump() << "\n";
    return 0;
  }
  if (cmd == "mv") {
    need(2);
    // The last word is the destination, and every source is resolved before the first move, so a
    // bad source moves nothing.
    auto dir = resolve(w.back());
    if (!dir.root && !dir.item.isFolder()) throw Error("Pasta não encontrada: {0}", {w.back()});
    std::vector<std::string> ids;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      auto target = resolve(w[i]);
      if (target.root) throw Error("Item não encontrado: {0}", {w[i]});
      ids.push_back(target.item.id);
    }
    for (const auto& id : ids) update(id, Json{{"parentId", dir.id()}});
    return 0;
  }
  if (cmd == "star" || cmd == "unstar" || cmd == "rm" || cmd == "restore" || cmd == "purge") {
    need(1);
    // restore and purge resolve in the trash scope, which reaches trashed items and the live
    // folders on the way to them.
    const cli::Scope scope = cmd == "restore" || cmd == "purge" ? cli::Scope::Trash : cli::Scope::Live;
    // Every path is resolved before anything changes, so a typo changes
    // nothing.
    std::vector<engine::DriveItem> targets;
    for (const auto& path : w) {
      auto target = resolve(path, scope);
      if (target.root) throw Error("Item não encontrado: {0}", {path});
      targets.push_back(target.item);
    }
    if (cmd == "purge") {
      std::vector<std::string> ids;
      for (const auto& t : targets) ids.push_back(t.id);
      // Every purged id goes in one deleteForever call.
      core.run([&]() -> Task<void> { co_await drive->deleteForever(ids); });
      return 0;
    }
    // One timestamp for the whole command, so items removed together share the same trash time.
    const int64_t now = nowMs();
    for (const auto& t : targets) {
      if (cmd == "star" || cmd == "unstar") {
        update(t.id, Json{{"starred", cmd == "star"}});
      } else if (cmd == "rm") {
        // An item already in the trash keeps its original trash time.
        if (!t.trashed()) update(t.id, Json{{"trashedAt", now}});
      } else {
        // Restored into its folder when that is still there, else to the top.
        const bool home = homeVisible(items(), t);
        update(t.id, home ? Json{{"trashedAt", 0}} : Json{{"trashedAt", 0}, {"parentId", engine::kRootId}});
      }
    }
    return 0;
  }
  throw Error("Comando desconhecido: {0}", {cmd});
}

#endif

#ifdef VANTOR_CLI_TRANSFERS
// put, get and offline: the transfer commands over the open drive.
int transferCommand(const Options& o) {
  // The file API is created and later freed on the loop; the blob cache lives in the profile. The
  // command gets its words with the command name first.
  Core core(o);
  OpenDrive opened(core);
  engine::TelegramSession& session = core.account().session();
  auto files = core.run([&]() -> Task<std::unique_ptr<engine::TelegramFiles>> {
    co_return std::make_unique<engine::TelegramFiles>(session.client(), opened.drive->channelRef());
  });
  engine::BlobCache blobs(o.profile);
  cli::TransferContext context;
  context.executor = core.loop().executor();
  context.drive = opened.drive.get();
  context.files = files.get();
  context.blobs = &blobs;
  context.prefs = &core.prefs();
  context.out = &std::cout;
  context.err = &std::cerr;
  context.terminal = cli::errorIsTerminal();
  context.locale = o.lang;
  std::vector<std::string> args{o.command};
  args.insert(args.end(), o.args.begin(), o.args.end());
  const int status = cli::runTransferCommand(context, args);
  // Freed on the loop before OpenDrive and Core unwind.
  core.run([&]() -> Task<void> {
    files.reset();
    co_return;
  });
  return status;
}
#endif

#ifdef VANTOR_CLI_TRANSFERS
// ---------------------------------------------------------------- computer folders

// The drive while none is open: pairs can be listed, paused and removed
// without signing in; passes wait for a drive.
class NoDrive : public engine::SyncTarget {
 public:
  // Reports not ready with no items, and every call that would change the drive throws the
  // signed-out error.
  bool ready() override { return false; }
  std::vector<engine::DriveItem> items() override { return {}; }
  Task<engine::DriveItem> createFolder(std::string, std::string, std::optional<std::string>) override {
    throw Error("A sessão foi encerrada. Entre novamente.");
  }
  Task<void> update(std::string, Json) override { throw Error("A sessão foi encerrada. Entre novamente."); }
  Task<engine::DriveItem> upload(engine::UploadSource, std::string, engine::UploadOptions) override {
    throw Error("A sessão foi encerrada. Entre novamente.");
  }
};

// Tab-separated id, phase, file count and bytes, then done/total only while uploading, and the
// message when there is one.
std::string statusLine(const engine::SyncPair& pair, const engine::PairStatus& s) {
  std::string line = pair.id + "\t" + s.phase + "\t" + std::to_string(s.files) + "\t" + std::to_string(s.bytes);
  if (s.phase == "uploading") line += "\t" + std::to_string(s.done) + "/" + std::to_string(s.total);
  if (!s.message.empty()) line += "\t" + s.message;
  return line;
}

// The pair named by its id or its local folder.
std::string pairNamed(const std::vector<engine::SyncPair>& pairs, const std::string& word) {
  // An exact id match wins. Otherwise the word is read as a local path, made absolute and weakly
  // canonical, and compared with each pair's stored path; a conversion error leaves only the id
  // match.
  for (const auto& p : pairs)
    if (p.id == word) return p.id;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(word, ec), ec);
  for (const auto& p : pairs)
    if (!ec && fs::path(p.localPath) == canonical) return p.id;
  throw Error("Pasta sincronizada não encontrada.");
}

int syncCommand(const Options& o) {
  if (o.args.empty()) throw Error("Falta o valor de {0}.", {"add|ls|pause|resume|rm|mirror|run"});
  const std::string sub = o.args[0];
  std::vector<std::string> rest(o.args.begin() + 1, o.args.end());
  // The first word is the subcommand; its own flags are parsed from the words after it.
  auto a = commandArgs(rest, {"--name"}, {"--json", "--mirror-deletes", "--once"});
  auto& w = a.words;

  Core core(o);
  host::AppState state(o.profile / "allowed-folders.json");
  WorkerPool pool(2);
  host::HostLocalFolders local(state, &pool, {o.profile});
  auto scheduler = engine::loopScheduler(core.loop().executor());
  // Only add and run open the drive and need a signed-in session; ls, pause, resume, rm and mirror
  // run against NoDrive.
  const bool needsDrive = sub == "add" || sub == "run";

  std::unique_ptr<OpenDrive> opened;
  std::unique_ptr<engine::TelegramFiles> files;
  std::unique_ptr<engine::SyncTarget> target;
  if (needsDrive) {
    opened = std::make_unique<OpenDrive>(core);
    engine::TelegramSession& session = core.account().session();
    files = core.run([&]() -> Task<std::unique_ptr<engine::TelegramFiles>> {
      co_return std::make_unique<engine::TelegramFiles>(session.client(), opened->drive->channelRef());
    });
    engine::TelegramFiles* f = files.get();
    // The sync target uploads through the TelegramFiles made above, handed over as a FileApi.
    target = engine::driveSyncTarget(*opened->drive, [f] { return static_cast<engine::FileApi*>(f); }, &pool);
  } else {
    target = std::make_unique<NoDrive>();
  }
  std::unique_ptr<engine::FolderSync> folders = core.run([&]() -> Task<std::unique_ptr<engine::FolderSync>> {
    co_return std::make_unique<engine::FolderSync>(core.loop().executor(), core.prefs(), core.store(), local, *target,
                                                   scheduler);
  });
  auto pairs = [&] { return core.run([&]() -> Task<std::vector<engine::SyncPair>> { co_return folders->pairs(); }); };
  int status = 0;

  if (sub == "add") {
    if (w.empty()) throw Error("Falta o valor de {0}.", {"LOCAL"});
    if (w.size() > 2) throw Error("Argumento inesperado: {0}", {w[2]});
    std::error_code ec;
    // The local folder is stored as an absolute, lexically normalised path.
    const std::string localPath = fs::absolute(w[0], ec).lexically_normal().string();
    std::optional<std::string> parentId;
    if (w.size() == 2) {
      auto items = core.run([&]() -> Task<std::vector<engine::DriveItem>> { co_return opened->drive->items(); });
      auto at = cli::resolvePath(items, w[1]).value();
      if (!at.root && !at.item.isFolder()) throw Error("Pasta não encontrada: {0}", {w[1]});
      parentId = at.id();
    }
    std::optional<std::string> name;
    if (a.values.count("--name")) name = a.values["--name"];
    const bool mirror = a.switches.count("--mirror-deletes") > 0;
    auto pair = core.run([&]() -> Task<engine::SyncPair> {
      // The pair is created and given mirror-deletes within one loop task, before anything else
      // runs on the loop.
      engine::SyncPair made = co_await folders->addPair(localPath, parentId, name);
      if (mirror) folders->update(made.id, Json{{"mirrorDeletes", true}});
      co_return made;
    });
    std::cout << pair.id << "\t" << pair.localPath << "\t" << pair.remoteName << "\n";
  } else if (sub == "ls") {
    if (!w.empty()) throw Error("Argumento inesperado: {0}", {w[0]});
    auto statuses = core.run([&]() -> Task<engine::FolderSync::Statuses> { co_return folders->get(); });
    Json list = Json::array();
    for (const auto& p : pairs()) {
      // A pair without a status yet shows a default PairStatus.
      const engine::PairStatus s = statuses.count(p.id) ? statuses.at(p.id) : engine::PairStatus{};
      if (a.switches.count("--json")) {
        Json j = engine::toJson(p);
        j["status"] = s.toJson();
        list.push_back(j);
      } else {
        std::cout << p.id << "\t" << s.phase << "\t" << (p.mirrorDeletes ? "espelha" : "-") << "\t" << s.files << "\t"
                  << p.localPath << "\t" << p.remoteName << "\n";
      }
    }
    if (a.switches.count("--json")) std::cout << list.dump() << "\n";
  } else if (sub == "pause" || sub == "resume" || sub == "rm") {
    if (w.empty()) throw Error("Falta o valor de {0}.", {"PAR"});
    const auto known = pairs();
    std::vector<std::string> ids;
    // Every word is resolved to a pair id before any change, so an unknown one changes nothing.
    for (const auto& word : w) ids.push_back(pairNamed(known, word));
    core.run([&]() -> Task<void> {
      for (const auto& id : ids) {
        if (sub == "rm")
          folders->removePair(id);
        else
          folders->update(id, Json{{"paused", sub == "pause"}});
      }
      co_return;
    });
  } else if (sub == "mirror") {
    // Exactly a pair and "on" or "off"; the error names the last word, or the subcommand when none
    // was given.
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) throw Error("Argumento inesperado: {0}", {w.empty() ? sub : w.back()});
    const std::string id = pairNamed(pairs(), w[0]);
    core.run([&]() -> Task<void> {
      folders->update(id, Json{{"mirrorDeletes", w[1] == "on"}});
      co_return;
    });
  } else if (sub == "run") {
    if (!w.empty()) throw Error("Argumento inesperado: {0}", {w[0]});
    if (a.switches.count("--once")) {
      // One pass of every pair that is not paused, one after another.
      for (const auto& p : pairs()) {
        if (p.paused) continue;
        const std::string id = p.id;
        auto s = core.run([&]() -> Task<engine::PairStatus> { co_return co_await folders->passNow(id); });
        std::cout << statusLine(p, s) << std::endl;
        // The status becomes 1 when any pair ends in error or missing, but the remaining pairs
        // still get their pass.
        if (s.phase == "error" || s.phase == "missing") status = 1;
      }
    } else {
      // Watches until SIGINT or SIGTERM; one line per change of a pair's
      // phase, file count or message.
      auto shown = std::make_shared<std::map<std::string, std::string>>();
      core.run([&]() -> Task<void> {
        folders->subscribe([&folders, shown](const engine::FolderSync::Statuses& statuses) {
          for (const auto& p : folders->pairs()) {
            auto it = statuses.find(p.id);
            if (it == statuses.end()) continue;
            const engine::PairStatus& s = it->second;
            const std::string key = statusLine(p, s);
            if ((*shown)[p.id] == key) continue;
            (*shown)[p.id] = key;
            std::cout << statusLine(p, s) << std::endl;
          }
        });
        // The callback is subscribed before attach, so the statuses that follow attaching are
        // already printed.
        folders->attach();
        co_return;
      });
      // Marks on standard output that watching has begun.
      std::cout << "pronto" << std::endl;
      cli::waitForStopRequest();
    }
  } else {
    throw Error("Comando desconhecido: {0}", {"sync " + sub});
  }

  // Stops sync on the loop and frees it, the target and the files in that order, each before what
  // it uses, and all before the drive and Core unwind.
  core.run([&]() -> Task<void> {
    co_await folders->stop();
    folders.reset();
    target.reset();
    files.reset();
  });
  return status;
}
#endif

// ---------------------------------------------------------------- serve

int serve(const Options& o) {
  auto a = commandArgs(o.args, {"--port"}, {"--demo"});
  if (!a.words.empty()) throw Error("Argumento inesperado: {0}", {a.words[0]});
  // --demo and --port are honoured both before and after the command word; a --port after it
  // overrides one given before.
  const bool demo = o.demo || a.switches.count("--demo");
  int port = o.port;
  if (a.values.count("--port")) {
    const std::string v = a.values["--port"];
    char* end = nullptr;
    long p = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || p < 0 || p > 65535) throw Error("Porta inválida: {0}", {v});
    port = static_cast<int>(p);
  }
  std::error_code ec;
  fs::create_directories(o.profile, ec);
  if (ec) throw Error("Não foi possível criar a pasta do perfil: {0}", {ec.message()});

  // Immediate commands run one at a time on this loop, as a window's UI
  // thread would run them.
  EventLoop immediate;
  immediate.start();
  bridge::CoreOptions coreOptions;
  // Demo mode builds no secret store, no account options and stores no credentials.
  if (!demo) {
    coreOptions.secrets = secretStore(o);
    coreOptions.account = accountOptions(o);
    if (!o.apiId.empty() || !o.apiHash.empty()) {
      engine::LocalPrefs prefs(o.profile);
      if (!engine::storePastedCredentials(prefs, o.apiId, o.apiHash))
        throw Error(std::string(engine::kBadCredentialsText));
    }
  }
  // The host's file commands work headless too; those that need a window
  // (the folder chooser, the window theme) answer that they need one.
  host::HostRuntime runtime(o.profile);
  coreOptions.downloads = host::downloadsFolder();
  coreOptions.openCache = host::openCacheFolder();
  coreOptions.open = host::openDownloaded;
  coreOptions.saves = host::hostDownloads(runtime.services());
#ifdef VANTOR_CLI_TRANSFERS
  coreOptions.localFolders =
      std::make_shared<host::HostLocalFolders>(runtime.state(), nullptr, std::vector<fs::path>{o.profile});
#endif
  bridge::CoreRuntime core(o.profile, demo, std::move(coreOptions));
  host::registerHostCommands(core.commands(), runtime.services());

  bridge::ServerOptions opts =
      core.serverOptions([&immediate](std::function<void()> f) { asio::post(immediate.context(), std::move(f)); });
  opts.port = static_cast<uint16_t>(port);
  bridge::Server server(std::move(opts));
  // The host services and the core both send their events through the server.
  runtime.services().events = &server.events();
  core.setEvents(&server.events());
  server.start();

  // The first line of standard output is the one-time address.
  std::cout << server.authUrl() << std::endl;
  cli::waitForStopRequest();
  // Shutdown runs in reverse: the server stops first, the core's events are detached, then the
  // immediate loop stops.
  server.stop();
  core.setEvents(nullptr);
  immediate.stop();
  return 0;
}

int dispatch(const Options& o) {
  const std::string& c = o.command;
  if (c == "serve") return serve(o);
  if (c == "login") return login(o);
  if (c == "whoami") return whoami(o);
  if (c == "sessions") return sessions(o);
  if (c == "logout") return logout(o);
#ifdef VANTOR_CLI_TRANSFERS
  if (cli::isTransferCommand(c)) return transferCommand(o);
  if (c == "sync") return syncCommand(o);
#endif
#ifdef VANTOR_CLI_DRIVE
  for (const char* d : {"ls", "mkdir", "rename", "mv", "star", "unstar", "rm", "restore", "purge"})
    if (c == d) return driveCommand(o);
#endif
  if (c.empty() || c == "help") {
    std::cerr << kUsage;
    // No command prints the usage and exits 2; help prints it and exits 0.
    return c.empty() ? 2 : 0;
  }
  throw Error("Comando desconhecido: {0}", {c});
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals in every thread; serve() waits for them. Other
  // commands end at the first one as usual.
  std::vector<std::string> words(argv + 1, argv + argc);
  // `sync run` watches until a signal too.
  const bool serving = std::find(words.begin(), words.end(), "serve") != words.end() ||
                       (std::find(words.begin(), words.end(), "sync") != words.end() &&
                        std::find(words.begin(), words.end(), "run") != words.end() &&
                        std::find(words.begin(), words.end(), "--once") == words.end());
  // Only serve and sync run without --once wait for a stop signal, so only they hold the signals
  // here.
  if (serving) cli::holdStopRequests();
  host::ignoreBrokenPipes();
  try {
    // parse runs inside the try, so its errors are printed like any command's.
    return dispatch(parse(argc, argv));
  } catch (const Error& e) {
    // One line on standard error with the program's prefix, and exit status 1.
    std::cerr << "vantor-cli: " << cli::message(e) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "vantor-cli: " << e.what() << "\n";
    return 1;
  }
}
