// Opening paths and addresses with ShellExecuteExW, revealing with
// SHOpenFolderAndSelectItems.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {
namespace {

using windows::lastError;
using windows::systemError;
using windows::toWide;

// The shell's calls need COM on the calling thread; a thread that already
// has it (in either model) keeps it as it is.
class ComScope {
 public:
  ComScope() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(m_hr)) ::CoUninitialize();
  }

 private:
  HRESULT m_hr;
};

// The default verb, as a double click in the file manager; returns once the
// shell accepted the request.
Result<void> execute(const std::wstring& target) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return lastError();
  return {};
}

class Win32Shell final : public Shell {
 public:
  Result<void> openPath(const fs::path& path) override { return execute(path.native()); }

  Result<void> revealPath(const fs::path& path) override {
    ComScope com;
    PIDLIST_ABSOLUTE item = nullptr;
    HRESULT hr = ::SHParseDisplayName(fs::absolute(path).native().c_str(), nullptr, &item, 0, nullptr);
    if (SUCCEEDED(hr)) {
      hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
      ::CoTaskMemFree(item);
      if (SUCCEEDED(hr)) return {};
    }
    // No shell that selects items (a bare session): the folder opens.
    auto opened = execute(fs::absolute(path).parent_path().native());
    if (!opened) return systemError(HRESULT_CODE(hr));
    return {};
  }

  Result<void> openUri(const std::string& uri) override { return execute(toWide(uri)); }
};

}  // namespace

std::unique_ptr<Shell> makeShell() { return std::make_unique<Win32Shell>(); }

}  // namespace vantor::host
