// The restart after an update starts the new program only once the process
// that asked for it has ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/platform/platform.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

TEST(RestartAfterExit, WaitsForTheCallerToEnd) {
  testing::TempDir dir;
  // A path the shell would misread if it were pasted into a command line.
  fs::path folder = dir / "pasta com 'aspas' e $HOME; true";
  fs::create_directories(folder);
  fs::path marker = dir / "iniciado";
  fs::path program = folder / "vantor";
  testing::writeFile(program, "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    bool started = restartAfterExit(program).ok();
    char c = started ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // lives until the test lets it go
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char started = 0;
  ASSERT_EQ(::read(ready[0], &started, 1), 1);
  ASSERT_EQ(started, 'y');
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(fs::exists(marker)) << "started while the caller was still running";
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int i = 0; i < 300 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(testing::readFile(marker), "0\n");  // started with no arguments
  ::close(ready[0]);
}

}  // namespace
}  // namespace vantor::host
