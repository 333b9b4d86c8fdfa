// The emulator as one object: the World, its clock and faults, the API, the
// auth keys and the server's RSA key. Both forms build on it: the tgemu
// process puts sockets in front of it (Server), tests and demo mode talk to
// it in-process through LocalConnection, which runs the very same transport
// and MTProto code on bytes handed over in memory.
//
// Threads: everything here belongs to the thread that drives it (the
// server's loop, or the in-process user's loop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tgemu/api.h"
#include "tgemu/crypto.h"
#include "tgemu/mtproto.h"
#include "tgemu/transport.h"
#include "tgemu/world.h"

namespace vantor::tgemu {

struct EmulatorOptions {
  WorldOptions world;
  FaultOptions faults;
  std::shared_ptr<Clock> clock;  // null: the system clock
  std::string stateDir;          // empty: memory only
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();

  World& world() { return *m_world; }
  Faults& faults() { return *m_faults; }
  Api& api() { return *m_api; }
  KeyStore& keys() { return m_keys; }
  const RsaKey& rsa() const { return *m_rsa; }
  ServerContext context() { return {m_world.get(), m_api.get(), m_rsa.get(), &m_keys}; }

  // Writes the state folder when anything changed since the last save.
  void saveIfChanged();
  void save();

  // A hook that fills a fresh World with sample content (demo mode); run
  // once by the caller after the accounts are declared.
  using Seed = std::function<void(World&)>;
  void seed(const Seed& seed) { seed(*m_world); }

 private:
  EmulatorOptions m_options;
  std::shared_ptr<Faults> m_faults;
  std::unique_ptr<World> m_world;
  std::unique_ptr<Api> m_api;
  std::unique_ptr<RsaKey> m_rsa;
  KeyStore m_keys;
  uint64_t m_savedWorld = 0, m_savedKeys = 0;
};

// One client connection without a socket: bytes the client would send go
// in through write(), bytes the server sends come out through `onBytes`.
class LocalConnection {
 public:
  LocalConnection(Emulator& emulator, int dc, std::function<void(std::string)> onBytes);
  ~LocalConnection();
  // False once the server closed the connection (malformed input).
  bool write(std::string_view bytes);
  bool closed() const { return m_closed; }

 private:
  ServerTransport m_transport;
  std::unique_ptr<MtprotoConnection> m_proto;
  std::function<void(std::string)> m_onBytes;
  bool m_closed = false;
};

}  // namespace vantor::tgemu
