/*
 * Builds the emulator's parts in dependency order: the faults and the chosen clock go into the
 * World, and the Api wraps that World. With a state folder, the world, the auth keys and the
 * server RSA key are restored from it. LocalConnection runs an MtprotoConnection over the
 * emulator's context and passes bytes through a ServerTransport in both directions.
 */
#include "tgemu/emulator.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/log.h"

namespace vantor::tgemu {
namespace {
// Each LocalConnection takes the next value atomically, so connections built on different threads
// still get distinct values.
std::atomic<uint64_t> g_localConnections{1ull << 40};
}

Emulator::Emulator(EmulatorOptions options) : m_options(std::move(options)) {
  m_faults = std::make_shared<Faults>(m_options.faults);
  auto clock = m_options.clock ? m_options.clock : std::make_shared<SystemClock>();
  m_world = std::make_unique<World>(m_options.world, clock, m_faults);
  m_api = std::make_unique<Api>(*m_world);
  const std::string& dir = m_options.stateDir;
  if (!dir.empty()) {
    std::filesystem::create_directories(dir);
    m_world->loadFrom(dir);
    m_keys.loadFrom(dir);
    // A key file that parses is reused and not rewritten. One that fails to parse falls through to
    // the generation below, which then overwrites it.
    std::ifstream in(dir + "/server-key.pem");
    if (in) {
      std::string pem((std::istreambuf_iterator<char>(in)), {});
      m_rsa = RsaKey::fromPrivatePem(pem);
      if (!m_rsa) logWarn("tgemu", "server-key.pem unreadable; a new key is made");
    }
  }
  // Without a state folder, a new key is generated on every start. With one, the new key is
  // written out and made readable and writable by its owner only.
  if (!m_rsa) {
    m_rsa = RsaKey::generate();
    if (!dir.empty()) {
      std::string path = dir + "/server-key.pem";
      std::ofstream out(path, std::ios::trunc);
      out << m_rsa->privatePem();
      out.close();
      ::chmod(path.c_str(), 0600);
    }
  }
  // Recording the loaded versions here keeps saveIfChanged from rewriting state that was only just
  // read.
  m_savedWorld = m_world->version();
  m_savedKeys = m_keys.version();
}

Emulator::~Emulator() = default;

void Emulator::save() {
  if (m_options.stateDir.empty()) return;
  m_world->saveTo(m_options.stateDir);
  m_keys.saveTo(m_options.stateDir);
  m_savedWorld = m_world->version();
  m_savedKeys = m_keys.version();
}

void Emulator::saveIfChanged() {
  if (m_world->version() != m_savedWorld || m_keys.version() != m_savedKeys) save();
}

LocalConnection::LocalConnection(Emulator& emulator, int dc, std::function<void(std::string)> onBytes)
    : m_onBytes(std::move(onBytes)) {
  m_proto = std::make_unique<MtprotoConnection>(
      emulator.context(), dc, g_localConnections++,
      [this](std::string packet) {
        // After the connection is closed, server output is dropped instead of being passed to the
        // caller.
        if (!m_closed) m_onBytes(m_transport.encode(packet));
      });
}

LocalConnection::~LocalConnection() = default;

bool LocalConnection::write(std::string_view bytes) {
  if (m_closed) return false;
  std::vector<std::string> packets;
  // Packets decoded before a framing error are still handed on. Any failure closes the connection,
  // and every later write returns false at once.
  bool ok = m_transport.feed(bytes, packets);
  for (auto& p : packets) {
    if (!m_proto->onPacket(p)) {
      ok = false;
      break;
    }
  }
  if (!ok) m_closed = true;
  return ok;
}

}  // namespace vantor::tgemu
