/*
 * Three coroutine helpers for transfers. The upload and replacement helpers each build a
 * short-lived Uploader on the calling coroutine's executor, using the drive's sync index and
 * uploader options plus the given worker pool; the replacement also passes the file cache. The
 * download helper builds a FileReader over the file API and writes the item to the target.
 */
#include "services/transfers.h"

#include <memory>
#include <utility>

#include "engine/sync/drive.h"
#include "engine/sync/sync_engine.h"

namespace vantor::services {

Task<engine::DriveItem> uploadFile(engine::Drive& drive, engine::FileApi& files, engine::UploadSource source,
                                   std::string parentId, engine::UploadOptions options, WorkerPool* pool) {
  auto executor = co_await asio::this_coro::executor;
  // The index lives in this frame, which stays alive until the awaited upload ends, so the
  // uploader's reference to it stays valid.
  std::unique_ptr<engine::UploadIndex> index = engine::syncIndex(drive.sync());
  engine::UploaderOptions settings = drive.uploaderOptions();
  settings.pool = pool;
  engine::Uploader uploader(executor, files, *index, std::move(settings));
  co_return co_await uploader.upload(std::move(source), std::move(parentId), std::move(options));
}

Task<engine::DriveItem> replaceFileContent(engine::Drive& drive, engine::FileApi& files, engine::DriveItem item,
                                           engine::UploadSource content, WorkerPool* pool, engine::BlobCache* blobs) {
  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<engine::UploadIndex> index = engine::syncIndex(drive.sync());
  engine::UploaderOptions settings = drive.uploaderOptions();
  settings.pool = pool;
  // Only the replacement hands the cache to the uploader.
  settings.blobs = blobs;
  engine::Uploader uploader(executor, files, *index, std::move(settings));
  co_return co_await uploader.replaceContent(item, std::move(content));
}

Task<void> downloadFile(engine::FileApi& files, engine::DriveItem item, std::filesystem::path target,
                        engine::ReadOptions options) {
  auto executor = co_await asio::this_coro::executor;
  engine::FileReader reader(executor, files);
  co_await reader.downloadTo(item, target, options);
}

}  // namespace vantor::services
