// Descriptors of the C runtime over handles opened with CreateFileW, so the
// sharing is chosen here: other openers may read, write and delete (a file
// being written can be renamed into place or removed by its writer while
// open, as on POSIX systems). Locks are LockFileEx on the whole file.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <limits>

#include "base/os_file.h"

namespace vantor::os {
namespace {

void setErrno(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_LOCK_VIOLATION:
      errno = EWOULDBLOCK;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int adopt(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) {
    setErrno(::GetLastError());
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

int openForReading(const std::filesystem::path& path, bool noFollow) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself; refuse it then, like
  // O_NOFOLLOW refuses a symbolic link.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE && noFollow) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::CloseHandle(h);
      errno = ELOOP;
      return -1;
    }
  }
  return adopt(h, _O_RDONLY);
}

int createNew(const std::filesystem::path& path, bool readToo, bool /*ownerOnly*/) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | (readToo ? GENERIC_READ : 0) | DELETE, kShareAll, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return adopt(h, readToo ? _O_RDWR : _O_WRONLY);
}

long writeSome(int fd, const void* bytes, size_t size) {
  unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return ::_write(fd, bytes, chunk);
}

int closeFile(int fd) { return ::_close(fd); }

bool lockFile(int fd, bool wait) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return true;
  setErrno(::GetLastError() == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : ::GetLastError());
  return false;
}

bool isFileAt(int fd, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION held{}, named{};
  if (!::GetFileInformationByHandle(handleOf(fd), &held)) return false;
  HANDLE h = ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = ::GetFileInformationByHandle(h, &named);
  ::CloseHandle(h);
  return ok && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace vantor::os
