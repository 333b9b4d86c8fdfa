/*
 * Maps each os function onto a single POSIX call: open with O_CLOEXEC, write, close, flock, and a
 * stat comparison. Each function returns the call's own result, so errno is left exactly as the
 * call set it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_file.h"

namespace vantor::os {

int openForReading(const std::filesystem::path& path, bool noFollow) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

int createNew(const std::filesystem::path& path, bool readToo, bool ownerOnly) {
  // O_EXCL makes an existing name fail with EEXIST. The mode given is still reduced by the process
  // umask.
  return ::open(path.c_str(), (readToo ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
}

long writeSome(int fd, const void* bytes, size_t size) { return static_cast<long>(::write(fd, bytes, size)); }

int closeFile(int fd) { return ::close(fd); }

bool lockFile(int fd, bool wait) { return ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0; }

bool isFileAt(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  // The same inode on the same device means the same file, even after a rename.
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

}  // namespace vantor::os
