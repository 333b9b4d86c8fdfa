// What vantor-cli asks of the operating system beyond the standard library:
// the terminal, the stop request (Ctrl+C, a service manager's stop) and a
// file only the user may read. One implementation per system
// (system_posix.cc, system_windows.cc), chosen when the build is configured.
//
// Threads: holdStopRequests() runs first in main, before any thread starts;
// the rest from any one thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vantor::cli {

// While alive, what is typed on standard input is not shown (when standard
// input is a terminal; otherwise nothing changes). `active()` says whether
// echo was turned off.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
  bool active() const { return m_active; }

 private:
  bool m_active = false;
  unsigned long m_saved = 0;
};

// Whether standard error is a terminal (progress lines redraw in place).
bool errorIsTerminal();

// Keeps the stop requests (SIGINT/SIGTERM; Ctrl+C, Ctrl+Break and closing
// the console on Windows) from ending the process, so waitForStopRequest()
// receives them instead. Call before starting threads.
void holdStopRequests();
// Blocks until a stop request arrives (after holdStopRequests()).
void waitForStopRequest();

// Writes `bytes` to a new or truncated file `path` readable by the user only
// (mode 0600 where files have modes), not following a symbolic link, and
// flushes it to disk.
Result<void> writePrivateFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantor::cli
