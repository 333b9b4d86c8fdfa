// Logging to standard error.
//
// Every line passes through redactSecrets() before it is written, so a
// session string, an auth key, a bridge secret or a cookie that slips into a
// message is masked rather than printed. Callers still never log secrets on
// purpose; this is the safety net. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

// The threshold comes from VANTOR_LOG (debug, info, warn, error, off);
// warn by default.
void setLogLevel(LogLevel level);
LogLevel logLevel();

void logLine(LogLevel level, std::string_view area, std::string_view message);
inline void logDebug(std::string_view area, std::string_view m) { logLine(LogLevel::Debug, area, m); }
inline void logInfo(std::string_view area, std::string_view m) { logLine(LogLevel::Info, area, m); }
inline void logWarn(std::string_view area, std::string_view m) { logLine(LogLevel::Warn, area, m); }
inline void logError(std::string_view area, std::string_view m) { logLine(LogLevel::Error, area, m); }

// Masks values that look like secrets: `k=`, `key=`, `session=`, `hash=`,
// `password=`, `token=` and cookie values, and any run of 32 or more
// hexadecimal or 43 or more base64 characters.
std::string redactSecrets(std::string_view line);

}  // namespace vantor
