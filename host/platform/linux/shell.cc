// Opening paths and addresses through GIO, revealing through the file
// manager's D-Bus interface.
#include <gio/gio.h>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {

// Takes ownership of the GError and frees it; a null error or message gives a generic text.
Error fromGError(GError* error) {
  std::string text = error && error->message ? error->message : "erro desconhecido";
  if (error) g_error_free(error);
  return Error("{0}", {text});
}

// GLib refuses relative paths here, so the caller's path must be absolute.
Result<std::string> fileUri(const fs::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fromGError(error);
  std::string out = uri;
  g_free(uri);
  return out;
}

Result<void> launchDefault(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fromGError(error);
  return {};
}

class GioShell final : public Shell {
 public:
  Result<void> openPath(const fs::path& path) override {
    auto uri = fileUri(path);
    if (!uri) return uri.error();
    return launchDefault(uri.value());
  }

  // Asks the file manager to show the item selected; only when that call fails does it fall back
  // to opening the folder that holds it.
  Result<void> revealPath(const fs::path& path) override {
    auto uri = fileUri(path);
    if (!uri) return uri.error();
    if (showItem(uri.value())) return {};
    // No file manager speaks the interface: open the containing folder.
    return openPath(path.parent_path());
  }

  Result<void> openUri(const std::string& uri) override { return launchDefault(uri); }

 private:
  static bool showItem(const std::string& uri) {
    // Without a session bus, the false answer sends revealPath to its fallback.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    // ShowItems takes an array of URIs and a startup id, left empty here; the call gives up after
    // 3000 milliseconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        nullptr);
    g_object_unref(bus);
    // A null reply means the call failed or timed out, and nothing was shown.
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
};

}  // namespace

std::unique_ptr<Shell> makeShell() { return std::make_unique<GioShell>(); }

}  // namespace vantor::host
