// The MTProto client: connections to Telegram's data centres, sessions and
// RPC calls.
//
// Threads: a Client lives on one executor (the engine's event loop) and
// every method must be called there; its coroutines resume there too.
//
// Connections: one main connection per data centre in use, plus a small
// pool per data centre for file transfer (upload/download parts), which
// share that data centre's authorization key. Each connection is TCP with
// padded intermediate framing inside obfuscated2, tried `connectRetries`
// times `retryDelayMs` apart, and re-established on its own after a drop;
// calls in flight are sent again on the new connection.
//
// Errors: a refused call throws RpcError (telegram/rpc_error.h). Calls that
// must run on another data centre (PHONE/NETWORK/USER_MIGRATE) move the home
// data centre and are retried there; FILE_MIGRATE is left to the caller,
// which names the data centre in invoke(). A lost connection that cannot be
// re-established throws Error("Sem conexão com o Telegram").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "telegram/config.h"
#include "telegram/rpc_error.h"
#include "telegram/session_string.h"
#include "telegram/tl/types.h"

namespace vantor::telegram {

class DcConnection;

class Client {
 public:
  Client(asio::any_io_executor executor, ServerConfig servers, ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to the session's data centre with its key, or, without a
  // session, to `dc` with a new key.
  Task<void> connect(std::optional<SessionData> session = std::nullopt, int dc = 2);
  // Closes every connection; calls in flight fail with an AbortError.
  void disconnect();
  bool connected() const;

  // Calls `fn` on the home data centre (dc 0) or on data centre `dc`;
  // `transfer` picks the file-transfer pool of that data centre.
  template <typename F>
  Task<typename F::ReturnType> invoke(const F& fn, int dc = 0, bool transfer = false) {
    std::string answer = co_await invokeRaw(fn.serialize(), dc, transfer);
    tl::Reader r(answer);
    co_return F::readResult(r);
  }
  // The same with a serialised function; returns the serialised answer.
  Task<std::string> invokeRaw(std::string query, int dc = 0, bool transfer = false);

  int homeDc() const { return m_home; }
  // The session to save after sign-in (and after a migration).
  SessionData session() const;
  std::string sessionString() const { return encodeSession(session()); }

  // Raw updates as Telegram pushes them (updates, updateShort, …).
  using UpdateHandler = std::function<void(const std::shared_ptr<tl::Updates>&)>;
  void setUpdateHandler(UpdateHandler handler) { m_onUpdates = std::move(handler); }

  // A cryptographically random 64-bit id (random_id of sent messages).
  static int64_t randomId();

  const ClientSettings& settings() const { return m_settings; }
  const ServerConfig& servers() const { return m_servers; }

 private:
  friend class DcConnection;
  DcConnection& connection(int dc, bool transfer);
  Task<void> ensureAuthorized(int dc);
  void dispatchUpdates(const std::shared_ptr<tl::Updates>& u) {
    if (m_onUpdates) m_onUpdates(u);
  }

  asio::any_io_executor m_executor;
  ServerConfig m_servers;
  ClientSettings m_settings;
  int m_home = 2;
  std::map<int, AuthKey> m_keys;                   // per data centre
  std::map<int, std::shared_ptr<DcConnection>> m_main;
  std::map<int, std::vector<std::shared_ptr<DcConnection>>> m_transfer;
  std::map<int, bool> m_imported;                 // foreign DCs holding our authorization
  size_t m_nextTransfer = 0;
  UpdateHandler m_onUpdates;
  bool m_closed = false;
};

}  // namespace vantor::telegram
