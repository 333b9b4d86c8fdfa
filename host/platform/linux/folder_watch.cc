// Folder watches with inotify. inotify watches one folder at a time, so the
// watch adds every folder below the root, and every folder that appears
// later, as its creation is reported.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "host/platform/platform.h"

namespace vantor::host {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int inotify, int stop, std::function<void()> onChange)
      : m_inotify(inotify), m_stop(stop), m_onChange(std::move(onChange)) {}

  ~InotifyWatch() override {
    if (m_thread.joinable()) {
      uint64_t one = 1;
      ssize_t ignored = ::write(m_stop, &one, sizeof one);
      (void)ignored;
      m_thread.join();
    }
    ::close(m_inotify);
    ::close(m_stop);
  }

  // Adds `folder` and every folder below it (links are not followed).
  // Only the root's failure matters; subfolders that vanish or cannot be
  // read are left out.
  int addTree(const fs::path& folder) {
    int wd = inotify_add_watch(m_inotify, folder.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return errno;
    m_dirs[wd] = folder;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kindError;
      if (it->is_directory(kindError) && !it->is_symlink(kindError)) addTree(it->path());
    }
    return 0;
  }

  void start() {
    m_thread = std::thread([this] { run(); });
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t len = ::read(m_inotify, buffer, sizeof buffer);
      if (len <= 0) {
        if (len < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      for (char* p = buffer; p < buffer + len;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_IGNORED) {
      m_dirs.erase(event.wd);
      return;
    }
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len) {
      auto it = m_dirs.find(event.wd);
      if (it != m_dirs.end()) addTree(it->second / event.name);
    }
    // Overflow included: the page rescans on any event.
    m_onChange();
  }

  int m_inotify;
  int m_stop;
  std::function<void()> m_onChange;
  std::map<int, fs::path> m_dirs;  // touched only by the constructor, then the watch thread
  std::thread m_thread;
};

Error errnoError(int code) {
  return Error("{0}", {std::error_code(code, std::generic_category()).message()});
}

}  // namespace

Result<std::unique_ptr<FolderWatch>> watchFolder(const fs::path& folder, std::function<void()> onChange) {
  int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return errnoError(errno);
  int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    int code = errno;
    ::close(inotify);
    return errnoError(code);
  }
  auto watch = std::make_unique<InotifyWatch>(inotify, stop, std::move(onChange));
  if (int code = watch->addTree(folder)) return errnoError(code);
  watch->start();
  return std::unique_ptr<FolderWatch>(std::move(watch));
}

}  // namespace vantor::host
