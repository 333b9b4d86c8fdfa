// The user's folders as GLib reports them (XDG base and user directories).
#include <glib.h>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {

std::optional<fs::path> nonEmpty(const char* dir) {
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

class XdgFolders final : public KnownFolders {
 public:
  std::optional<fs::path> downloads() const override {
    // GLib answers the home folder itself when user-dirs.dirs names no
    // Downloads entry; that is not a Downloads folder, so it counts as absent
    // and the caller's fall-backs apply.
    auto dir = nonEmpty(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
    auto h = home();
    if (dir && h && fs::path(*dir).lexically_normal() == h->lexically_normal()) return std::nullopt;
    return dir;
  }
  std::optional<fs::path> home() const override { return nonEmpty(g_get_home_dir()); }
  std::optional<fs::path> temp() const override { return nonEmpty(g_get_tmp_dir()); }
  std::optional<fs::path> cache() const override { return nonEmpty(g_get_user_cache_dir()); }
  std::optional<fs::path> localData() const override { return nonEmpty(g_get_user_data_dir()); }
};

}  // namespace

std::unique_ptr<KnownFolders> makeKnownFolders() { return std::make_unique<XdgFolders>(); }

}  // namespace vantor::host
