// The user's folders as the shell reports them (known folders), and the
// temporary folder of the current user.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {
namespace {

std::optional<fs::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && path && *path) out = fs::path(std::wstring(path));
  ::CoTaskMemFree(path);
  return out;
}

class ShellFolders final : public KnownFolders {
 public:
  std::optional<fs::path> downloads() const override { return knownFolder(FOLDERID_Downloads); }
  std::optional<fs::path> home() const override { return knownFolder(FOLDERID_Profile); }
  std::optional<fs::path> temp() const override {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    fs::path p(std::wstring(buffer, n));
    // GetTempPathW ends the folder with a separator; the other folders have none.
    return p.has_filename() ? p : p.parent_path();
  }
  // Files the program can rebuild (the open-with cache) go to the temporary
  // folder, which the system's disk clean-up may empty.
  std::optional<fs::path> cache() const override { return temp(); }
  std::optional<fs::path> localData() const override { return knownFolder(FOLDERID_LocalAppData); }
};

}  // namespace

std::unique_ptr<KnownFolders> makeKnownFolders() { return std::make_unique<ShellFolders>(); }

}  // namespace vantor::host
