/*
 * Wraps a POSIX descriptor in File: opening a regular file for reading, creating one, writing
 * whole buffers, reading at an offset and closing. Each failure becomes an Error carrying the
 * errno message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {
Error errnoError(int code) {
  return Error("{0}", {std::error_code(code, std::generic_category()).message()});
}
}  // namespace

// Closes its own descriptor first, then takes the other's and sets it to -1, so the moved-from
// File closes nothing.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    m_handle = other.m_handle;
    other.m_handle = -1;
  }
  return *this;
}

Result<File> File::openRead(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO from stalling the open; it is refused just below.
  int fd;
  // Retried while a signal interrupts the open.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errnoError(errno);
  // Wrapped before the checks so that each early return below closes the descriptor.
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoError(errno);
  if (S_ISDIR(st.st_mode)) return errnoError(EISDIR);
  if (!S_ISREG(st.st_mode)) return errnoError(EINVAL);
  int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored so that later reads wait normally; if the flags cannot be read, the
  // descriptor stays non-blocking.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<File> File::create(const fs::path& path) {
  int fd;
  do {
    // Creates the file or truncates an existing one; the 0644 mode is still reduced by the umask.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errnoError(errno);
  return File(fd);
}

Result<void> File::writeAll(std::string_view bytes) {
  int fd = static_cast<int>(m_handle);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno);
    }
    // A short write only drops the bytes written, and the loop sends the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> File::readAt(uint64_t offset, char* out, size_t size) {
  // No file reaches that far: past the end, where a read finds nothing.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return size_t{0};
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(m_handle), out, size, static_cast<off_t>(offset));
    // pread leaves the file offset alone, so calls do not disturb each other's position; 0 means
    // the end was reached.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return errnoError(errno);
  }
}

void File::close() {
  if (m_handle != -1) ::close(static_cast<int>(m_handle));
  m_handle = -1;
}

// Always empty on Linux.
std::optional<std::string> storeUpdatesAddress() { return std::nullopt; }

}  // namespace vantor::host
