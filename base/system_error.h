// A failure the system reported (a file call's error code) in the
// program's own words, which the interface translates: the common causes
// (missing, no permission, disk full, read-only, name too long, in use…)
// by their meaning on every system; anything else as "Erro do sistema: "
// followed by the system's own text. Any thread.
#pragma once

#include <system_error>

#include "base/error.h"

namespace vantor {

Error systemError(const std::error_code& ec);

}  // namespace vantor
