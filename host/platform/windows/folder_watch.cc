// Folder watches with ReadDirectoryChangesW, which watches a whole tree in
// one call (folders created later included). Each watch has one thread
// waiting on its overlapped read and on a stop event.
#include <windows.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"

namespace vantor::host {
namespace {

using windows::lastError;
using windows::systemPath;

// Every kind of change but reads (the last-access time).
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

class DirectoryWatch final : public FolderWatch {
 public:
  DirectoryWatch(HANDLE folder, HANDLE stop, HANDLE ready, std::function<void()> onChange)
      : m_folder(folder), m_stop(stop), m_ready(ready), m_onChange(std::move(onChange)), m_buffer(64 * 1024) {}

  ~DirectoryWatch() override {
    if (m_thread.joinable()) {
      ::SetEvent(m_stop);
      m_thread.join();
    }
    ::CloseHandle(m_folder);
    ::CloseHandle(m_stop);
    ::CloseHandle(m_ready);
  }

  // Issues the first read on the calling thread, so a folder that cannot be
  // watched fails here rather than on the watch thread.
  Result<void> start() {
    if (!issue()) return lastError();
    m_thread = std::thread([this] { run(); });
    return {};
  }

 private:
  bool issue() {
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = m_ready;
    return ::ReadDirectoryChangesW(m_folder, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), TRUE, kFilter,
                                   nullptr, &m_overlapped, nullptr);
  }

  void run() {
    HANDLE waits[2] = {m_stop, m_ready};
    for (;;) {
      DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0 + 1) break;  // stopped (or the wait failed)
      DWORD bytes = 0;
      if (!::GetOverlappedResult(m_folder, &m_overlapped, &bytes, FALSE)) {
        // A full buffer: changes were lost, and the page rescans on any event.
        if (::GetLastError() == ERROR_NOTIFY_ENUM_DIR) m_onChange();
        else return;  // the folder went away: the watch ends quietly
      } else if (bytes == 0) {
        m_onChange();  // overflow reported as an empty result
      } else {
        report(bytes);
      }
      if (!issue()) return;
    }
    // The read still pending must end before its buffer goes away.
    ::CancelIoEx(m_folder, &m_overlapped);
    DWORD ignored = 0;
    ::GetOverlappedResult(m_folder, &m_overlapped, &ignored, TRUE);
  }

  // One call per record: a rename arrives as its old and its new name.
  void report(DWORD bytes) {
    size_t offset = 0;
    for (;;) {
      // The record's fixed part; its name follows (a one-letter name makes
      // the record shorter than sizeof(FILE_NOTIFY_INFORMATION)).
      if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) > bytes) return;
      auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_buffer.data() + offset);
      m_onChange();
      if (info->NextEntryOffset == 0) return;
      offset += info->NextEntryOffset;
    }
  }

  HANDLE m_folder;
  HANDLE m_stop;
  HANDLE m_ready;
  std::function<void()> m_onChange;
  std::vector<unsigned char> m_buffer;  // DWORD-aligned, as the call requires
  OVERLAPPED m_overlapped{};
  std::thread m_thread;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> watchFolder(const fs::path& folder, std::function<void()> onChange) {
  HANDLE dir = ::CreateFileW(systemPath(folder).c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return lastError();
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop || !ready) {
    auto error = lastError();
    ::CloseHandle(dir);
    if (stop) ::CloseHandle(stop);
    if (ready) ::CloseHandle(ready);
    return error;
  }
  auto watch = std::make_unique<DirectoryWatch>(dir, stop, ready, std::move(onChange));
  if (auto started = watch->start(); !started) return started.error();
  return std::unique_ptr<FolderWatch>(std::move(watch));
}

}  // namespace vantor::host
