// The loopback server between the core and the web interface.
//
// One HTTP/1.1 + WebSocket server bound to 127.0.0.1 on a port of the OS's
// choosing (or the one asked for), serving the desktop window and browsers
// alike:
//   GET  /auth?k=SECRET   exchanges the per-run secret, once, for an HttpOnly
//                         SameSite=Strict cookie and redirects to the page
//   POST /ipc/<name>      runs a command of the CommandTable (JSON arguments,
//                         or a raw body with its headers for raw commands)
//   GET  /events          WebSocket of {"event", "payload"} messages
//   GET  /__vantor_stream/…  byte ranges of a media stream (bridge/stream.h),
//                         when a StreamService is given
//   GET  anything else    the embedded interface (AssetSet::resolve)
// Every request but /auth needs the cookie (401 otherwise); the Host header
// must name this server's own address and port (403 otherwise, against DNS
// rebinding); requests that change state — POST and the WebSocket upgrade —
// must carry this server's own Origin (403 otherwise). Paths that try to
// climb out of the asset set ("..", encoded slashes or backslashes, NUL) are
// refused with 400. While a LockGate says the program is locked, only the
// commands it allows run: other commands, the media streams and the event
// socket are refused with 423 and the error "O Pelagon está bloqueado.
// Digite o PIN." (name "LockedError"), events are dropped and the open
// event sockets are closed, so a second tab or a script learns nothing.
//
// Threads: the server runs its own I/O thread. Commands run where their
// `Runs` says (bridge/command.h); the server waits for them without blocking
// its thread. start(), stop() and the accessors may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/asio.h"
#include "base/loop.h"
#include "bridge/assets.h"
#include "bridge/command.h"
#include "bridge/events.h"

namespace vantor::bridge {

class StreamService;

// Asked on the server's thread for every request: keep both cheap.
struct LockGate {
  std::function<bool()> locked;
  // A command allowed while locked; its arguments are already checked.
  std::function<bool(const Call&)> allows;
};

struct ServerOptions {
  uint16_t port = 0;                  // 0: chosen by the OS
  CommandTable* commands = nullptr;   // required; read by the I/O thread
  ImmediatePoster immediate;          // where Immediate commands run; required
  WorkerPool* pool = nullptr;         // for Worker commands
  std::optional<asio::any_io_executor> engine;  // for Engine commands
  const AssetSet* assets = nullptr;   // defaults to AssetSet::embedded()
  StreamService* streams = nullptr;   // media streams; must outlive the server
  std::string landing = "/";          // where /auth redirects ("/?demo" for the demo)
  std::optional<LockGate> lock;       // none: never locked
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving; throws vantor::Error when the port is taken.
  void start();
  void stop();

  uint16_t port() const;
  std::string origin() const;   // http://127.0.0.1:PORT
  std::string authUrl() const;  // origin + "/auth?k=" + the secret: open once
  EventSink& events();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vantor::bridge
