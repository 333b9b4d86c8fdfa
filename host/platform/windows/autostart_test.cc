// Start at login: the per-user Run value and its command line.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {

// Reads the Run value directly from the registry rather than through the class, so the test checks
// the exact stored command; any failure, including a missing value, gives an empty string.
std::wstring runValue() {
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Pelagon",
                              RRF_RT_REG_SZ, nullptr, buffer, &size);
  return rc == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
}

// Disabling first clears any value already present, so the first isEnabled check starts from a
// known state; the path holds spaces and an ampersand, which must stay inside the quotes.
TEST(RunKeyAutostart, EnableWritesTheQuotedProgramWithMinimized) {
  auto autostart = makeAutostart();
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(autostart->isEnabled());
  ASSERT_TRUE(autostart->enable(L"C:\\Program Files\\Pelagon & Cia\\vantor.exe"));
  EXPECT_TRUE(autostart->isEnabled());
  EXPECT_EQ(runValue(), L"\"C:\\Program Files\\Pelagon & Cia\\vantor.exe\" --minimized");
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(autostart->isEnabled());
  EXPECT_EQ(runValue(), L"");
  // With no value left, RegDeleteKeyValueW reports ERROR_FILE_NOT_FOUND, which disable treats as
  // success.
  EXPECT_TRUE(autostart->disable());  // already off
}

}  // namespace
}  // namespace vantor::host
