// The tgemu process's network side: one TCP listener per data centre, all
// on 127.0.0.1, each connection running a ServerTransport and an
// MtprotoConnection on the one loop thread that owns the Emulator. Applies
// the connection-level faults: latency before each request is handled, a
// bandwidth cap in both directions, dropped connections.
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
  Server(asio::io_context& io, Emulator& emulator);
  ~Server();

  // Binds `dcs` listeners on `host` (which must be a loopback address):
  // `firstPort`, +1, … or ports chosen by the system when it is 0. Tells
  // the Api the addresses for help.getConfig.
  Result<std::vector<DcAddress>> listen(const std::string& host, int firstPort, int dcs);
  void stop();

 private:
  Task<void> accept(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, int dc);
  Task<void> serve(asio::ip::tcp::socket socket, int dc);

  asio::io_context& m_io;
  Emulator& m_emulator;
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> m_acceptors;
  uint64_t m_nextConnection = 1;
  bool m_stopped = false;
};

}  // namespace vantor::tgemu
