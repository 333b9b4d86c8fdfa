// What the host needs from the operating system, behind small interfaces.
//
// Each interface has one implementation per OS (host/platform/linux/*.cc
// today); the logic in host/files, host/guard and host/lib only sees these
// classes, so tests substitute fakes and a second OS adds files rather than
// conditionals. Unless a method says otherwise it is safe to call from any
// thread and never throws: failures come back as Result with the system's own
// error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::host {

namespace fs = std::filesystem;

// Folders the system designates for the current user. A folder that cannot be
// determined is std::nullopt; none of them is created here.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<fs::path> downloads() const = 0;  // the user's Downloads folder
  virtual std::optional<fs::path> home() const = 0;       // the user's profile folder
  virtual std::optional<fs::path> temp() const = 0;       // the temporary folder
  // A private, per-user folder for files the program can rebuild (the
  // open-with cache lives under it).
  virtual std::optional<fs::path> cache() const = 0;
  // The per-user folder for the program's own stores.
  virtual std::optional<fs::path> localData() const = 0;
};

// Handing paths and addresses to the desktop. Calls return once the system
// has accepted the request; they never wait for the launched program.
class Shell {
 public:
  virtual ~Shell() = default;
  // A file opens with the program registered for its type, a folder in the
  // file manager.
  virtual Result<void> openPath(const fs::path& path) = 0;
  // The file manager shows the parent folder with `path` selected.
  virtual Result<void> revealPath(const fs::path& path) = 0;
  // An address (already checked by the caller) in the default handler.
  virtual Result<void> openUri(const std::string& uri) = 0;
};

// The user's secret store. Entries are named by key; values are UTF-8 text.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // std::nullopt when there is no entry.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  virtual Result<void> set(const std::string& key, const std::string& value) = 0;
  // A missing entry is success.
  virtual Result<void> remove(const std::string& key) = 0;
};

// An open file. Move-only; closes itself. Reads and writes retry what the
// system interrupts.
class File {
 public:
  File() = default;
  File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // For reading, sharing the file with other programs. Only regular files
  // open: reading a folder or a device is refused with the system's text.
  static Result<File> openRead(const fs::path& path);
  // Created or truncated, for writing; the new file carries no execute
  // permission.
  static Result<File> create(const fs::path& path);

  Result<void> writeAll(std::string_view bytes);
  // Up to `size` bytes from `offset`; 0 at or past the end.
  Result<size_t> readAt(uint64_t offset, char* out, size_t size);
  bool isOpen() const { return m_handle != -1; }
  void close();

 private:
  explicit File(intptr_t handle) : m_handle(handle) {}
  intptr_t m_handle = -1;
};

// A watch on a folder and everything below it, including folders created
// after the watch started. `onChange` runs on the watch's own thread once per
// change notification (names, attributes, sizes, times; never for reads);
// destroying the watch stops that thread and waits for it.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};
Result<std::unique_ptr<FolderWatch>> watchFolder(const fs::path& folder, std::function<void()> onChange);

// The address of the store's updates page when this system has a store that
// updates the program; std::nullopt otherwise.
std::optional<std::string> storeUpdatesAddress();

// Marks a finished download as coming from the internet, so that other
// programs apply their usual caution. Best effort: a file system without
// support simply keeps no mark.
void markDownloaded(const fs::path& file, const std::string& referrer);

// Whether a name listed in a folder is one this system's programs can use.
// Windows lists names only other systems (or Wine on top of one) create,
// such as "a:b"; a scan skips them, since nothing could open them again.
bool usableName(const std::string& name);

// Whether a folder listing leaves out `entry` on this system's own terms,
// beyond its name: on Windows, entries marked hidden or system, and links
// and junctions (which could lead out of the folder or loop). Reads only
// what the listing already knows.
bool hiddenBySystem(const fs::path& entry);

// The longest file name the system's file systems take, in bytes of its
// UTF-8 text (Linux: 255); 0 where names are limited in characters instead.
size_t fileNameMaxBytes();

// The running program's executable, or the system's error text.
Result<fs::path> executablePath();

// Whether the file at `path` (already canonical) is a program in this
// system's sense beyond its name's extension: something that runs when it is
// "opened". Reads at most a few bytes of the file.
bool looksLikeProgram(const fs::path& path);

// Self-update rules of this system.
struct UpdateRules {
  fs::path next;      // where the new executable is written before the swap
  fs::path previous;  // where the running executable is moved; deleted at the next start
};
UpdateRules updateRules(const fs::path& executable);
// Whether `bytes` start like an executable of this system.
bool isExecutableImage(std::string_view bytes);
// Whether `bytes` start like a program that can replace the running one: an
// executable of this system built for the same processor (Linux: an ELF
// file with the running program's class, byte order and machine).
bool isInstallableImage(std::string_view bytes);
// The system's name as users know it ("Linux", "Windows"): this device's
// name among the account's devices is "Pelagon " and it.
std::string systemName();
// The platform name the backend's update offers are asked for: the build
// this program can install ("exe" on Windows; "linux-x86_64" and the like).
std::string updatePlatform();
// Whether the program was installed by a store that updates it itself.
bool isStoreInstall(const fs::path& executable);
// Starts `executable` (no arguments, no console) once the calling process has
// ended. Does not wait.
Result<void> restartAfterExit(const fs::path& executable);
// Gives a freshly written executable the permissions it needs to run.
Result<void> makeRunnable(const fs::path& file);
// A write to a closed pipe or socket fails with an error instead of ending
// the process (SIGPIPE ignored where the system has it). Call once in main.
void ignoreBrokenPipes();

// Starting the program when the user logs in, with the single argument
// `--minimized`.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool isEnabled() const = 0;
  virtual Result<void> enable(const fs::path& executable) = 0;
  virtual Result<void> disable() = 0;
};

std::unique_ptr<KnownFolders> makeKnownFolders();
std::unique_ptr<Autostart> makeAutostart();
std::unique_ptr<Shell> makeShell();
std::unique_ptr<SecretStore> makeSecretStore();

}  // namespace vantor::host
