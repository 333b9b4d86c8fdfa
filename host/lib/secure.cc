/*
 * Guards secret reads, writes and deletes before they reach a SecretStore. A bad key or an
 * oversize value returns an Error without calling the store.
 */
#include "host/lib/secure.h"

#include "base/text.h"

namespace vantor::host {

bool validSecretKey(const std::string& key) {
  // Length is counted in bytes: 64 characters pass and 65 fail.
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    // Every byte of a multi-byte UTF-8 character falls outside these ranges, so "sessão" is
    // refused.
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::optional<std::string>> secureGet(SecretStore& store, const std::string& key) {
  if (!validSecretKey(key)) return Error(kBadKeyText);
  return store.get(key);
}

Result<void> secureSet(SecretStore& store, const std::string& key, const std::optional<std::string>& value) {
  if (!validSecretKey(key)) return Error(kBadKeyText);
  // No value means delete, and no size check applies.
  if (!value) return store.remove(key);
  // Counted in UTF-16 units, not bytes: a 4-byte emoji counts as 2. The check runs before set, so
  // a refused value leaves the stored one in place.
  if (utf16Length(*value) > kMaxSecretUnits)
    return Error("O valor passa do limite de {0} caracteres do cofre do sistema.",
                 {std::to_string(kMaxSecretUnits)});
  return store.set(key, *value);
}

}  // namespace vantor::host
