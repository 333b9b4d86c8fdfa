// Secrets on the Secret Service (GNOME Keyring, KWallet, …) through libsecret.
// The synchronous calls run their own main context, so they are safe on the
// GTK thread and on the headless command thread alike.
#include <libsecret/secret.h>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.dravik.vantor.Secret",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"NULL", SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

// Entries are found by their target name alone, the key followed by ".Vantor".
std::string target(const std::string& key) { return key + ".Vantor"; }

Error fromGError(GError* error) {
  std::string text = error && error->message ? error->message : "erro desconhecido";
  if (error) g_error_free(error);
  return Error("{0}", {text});
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override {
    GError* error = nullptr;
    std::string t = target(key);
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) return fromGError(error);
    if (!value) return std::optional<std::string>();
    std::string out = value;
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  Result<void> set(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    std::string t = target(key);
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), value.c_str(), nullptr,
                                    &error, "target", t.c_str(), nullptr))
      return fromGError(error);
    return {};
  }

  Result<void> remove(const std::string& key) override {
    GError* error = nullptr;
    std::string t = target(key);
    secret_password_clear_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) return fromGError(error);
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> makeSecretStore() { return std::make_unique<LibsecretStore>(); }

}  // namespace vantor::host
