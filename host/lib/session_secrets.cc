/*
 * Adapts the platform's secret store to the engine's SecretStore interface. It also finds the
 * downloads folder and the open-with cache from the system's known folders. openDownloaded opens a
 * file through openPath and logs any failure instead of returning it.
 */
#include "host/lib/session_secrets.h"

#include "base/log.h"
#include "host/files/app_folders.h"
#include "host/files/opening.h"
#include "host/platform/platform.h"

namespace vantor::host {
namespace {

// Maps the engine's optional value onto the platform store: a value is set and nullopt is removed.
// There is no key or size check here, unlike secureSet.
class PlatformSecrets final : public engine::SecretStore {
 public:
  explicit PlatformSecrets(std::unique_ptr<host::SecretStore> store) : m_store(std::move(store)) {}
  Result<std::optional<std::string>> get(const std::string& key) override { return m_store->get(key); }
  Result<void> set(const std::string& key, const std::optional<std::string>& value) override {
    return value ? m_store->set(key, *value) : m_store->remove(key);
  }

 private:
  std::unique_ptr<host::SecretStore> m_store;
};

}  // namespace

std::unique_ptr<engine::SecretStore> makeSessionSecretStore() {
  // Null when the platform has no store, so callers must check before use.
  if (auto store = makeSecretStore()) return std::make_unique<PlatformSecrets>(std::move(store));
  return nullptr;
}

std::filesystem::path downloadsFolder() {
  auto folders = makeKnownFolders();
  // The system's downloads folder comes first, then "Downloads" under home. The result is empty
  // when neither is known.
  if (auto d = folders->downloads()) return *d / "Pelagon";
  if (auto h = folders->home()) return *h / "Downloads" / "Pelagon";
  return {};
}

std::filesystem::path openCacheFolder() { return AppFolders::from(*makeKnownFolders()).cacheRoot; }

void openDownloaded(const std::filesystem::path& file) {
  // No files are granted, so the file opens only if it lies in the AppFolders folders.
  const GrantedFiles none;  // the folders themselves admit the file
  auto shell = makeShell();
  // The error is logged, not returned, so callers on any thread see nothing.
  if (auto opened = openPath(file, AppFolders::from(*makeKnownFolders()), none, *shell); !opened)
    logWarn("host", opened.error().message());
}

}  // namespace vantor::host
