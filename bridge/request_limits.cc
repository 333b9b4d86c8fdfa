/*
 * Gives the worded errors for the request bounds, checks JSON arguments for size and nesting
 * before they are parsed, and paces the accept loop after failed accepts.
 */
#include "bridge/request_limits.h"

#include <algorithm>

namespace vantor::bridge {

Error bodyTooLarge() {
  // The limit is shifted from bytes to MiB, so 16u << 20 is shown as 16.
  return Error("O pedido passa do limite de {0} MiB do Pelagon.", {std::to_string(kMaxRequestBody >> 20)});
}
Error targetTooLong() { return Error("Endereço longo demais."); }
Error headersTooLarge() { return Error("Cabeçalhos grandes demais."); }

// Brackets inside strings are skipped, and so is the character after each backslash:
// `{"a":"[[",[1]}` gives 2.
int jsonNesting(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character, whatever it is
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      // A closing bracket with nothing open never pushes the depth below 0.
      depth = std::max(0, depth - 1);
    }
  }
  return deepest;
}

std::optional<Error> checkJsonArguments(std::string_view text) {
  if (text.size() > kMaxJsonBytes)
    return Error("Argumentos grandes demais: o limite é {0} MiB.", {std::to_string(kMaxJsonBytes >> 20)});
  if (jsonNesting(text, kMaxJsonDepth) > kMaxJsonDepth)
    return Error("Argumentos aninhados demais: o limite é {0} níveis.", {std::to_string(kMaxJsonDepth)});
  return std::nullopt;
}

AcceptBackoff::Step AcceptBackoff::failed(Clock::time_point now) {
  // The pause grows 20, 40, 80, 160, 320, 640 ms and then stays at 1000.
  m_pause = m_pause.count() == 0 ? kFirstPause : std::min(kMaxPause, m_pause * 2);
  Step step;
  step.pause = m_pause;
  // The first failure is always logged. After that, a line is logged only once kLogInterval has
  // passed, and it carries the count of failures skipped since the last line.
  if (!m_lastLog || now - *m_lastLog >= kLogInterval) {
    step.log = true;
    step.unlogged = m_unlogged;
    m_unlogged = 0;
    m_lastLog = now;
  } else {
    ++m_unlogged;
  }
  return step;
}

}  // namespace vantor::bridge
