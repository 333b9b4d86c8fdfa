// File names for what the program writes to disk.
#pragma once

#include <string>
#include <string_view>

namespace vantor::host {

// Turns any text (a drive item's name, a cache key) into a safe single path
// component that every common file system accepts: separators, wildcard and
// reserved characters and control characters become "_", surrounding white
// space and trailing dots go, an empty result becomes "arquivo", at most 180
// characters are kept, and the device names reserved on Windows (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, with or without an extension) get "_" in front so
// that a file written here can be copied to any system.
std::string sanitizeName(std::string_view name);

// The n-th alternative of `name` when it is taken: "foto.jpg" → "foto (n).jpg",
// "arquivo.tar.gz" → "arquivo.tar (n).gz", ".bashrc" → ".bashrc (n)".
std::string numberedName(const std::string& name, unsigned n);

// `name` cut to at most `maxBytes` bytes of UTF-8, at a character boundary:
// the part before the last "." is shortened and the extension kept (unless
// the extension alone does not leave room for a few characters, when the
// whole name is cut). Unchanged when it fits or `maxBytes` is 0 (no limit).
std::string fitNameBytes(const std::string& name, size_t maxBytes);

}  // namespace vantor::host
