/*
 * Sorts a Telegram error message into a Kind by its prefix, taking the flood wait or migration
 * data centre from the digits that end it; anything else stays Other.
 */
#include "telegram/rpc_error.h"

#include <cstdlib>

namespace vantor::telegram {

namespace {
// The number after `prefix` at the end of `msg`, or -1.
int trailingNumber(const std::string& msg, const std::string& prefix) {
  // One to nine digits only, so v stays below 10^9 and fits an int; FLOOD_WAIT_ alone or
  // FLOOD_WAIT_1x gives -1.
  if (msg.rfind(prefix, 0) != 0 || msg.size() == prefix.size() || msg.size() - prefix.size() > 9) return -1;
  int v = 0;
  for (size_t i = prefix.size(); i < msg.size(); ++i) {
    if (msg[i] < '0' || msg[i] > '9') return -1;
    v = v * 10 + (msg[i] - '0');
  }
  return v;
}
}  // namespace

RpcError::RpcError(int code, std::string message)
    : Error("Erro do Telegram: {0}", {message}, {}, message), m_code(code) {
  const std::string& m = message;
  int n;
  if ((n = trailingNumber(m, "FLOOD_WAIT_")) >= 0) {
    m_kind = Kind::FloodWait;
    m_seconds = n;
  } else if ((n = trailingNumber(m, "FLOOD_PREMIUM_WAIT_")) >= 0) {
    m_kind = Kind::FloodPremiumWait;
    m_seconds = n;
  } else if (m.rfind("FILE_REFERENCE_", 0) == 0) {
    m_kind = Kind::FileReference;
  } else {
    for (const char* what : {"PHONE", "NETWORK", "USER", "FILE", "STATS"}) {
      // Requires more than zero, so a migration to DC 0 stays Other.
      if ((n = trailingNumber(m, std::string(what) + "_MIGRATE_")) > 0) {
        m_kind = Kind::Migrate;
        m_dc = n;
        m_migrateWhat = what;
        break;
      }
    }
  }
}

}  // namespace vantor::telegram
