// Helpers shared by the Windows platform files: text between UTF-8 (the
// program's) and UTF-16 (the system's), the system's error texts, and paths
// in the form that reaches past MAX_PATH.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::host::windows {

namespace fs = std::filesystem;

// Invalid input becomes U+FFFD rather than failing.
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view utf16);

// The system's own text for an error code (GetLastError, HRESULT_CODE…).
std::string systemErrorText(DWORD code);
inline Error systemError(DWORD code) { return Error("{0}", {systemErrorText(code)}); }
inline Error lastError() { return systemError(::GetLastError()); }

// `path` as the wide name to hand to the system. An absolute path long
// enough to meet MAX_PATH (counting a file name added below it) gets the
// "\\?\" prefix ("\\?\UNC\" for a network path); since the system then
// takes the name literally, it is normalised first (separators, "." and
// ".." segments). Shorter and relative paths pass unchanged.
std::wstring systemPath(const fs::path& path);

}  // namespace vantor::host::windows
