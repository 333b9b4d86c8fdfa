/*
 * Builds Error values and fills their numbered placeholders. The constructor stores the template
 * and its arguments, then caches the filled text for what(). fillPlaceholders scans the template
 * once, copying characters and replacing each {N} that has a matching argument.
 */
#include "base/error.h"

namespace vantor {

Error::Error(std::string text, std::vector<std::string> args, std::string name,
             std::string telegram)
    : m_text(std::move(text)),
      m_args(std::move(args)),
      m_name(std::move(name)),
      m_telegram(std::move(telegram)) {
  // what() returns a pointer into m_what, so the filled message is computed once here and lives as
  // long as the object.
  m_what = message();
}

Error Error::aborted() { return Error("Cancelado", {}, "AbortError"); }

std::string Error::message() const { return fillPlaceholders(m_text, m_args); }

std::string fillPlaceholders(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      size_t close = text.find('}', i + 1);
      // At least one character must lie between the braces, so "{}" and a "{" with no closing
      // brace are copied as written.
      if (close != std::string::npos && close > i + 1) {
        bool digits = true;
        size_t index = 0;
        for (size_t j = i + 1; j < close; ++j) {
          if (text[j] < '0' || text[j] > '9') {
            digits = false;
            break;
          }
          // Growth stops once the index reaches 1000000, so a long digit run cannot overflow; for
          // example "{10}" builds 1 and then 10.
          if (index < 1000000) index = index * 10 + static_cast<size_t>(text[j] - '0');
        }
        // Otherwise, when there is a non-digit inside or no such argument, the '{' is copied below
        // and the scan resumes right after it, so "{a}" survives intact.
        if (digits && index < args.size()) {
          out += args[index];
          i = close;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace vantor
