/*
 * Receives uploads on disk slice by slice. begin() checks the free space, creates a new .part file
 * under a fresh id and keeps its descriptor open in m_files. append() writes each slice only at
 * the exact next offset, and finish() closes the file once every announced byte has arrived and
 * marks it complete. A write or close failure, discard() and the destructor each close the
 * descriptor and remove the file. The SpooledFile handed out is the same object m_files holds, so
 * callers see received and complete change as later calls update them.
 */
#include "bridge/upload_spool.h"

#include <cerrno>

#include "base/log.h"
#include "base/os_file.h"
#include "base/random.h"
#include "base/system_error.h"

namespace vantor::bridge {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknown = "Envio não encontrado. Envie o arquivo de novo.";
// 64 << 20 is 67,108,864 bytes (64 MiB), added to every announced size in begin().
constexpr int64_t kRoomMargin = 64 << 20;  // left free on the disk beside a spool

// The system's reason in the program's words (the disk is full, …).
Error writeError(int error) { return systemError(std::error_code(error, std::generic_category())); }

}  // namespace

UploadSpool::UploadSpool(fs::path folder) : m_folder(std::move(folder)) {}

// Each discard() erases its entry, so taking the first entry until the map is empty closes and
// removes every held file.
UploadSpool::~UploadSpool() {
  while (!m_files.empty()) discard(m_files.begin()->first);
}

size_t UploadSpool::cleanStale() {
  size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(m_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Spool files are named <id>.part, so a stem found in m_files marks a live upload whose file
    // is kept; every other entry, folders included, is removed.
    if (m_files.count(it->path().stem().string())) continue;
    std::error_code gone;
    // An entry counts only when something was removed without error; a failure leaves it in place
    // and moves on.
    if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
  }
  if (removed) logInfo("upload", "removed " + std::to_string(removed) + " unfinished upload(s) left by an earlier run");
  return removed;
}

Result<std::shared_ptr<const SpooledFile>> UploadSpool::begin(int64_t size) {
  if (size < 0) return Error("Tamanho de arquivo inválido.");
  std::error_code ec;
  fs::create_directories(m_folder, ec);
  // Owner only, also when the folder was already there.
  if (!ec) fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return systemError(ec);
  const fs::space_info room = fs::space(m_folder, ec);
  // When the free space cannot be read, this check is skipped. Example: 100 MiB announced with 150
  // MiB free is refused, since 100 + 64 > 150.
  if (!ec && static_cast<uintmax_t>(size) + kRoomMargin > room.available)
    return Error("Não há espaço livre no disco para receber este arquivo.");

  auto file = std::make_shared<SpooledFile>();
  file->id = newId();
  file->path = m_folder / (file->id + ".part");
  file->size = size;
  int fd = os::createNew(file->path, false, true);
  if (fd < 0) return writeError(errno);
  // The descriptor stays open here until finish() or discard() closes it.
  m_files[file->id] = Open{file, fd};
  return std::shared_ptr<const SpooledFile>(file);
}

Result<int64_t> UploadSpool::append(const std::string& id, int64_t offset, std::string_view bytes) {
  auto it = m_files.find(id);
  if (it == m_files.end()) return Error(kUnknown);
  SpooledFile& file = *it->second.file;
  if (file.complete || it->second.fd < 0) return Error("Este envio já terminou.");
  // Example: after 4 of 10 bytes, only offset 4 is taken, and then at most 6 bytes.
  if (offset != file.received)
    return Error("Parte do arquivo fora de ordem: esperado o byte {0}, recebido o {1}.",
                 {std::to_string(file.received), std::to_string(offset)});
  if (static_cast<int64_t>(bytes.size()) > file.size - file.received)
    return Error("O arquivo enviado passou do tamanho anunciado ({0} bytes).", {std::to_string(file.size)});
  size_t done = 0;
  while (done < bytes.size()) {
    long n = os::writeSome(it->second.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes makes no progress, so it is reported as a full disk instead of
    // looping.
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      // A partly written slice would leave the file out of step with
      // `received`: the upload cannot go on.
      discard(id);
      return writeError(error);
    }
    done += static_cast<size_t>(n);
  }
  // Advanced only once the whole slice is on disk, so it matches the file's length.
  file.received += static_cast<int64_t>(bytes.size());
  return file.received;
}

Result<std::shared_ptr<const SpooledFile>> UploadSpool::finish(const std::string& id) {
  auto it = m_files.find(id);
  if (it == m_files.end()) return Error(kUnknown);
  SpooledFile& file = *it->second.file;
  if (file.complete) return std::shared_ptr<const SpooledFile>(it->second.file);
  if (file.received != file.size)
    return Error("O envio terminou antes do fim do arquivo ({0} de {1} bytes).",
                 {std::to_string(file.received), std::to_string(file.size)});
  // fd is cleared before discard() so the descriptor is not closed a second time.
  if (os::closeFile(it->second.fd) != 0) {
    const int error = errno;
    it->second.fd = -1;
    discard(id);
    return writeError(error);
  }
  it->second.fd = -1;
  file.complete = true;
  return std::shared_ptr<const SpooledFile>(it->second.file);
}

void UploadSpool::discard(const std::string& id) {
  auto it = m_files.find(id);
  if (it == m_files.end()) return;
  if (it->second.fd >= 0) os::closeFile(it->second.fd);
  std::error_code ec;
  fs::remove(it->second.file->path, ec);
  m_files.erase(it);
}

std::shared_ptr<const SpooledFile> UploadSpool::find(const std::string& id) const {
  auto it = m_files.find(id);
  return it == m_files.end() ? nullptr : it->second.file;
}

}  // namespace vantor::bridge
