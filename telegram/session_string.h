// The string session: everything needed to resume a signed-in client
// without signing in again — the home data centre, its address and the
// authorization key. It is a secret (the key alone signs in as the user):
// store it only in the secure store and never log it.
#pragma once

#include <optional>
#include <string>

#include "telegram/config.h"
#include "telegram/crypto.h"

namespace vantor::telegram {

struct SessionData {
  int dc = 0;
  DcAddress address;
  AuthKey key;
};

// "1" followed by base64url (no padding) of: dc (int16), port (uint16),
// host length (uint8), host, the 256-byte key.
std::string encodeSession(const SessionData& s);
// Nothing for an empty, foreign or damaged string.
std::optional<SessionData> decodeSession(const std::string& text);

}  // namespace vantor::telegram
