// The account as the front ends use it: which API credentials to use, the
// saved session and its resumption at start-up, the sign-in steps, the
// clean-up when another account signs in on this device, the list of
// connected devices, sign-out and deleting the storage channel.
//
// Errors: every failure that reaches the user is thrown already worded for
// them (describeError), so front ends show Error::message() as it is.
//
// Secrets: the session string and the typed password pass through here and
// are never logged; the session goes only to the SessionStore.
//
// Threads: lives on the engine's event loop; every method is called there.
// Only one sign-in is pending at a time: sendCode drops an earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/loop.h"
#include "engine/account/account.h"
#include "engine/account/session_store.h"
#include "engine/account/telegram_session.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "telegram/config.h"

namespace vantor::engine {

struct AccountOptions {
  // Where the client connects (Telegram, or an emulator given explicitly).
  telegram::ServerConfig servers = telegram::ServerConfig::production();
  // How the client introduces itself; the API id and hash are filled in from
  // the chosen credentials.
  telegram::ClientSettings client;
  // The build's fallback credentials (a deployment setting; may be absent).
  std::optional<ApiCredentials> fallback;
  // Reads the deployment's configuration file (its body), nothing when it
  // cannot be had. Absent: the deployment file is not consulted.
  std::function<Task<std::optional<std::string>>()> fetchConfig;
};

// Reads the deployment's configuration file at `url` (the backend's
// /tg-config.json) with a blocking HTTP GET on `pool`: never from a cache,
// given up after `timeoutMs`, certificates checked, no redirects, at most
// 64 KiB. Nothing for any failure or an answer other than 200. For
// AccountOptions::fetchConfig; `pool` must outlive the function.
std::function<Task<std::optional<std::string>>()> deploymentConfigFetcher(WorkerPool& pool, std::string url,
                                                                          long timeoutMs = 4000);

class AccountService {
 public:
  // `prefs`, `store` and `sessions` must outlive the service.
  AccountService(asio::any_io_executor executor, LocalPrefs& prefs, LocalStore& store, SessionStore& sessions,
                 AccountOptions options);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Called after the device's other account data must go (shared-document
  // stores, blob cache): at an account switch and at sign-out.
  void onReset(std::function<void()> reset) { m_reset = std::move(reset); }
  // Called with true once an account is signed in (resumed or after the
  // sign-in steps), with false when it signs out or is deleted: before the
  // session closes, so whatever runs on it (the drive) stops first.
  void onSignedInChanged(std::function<void(bool)> handler) { m_changed = std::move(handler); }

  // ------------------------------------------------------------ state

  bool signedIn() const { return m_active && m_active->signedIn(); }
  // The signed-in session; throws when nobody is signed in.
  TelegramSession& session();
  AccountInfo info() const;
  // Whether credentials are usable now, and whether the build has its own.
  bool hasCredentials();
  bool builtInCredentials() const;

  // Start-up: resumes the saved session. False when the user must sign in;
  // throws (worded) on a connection failure, keeping the saved session.
  Task<bool> resume();
  // Forgets the saved session without talking to Telegram ("Entrar
  // novamente" after a failed start).
  void forgetSession();

  // ------------------------------------------------------------ sign-in

  // Stores pasted credentials; throws kBadCredentialsText when they are not
  // a non-zero number and 32 hex digits.
  void setCredentials(const std::string& apiId, const std::string& apiHash);
  // Returns whether the code went to the user's Telegram app.
  Task<bool> sendCode(std::string phone);
  // "ok" signs in (and saves the session), "password" asks for the
  // two-step password.
  Task<CodeOutcome> submitCode(std::string code);
  // The hint, empty when there is none or it cannot be read.
  Task<std::string> passwordHint();
  Task<void> submitPassword(std::string password);
  // Drops a pending sign-in (errors ignored).
  void abort();

  // ------------------------------------------------------------ signed in

  Task<std::vector<SessionInfo>> sessions();
  Task<void> endSession(const std::string& hash);
  // Signs out (Telegram's answer ignored) and clears this device.
  Task<void> logout();
  // Deletes the storage channel (the one in use or the one this device
  // remembers for the account), then signs out.
  Task<void> deleteAccount();

 private:
  std::unique_ptr<TelegramSession> makeSession(const ApiCredentials& credentials);
  Task<bool> fetchCredentials();  // true when they changed
  // Fetches the deployment's credentials without waiting for them (they
  // serve the next start).
  void refreshInBackground();
  Task<void> adopt(std::unique_ptr<TelegramSession> session);
  void clearDevice();

  asio::any_io_executor m_executor;
  LocalPrefs& m_prefs;
  LocalStore& m_store;
  SessionStore& m_sessions;
  AccountOptions m_options;
  std::unique_ptr<TelegramSession> m_active;   // signed in
  std::unique_ptr<TelegramSession> m_pending;  // sign-in in progress
  std::vector<std::unique_ptr<TelegramSession>> m_retired;
  std::function<void()> m_reset;
  std::function<void(bool)> m_changed;
  bool m_resuming = false;
  // Expires with the service; background work checks it before touching it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vantor::engine
