#include "engine/transfer/part_file.h"

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/os_file.h"
#include "base/random.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSaveText = "Não foi possível salvar o arquivo: {0}";

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary.
std::string cutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool isPartFileName(const std::string& name) {
  return name.size() > kPartSuffix.size() + 1 && name[0] == '.' &&
         std::string_view(name).substr(name.size() - kPartSuffix.size()) == kPartSuffix;
}

Error saveError(const std::string& why) { return Error(kSaveText, {why}); }

}  // namespace

std::string partFileName(const std::string& targetName, std::string_view tag) {
  const size_t fixed = 2 + tag.size() + kPartSuffix.size();  // the two dots
  const std::string name = cutUtf8(targetName, kLongestFileName > fixed ? kLongestFileName - fixed : 0);
  return "." + name + "." + std::string(tag) + std::string(kPartSuffix);
}

PartFile::PartFile(fs::path target) : m_target(std::move(target)) {
  const fs::path dir = m_target.has_parent_path() ? m_target.parent_path() : fs::path(".");
  // A sweep in another process may take a file between its creation and
  // our lock: then the file we hold is no longer the one at the path, and
  // a new name is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    m_path = dir / partFileName(m_target.filename().string(), newId());
    m_fd = os::createNew(m_path, true, false);
    if (m_fd < 0) throw saveError(std::strerror(errno));
    if (!os::lockFile(m_fd, true)) {
      const int e = errno;
      discard();
      throw saveError(std::strerror(e));
    }
    if (os::isFileAt(m_fd, m_path)) return;
    os::closeFile(m_fd);
    m_fd = -1;
  }
  throw saveError(m_path.filename().string());
}

PartFile::~PartFile() { discard(); }

void PartFile::discard() noexcept {
  if (m_fd < 0) return;
  std::error_code ec;
  fs::remove(m_path, ec);  // still locked: no sweep takes it meanwhile
  os::closeFile(m_fd);
  m_fd = -1;
}

void PartFile::write(std::string_view bytes) {
  if (m_fd < 0) throw saveError(m_target.filename().string());
  while (!bytes.empty()) {
    const long n = os::writeSome(m_fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw saveError(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void PartFile::commit() {
  if (m_fd < 0) throw saveError(m_target.filename().string());
  std::error_code ec;
  fs::rename(m_path, m_target, ec);
  if (ec) throw saveError(ec.message());
  os::closeFile(m_fd);
  m_fd = -1;
}

int sweepPartFiles(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isPartFileName(name)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const int fd = os::openForReading(it->path(), true);
    if (fd < 0) continue;
    // Held: a download is writing it. Free: its writer is gone.
    if (os::lockFile(fd, false)) {
      std::error_code gone;
      if (fs::remove(it->path(), gone)) ++removed;
    }
    os::closeFile(fd);
  }
  return removed;
}

}  // namespace vantor::engine
