// Errors and results shared by every layer.
//
// An Error carries a Portuguese source text that may hold placeholders {0},
// {1}, …, the arguments that fill them, an optional name (only "AbortError"
// today, for cancellations) and, when Telegram refused a call, Telegram's own
// error text. Interfaces translate the template first and then fill the
// arguments, so a message reaches the user in their language.
//
// Functions that can fail return Result<T>. Coroutines throw Error (and only
// Error); `Result<T>::value()` throws the held Error too, which is how a
// Result crosses into coroutine code.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantor {

class Error : public std::exception {
 public:
  Error() = default;
  explicit Error(std::string text, std::vector<std::string> args = {}, std::string name = {},
                 std::string telegram = {});

  // The cancellation error: name "AbortError", text "Cancelado".
  static Error aborted();

  const std::string& text() const { return m_text; }
  const std::vector<std::string>& args() const { return m_args; }
  const std::string& name() const { return m_name; }
  const std::string& telegram() const { return m_telegram; }
  bool isAbort() const { return m_name == "AbortError"; }

  // The template with its arguments filled in, untranslated (for logs and for
  // callers that show Portuguese as is).
  std::string message() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  std::string m_text;
  std::vector<std::string> m_args;
  std::string m_name;
  std::string m_telegram;
  std::string m_what;
};

// Replaces {0}, {1}, … in `text` with `args`; a placeholder without an
// argument is left as written.
std::string fillPlaceholders(const std::string& text, const std::vector<std::string>& args);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::move(value)) {}
  Result(Error error) : m_v(std::move(error)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value, or throws the held Error.
  T& value() & {
    if (!ok()) throw std::get<1>(m_v);
    return std::get<0>(m_v);
  }
  T&& value() && {
    if (!ok()) throw std::get<1>(m_v);
    return std::get<0>(std::move(m_v));
  }
  const T& value() const& {
    if (!ok()) throw std::get<1>(m_v);
    return std::get<0>(m_v);
  }
  T valueOr(T fallback) const { return ok() ? std::get<0>(m_v) : std::move(fallback); }
  const Error& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error)) {}
  bool ok() const { return !m_error; }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (m_error) throw *m_error;
  }
  const Error& error() const { return *m_error; }

 private:
  std::optional<Error> m_error;
};

}  // namespace vantor
