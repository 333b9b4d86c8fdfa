// tgemu: a Telegram emulator for tests, benchmarks and demo mode.
//
//   tgemu --listen 127.0.0.1:0 [--dcs N] --public-key-out FILE --code CODE
//         --account PHONE[:FIRST[:LAST]][@DC] … [--password PHONE=PASS]
//         [--dialogs PHONE=CHATS,GROUPS,CHANNELS,LOOKALIKES]
//         [--state DIR] [--media-dc N] [--calls-out FILE] [fault flags]
//
// With --calls-out, SIGUSR1 writes the calls answered so far, per method, to
// FILE as one JSON object and then prints {"calls":FILE} on standard output
// (benchmarks count a run's Telegram calls this way).
// The first line on standard output is {"dcs":[{"id","host","port"},…]};
// clients start with the first data centre listed. Stops on SIGINT/SIGTERM,
// saving the state folder when one is given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/json.h"
#include "base/log.h"
#include "tgemu/emulator.h"
#include "tgemu/server.h"

namespace {

// Printed by --help and after every argument error.
constexpr const char* kUsage =
    "usage: tgemu --listen 127.0.0.1:PORT [--dcs N] --public-key-out FILE --code CODE\n"
    "             --account PHONE[:FIRST[:LAST]][@DC] ... [--password PHONE=PASS]\n"
    "             [--dialogs PHONE=CHATS,GROUPS,CHANNELS,LOOKALIKES]\n"
    "             [--state DIR] [--media-dc N] [--calls-out FILE]\n"
    "             [--flood-share X] [--flood-seconds N] [--flood-nth METHOD=N]\n"
    "             [--drop-share X] [--latency-ms N] [--bandwidth BYTES_PER_S]\n"
    "             [--ref-ttl SECONDS] [--too-long PTS] [--fault-seed N]\n";

// "CHATS,GROUPS,CHANNELS,LOOKALIKES", each a count from 0 to 100000.
std::optional<vantor::tgemu::DialogMix> parseMix(const std::string& text) {
  // Each comma-separated field must be 1 to 6 digits, so stoi cannot overflow, and at most 100000.
  // "1,2,3,4" gives DialogMix{1,2,3,4}. An empty field, such as one after a trailing comma, or any
  // count other than four gives nothing.
  std::vector<int> counts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    counts.push_back(std::stoi(part));
    if (counts.back() > 100000) return std::nullopt;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (counts.size() != 4) return std::nullopt;
  return vantor::tgemu::DialogMix{counts[0], counts[1], counts[2], counts[3]};
}

// Exit status 2 marks a usage error, and the usage text follows the message.
int fail(const std::string& message) {
  std::cerr << "tgemu: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor;
  using namespace vantor::tgemu;
  std::string listen = "127.0.0.1:0", keyOut, stateDir, callsOut;
  std::vector<std::string> accounts;
  std::vector<std::pair<std::string, std::string>> passwords;
  std::vector<std::pair<std::string, DialogMix>> dialogs;
  EmulatorOptions options;
  // Fault flags are collected in a scratch Faults so parseFlag can check them; the options are
  // copied out once parsing ends.
  Faults flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Every option takes exactly one value, so a final option with none is refused as unexpected.
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) return fail("unexpected argument " + arg);
    std::string name = arg.substr(2), value = argv[++i];
    if (name == "listen") listen = value;
    else if (name == "dcs") {
      try {
        options.world.dcs = std::stoi(value);
      } catch (...) {
        return fail("bad --dcs");
      }
      if (options.world.dcs < 1 || options.world.dcs > 5) return fail("--dcs must be 1 to 5");
    } else if (name == "media-dc") {
      try {
        options.world.mediaDc = std::stoi(value);
      } catch (...) {
        return fail("bad --media-dc");
      }
    } else if (name == "public-key-out") keyOut = value;
    else if (name == "code") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return fail("--code must be digits");
      options.world.code = value;
    } else if (name == "account") accounts.push_back(value);
    else if (name == "password") {
      auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return fail("--password wants PHONE=PASS");
      passwords.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (name == "dialogs") {
      auto eq = value.find('=');
      auto mix = eq == std::string::npos ? std::nullopt : parseMix(value.substr(eq + 1));
      if (eq == 0 || !mix) return fail("--dialogs wants PHONE=CHATS,GROUPS,CHANNELS,LOOKALIKES");
      dialogs.emplace_back(value.substr(0, eq), *mix);
    } else if (name == "state") stateDir = value;
    else if (name == "calls-out") callsOut = value;
    else if (Faults::isFlag(name)) {
      if (!flags.parseFlag(name, value)) return fail("bad value for --" + name);
    } else {
      return fail("unknown option --" + name);
    }
  }
  // Checked after the loop because --dcs may follow --media-dc; 0 is accepted.
  if (options.world.mediaDc < 0 || options.world.mediaDc > options.world.dcs)
    return fail("--media-dc must name one of the data centres");
  // The split is at the last colon. Port 0 is accepted, and the upper bound keeps port plus the
  // data-centre count within 65535.
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return fail("--listen wants HOST:PORT");
  std::string host = listen.substr(0, colon);
  int port = 0;
  try {
    port = std::stoi(listen.substr(colon + 1));
  } catch (...) {
    return fail("bad port in --listen");
  }
  if (port < 0 || port > 65535 - options.world.dcs) return fail("bad port in --listen");

  options.faults = flags.options();
  options.stateDir = stateDir;
  Emulator emulator(options);
  std::set<int64_t> restored;
  // Taken before any --account is declared, so the dialogs step below can tell accounts new in
  // this run from restored ones.
  for (const Account& a : emulator.world().accounts()) restored.insert(a.userId);
  for (auto& declared : accounts) {
    // The phone is the text before the first ':' or '@', so "123:A@2" gives "123".
    std::string phone = declared.substr(0, declared.find_first_of(":@"));
    if (emulator.world().accountByPhone(phone)) continue;  // restored from --state
    if (!emulator.world().declareAccount(declared)) return fail("bad --account " + declared);
  }
  for (auto& [phone, mix] : dialogs) {
    Account* account = emulator.world().accountByPhone(phone);
    if (!account) return fail("--dialogs for an undeclared account " + phone);
    // An account restored from --state has its dialogs already.
    if (!restored.count(account->userId)) emulator.world().addDialogs(account->userId, mix);
  }
  for (auto& [phone, password] : passwords) {
    if (!emulator.world().accountByPhone(phone)) return fail("--password for an undeclared account " + phone);
    // Passwords are applied on every start, restored accounts included.
    emulator.world().setPassword(phone, password);
  }

  asio::io_context io(1);
  Server server(io, emulator);
  // One endpoint is opened per data centre. The public key and the dcs line are written only after
  // listening succeeded.
  auto dcs = server.listen(host, port, options.world.dcs);
  if (!dcs.ok()) return fail(dcs.error().message());

  if (!keyOut.empty()) {
    std::ofstream out(keyOut, std::ios::trunc);
    out << emulator.rsa().publicPem();
    if (!out) return fail("cannot write " + keyOut);
  }
  Json line;
  line["dcs"] = Json::array();
  for (auto& d : dcs.value()) line["dcs"].push_back({{"id", d.id}, {"host", d.host}, {"port", d.port}});
  // std::endl flushes, so a parent reading standard output gets this first line at once.
  std::cout << line.dump() << std::endl;
  // The login code is what a tester types; it is no secret of anyone's.
  std::cerr << "tgemu: login code for every account: " << options.world.code << std::endl;

  // On SIGINT or SIGTERM the server stops accepting, the state folder is written, and the loop
  // stops so run() returns.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    emulator.save();
    io.stop();
  });
  asio::steady_timer saver(io);
  // Saves at most once a second and only on change. The timer re-arms itself, and a wait ending
  // with an error code, as when the loop stops, ends the chain.
  std::function<void()> arm = [&] {
    saver.expires_after(std::chrono::seconds(1));
    saver.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      emulator.saveIfChanged();
      arm();
    });
  };
  if (!stateDir.empty()) arm();
  asio::signal_set counting(io);
  std::function<void()> armCounting = [&] {
    // A signal_set wait fires only once, so each SIGUSR1 re-arms it after writing.
    counting.async_wait([&](const boost::system::error_code& ec, int) {
      if (ec) return;
      Json counts = Json::object();
      for (const auto& [method, n] : emulator.faults().allCalls()) counts[method] = n;
      {
        // The counts go to FILE.new, which is closed at the end of the block before the rename, so
        // a reader of FILE sees either the old counts or the complete new ones.
        std::ofstream out(callsOut + ".new", std::ios::trunc);
        out << counts.dump();
      }
      std::rename((callsOut + ".new").c_str(), callsOut.c_str());
      std::cout << Json{{"calls", callsOut}}.dump() << std::endl;
      armCounting();
    });
  };
  if (!callsOut.empty()) {
    counting.add(SIGUSR1);
    armCounting();
  }
  io.run();
  // Saves once more after the loop; without a state folder, save does nothing.
  emulator.save();
  return 0;
}
