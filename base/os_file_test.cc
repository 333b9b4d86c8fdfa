/*
 * Exercises the os file calls in a fresh temporary directory for each test. It covers creating
 * only new files, writing through a descriptor, and renaming or removing a file while it is open.
 * It also checks that exclusive locks are released on close and that isFileAt follows the file
 * rather than its name.
 */
#include "base/os_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/random.h"

namespace vantor::os {
namespace {

namespace fs = std::filesystem;

class OsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("os-file-" + newId());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(m_dir, ec);
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path m_dir;
};

TEST_F(OsFileTest, CreatesOnlyNewFilesAndWritesThem) {
  const fs::path p = m_dir / "a.part";
  int fd = createNew(p, false, true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writeSome(fd, "abc\n", 4), 4);
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(contents(p), "abc\n");  // binary: no CR added

  // The name now exists, so even a read-write create is refused with EEXIST.
  EXPECT_EQ(createNew(p, true, false), -1);
  EXPECT_EQ(errno, EEXIST);
  // A missing parent directory fails with ENOENT; createNew does not create directories.
  EXPECT_EQ(createNew(m_dir / "missing" / "b", false, false), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(openForReading(m_dir / "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(OsFileTest, AFileBeingWrittenCanBeRenamedOrRemovedByItsWriter) {
  const fs::path part = m_dir / "b.part", target = m_dir / "b.txt";
  int fd = createNew(part, true, false);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(writeSome(fd, "one", 3), 3);
  std::error_code ec;
  fs::rename(part, target, ec);
  EXPECT_FALSE(ec) << ec.message();
  // The descriptor follows the file, not its name, so this write lands in b.txt right after "one".
  ASSERT_EQ(writeSome(fd, "two", 3), 3);  // still the same file
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(contents(target), "onetwo");

  fd = createNew(m_dir / "c.part", false, false);
  ASSERT_GE(fd, 0);
  // Removing the file succeeds while it is still open, and the name is gone before the descriptor
  // is closed.
  EXPECT_TRUE(fs::remove(m_dir / "c.part", ec)) << ec.message();
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_FALSE(fs::exists(m_dir / "c.part"));
}

TEST_F(OsFileTest, LocksAreExclusiveUntilTheHolderCloses) {
  const fs::path p = m_dir / "d.part";
  int holder = createNew(p, true, false);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(lockFile(holder, true));
  int other = openForReading(p);
  ASSERT_GE(other, 0);
  // A second descriptor on the same file is refused a non-waiting lock while the holder keeps its
  // lock.
  EXPECT_FALSE(lockFile(other, false));
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(closeFile(holder), 0);
  // Closing the holder released its lock, so the other descriptor now gets it at once.
  EXPECT_TRUE(lockFile(other, false));
  EXPECT_EQ(closeFile(other), 0);
}

TEST_F(OsFileTest, TellsWhetherADescriptorIsStillTheFileAtItsPath) {
  const fs::path p = m_dir / "e.part";
  int fd = createNew(p, true, false);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isFileAt(fd, p));
  EXPECT_FALSE(isFileAt(fd, m_dir / "nothing"));
  // Another file takes the name.
  std::ofstream(m_dir / "f") << "x";
  std::error_code ec;
  // The open file moves to "moved" and "f" takes its old name, so the path now names a different
  // file.
  fs::rename(p, m_dir / "moved", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::rename(m_dir / "f", p, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(isFileAt(fd, p));
  // The check follows the open file to its new name.
  EXPECT_TRUE(isFileAt(fd, m_dir / "moved"));
  EXPECT_EQ(closeFile(fd), 0);
}

}  // namespace
}  // namespace vantor::os
