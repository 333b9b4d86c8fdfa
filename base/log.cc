/*
 * Writes leveled log lines to stderr after masking secrets. The threshold is read from VANTOR_LOG
 * on first use and can be changed later. A mutex keeps concurrent lines from interleaving.
 * redactSecrets walks the line token by token: after a known key prefix it masks the value;
 * otherwise it masks long hex or base64 runs and copies everything else unchanged.
 */
#include "base/log.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vantor {
namespace {

LogLevel levelFromEnv() {
  const char* v = std::getenv("VANTOR_LOG");
  // An unset variable and an unrecognized value both fall back to Warn.
  if (!v) return LogLevel::Warn;
  if (!std::strcmp(v, "debug")) return LogLevel::Debug;
  if (!std::strcmp(v, "info")) return LogLevel::Info;
  if (!std::strcmp(v, "error")) return LogLevel::Error;
  if (!std::strcmp(v, "off")) return LogLevel::Off;
  return LogLevel::Warn;
}

std::atomic<LogLevel>& threshold() {
  // As a function-local static, this is initialized once, thread-safely, on the first call, so the
  // environment is read only once.
  static std::atomic<LogLevel> level{levelFromEnv()};
  return level;
}

std::mutex& outputLock() {
  static std::mutex m;
  return m;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isB64(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' || c == '_' ||
         c == '=';
}

const char* const kSecretKeys[] = {"k=", "key=", "session=", "hash=", "password=", "token=", "secret=",
                                   "cookie:", "Cookie:", "vantor_auth="};

}  // namespace

void setLogLevel(LogLevel level) { threshold() = level; }
LogLevel logLevel() { return threshold(); }

std::string redactSecrets(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    bool masked = false;
    for (const char* key : kSecretKeys) {
      size_t n = std::strlen(key);
      // A key counts only at the start of the line or after a non-alphanumeric character, so
      // "token=" inside "mytoken=" is not treated as a key.
      bool boundary = i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1]));
      if (boundary && line.substr(i, n) == key) {
        out.append(line.substr(i, n));
        i += n;
        while (i < line.size() && line[i] == ' ') out += line[i++];
        size_t start = i;
        // The value ends at '&', space, ';', '"' or newline; for "k=0123abcd HTTP/1.1" it ends at
        // the space after "abcd".
        while (i < line.size() && line[i] != '&' && line[i] != ' ' && line[i] != ';' && line[i] != '"' &&
               line[i] != '\n')
          ++i;
        // An empty value stays empty rather than being shown as masked.
        if (i > start) out += "[redacted]";
        masked = true;
        break;
      }
    }
    if (masked) continue;
    // Long opaque runs: keys, hashes, session strings.
    size_t j = i;
    while (j < line.size() && isHex(line[j])) ++j;
    // A run of 32 or more hex digits is masked whole, like the 34-digit run in the tests; "cafe12"
    // is too short and is copied.
    if (j - i >= 32) {
      out += "[redacted]";
      i = j;
      continue;
    }
    j = i;
    while (j < line.size() && isB64(line[j])) ++j;
    // 43 base64 characters carry 258 bits, so shorter words and identifiers are copied as they
    // are.
    if (j - i >= 43) {
      out += "[redacted]";
      i = j;
      continue;
    }
    // Copy one whole token of word characters so runs are measured from
    // their start, not from the middle of a word.
    j = i;
    while (j < line.size() && isB64(line[j])) ++j;
    // A character outside the word set, such as a space or '?', is copied alone, so every pass
    // advances by at least one character.
    if (j == i) j = i + 1;
    out.append(line.substr(i, j - i));
    i = j;
  }
  return out;
}

void logLine(LogLevel level, std::string_view area, std::string_view message) {
  // Levels compare by their numeric order, so the default Warn keeps Warn and Error lines and
  // drops Debug and Info.
  if (level < threshold()) return;
  static const char* const kNames[] = {"debug", "info", "warn", "error"};
  // Redaction runs before the lock is taken, so only the write itself is serialized.
  std::string text = redactSecrets(message);
  std::lock_guard lock(outputLock());
  // The %.*s form prints area by length, since a string_view need not end in a NUL.
  std::fprintf(stderr, "[%s] %.*s: %s\n", kNames[static_cast<int>(level)], static_cast<int>(area.size()),
               area.data(), text.c_str());
}

}  // namespace vantor
