// Small secrets of the page (the Telegram session) in the user's secret
// store, never in a file of the program and never with a fall-back.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "host/platform/platform.h"

namespace vantor::host {

inline constexpr const char* kBadKeyText = "chave inválida";
// A value may hold at most this many UTF-16 code units, so that secrets
// written here also fit the Windows credential store on the user's other
// computers.
inline constexpr size_t kMaxSecretUnits = 1280;

// 1 to 64 ASCII letters, digits, "." or "_".
bool validSecretKey(const std::string& key);

// The stored value, or nothing when there is no entry.
Result<std::optional<std::string>> secureGet(SecretStore& store, const std::string& key);
// Stores or replaces `value`; no value deletes the entry (a missing one is
// fine).
Result<void> secureSet(SecretStore& store, const std::string& key, const std::optional<std::string>& value);

}  // namespace vantor::host
