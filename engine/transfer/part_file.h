// The file a download is written into before it is complete.
//
// A PartFile lives beside its target as ".<name>.<random>.vantor-part" (the
// name cut at a character boundary so the whole stays within the 255 bytes
// a file name may take) and holds an exclusive advisory lock on it for as
// long as the object lives. commit() renames it over the target; an object
// destroyed without commit() removes it, so a failed or cancelled download
// leaves nothing behind. A process that dies mid-download cannot remove its
// file, but its lock dies with it: sweepPartFiles() removes every part file
// of a folder that no live writer holds, and each download sweeps its folder
// before it starts.
//
// Errors: vantor::Error "Não foi possível salvar o arquivo: {0}".
// Threads: one PartFile is used by one thread at a time; sweeps may run
// anywhere, also in another process at the same time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantor::engine {

inline constexpr std::string_view kPartSuffix = ".vantor-part";
inline constexpr size_t kLongestFileName = 255;  // bytes

// The part file name for `target` with the random `tag`: within
// kLongestFileName bytes, never splitting a UTF-8 character.
std::string partFileName(const std::string& targetName, std::string_view tag);

class PartFile {
 public:
  explicit PartFile(std::filesystem::path target);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void write(std::string_view bytes);
  // Flushes, closes and renames the file over the target.
  void commit();
  const std::filesystem::path& path() const { return m_path; }

 private:
  void discard() noexcept;

  std::filesystem::path m_target;
  std::filesystem::path m_path;
  int m_fd = -1;
};

// Removes the part files in `folder` whose writer is gone; answers how many.
// Files another writer still holds, and everything else, stay.
int sweepPartFiles(const std::filesystem::path& folder);

}  // namespace vantor::engine
