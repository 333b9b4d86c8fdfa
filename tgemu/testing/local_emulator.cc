/*
 * Runs an Emulator behind a Server listening on loopback. The io_context is either one this object
 * creates and runs on its own thread, or one the caller runs. start() always finishes before that
 * thread exists, so accounts, passwords and listeners are ready when the loop begins serving. The
 * free functions are coroutine steps for a telegram::Client. runClient drives them on a fresh
 * io_context on the calling thread and turns a timeout, or an exception from the body, into a
 * throw.
 */
#include "tgemu/testing/local_emulator.h"

#include "base/error.h"

namespace vantor::tgemu::testing {

// Concurrency hint 1, since only m_thread runs this loop. m_loop is set before start(), which
// hands it to the Server.
LocalEmulator::LocalEmulator(LocalEmulatorOptions options)
    : m_ownLoop(std::make_unique<asio::io_context>(1)) {
  m_loop = m_ownLoop.get();
  start(options);
  m_thread = std::thread([loop = m_loop] { loop->run(); });
}

LocalEmulator::LocalEmulator(LocalEmulatorOptions options, asio::io_context& loop) : m_loop(&loop) {
  start(options);
}

void LocalEmulator::start(LocalEmulatorOptions& options) {
  m_emulator = std::make_unique<Emulator>(options.emulator);
  for (const std::string& account : options.accounts)
    if (!m_emulator->world().declareAccount(account)) throw Error("malformed account " + account);
  for (const auto& [phone, password] : options.passwords) m_emulator->world().setPassword(phone, password);
  m_server = std::make_unique<Server>(*m_loop, *m_emulator);
  // Port 0 lets the system pick a free port for each listener. The ports actually bound are taken
  // from the returned addresses, one entry per data centre.
  auto dcs = m_server->listen("127.0.0.1", 0, options.emulator.world.dcs);
  if (!dcs.ok()) throw Error("the emulator cannot listen: " + dcs.error().message());
  for (const DcAddress& d : dcs.value()) m_addresses[d.id] = {d.host, static_cast<uint16_t>(d.port)};
}

LocalEmulator::~LocalEmulator() { stop(); }

void LocalEmulator::stop() {
  if (!m_server) return;
  if (m_thread.joinable()) {
    // The connections' coroutines are dropped with the loop, before the
    // emulator they talk to.
    asio::post(*m_loop, [server = m_server.get(), loop = m_loop] {
      server->stop();
      loop->stop();
    });
    m_thread.join();
    m_server.reset();
    m_ownLoop.reset();
  } else {
    // With the caller's loop, the server is only told to stop and stays allocated; the caller
    // keeps running the loop until the connections end.
    m_server->stop();
  }
}

telegram::ServerConfig LocalEmulator::servers() const {
  return telegram::ServerConfig::testServers(m_addresses, m_emulator->rsa().publicPem());
}

telegram::ClientSettings clientSettings(int retryDelayMs) {
  telegram::ClientSettings s;
  s.apiId = 12345;
  s.apiHash = "0123456789abcdef0123456789abcdef";
  s.retryDelayMs = retryDelayMs;
  return s;
}

Task<void> signInWithCode(telegram::Client& client, std::string phone, std::string code) {
  // Data centre 1 is used. The code is requested first, and the phone_code_hash from the sentCode
  // answer is what ties the signIn to that request.
  co_await client.connect(std::nullopt, 1);
  tl::fn::auth_sendCode send;
  send.phone_number = phone;
  send.api_id = client.settings().apiId;
  send.api_hash = client.settings().apiHash;
  send.settings = std::make_shared<tl::codeSettings>();
  auto answer = co_await client.invoke(send);
  auto* sent = tl::as<tl::auth_sentCode>(answer);
  if (!sent) throw Error("no login code was sent");
  tl::fn::auth_signIn in;
  in.phone_number = phone;
  in.phone_code_hash = sent->phone_code_hash;
  in.phone_code = code;
  // The answer to signIn is awaited but not inspected.
  co_await client.invoke(in);
}

Task<CreatedChannel> createChannel(telegram::Client& client, std::string title) {
  tl::fn::channels_createChannel create;
  create.broadcast = true;
  create.title = title;
  create.about = "";
  auto created = co_await client.invoke(create);
  auto* updates = tl::as<tl::updates>(created);
  // The channel is read from the first chat of an `updates` answer; any other shape throws. A
  // missing access hash becomes 0.
  auto* channel = updates && !updates->chats.empty() ? tl::as<tl::channel>(updates->chats[0]) : nullptr;
  if (!channel) throw Error("no channel was created");
  co_return CreatedChannel{channel->id, channel->access_hash.value_or(0), title};
}

void runClient(const telegram::ServerConfig& servers, const telegram::ClientSettings& settings,
               const std::function<Task<void>(telegram::Client&)>& body, std::chrono::seconds limit) {
  asio::io_context io;
  telegram::Client client(io.get_executor(), servers, settings);
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        try {
          co_await body(client);
        } catch (...) {
          error = std::current_exception();
        }
        // Set after the catch, so it is true whether `body` returned or threw; io.stop() then
        // makes run_for return before `limit`.
        finished = true;
        client.disconnect();
        io.stop();
      },
      asio::detached);
  io.run_for(limit);
  // run_for returns once `limit` passes even if `body` is still suspended. In that case the
  // timeout is thrown, and an error caught later is never rethrown.
  if (!finished) throw Error("the run did not end within " + std::to_string(limit.count()) + " s");
  if (error) std::rethrow_exception(error);
}

}  // namespace vantor::tgemu::testing
