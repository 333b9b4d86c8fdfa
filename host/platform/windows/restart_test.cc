// The restart after an update goes through the command interpreter and
// starts the program with no arguments. (That it waits for this process to
// end is the interpreter's pause, which a test could only time.)
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/platform.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

TEST(RestartAfterExit, StartsTheProgramWithoutArguments) {
  testing::TempDir dir;
  fs::path marker = dir / "iniciado & 100%.txt";
  // A folder name the interpreter would misread if the path were not quoted.
  fs::path folder = dir / "Pelagon & Cia";
  fs::create_directories(folder);
  fs::path program = folder / "vantor.exe";
  auto self = executablePath();
  ASSERT_TRUE(self);
  fs::copy_file(self.value().parent_path() / "restart_probe.exe", program);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VANTOR_RESTART_PROBE", marker.c_str()));
  ASSERT_TRUE(restartAfterExit(program));
  ::SetEnvironmentVariableW(L"VANTOR_RESTART_PROBE", nullptr);
  // Waits for the file's folder to change; a generous bound ends the test
  // instead of hanging it when the program never starts.
  HANDLE change = ::FindFirstChangeNotificationW(dir.path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  ULONGLONG deadline = ::GetTickCount64() + 60000;
  while (!(fs::exists(marker) && fs::file_size(marker) > 0) && ::GetTickCount64() < deadline) {
    ::WaitForSingleObject(change, 1000);
    ::FindNextChangeNotification(change);
  }
  ::FindCloseChangeNotification(change);
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(testing::readFile(marker), "0\n");
}

}  // namespace
}  // namespace vantor::host
