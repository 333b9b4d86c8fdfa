// The emulator serving loopback sockets inside a test or benchmark process,
// and the steps every end-to-end run against it starts with: a client's
// settings, a sign-in with the login code and a fresh storage channel.
//
//   LocalEmulatorOptions o;
//   o.emulator.world.dcs = 2;
//   o.accounts = {"+5565900000001:Ana@1"};
//   LocalEmulator emu(o);                  // serves on a thread of its own
//   runClient(emu.servers(), clientSettings(), [&](telegram::Client& c) -> Task<void> {
//     co_await signInWithCode(c, phone, code);
//     const CreatedChannel channel = co_await createChannel(c);
//     …
//   });
//
// Threads: the Emulator (its World, its clock) belongs to the loop that
// serves it. With a thread of its own, change the World only through
// onServer() once clients are connected; Faults are thread-safe. With the
// caller's loop, everything runs on that loop and the caller drives it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/asio.h"
#include "telegram/client.h"
#include "tgemu/emulator.h"
#include "tgemu/server.h"

namespace vantor::tgemu::testing {

struct LocalEmulatorOptions {
  // The login code, data centres, faults and clock. `emulator.world.dcs`
  // listeners are opened, one per data centre.
  EmulatorOptions emulator;
  // "PHONE[:FIRST[:LAST]][@DC]", declared before the first connection.
  std::vector<std::string> accounts;
  // Phone → two-step password.
  std::map<std::string, std::string> passwords;
};

class LocalEmulator {
 public:
  // Serves on a thread of its own. Throws Error when an account is malformed
  // or a port cannot be opened.
  explicit LocalEmulator(LocalEmulatorOptions options);
  // Serves on `loop`, which the caller runs (emulator and clients on one
  // thread, as on a small machine). `loop` must outlive this object's use;
  // after stop() the caller runs it until the connections have ended.
  LocalEmulator(LocalEmulatorOptions options, asio::io_context& loop);
  ~LocalEmulator();
  LocalEmulator(const LocalEmulator&) = delete;
  LocalEmulator& operator=(const LocalEmulator&) = delete;

  // Closes the listeners and every connection; with a thread of its own,
  // also ends and joins that thread. Idempotent.
  void stop();

  Emulator& emulator() { return *m_emulator; }
  Faults& faults() { return m_emulator->faults(); }
  const std::map<int, telegram::DcAddress>& addresses() const { return m_addresses; }
  // The addresses and the server's key, for a client's constructor.
  telegram::ServerConfig servers() const;

  // Runs `fn` where the emulator runs and waits for its value (with the
  // caller's loop: at once, on this thread).
  template <typename F>
  auto onServer(F fn) -> decltype(fn()) {
    if (!m_thread.joinable()) return fn();
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(*m_loop, [&task] { task(); });
    return result.get();
  }

 private:
  void start(LocalEmulatorOptions& options);

  // Destroyed in reverse: the server, then the loop it ran on (ending the
  // frames of connections still open), and the emulator they talked to last.
  std::unique_ptr<Emulator> m_emulator;
  std::unique_ptr<asio::io_context> m_ownLoop;
  asio::io_context* m_loop = nullptr;
  std::unique_ptr<Server> m_server;
  std::map<int, telegram::DcAddress> m_addresses;
  std::thread m_thread;
};

// A client's settings for the emulator: a test api id and hash, and
// `retryDelayMs` between attempts to reach a data centre.
telegram::ClientSettings clientSettings(int retryDelayMs = 50);

// Connects `client` to data centre 1 and signs `phone` in with `code`
// (no two-step password). Throws what the server answered.
Task<void> signInWithCode(telegram::Client& client, std::string phone, std::string code);

struct CreatedChannel {
  int64_t id = 0;
  int64_t accessHash = 0;
  std::string title;
};

// Creates a broadcast channel titled `title` for the signed-in account.
Task<CreatedChannel> createChannel(telegram::Client& client, std::string title = "Vantor Drive");

// Runs `body` with a fresh client of `servers` on a loop of its own, on this
// thread, until it ends; the client is then disconnected. Rethrows what
// `body` threw; throws Error when `limit` passes first.
void runClient(const telegram::ServerConfig& servers, const telegram::ClientSettings& settings,
               const std::function<Task<void>(telegram::Client&)>& body,
               std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace vantor::tgemu::testing
