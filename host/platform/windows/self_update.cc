// Self-update on Windows: the new program is written as "<name>.new.exe",
// the running one moved to "<name>.old.exe" (a running executable can be
// renamed, not overwritten), and the new one started by the command
// interpreter once this process has had time to end.
#include <windows.h>

#include <cctype>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {

using windows::lastError;

UpdateRules updateRules(const fs::path& executable) {
  fs::path next = executable, previous = executable;
  next.replace_extension(".new.exe");
  previous.replace_extension(".old.exe");
  return UpdateRules{next, previous};
}

bool isExecutableImage(std::string_view bytes) { return bytes.substr(0, 2) == "MZ"; }

// The backend's offers for this system are the "exe" builds, the only ones
// the program can install in its own place.
bool isInstallableImage(std::string_view bytes) { return isExecutableImage(bytes); }

std::string updatePlatform() { return "exe"; }

bool isStoreInstall(const fs::path& executable) {
  std::string lower = windows::fromWide(executable.native());
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : lower)
    if (c == '/') c = '\\';
  return lower.find("\\windowsapps\\") != std::string::npos;
}

Result<void> makeRunnable(const fs::path&) { return {}; }  // no permission bit to set

Result<void> restartAfterExit(const fs::path& executable) {
  // Three pings of the local address are the interpreter's two-second pause.
  // The path is quoted as it is: Windows names cannot contain a quote.
  std::wstring line = L"cmd.exe /C ping -n 3 127.0.0.1 >nul & start \"\" \"" + executable.native() + L"\"";
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  std::wstring cmd = (n && n < MAX_PATH) ? std::wstring(system, n) + L"\\cmd.exe" : L"cmd.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process))
    return lastError();
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace vantor::host
