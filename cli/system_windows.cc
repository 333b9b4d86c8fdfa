// The console and files on Windows. The stop request is the console's
// control event (Ctrl+C, Ctrl+Break, closing the console, logging off or
// shutting down), turned into an event waitForStopRequest() waits on.
#include <windows.h>

#include "cli/system.h"

namespace vantor::cli {
namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI onControl(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;  // handled: the process ends when the program returns
}

std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  }
  if (text) ::LocalFree(text);
  return out.empty() ? "erro " + std::to_string(code) : out;
}

}  // namespace

HiddenInput::HiddenInput() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return;
  m_saved = mode;
  m_active = ::SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
}

HiddenInput::~HiddenInput() {
  if (m_active) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(m_saved));
}

bool errorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void holdStopRequests() {
  if (!g_stop) g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

void waitForStopRequest() {
  if (g_stop) ::WaitForSingleObject(g_stop, INFINITE);
}

Result<void> writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // The profile lives in the user's own folder, which other users cannot
  // read; a link at the name is replaced, never followed.
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) std::filesystem::remove(path, ec);
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(systemText(::GetLastError()));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), wrote = 0;
    if (!::WriteFile(h, p, chunk, &wrote, nullptr) || wrote == 0) {
      DWORD e = ::GetLastError();
      ::CloseHandle(h);
      return Error(systemText(e));
    }
    p += wrote;
    left -= wrote;
  }
  bool flushed = ::FlushFileBuffers(h) != 0;
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!flushed) return Error(systemText(e));
  return {};
}

}  // namespace vantor::cli
