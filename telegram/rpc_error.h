// Telegram's refusals, typed. An RpcError is a vantor::Error whose
// telegram() text is Telegram's own error message, so code that only shows
// errors needs nothing more; code that reacts to them (waits, moves to
// another data centre, refreshes a file reference) reads kind(), seconds()
// and dc().
#pragma once

#include <string>

#include "base/error.h"

namespace vantor::telegram {

class RpcError : public Error {
 public:
  enum class Kind {
    FloodWait,         // FLOOD_WAIT_N: wait N seconds
    FloodPremiumWait,  // FLOOD_PREMIUM_WAIT_N: wait N seconds
    Migrate,           // PHONE_/NETWORK_/USER_/FILE_/STATS_MIGRATE_N: go to DC N
    FileReference,     // FILE_REFERENCE_*: the file reference expired or is invalid
    Other,
  };

  RpcError(int code, std::string message);

  int code() const { return m_code; }
  Kind kind() const { return m_kind; }
  // The wait of a flood error, in seconds (0 otherwise).
  int seconds() const { return m_seconds; }
  // The data centre of a migration (0 otherwise).
  int dc() const { return m_dc; }
  // For a migration: "PHONE", "NETWORK", "USER", "FILE" or "STATS".
  const std::string& migrateWhat() const { return m_migrateWhat; }

 private:
  int m_code;
  Kind m_kind = Kind::Other;
  int m_seconds = 0;
  int m_dc = 0;
  std::string m_migrateWhat;
};

}  // namespace vantor::telegram
