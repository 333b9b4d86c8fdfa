/*
 * Converts text between UTF-8 and UTF-16 with two calls to the system converter, the first for the
 * length and the second to fill the buffer. Also gets the system's error text and gives paths the
 * long-path form.
 */
#include "host/platform/windows/wide.h"

namespace vantor::host::windows {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no output buffer, the call returns the number of UTF-16 units needed: "é", two UTF-8
  // bytes, gives 1.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string fromWide(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string systemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = fromWide(std::wstring_view(buffer, n));
  if (buffer) ::LocalFree(buffer);
  // Trailing line breaks, spaces and dots are cut, so "Access is denied.\r\n" ends as "Access is
  // denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // An unknown code still yields text that carries the number.
  if (text.empty()) text = "erro do sistema " + std::to_string(code);
  return text;
}

std::wstring systemPath(const fs::path& path) {
  const std::wstring& native = path.native();
  // Room for a file name below the folder: CreateDirectoryW stops at 248.
  constexpr size_t kShortEnough = 200;
  bool network = native.starts_with(L"\\\\") || native.starts_with(L"//");
  // Returned as they are: short paths, paths that already have the prefix, and relative paths that
  // are not network paths.
  if (native.size() < kShortEnough || native.starts_with(L"\\\\?\\") || !(network || path.is_absolute()))
    return native;
  if (network) {
    // \\server\share\… becomes \\?\UNC\server\share\…
    std::wstring rest = fs::path(native.substr(2)).lexically_normal().make_preferred().native();
    return L"\\\\?\\UNC\\" + rest;
  }
  return L"\\\\?\\" + path.lexically_normal().make_preferred().native();
}

}  // namespace vantor::host::windows
