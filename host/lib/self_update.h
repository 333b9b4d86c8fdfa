// Replacing the program's own executable with a newer one the page
// downloaded and verified.
//
// Every failure leaves a runnable executable at the program's path: nothing
// moves before the new file is fully written, and a failed final rename puts
// the old executable back. The old one stays beside it as `previous` and is
// deleted at the next start.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "host/platform/platform.h"

namespace vantor::host {

inline constexpr size_t kMinUpdateBytes = 500000;

// What a self-update acts on; the defaults are this process.
struct UpdateTarget {
  std::function<Result<fs::path>()> executable = executablePath;
  std::function<Result<void>(const fs::path&)> restart = restartAfterExit;
  std::function<void()> quit;  // ends the program with status 0
};

// `raw` tells whether the call carried a raw body. With no target (a
// headless server, whose executable is not the desktop program) the checks
// still run but nothing is replaced.
Result<void> selfUpdate(bool raw, std::string_view body, const UpdateTarget* target);

// Deletes the executable a previous update left behind (errors ignored).
void removePreviousExecutable();

}  // namespace vantor::host
