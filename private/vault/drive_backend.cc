/*
 * Adapts the engine's drive, file API and file reader to the vault's backend interface, mostly by
 * forwarding each call and its arguments unchanged. items() is the one place where the result is
 * changed, and upload() is the one call that builds its own machinery.
 */
#include "private/vault/drive_backend.h"

#include <memory>

#include "engine/sync/drive.h"
#include "engine/sync/sync_engine.h"
#include "engine/transfer/file_reader.h"

namespace vantor::vault {

DriveVaultBackend::DriveVaultBackend(engine::Drive& drive, engine::FileApi& files, engine::FileReader& reader,
                                     WorkerPool* pool)
    : m_drive(drive), m_files(files), m_reader(reader), m_pool(pool) {}

std::vector<engine::DriveItem> DriveVaultBackend::items() {
  std::vector<engine::DriveItem> out = m_drive.items();
  // Trashed items are dropped here, so the vault's view from items() holds only live ones.
  std::erase_if(out, [](const engine::DriveItem& i) { return i.trashed(); });
  return out;
}

Task<engine::DriveItem> DriveVaultBackend::createFolder(std::string name, std::string parentId,
                                                        std::optional<std::string> role) {
  co_return co_await m_drive.createFolder(std::move(name), std::move(parentId), std::move(role));
}

Task<engine::DriveItem> DriveVaultBackend::update(std::string id, Json patch) {
  co_return co_await m_drive.update(std::move(id), std::move(patch));
}

Task<void> DriveVaultBackend::deleteForever(std::vector<std::string> ids) {
  co_await m_drive.deleteForever(std::move(ids));
}

Task<engine::DriveItem> DriveVaultBackend::upload(engine::UploadSource source, std::string parentId,
                                                  engine::UploadOptions options) {
  // Each upload builds a new index from the drive's sync state and takes the drive's uploader
  // settings with this backend's pool swapped in. The index and the uploader live in this
  // coroutine's frame until the awaited upload ends.
  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<engine::UploadIndex> index = engine::syncIndex(m_drive.sync());
  engine::UploaderOptions settings = m_drive.uploaderOptions();
  settings.pool = m_pool;
  engine::Uploader uploader(executor, m_files, *index, std::move(settings));
  co_return co_await uploader.upload(std::move(source), std::move(parentId), std::move(options));
}

Task<std::string> DriveVaultBackend::readRange(engine::DriveItem item, int64_t start, int64_t end,
                                               CancelSignal signal) {
  // Reads go through the shared reader, and the cancel signal is handed on to it.
  co_return co_await m_reader.readRange(item, start, end, std::move(signal));
}

Task<void> DriveVaultBackend::download(engine::DriveItem item, engine::ByteSink sink, engine::ReadOptions options) {
  co_await m_reader.download(item, std::move(sink), std::move(options));
}

}  // namespace vantor::vault
