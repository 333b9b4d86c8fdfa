// The tgemu process's network side: one TCP listener per data centre, all
// on 127.0.0.1, each connection running a ServerTransport and an
// MtprotoConnection on the one loop thread that owns the Emulator. Applies
// the connection-level faults: latency before each request is handled, a
// bandwidth cap in both directions, dropped connections.
//
// Lifetime: stop() (also run by the destructor) closes the listeners and
// every open connection, but their coroutines finish on the loop afterwards.
// They hold the Server's shared state and `keepAlive`, so an owner that
// hands over ownership of the Emulator there (demo mode, whose loop keeps
// running) may destroy both while connections are open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "tgemu/emulator.h"

namespace vantor::tgemu {

class Server {
 public:
  Server(asio::io_context& io, Emulator& emulator, std::shared_ptr<void> keepAlive = {});
  ~Server();

  // Binds `dcs` listeners on `host` (which must be a loopback address):
  // `firstPort`, +1, … or ports chosen by the system when it is 0. Tells
  // the Api the addresses for help.getConfig.
  Result<std::vector<DcAddress>> listen(const std::string& host, int firstPort, int dcs);
  void stop();

 private:
  struct Shared;
  static Task<void> accept(std::shared_ptr<Shared> shared, std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                           int dc);
  static Task<void> serve(std::shared_ptr<Shared> shared, asio::ip::tcp::socket socket, int dc);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace vantor::tgemu
