// Start at login through the per-user Run key of the registry: the value
// "Pelagon" runs the program with --minimized.
#include <windows.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {
namespace {

using windows::systemError;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"Pelagon";

class RunKeyAutostart final : public Autostart {
 public:
  bool isEnabled() const override {
    DWORD type = 0;
    LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ | RRF_NOEXPAND, &type, nullptr,
                                nullptr);
    return rc == ERROR_SUCCESS;
  }

  Result<void> enable(const fs::path& executable) override {
    // A path cannot contain a double quote, so quoting it is enough.
    std::wstring command = L"\"" + executable.native() + L"\" --minimized";
    HKEY key = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return systemError(static_cast<DWORD>(rc));
    rc = ::RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return systemError(static_cast<DWORD>(rc));
    return {};
  }

  Result<void> disable() override {
    LSTATUS rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return systemError(static_cast<DWORD>(rc));
    return {};
  }
};

}  // namespace

std::unique_ptr<Autostart> makeAutostart() { return std::make_unique<RunKeyAutostart>(); }

}  // namespace vantor::host
