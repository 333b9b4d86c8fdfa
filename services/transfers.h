// Uploads and downloads of single files, the same for every front end: the
// page's transfer queue and the command line's put and get call these, so
// an upload is always set up from its drive (a test server's piece size,
// the drive's clock) and lands in the drive's index at once.
//
// Errors: vantor::Error with the user's text; a cancellation is
// Error::aborted() (see engine/transfer/upload.h and file_reader.h).
//
// Threads: coroutines on the engine's loop, where the drive and the file
// calls live; `drive`, `files` and `pool` must outlive the call.
#pragma once

#include <filesystem>
#include <string>

#include "base/asio.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/upload.h"

namespace vantor {
class WorkerPool;
}
namespace vantor::engine {
class BlobCache;
class Drive;
class FileApi;
}  // namespace vantor::engine

namespace vantor::services {

// Uploads `source` into the folder `parentId` of `drive`; answers the new
// item. Thumbnails are made on `pool` (null: on the loop).
Task<engine::DriveItem> uploadFile(engine::Drive& drive, engine::FileApi& files, engine::UploadSource source,
                                   std::string parentId, engine::UploadOptions options, WorkerPool* pool = nullptr);

// Replaces the content of the file `item` of `drive` with `content`,
// keeping its id, name, folder and the rest of its record (see
// engine::Uploader::replaceContent); answers the updated item. The new
// content is kept in `blobs` for this device when given.
Task<engine::DriveItem> replaceFileContent(engine::Drive& drive, engine::FileApi& files, engine::DriveItem item,
                                           engine::UploadSource content, WorkerPool* pool = nullptr,
                                           engine::BlobCache* blobs = nullptr);

// Writes the whole content of `item` to `target`; the file appears under
// that name only once complete.
Task<void> downloadFile(engine::FileApi& files, engine::DriveItem item, std::filesystem::path target,
                        engine::ReadOptions options);

}  // namespace vantor::services
