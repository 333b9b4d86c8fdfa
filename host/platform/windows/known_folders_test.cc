/*
 * Checks that every folder the shell reports is present and absolute with no trailing separator,
 * and that AppFolders builds its download and cache folders beneath them.
 */
#include <gtest/gtest.h>

#include "host/files/app_folders.h"
#include "host/platform/platform.h"

namespace vantor::host {
namespace {

TEST(ShellFolders, TheUsersFoldersAreKnownAndAbsolute) {
  auto known = makeKnownFolders();
  for (auto folder : {known->downloads(), known->home(), known->temp(), known->cache(), known->localData()}) {
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    // Holds for temp() and cache() only because temp() drops the separator GetTempPathW leaves.
    EXPECT_TRUE(folder->has_filename()) << folder->string();  // no trailing separator
  }
  AppFolders folders = AppFolders::from(*known);
  EXPECT_EQ(folders.downloads, *known->downloads() / "Pelagon");
  EXPECT_EQ(folders.cacheRoot, *known->temp() / "Vantor" / "open");
}

}  // namespace
}  // namespace vantor::host
