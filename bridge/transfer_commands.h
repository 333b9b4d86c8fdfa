// The transfer panel's commands over the engine's transfer queue:
//
//   transfer_upload (raw body; headers x-parent, x-name URI-encoded, x-mime)
//                                         → {"id"} of the queued upload (a
//                                           small file in one request)
//   transfer_upload_begin {parentId, name, mime, size, lastModified}
//                                         → {"upload", "task", "slice"}: a
//                                           file of any size, sent in slices
//   transfer_upload_chunk (raw body; headers x-upload, x-offset)
//                                         → {"received"}
//   transfer_upload_finish {id}           → {"task"}
//   transfer_upload_abort {id}            → null
//   transfer_download {id, openAfter}     → {"id"} of the queued download
//   transfer_download_zip {ids}           → {"id", "name", "files"}: the queued
//                                           archive's task, its file name and
//                                           how many files it holds
//   transfer_list                         → [TransferTask…]
//   transfer_cancel {id}, transfer_retry {id}, transfer_prioritize {id},
//   transfer_cancel_all                   → null
//   drive_thumb {id, priority?}           → the item's thumbnail (raw JPEG),
//                                           or an empty body when it has none
//                                           (also for an unknown id or with
//                                           no drive open)
//   drive_thumb_gate {raised}             → null; the music section raises it
//                                           while shown: drive_thumb requests
//                                           without `priority` wait until it
//                                           is lowered
//
// The event "transfers" carries the whole task list on every change; a
// finished download's task carries `savedPath`, the file it was written to.
//
// A file sent in slices is queued as its task at begin, so the panel shows
// it from the first slice; the slices go to a spool file on disk
// (bridge/upload_spool.h), which the task uploads once finish says it is
// whole. Its progress is the share received (up to 10 %) and then the
// upload's. Slices must come in order, for a known upload, within the
// announced size; anything else is refused with a worded error and lists
// nothing. Cancelling the task removes the spool file, and the next slice
// answers "Cancelado" (AbortError) so the page stops sending; a page that
// sends nothing for two minutes has its upload failed. A failed upload
// keeps its spool file for "Tentar de novo" until its task is dropped.
//
// Downloads are written through DownloadFiles: the name is reserved when
// the task is queued (two downloads of "foto.jpg" queued together become
// "foto.jpg" and "foto (1).jpg"), the bytes go to a partial file, and the
// file appears under its name only once complete, so a failed or cancelled
// download leaves nothing behind. A file whose content is held on this
// device (the file cache: opened before, or kept offline) is read from
// there instead of Telegram, also with no connection.
//
// Threads: every command runs on the engine's loop (Runs::Engine), where the
// queue, the drive and the file calls live. The services must outlive the
// command table.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor {
class WorkerPool;
}
namespace vantor::engine {
struct DriveItem;
class FileApi;
class LocalStore;
class ThumbReader;
class TransferQueue;
class UploadReservations;
}  // namespace vantor::engine

namespace vantor::vault {
class VaultFiles;
}

namespace vantor::bridge {

// Where downloads are written and under which names. The desktop program
// and `vantor-cli serve` hand in the host's saving rules (its name cleaning
// and length limits, the download mark, and the open-with cache that the
// host's find_cached reads); FolderDownloads serves a core without a host.
//
// Thread-safe: calls may come from any thread.
class DownloadFiles {
 public:
  virtual ~DownloadFiles() = default;
  // Reserves a free name for `name` in the downloads folder (or, with
  // `cacheKey`, the place of that item's copy in the open-with cache) and
  // opens its partial file. Answers the save's id and its final path; fails
  // with the text for the user.
  virtual Result<std::pair<std::string, std::filesystem::path>> begin(const std::string& name,
                                                                      const std::optional<std::string>& cacheKey) = 0;
  virtual Result<void> append(const std::string& id, std::string_view bytes) = 0;
  // Puts the finished file in place and answers where it is.
  virtual Result<std::filesystem::path> finish(const std::string& id) = 0;
  // Drops the save and its partial file; unknown ids are fine.
  virtual void abort(const std::string& id) = 0;
};

// Saves into `downloads`, and into `openCache` as <item id>/<name>, under
// names made safe (a name read from the channel never names another folder)
// and numbered "name (n).ext" while taken on disk or by another save.
std::shared_ptr<DownloadFiles> folderDownloads(std::filesystem::path downloads, std::filesystem::path openCache);

class PageUploads;  // the uploads the page sends in slices

struct TransferServices {
  engine::TransferQueue* queue = nullptr;  // owned by the runtime
  CoreContext* core = nullptr;             // the signed-in drive and the event sink
  // The file calls on the drive's channel; null while nobody is signed in.
  std::function<engine::FileApi*()> files;
  // Where downloads are written; null: folderDownloads(downloads, openCache).
  std::shared_ptr<DownloadFiles> saves;
  // The folder downloads are saved in (created when missing).
  std::filesystem::path downloads;
  // The content of `item` held on this device (valid for its current
  // content), or nothing when it must come from Telegram; may be empty.
  std::function<std::optional<std::filesystem::path>(const engine::DriveItem&)> held;
  // Opens a finished download with the system (openAfter); may be empty.
  std::function<void(const std::filesystem::path&)> open;
  // Where a file downloaded to be opened goes, as <item id>/<name> (the
  // host's open-with cache); empty: the downloads folder.
  std::filesystem::path openCache;
  // Where upload thumbnails are made (pictures and video frames); null: on
  // the engine's loop.
  WorkerPool* pool = nullptr;
  // The device store thumbnails are kept in; null: they are read each time.
  engine::LocalStore* store = nullptr;
  // Made on the first drive_thumb and kept (its limits span all requests).
  std::shared_ptr<engine::ThumbReader> thumbs;
  // Where an upload's name stays reserved from the moment it is queued
  // until it is listed (or its task is dropped), so names the page asks for
  // meanwhile keep clear of it; null: no reservations.
  engine::UploadReservations* uploadNames = nullptr;
  // Where files sent in slices are spooled (the profile's "spool" folder);
  // whatever is in it at registration is left from an earlier run and is
  // removed. Empty: slices are refused.
  std::filesystem::path spool;
  // The vault's files on the open drive (null while none is open or there
  // is no vault service): uploads into the vault folder are encrypted on
  // the way in, and slices are spooled already encrypted. May be empty.
  std::function<vault::VaultFiles*()> vaultFiles;
  // Made by registerTransferCommands.
  std::shared_ptr<PageUploads> pageUploads;
};

void registerTransferCommands(CommandTable& table, TransferServices& services);

// "%XX" sequences decoded; nullopt for a malformed sequence or a result that
// is not UTF-8 text without control characters. Exposed for the tests.
std::optional<std::string> decodeUriComponent(std::string_view text);

// `name` in `folder`, or "stem (1).ext", "stem (2).ext", … while taken on
// disk or in `taken`.
std::filesystem::path uniqueTarget(const std::filesystem::path& folder, const std::string& name,
                                   const std::set<std::filesystem::path>& taken = {});

}  // namespace vantor::bridge
