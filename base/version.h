// The program's version: what the window and the page report, what Telegram
// is told when a connection starts, and what an update offer is compared
// with. The build reads it from here too (the top CMakeLists.txt), so this
// is the one place to change it.
#pragma once

namespace vantor {

inline constexpr const char* kAppVersion = "0.38.0";

}  // namespace vantor
