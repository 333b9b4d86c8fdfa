// Start at login, in the private home folder that with_keyring.sh sets up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Autostart, WritesAndRemovesTheEntry) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  ASSERT_NE(std::string(config).find("tmp"), std::string::npos) << "must run in a throw-away home";
  fs::path entry = fs::path(config) / "autostart/vantor.desktop";
  auto autostart = makeAutostart();
  ASSERT_TRUE(autostart->disable());  // nothing there: fine
  EXPECT_FALSE(autostart->isEnabled());
  ASSERT_TRUE(autostart->enable("/opt/Meu App/vantor\"$x`\\"));
  EXPECT_TRUE(autostart->isEnabled());
  std::string text = slurp(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // Quoted for the Exec key: ", $, ` and \ escaped, then each backslash
  // doubled by the key's own escaping; the one argument is --minimized.
  EXPECT_NE(text.find("\nExec=\"/opt/Meu App/vantor\\\\\"\\\\$x\\\\`\\\\\\\\\" --minimized\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(autostart->isEnabled());
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace vantor::host
