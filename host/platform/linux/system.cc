// Linux rules for executables, downloads and restarts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/system_error.h"
#include "base/text.h"
#include "host/platform/platform.h"

extern char** environ;

namespace vantor::host {
namespace {

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

bool endsWithLower(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

size_t fileNameMaxBytes() { return 255; }  // NAME_MAX of ext4, btrfs, xfs and the others

void markDownloaded(const fs::path& file, const std::string& referrer) {
  // The freedesktop attributes that browsers write on downloads; file managers
  // and desktop search read them. Errors (no user xattrs on this file system)
  // are of no consequence.
  ::setxattr(file.c_str(), "user.xdg.origin.url", referrer.data(), referrer.size(), 0);
  ::setxattr(file.c_str(), "user.xdg.referrer.url", referrer.data(), referrer.size(), 0);
}

bool usableName(const std::string&) { return true; }  // any byte but "/" and NUL

bool hiddenBySystem(const fs::path&) { return false; }  // hidden means a leading "." here

Result<fs::path> executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return systemError(ec);
  return p;
}

bool looksLikeProgram(const fs::path& path) {
  // Desktop launchers and AppImages run something when opened, whatever
  // their permissions; ELF files and anything with an execute bit are
  // programs or scripts.
  std::string name = path.filename().string();
  if (endsWithLower(name, ".desktop") || endsWithLower(name, ".appimage")) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<char, 4> head{};
  ssize_t n;
  do {
    n = ::read(fd, head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == 4 && isExecutableImage(std::string_view(head.data(), 4));
}

UpdateRules updateRules(const fs::path& executable) {
  return UpdateRules{fs::path(executable.string() + ".new"), fs::path(executable.string() + ".old")};
}

bool isExecutableImage(std::string_view bytes) {
  return bytes.substr(0, 4) == std::string_view(
                                   "\x7f"
                                   "ELF",
                                   4);
}

namespace {

// The first bytes of the running program: its ELF identification and
// header; empty when it cannot be read.
const std::string& runningHeader() {
  static const std::string header = [] {
    std::string head(20, '\0');
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    ssize_t n;
    do {
      n = ::pread(fd, head.data(), head.size(), 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(head.size()) ? head : std::string();
  }();
  return header;
}

}  // namespace

bool isInstallableImage(std::string_view bytes) {
  const std::string& own = runningHeader();
  if (own.empty() || bytes.size() < own.size() || !isExecutableImage(bytes)) return false;
  // EI_CLASS (32/64 bit) and EI_DATA (byte order) at 4 and 5, e_machine at 18.
  return bytes[4] == own[4] && bytes[5] == own[5] && bytes.substr(18, 2) == std::string_view(own).substr(18, 2);
}

std::string systemName() { return "Linux"; }

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

std::string updatePlatform() {
  struct utsname name {};
  if (::uname(&name) != 0) return "linux";
  return std::string("linux-") + name.machine;
}

bool isStoreInstall(const fs::path&) { return false; }

Result<void> makeRunnable(const fs::path& file) {
  if (::chmod(file.c_str(), 0755) != 0) return Error("{0}", {errnoText(errno)});
  return {};
}

Result<void> restartAfterExit(const fs::path& executable) {
  // A detached shell in its own session polls until this process is gone and
  // then replaces itself with the new executable. The path travels as an
  // argument ($0), never inside the script text, so no character of it is
  // interpreted by the shell.
  static const char* script = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\"";
  std::string exe = executable.string();
  std::string pid = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>("sh"),
                  const_cast<char*>("-c"),
                  const_cast<char*>(script),
                  exe.data(),
                  pid.data(),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Sockets and files of this process must not live on in the new one.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t child = 0;
  int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error("{0}", {errnoText(rc)});
  return {};
}

}  // namespace vantor::host
