/*
 * An in-memory SecretStore, and the session cache that sits between the engine and a SecretStore.
 * load reads the session once per run, moving a copy found in plain prefs into the secret store
 * through save. save keeps the value in memory first and then tries the secret store, and
 * memoryOnly reports whether that last write went through.
 */
#include "engine/account/session_store.h"

#include "base/log.h"

namespace vantor::engine {
namespace {

constexpr const char* kKey = "session";

}  // namespace

// With `failing` set, every call returns an Error before touching the map.
Result<std::optional<std::string>> MemorySecretStore::get(const std::string& key) {
  if (failing) return Error("cofre de senhas indisponível");
  auto it = m_values.find(key);
  // A missing key is an empty value, not an error.
  if (it == m_values.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemorySecretStore::set(const std::string& key, const std::optional<std::string>& value) {
  if (failing) return Error("cofre de senhas indisponível");
  if (value)
    m_values[key] = *value;
  else
    m_values.erase(key);
  return {};
}

SessionStore::SessionStore(std::unique_ptr<SecretStore> secrets, LocalPrefs& prefs)
    : m_secrets(std::move(secrets)), m_prefs(prefs) {}

std::optional<std::string> SessionStore::load() {
  // After the first call the cached value is returned, even when that first read failed. A store
  // that fails at start therefore reads as "no session" for the whole run.
  if (m_loaded) return m_session;
  m_loaded = true;
  if (auto legacy = m_prefs.get(kKey)) {
    // Left in plain prefs by an earlier version: move it where it belongs.
    save(*legacy);
    m_prefs.remove(kKey);
    return m_session;
  }
  // Without a secret store, nothing outside memory can hold a session.
  if (!m_secrets) return std::nullopt;
  auto stored = m_secrets->get(kKey);
  if (!stored) {
    logWarn("session", "secret store unavailable: " + stored.error().message());
    return std::nullopt;
  }
  m_session = stored.value();
  return m_session;
}

void SessionStore::save(const std::optional<std::string>& session) {
  m_loaded = true;
  m_session = session;
  // Set before any write, so a missing store or a failed write leaves it true. Only a successful
  // set clears it.
  m_memoryOnly = true;
  if (!m_secrets) return;
  auto done = m_secrets->set(kKey, session);
  if (!done) {
    // Never the value itself: only that it could not be kept.
    logWarn("session", "secret store unavailable; the session is kept for this run only: " +
                           done.error().message());
    return;
  }
  m_memoryOnly = false;
}

}  // namespace vantor::engine
