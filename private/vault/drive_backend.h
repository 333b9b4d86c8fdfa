// The vault's storage on the signed-in account: the drive's item
// operations, the uploader and the file reader.
//
// Threads: engine loop only; the drive and the file calls must outlive it.
#pragma once

#include <functional>

#include "private/vault/vault_files.h"

namespace vantor {
class WorkerPool;
}
namespace vantor::engine {
class Drive;
class FileApi;
class FileReader;
}  // namespace vantor::engine

namespace vantor::vault {

class DriveVaultBackend : public VaultBackend {
 public:
  // `reader` reads through `files` (its message lookups are kept between
  // reads); `pool` makes upload thumbnails (none inside the vault) and may
  // be null.
  DriveVaultBackend(engine::Drive& drive, engine::FileApi& files, engine::FileReader& reader, WorkerPool* pool);

  std::vector<engine::DriveItem> items() override;
  Task<engine::DriveItem> createFolder(std::string name, std::string parentId,
                                       std::optional<std::string> role) override;
  Task<engine::DriveItem> update(std::string id, Json patch) override;
  Task<void> deleteForever(std::vector<std::string> ids) override;
  Task<engine::DriveItem> upload(engine::UploadSource source, std::string parentId,
                                 engine::UploadOptions options) override;
  Task<std::string> readRange(engine::DriveItem item, int64_t start, int64_t end, CancelSignal signal) override;
  Task<void> download(engine::DriveItem item, engine::ByteSink sink, engine::ReadOptions options) override;

 private:
  engine::Drive& m_drive;
  engine::FileApi& m_files;
  engine::FileReader& m_reader;
  WorkerPool* m_pool;
};

}  // namespace vantor::vault
