// Start at login through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/vantor.desktop).
#include <glib.h>

#include <fstream>

#include "base/system_error.h"
#include "host/platform/platform.h"

namespace vantor::host {
namespace {

fs::path entryPath() { return fs::path(g_get_user_config_dir()) / "autostart" / "vantor.desktop"; }

// Quotes an argument for the Exec key of a desktop entry: inside double
// quotes, the characters " ` $ and \ are escaped with a backslash, and the
// backslash itself doubles again as the key's string escape.
std::string quoteExecArg(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '\\') {
      out += "\\\\\\\\";  // an escaped backslash, each half escaped again
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

class XdgAutostart final : public Autostart {
 public:
  bool isEnabled() const override {
    std::error_code ec;
    return fs::is_regular_file(entryPath(), ec);
  }

  Result<void> enable(const fs::path& executable) override {
    fs::path entry = entryPath();
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return systemError(ec);
    fs::path tmp = entry;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Pelagon\n"
          << "Exec=" << quoteExecArg(executable.string()) << " --minimized\n"
          << "Icon=vantor\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
      if (!out.flush()) return Error("{0}", {std::error_code(errno, std::generic_category()).message()});
    }
    fs::rename(tmp, entry, ec);
    if (ec) return systemError(ec);
    return {};
  }

  Result<void> disable() override {
    std::error_code ec;
    fs::remove(entryPath(), ec);
    if (ec) return systemError(ec);
    return {};
  }
};

}  // namespace

std::unique_ptr<Autostart> makeAutostart() { return std::make_unique<XdgAutostart>(); }

}  // namespace vantor::host
