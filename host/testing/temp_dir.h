// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace vantor::host::testing {

class TempDir {
 public:
  // A new folder under the system's temporary folder, with a random name
  // that no other test (in this or another process) holds.
  TempDir() {
    std::random_device random;
    for (;;) {
      std::string name = "vantor-host-" + std::to_string(random()) + std::to_string(random());
      m_path = std::filesystem::temp_directory_path() / name;
      if (std::filesystem::create_directory(m_path)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  // `rel` is UTF-8, as the tests write it, on every system.
  std::filesystem::path operator/(const std::string& rel) const {
    return m_path / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
  }

 private:
  std::filesystem::path m_path;
};

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vantor::host::testing
