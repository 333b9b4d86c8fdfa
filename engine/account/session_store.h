// Where the Telegram session string is kept between runs.
//
// The session is a bearer secret: it goes to the system's secret store
// (SecretStore, implemented per platform; Linux: Secret Service) under the
// key "session", never to a file or a log. When the secret store fails the
// session lives in memory for this run only (the next start asks for
// sign-in again). A session left in the prefs by an earlier version is moved
// into the secret store and removed from the prefs.
//
// Thread rule: engine event loop. SecretStore implementations may block
// briefly (a D-Bus round trip); they are called only at start-up, sign-in and
// sign-out.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/model/local_prefs.h"

namespace vantor::engine {

// The platform's store of small secrets.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The value, nothing when there is no entry; an Error when the store fails.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  // Stores or replaces; nullopt deletes. An Error when the store fails.
  virtual Result<void> set(const std::string& key, const std::optional<std::string>& value) = 0;
};

// A secret store that keeps values in memory (tests, and machines without one).
class MemorySecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override;
  Result<void> set(const std::string& key, const std::optional<std::string>& value) override;
  bool failing = false;  // tests: every call fails

 private:
  std::map<std::string, std::string> m_values;
};

class SessionStore {
 public:
  // `secrets` may be null (no secret store on this machine); `prefs` must
  // outlive the store.
  SessionStore(std::unique_ptr<SecretStore> secrets, LocalPrefs& prefs);

  // The saved session, read once per run and cached; an earlier version's
  // prefs copy is moved into the secret store on the way.
  std::optional<std::string> load();
  // Saves (or, with nullopt, deletes) the session. Never fails: when the
  // secret store does, the value is kept for this run only.
  void save(const std::optional<std::string>& session);
  void forget() { save(std::nullopt); }
  // Whether the last save could not reach the secret store.
  bool memoryOnly() const { return m_memoryOnly; }

 private:
  std::unique_ptr<SecretStore> m_secrets;
  LocalPrefs& m_prefs;
  bool m_loaded = false;
  bool m_memoryOnly = false;
  std::optional<std::string> m_session;
};

}  // namespace vantor::engine
