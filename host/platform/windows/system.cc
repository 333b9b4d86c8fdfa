// Windows rules for executables, names and the Store.
#include <windows.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {

using windows::lastError;

bool hiddenBySystem(const fs::path& entry) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(windows::systemPath(entry).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return true;
  // Symbolic links and junctions name another place; other reparse points
  // (cloud placeholders, deduplicated files) are ordinary files to the user.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0);
}

Result<fs::path> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return lastError();
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // truncated: a long path
  }
}

bool looksLikeProgram(const fs::path& path) {
  // Whatever its name says, a file that starts like a Windows executable
  // runs when a user double-clicks a copy renamed to .exe; it is never opened.
  auto file = File::openRead(path);
  if (!file) return false;
  char head[2];
  auto n = file.value().readAt(0, head, sizeof head);
  return n && n.value() == 2 && isExecutableImage(std::string_view(head, 2));
}

std::optional<std::string> storeUpdatesAddress() { return std::string("ms-windows-store://downloadsandupdates"); }

bool usableName(const std::string& name) {
  // Characters no Windows program can use in a name; only other systems
  // (or Wine on top of them) produce such entries.
  for (unsigned char c : name)
    if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == '\\' ||
        c == '/')
      return false;
  return true;
}

std::string systemName() { return "Windows"; }

void ignoreBrokenPipes() {}  // no such signal: the write fails

// NTFS limits names to 255 UTF-16 units, not bytes: the 180-character cut of
// sanitizeName already keeps every name within it.
size_t fileNameMaxBytes() { return 0; }

}  // namespace vantor::host
