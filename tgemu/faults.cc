/*
 * Keeps the fault settings, per-method call counts, fault tallies and a seeded 64-bit Mersenne
 * Twister under one mutex, so the server's loop and a test thread can share one Faults. Settings
 * come from parseFlag at start-up or from update at any time. floodFor and dropNow draw from the
 * generator only when their share is above zero. A run with the same seed and the same calls
 * therefore repeats its choices.
 */
#include "tgemu/faults.h"

#include <charconv>

namespace vantor::tgemu {

Faults::Faults(FaultOptions options) : m_options(std::move(options)), m_rng(m_options.seed) {}

FaultOptions Faults::options() const {
  std::lock_guard lock(m_mutex);
  return m_options;
}

// The generator is reseeded only when change altered the seed, so tweaking other options mid-run
// keeps the same random sequence going.
void Faults::update(const std::function<void(FaultOptions&)>& change) {
  std::lock_guard lock(m_mutex);
  uint64_t seed = m_options.seed;
  change(m_options);
  if (seed != m_options.seed) m_rng.seed(m_options.seed);
}

std::optional<int> Faults::floodFor(const std::string& method) {
  std::lock_guard lock(m_mutex);
  // The call is counted before the decision, whether it floods or not. floodNth matches one exact
  // count: with upload.getFile=3, only the third call is refused. On that call the ||
  // short-circuits and no random number is drawn.
  int n = ++m_calls[method];
  auto nth = m_options.floodNth.find(method);
  if ((nth != m_options.floodNth.end() && nth->second == n) ||
      (m_options.floodShare > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < m_options.floodShare)) {
    ++m_floods;
    return m_options.floodSeconds;
  }
  return std::nullopt;
}

bool Faults::dropNow() {
  std::lock_guard lock(m_mutex);
  const bool drop =
      m_options.dropShare > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < m_options.dropShare;
  m_drops += drop;
  return drop;
}

int Faults::floodsAnswered() const {
  std::lock_guard lock(m_mutex);
  return m_floods;
}

int Faults::dropsDone() const {
  std::lock_guard lock(m_mutex);
  return m_drops;
}

std::map<std::string, int> Faults::allCalls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

int Faults::calls(const std::string& method) const {
  std::lock_guard lock(m_mutex);
  auto it = m_calls.find(method);
  return it == m_calls.end() ? 0 : it->second;
}

namespace {
template <typename T>
bool parseNumber(const std::string& text, T& out) {
  // Floating values go through stod, which throws on non-numbers (caught as false), and must use
  // up the whole text, so "4x" fails. Integers use from_chars and must also end exactly at the
  // text's end.
  if (text.empty()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    try {
      size_t used = 0;
      out = std::stod(text, &used);
      return used == text.size();
    } catch (...) {
      return false;
    }
  } else {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  }
}
}  // namespace

// These names must match the ones parseFlag handles; main uses this check to route an option to
// parseFlag.
bool Faults::isFlag(const std::string& name) {
  return name == "flood-share" || name == "flood-seconds" || name == "flood-nth" ||
         name == "drop-share" || name == "latency-ms" || name == "bandwidth" ||
         name == "ref-ttl" || name == "too-long" || name == "fault-seed";
}

bool Faults::parseFlag(const std::string& name, const std::string& value) {
  std::lock_guard lock(m_mutex);
  FaultOptions& o = m_options;
  // Shares must lie in 0..1. Flood seconds, latency and bandwidth must be zero or more. The
  // reference TTL and the too-long threshold must be above zero.
  if (name == "flood-share") return parseNumber(value, o.floodShare) && o.floodShare >= 0 && o.floodShare <= 1;
  if (name == "drop-share") return parseNumber(value, o.dropShare) && o.dropShare >= 0 && o.dropShare <= 1;
  if (name == "flood-seconds") return parseNumber(value, o.floodSeconds) && o.floodSeconds >= 0;
  if (name == "latency-ms") return parseNumber(value, o.latencyMs) && o.latencyMs >= 0;
  if (name == "bandwidth") return parseNumber(value, o.bandwidthBytesPerSecond) && o.bandwidthBytesPerSecond >= 0;
  if (name == "ref-ttl") return parseNumber(value, o.referenceTtlSeconds) && o.referenceTtlSeconds > 0;
  if (name == "too-long") return parseNumber(value, o.tooLongThreshold) && o.tooLongThreshold > 0;
  if (name == "fault-seed") {
    if (!parseNumber(value, o.seed)) return false;
    // A new seed restarts the random sequence immediately.
    m_rng.seed(o.seed);
    return true;
  }
  if (name == "flood-nth") {
    // The value is split at the first '='. The method name must be non-empty and n at least 1. A
    // later flag for the same method replaces its n.
    auto eq = value.find('=');
    int n = 0;
    if (eq == std::string::npos || eq == 0 || !parseNumber(value.substr(eq + 1), n) || n < 1)
      return false;
    o.floodNth[value.substr(0, eq)] = n;
    return true;
  }
  return false;
}

}  // namespace vantor::tgemu
