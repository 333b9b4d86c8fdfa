// The upload pipeline: turns a readable source into drive messages in the
// storage channel.
//
// A file is cut into pieces of kPieceSize bytes, each one document whose
// bytes travel in 512 KiB parts, four parts in flight per piece (big-file
// parts above 10 MiB per piece). Pieces go last to first and the piece that
// carries the item's metadata goes last, so no device lists a file before all
// of its pieces exist. Content the channel already holds is not sent again:
// its documents are re-sent under the new item, but only on proof that the
// bytes are the same (equal size, fingerprint and content digest, see
// content_digest.h); a file without a digest is never a source of copies.
//
// The fingerprint and the digest written with a file are those of the bytes
// sent, gathered as they are read. A source that changed while it was read
// (its size or modification time differ at the end, or the bytes sent do
// not match the fingerprint taken before) fails with "O arquivo mudou
// durante o envio. Tente de novo." before its meta is sent, and the pieces
// already sent are deleted: nothing is stored under a name that does not
// describe it.
// Every Telegram call goes through retry(): flood waits are waited out and
// never given up, other failures are retried with a back-off of 1, 2, 4, 8,
// 15 and 15 s, and refusals that cannot heal (missing or invalid parts, an
// invalid peer or channel) fail at once.
//
// Errors: vantor::Error with the user's text; a cancellation is
// Error::aborted(). A failed upload may leave orphan pieces in the channel
// (the synchronisation deletes old ones); it never leaves a listed item
// whose pieces are missing.
//
// Threads: an Uploader lives on the engine's event loop; `files` and `index`
// must outlive it. Several uploads may run at once, each with its own
// random file ids.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "base/loop.h"
#include "engine/model/channel.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/content_digest.h"
#include "engine/transfer/file_api.h"
#include "engine/transfer/thumbnail.h"
#include "engine/transfer/video_thumbnail.h"

namespace vantor::engine {

class BlobCache;

inline constexpr int64_t kChunkSize = 512 * 1024;
inline constexpr int64_t kBigFileThreshold = 10 * 1024 * 1024;  // above it: big-file parts
inline constexpr int kPartsInFlight = 4;
inline constexpr int64_t kExifHead = 128 * 1024;

// What a source is now, to tell whether it changed while it was read.
struct SourceStamp {
  int64_t size = 0;
  int64_t lastModified = 0;  // ms since the epoch

  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// A named, sized, readable source of bytes.
struct UploadSource {
  std::string name;
  int64_t size = 0;
  std::string type;          // media type; may be empty
  int64_t lastModified = 0;  // ms since the epoch; 0 when unknown
  // Bytes [start, end); may answer fewer bytes when the source changed.
  std::function<Task<std::string>(int64_t start, int64_t end)> read;
  // Releases the source after the upload; errors are ignored. Optional.
  std::function<Task<void>()> close;
  // The local file that holds the whole content, when the source is one:
  // thumbnails then decode it from the disk instead of reading it into
  // memory. Optional.
  std::optional<std::filesystem::path> file;
  // A ready thumbnail, when the source can provide one (nothing: make one
  // from the content). Optional.
  std::function<Task<std::optional<Thumbnail>>()> thumb;
  // The source's size and modification time as they are now (a local
  // file); compared with `size` and `lastModified` once everything was
  // read. Fails when the source is gone. Optional.
  std::function<Task<SourceStamp>()> stamp;
};

// A source over a local file (opened per read, so the file is not held open
// between parts; `file` names it; `stamp` reads its size and time again).
// Throws when the file cannot be read.
UploadSource fileSource(const std::filesystem::path& path, std::string mime = {});
// A source over bytes in memory (small contents, tests).
UploadSource memorySource(std::string name, std::string bytes, std::string mime = {});

// Temporary status shown during a transfer (a pause), or nothing to clear it.
using NoteFn = std::function<void(std::optional<std::string> note)>;

struct VaultContent {
  int64_t size = 0;  // of the plain content
  std::string mime;
};

struct UploadOptions {
  CancelSignal signal;
  std::function<void(double fraction)> onProgress;
  NoteFn onNote;
  std::optional<std::string> nameOverride;
  std::optional<VaultContent> vault;  // the source yields vault ciphertext
};

// What the upload reads from and writes to the drive index.
class UploadIndex {
 public:
  virtual ~UploadIndex() = default;
  // Complete files and folders, trashed ones included.
  virtual std::vector<DriveItem> items() const = 0;
  virtual std::optional<DriveItem> item(const std::string& id) const = 0;
  // Complete files of this size and fingerprint: the only ones an upload
  // may reuse the content of. The default filters items().
  virtual std::vector<DriveItem> filesWithFingerprint(int64_t size, const std::string& hash) const;
  // A message the channel just confirmed, taken into the index at once.
  virtual void ingest(const MessageFacts& message) = 0;
  // Messages this device just deleted.
  virtual void remove(const std::vector<int64_t>& msgIds) = 0;
};

// Sleeps `delay`, failing with Error::aborted() as soon as `signal` is set.
using SleepFn = std::function<Task<void>(std::chrono::milliseconds delay, const CancelSignal& signal)>;
// The real sleep: steps of at most one second, checking the signal.
Task<void> cancellableSleep(std::chrono::milliseconds delay, const CancelSignal& signal);

struct UploaderOptions {
  // Largest document per message. Another value is honoured only when
  // `testServer` is set (small pieces test multi-piece files with little
  // data); against real Telegram the constant always applies.
  int64_t pieceSize = kPieceSize;
  bool testServer = false;
  std::string platform{kPlatform};  // caption `o`
  bool thumbnails = true;            // pictures and videos of one piece get a JPEG thumbnail
  WorkerPool* pool = nullptr;        // where thumbnails are made; null: on the loop
  std::chrono::milliseconds videoTimeout = kVideoThumbnailTimeout;
  // Where replaced contents are kept for this device (may be null).
  BlobCache* blobs = nullptr;
  SleepFn sleep;                     // default: cancellableSleep
  std::function<int64_t()> now;      // ms since the epoch; default: system clock
};

// The target of a copy of existing documents.
struct CopyTarget {
  std::string id;
  std::string parentId;
  std::string name;
  int64_t now = 0;
  std::optional<std::string> hash;
  std::optional<std::string> digest;
  // The copy's media type; none: the source's.
  std::optional<std::string> mime;
};

class Uploader {
 public:
  Uploader(asio::any_io_executor executor, FileApi& files, UploadIndex& index, UploaderOptions options = {});

  int64_t pieceSize() const { return m_pieceSize; }

  // Uploads `source` into folder `parentId`; the source's close() runs
  // afterwards in every case. Returns the new item as the index holds it.
  Task<DriveItem> upload(UploadSource source, std::string parentId, UploadOptions options = {});

  // Sends bytes [start, start + length) of `source` as the parts of one
  // document named `name`; `onBytes` receives each part's length once sent;
  // `tally`, when given, gathers the fingerprint and digest of the bytes
  // read (offsets within the whole source).
  Task<UploadedFile> uploadRange(UploadSource& source, int64_t start, int64_t length, std::string name,
                                 std::function<void(int64_t)> onBytes, CancelSignal signal, NoteFn note,
                                 ContentTally* tally = nullptr);

  // Re-sends the documents of `source` (all of its pieces) as a new item.
  Task<DriveItem> copyParts(const DriveItem& source, CopyTarget target, CancelSignal signal = {}, NoteFn note = {});
  // A copy under a new id, in `parentId` or the item's own folder.
  Task<DriveItem> duplicate(const DriveItem& item, std::string name, std::optional<std::string> parentId = {});

  // The thumbnail of a picture (not SVG, at most 80 MiB) or a video, from
  // the source's own thumb, else its local file, else its bytes read into
  // memory (at most 40 MiB for pictures, 150 MiB for videos); nothing for
  // other types and on any failure. Made on the worker pool when one is set.
  Task<std::optional<Thumbnail>> makeThumbnail(UploadSource& source, std::string mime);

  // Replaces the content of the file `item` with `content`, keeping its id
  // and everything else its record says (name, folder, star, …) as the
  // channel holds it when the new content is in: the meta message is read
  // again just before the edit and only the content's fields are written
  // onto it, so another device's rename, move or star made meanwhile stays
  // ("Item não encontrado." when the message is gone or no longer holds the
  // item; nothing is edited then). One
  // document named as the item (vault: "cofre-<id>.bin", media type
  // application/octet-stream), without thumbnail, and a record with the new
  // size, media type (the content's, else the old one), modification time,
  // one piece and the new fingerprint and digest (vault: the plain size and
  // type given, neither). An empty content is stored as one line feed
  // (Telegram keeps no empty documents). A content that changes while it is
  // read fails like an upload, before the edit.
  //
  // The item's meta message is edited in place with the new document, so
  // the file is never missing from the channel: if anything fails before
  // the edit, the old content stays; the old content's other pieces are
  // deleted after it (a failure there leaves them as pieces beyond the
  // file's count, which reads ignore). Only a file whose meta message holds
  // no document (an empty file) has that message deleted and a new one sent
  // under the same id, because Telegram does not add media to a message by
  // an edit. Not vault: the new content goes into the blob cache. The
  // source's close() runs afterwards in every case.
  Task<DriveItem> replaceContent(const DriveItem& item, UploadSource content,
                                 std::optional<VaultContent> vault = std::nullopt, CancelSignal signal = {},
                                 NoteFn note = {});

  // Runs `action` until it succeeds, under the rules above.
  Task<void> retry(std::function<Task<void>()> action, const CancelSignal& signal, const NoteFn& note);

 private:
  Task<SentMessage> send(std::optional<NewDocument> document, std::string caption, const CancelSignal& signal,
                         const NoteFn& note);
  Task<DriveItem> uploadPieces(UploadSource& source, const std::string& parentId, const UploadOptions& options);
  DriveItem finish(const std::string& id, const SentMessage& meta, const std::string& caption);
  Task<void> dropPieces(const std::vector<int64_t>& msgIds);
  Task<DriveItem> replaceBody(const DriveItem& item, UploadSource& content, const std::optional<VaultContent>& vault,
                              const CancelSignal& signal, const NoteFn& note);
  Task<void> keepContent(const DriveItem& record, UploadSource& content);
  int64_t now() const;

  asio::any_io_executor m_executor;
  FileApi& m_files;
  UploadIndex& m_index;
  UploaderOptions m_options;
  int64_t m_pieceSize;
};

// The fingerprint of the source (content_digest.h), from its samples only.
Task<std::string> fingerprint(UploadSource& source);

// Media type of a piece's document: the item's own for a single plain
// piece, else "application/octet-stream".
std::string pieceMime(const DriveItem& item);

}  // namespace vantor::engine
