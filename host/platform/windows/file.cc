// Files through the Win32 handle calls, shared for reading, writing and
// deleting so that another program's file is never locked by a read.
#include <windows.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {

using windows::lastError;
using windows::systemError;
using windows::systemPath;

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    m_handle = other.m_handle;
    other.m_handle = -1;
  }
  return *this;
}

Result<File> File::openRead(const fs::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
  HANDLE h = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  File file(reinterpret_cast<intptr_t>(h));
  // Devices and pipes are not files anyone reads here.
  if (::GetFileType(h) != FILE_TYPE_DISK) return systemError(ERROR_INVALID_PARAMETER);
  return file;
}

Result<File> File::create(const fs::path& path) {
  HANDLE h = ::CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  return File(reinterpret_cast<intptr_t>(h));
}

Result<void> File::writeAll(std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(m_handle);
  while (!bytes.empty()) {
    DWORD ask = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), ask, &written, nullptr)) return lastError();
    bytes.remove_prefix(written);
  }
  return {};
}

Result<size_t> File::readAt(uint64_t offset, char* out, size_t size) {
  if (size == 0) return size_t{0};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD ask = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), out, ask, &got, &at)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return size_t{0};  // at or past the end
    return systemError(code);
  }
  return static_cast<size_t>(got);
}

void File::close() {
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = -1;
}

}  // namespace vantor::host
