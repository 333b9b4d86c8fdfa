// What the loopback server accepts from a client, and how its accept loop
// behaves when the process runs out of descriptors.
//
// Bounds (each answered with a worded JSON error, never a dropped
// connection):
//   request line longer than kMaxTarget bytes      → 414
//   header block longer than kMaxHeaderBytes       → 431
//   body longer than kMaxRequestBody               → 413, decided from the
//                                                    Content-Length before a
//                                                    byte of the body is read
//   JSON arguments longer than kMaxJsonBytes or
//   nested deeper than kMaxJsonDepth               → 400, before parsing
// The page sends files in slices (transfer_upload_chunk) well under
// kMaxRequestBody, so no request needs more.
//
// Pure functions and a small value type: no threads, no I/O.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::bridge {

inline constexpr size_t kMaxRequestBody = 16u << 20;
inline constexpr size_t kMaxJsonBytes = 4u << 20;
inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxTarget = 8u << 10;
inline constexpr size_t kMaxHeaderBytes = 64u << 10;

// The failure text of each bound, as the page shows it.
Error bodyTooLarge();     // 413
Error targetTooLong();    // 414
Error headersTooLarge();  // 431

// Checks JSON argument text before it is parsed: its size and how deep its
// arrays and objects nest (brackets inside strings do not count). Nothing
// when it may be parsed; otherwise the worded error for a 400.
std::optional<Error> checkJsonArguments(std::string_view text);

// How deep arrays and objects nest in `text`, counting only brackets outside
// strings; stops counting once `limit` is passed. Malformed text gives a
// number all the same; the parser judges it afterwards.
int jsonNesting(std::string_view text, int limit);

// The accept loop's pacing after failures. Running out of descriptors
// (EMFILE, ENFILE) or buffers leaves the pending connection in the backlog,
// so accepting again at once fails again at once: the loop would spin and
// log without end. Each consecutive failure doubles the pause (from
// kFirstPause up to kMaxPause); a success resets it. The condition is
// logged at most once per kLogInterval, with the count of failures not
// logged since.
class AcceptBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstPause{20};
  static constexpr std::chrono::milliseconds kMaxPause{1000};
  static constexpr std::chrono::seconds kLogInterval{60};

  struct Step {
    std::chrono::milliseconds pause{0};
    bool log = false;        // write one line about it now
    uint64_t unlogged = 0;   // failures since the last line (when logging)
  };

  Step failed(Clock::time_point now);
  void succeeded() { m_pause = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds m_pause{0};
  std::optional<Clock::time_point> m_lastLog;
  uint64_t m_unlogged = 0;
};

}  // namespace vantor::bridge
