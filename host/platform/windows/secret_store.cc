// Secrets in the Windows Credential Manager: one generic credential per key,
// target "<key>.Vantor", user name the key, the value as UTF-16LE, kept with
// the user's roaming profile.
#include <windows.h>
#include <wincred.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {
namespace {

using windows::fromWide;
using windows::lastError;
using windows::systemError;
using windows::toWide;

std::wstring target(const std::string& key) { return toWide(key + ".Vantor"); }

// Whether `units` is well-formed UTF-16 (no lone surrogate).
bool wellFormed(std::wstring_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    wchar_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

class CredentialStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override {
    PCREDENTIALW cred = nullptr;
    std::wstring name = target(key);
    if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return systemError(code);
    }
    std::wstring_view units;
    bool odd = cred->CredentialBlobSize % 2 != 0;
    if (!odd && cred->CredentialBlob)
      units = std::wstring_view(reinterpret_cast<const wchar_t*>(cred->CredentialBlob), cred->CredentialBlobSize / 2);
    if (odd || !wellFormed(units)) {
      ::CredFree(cred);
      return systemError(ERROR_INVALID_DATA);
    }
    std::string value = fromWide(units);
    ::CredFree(cred);
    return std::optional<std::string>(std::move(value));
  }

  Result<void> set(const std::string& key, const std::string& value) override {
    std::wstring name = target(key);
    std::wstring user = toWide(key);
    std::wstring secret = toWide(value);
    std::wstring comment = L"Pelagon";
    size_t bytes = secret.size() * sizeof(wchar_t);
    // The store's own limit (5 × 512 bytes since Windows 7; older headers
    // still say 512), checked here because not every implementation of the
    // call enforces it.
    constexpr size_t kMaxBlobBytes = 5 * 512;
    if (bytes > kMaxBlobBytes) return systemError(ERROR_BAD_LENGTH);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = name.data();
    cred.UserName = user.data();
    cred.Comment = comment.data();
    cred.CredentialBlobSize = static_cast<DWORD>(bytes);
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    if (!::CredWriteW(&cred, 0)) return lastError();
    return {};
  }

  Result<void> remove(const std::string& key) override {
    std::wstring name = target(key);
    if (!::CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = ::GetLastError();
      if (code != ERROR_NOT_FOUND) return systemError(code);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> makeSecretStore() { return std::make_unique<CredentialStore>(); }

}  // namespace vantor::host
