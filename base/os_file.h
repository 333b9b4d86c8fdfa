// The few file calls below the standard library that the core needs: files
// held open by a C runtime descriptor while they are written, locked,
// renamed or handed to a library that reads from a descriptor. One
// implementation per system (os_file_posix.cc, os_file_windows.cc), chosen
// when the build is configured.
//
// Every function fails like the POSIX call it stands for: -1 (or false)
// with errno set, so callers word the error with std::strerror(errno).
// Descriptors are never inherited by programs the process starts.
// Thread-safe as the underlying calls are: one descriptor, one user at a time.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vantor::os {

// Opens an existing file for reading. Does not follow a symbolic link in the
// last component when `noFollow` is set.
int openForReading(const std::filesystem::path& path, bool noFollow = false);

// Creates a new file (failing with EEXIST if the name is taken) for writing,
// or for reading and writing. `ownerOnly` gives it to the user alone (0600;
// on Windows the user's own folders already are). The file may be renamed
// or removed while it is open.
int createNew(const std::filesystem::path& path, bool readToo, bool ownerOnly);

// Writes up to `size` bytes; the count written, or -1.
long writeSome(int fd, const void* bytes, size_t size);

int closeFile(int fd);

// An exclusive advisory lock on the whole file, held until the descriptor is
// closed. `wait` blocks until it is free; otherwise false at once (errno
// EWOULDBLOCK) when another holder has it.
bool lockFile(int fd, bool wait);

// True when `fd` is the file now at `path` (not one removed or replaced
// since it was opened).
bool isFileAt(int fd, const std::filesystem::path& path);

}  // namespace vantor::os
