// Paths to and from the program's text, which is UTF-8 everywhere.
//
// std::filesystem reads a plain narrow string in the system's narrow
// encoding: on Windows that is the ANSI code page, never UTF-8, so
// fs::path(std::string("ç")) names a different file there. Text becomes a
// path (and back) through char8_t, which every system reads as UTF-8; on
// Linux both directions copy the bytes unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::host {

inline std::filesystem::path pathFromText(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The UTF-8 form of `path`; std::nullopt when it has none (a Windows name
// holding a lone UTF-16 surrogate).
inline std::optional<std::string> pathToText(const std::filesystem::path& path) {
  try {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vantor::host
