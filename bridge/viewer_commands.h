// What the media viewer and the video player ask of the core: a file's whole
// content through the device's file cache, the EXIF facts of a picture, and
// subtitles read the one way every device reads them.
//
//   viewer_file {id}         → the file's bytes (raw, typed with the item's
//                              type). A valid copy in the file cache answers
//                              at once; otherwise the file is downloaded,
//                              kept in the cache (within its limits) and
//                              sent. While it downloads, the event
//                              "viewer-progress" {id, progress (0–1)} follows
//                              it. Two asks for one file share one download.
//   viewer_prefetch {id}     → null once the file is in the cache (the same
//                              download, nothing sent): the neighbours of the
//                              picture shown, so that stepping is instant.
//   viewer_cancel {id}       → null; stops the download of `id` (its askers
//                              fail with "Cancelado").
//   exif_read                raw body: the first bytes of a picture (only
//                              the first 262,144 are read) → the EXIF record
//                              {taken?, make?, model?, fnumber?, exposure?,
//                              iso?, focal?, width?, height?, geo?: [lat, lon]}
//   subtitle_load            raw body: a subtitle file → {cues: [{start, end,
//                              text}]} sorted by start; fails with "Arquivo
//                              grande demais para ser legenda." over 5 MiB and
//                              "Não encontrei falas nesse arquivo (use .srt ou
//                              .vtt)." without cues
//   subtitle_candidates {video, names}
//                            → {candidates: [{name, score}], auto: index|null}:
//                              the subtitle files among a video's sibling
//                              names, best first, and the one to load by itself
//
// Vault files are decrypted by the vault while it is open (`decrypt`) and
// answered from memory: nothing of them is read from or kept in the file
// cache, and viewer_prefetch does nothing for them (the bytes would not be
// kept). Without `decrypt` they are refused as not found; while the vault is
// locked `decrypt` fails with the vault's "Abra o cofre primeiro.".
//
// Threads: viewer_* run on the engine's loop, where the drive, the cache and
// the reader live; the byte formats run on the worker pool. The service must
// outlive the command table's server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/json.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "engine/transfer/blob_cache_fetch.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/file_reader.h"
#include "formats/exif.h"

namespace vantor::engine {
class BlobCache;
}

namespace vantor::bridge {

// The head of a picture the EXIF reader looks at.
inline constexpr size_t kExifHeadBytes = 262'144;

Json exifJson(const formats::ExifRecord& record);

// Bytes [offset, offset + length) of the valid cached copy of `item`, or
// nothing when the cache holds none (or it is shorter than that). Media
// streams read through it so that a file opened before plays from the device.
std::optional<std::string> readCachedRange(engine::BlobCache& cache, const engine::DriveItem& item, uint64_t offset,
                                           uint64_t length);

struct ViewerServices {
  CoreContext* core = nullptr;  // "viewer-progress"
  std::function<std::optional<engine::DriveItem>(const std::string& id)> item;
  std::function<engine::BlobCache&()> blobs;
  // Passes the whole content to the sink; throws Error (AbortError once the
  // signal fires). Fails with the connection message while no drive is open.
  std::function<Task<void>(const engine::DriveItem&, engine::ByteSink, engine::ReadOptions)> download;
  // The clear content of a vault file (`enc`), decrypted as it arrives;
  // throws while the vault is locked.
  std::function<Task<void>(const engine::DriveItem&, engine::ByteSink, engine::ReadOptions)> decrypt;
};

class ViewerService {
 public:
  // Registers the commands in `table`, which must outlive the service.
  ViewerService(CommandTable& table, ViewerServices services);
  ~ViewerService();

 private:
  using Bytes = std::shared_ptr<const std::string>;
  Task<Bytes> whole(std::string id);

  ViewerServices m_services;
  engine::SharedFetches<Bytes> m_fetches;
  std::map<std::string, std::shared_ptr<CancelSource>> m_running;
};

void registerSubtitleCommands(CommandTable& table);

}  // namespace vantor::bridge
