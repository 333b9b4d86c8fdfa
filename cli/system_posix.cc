/*
 * POSIX implementation of the system interface: echo is switched off by editing the terminal's
 * local flags and restored from a saved copy, stop signals are blocked and later collected
 * synchronously with sigwait, and private files are written through a raw descriptor and synced to
 * disk.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/system.h"

namespace vantor::cli {
namespace {

// One shared copy, so each destructor restores what the latest constructor saved.
termios g_saved{};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

HiddenInput::HiddenInput() {
  termios saved{};
  // Not a terminal or settings unreadable: m_active stays false and the destructor does nothing.
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  g_saved = saved;
  termios quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
}

HiddenInput::~HiddenInput() {
  if (m_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

bool errorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void holdStopRequests() {
  sigset_t set = stopSignals();
  // Threads created afterwards inherit this mask, so the signals stay pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopRequest() {
  sigset_t set = stopSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

Result<void> writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // The 0600 mode only applies when the file is created; fchmod below covers an existing file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(std::strerror(errno));
  ::fchmod(fd, 0600);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes has no errno, so it is reported as EIO.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return Error(std::strerror(e));
    }
    p += n;
    left -= size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Error(std::strerror(errno));
  return {};
}

}  // namespace vantor::cli
