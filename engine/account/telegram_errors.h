// What the transfer pipelines read from a failed Telegram call: a requested
// pause, a move to another data centre, an expired file reference. They
// read Telegram's own error name (Error::telegram(), e.g. "FLOOD_WAIT_30",
// "FILE_MIGRATE_4", "FILE_REFERENCE_EXPIRED") and, failing that, the text,
// so a failure reads the same whether it came from the MTProto client or a
// test double. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace vantor::engine {

// The first run of decimal digits in `text`, if any.
inline std::optional<int64_t> firstNumber(const std::string& text) {
  size_t i = text.find_first_of("0123456789");
  if (i == std::string::npos) return std::nullopt;
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > 100'000'000) break;  // far beyond any wait; keeps the number in range
  }
  return n;
}

// Seconds Telegram asked to wait when the failure is a flood wait: the
// seconds it names, else the first number in the text, else 10.
inline std::optional<int64_t> floodWaitOf(const Error& error) {
  const std::string text = error.telegram() + " " + error.text();
  if (text.find("FLOOD") == std::string::npos) return std::nullopt;
  if (auto n = firstNumber(error.telegram())) return *n;
  if (auto n = firstNumber(error.text())) return *n;
  return 10;
}

// The data centre a FILE_MIGRATE_N failure names.
inline std::optional<int> fileMigrateOf(const Error& error) {
  const std::string& t = error.telegram();
  if (!t.starts_with("FILE_MIGRATE_")) return std::nullopt;
  auto n = firstNumber(t);
  if (!n || *n <= 0 || *n > 1000) return std::nullopt;
  return static_cast<int>(*n);
}

inline bool isFileReferenceError(const Error& error) {
  return error.telegram().find("FILE_REFERENCE") != std::string::npos ||
         error.text().find("FILE_REFERENCE") != std::string::npos;
}

}  // namespace vantor::engine
