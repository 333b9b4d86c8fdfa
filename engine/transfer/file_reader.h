// Reads of file content from the storage channel: whole downloads into a
// sink or a local file, exact byte ranges across a file's pieces, and the
// head of a file.
//
// The core read fetches [from, to) of one piece's document with
// upload.getFile: 512 KiB chunks (smaller ones for short reads, see
// planChunks), up to 4 requests in flight, results consumed in order, on
// the data centre that holds the document. It follows FILE_MIGRATE, waits
// out flood pauses (at most an hour per wait, announced through onNote),
// retries other failures three times, and whenever the file reference
// expired it reads the message again and resumes where it stopped, so no
// byte is delivered twice; a reference that expires again before a single
// byte arrived is refreshed at most kRefreshesWithoutProgress times in a
// row. The message lookups (channels.getMessages) wait out flood pauses and
// retry like the chunks do. A document that ends before its size, or a
// file whose pieces do not add up to its size, fails with
// "Arquivo incompleto no Telegram." — a read never yields a silently short
// file.
//
// Errors: vantor::Error with the user's text; a cancellation is
// Error::aborted().
//
// Threads: lives on the engine's event loop; `files` must outlive it.
// Several reads may run at once and share the document cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/file_api.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {

inline constexpr int64_t kReadChunk = 512 * 1024;
inline constexpr int64_t kSmallestHeadChunk = 64 * 1024;
inline constexpr int64_t kSeekChunk = 128 * 1024;
inline constexpr int64_t kShortSeek = 256 * 1024;
inline constexpr int kRequestsInFlight = 4;
inline constexpr int kReadAttempts = 3;
inline constexpr int64_t kLongestPauseSeconds = 3600;
inline constexpr int64_t kDocumentLifetimeMs = 30 * 60 * 1000;
inline constexpr int kRefreshesWithoutProgress = 3;

// The requests that read [from, to) of a document already cut at its size:
// the chunk size and the aligned offsets, in order.
struct ChunkPlan {
  int64_t chunk = 0;
  std::vector<int64_t> offsets;

  friend bool operator==(const ChunkPlan&, const ChunkPlan&) = default;
};
ChunkPlan planChunks(int64_t from, int64_t to);

// Receives the bytes of a read in order; the next chunk is fetched into
// memory only while this one is being written (at most 4 chunks ahead).
using ByteSink = std::function<Task<void>(std::string_view bytes)>;

// A pause Telegram asked for: the text and its end (ms), or nothing when the
// pause ended.
using PauseFn = std::function<void(std::optional<std::string> note, int64_t until)>;

struct ReadOptions {
  CancelSignal signal;
  std::function<void(double fraction)> onProgress;  // of the item's size
  PauseFn onNote;
};

struct FileReaderOptions {
  SleepFn sleep;                 // default: cancellableSleep
  std::function<int64_t()> now;  // ms since the epoch; default: system clock
  // Keep the connections to other data centres open between reads (see
  // keep-alive below). Off by default: tests read across data centres
  // without a timer left behind.
  bool keepAlive = false;
  // Whether the window is shown (keep-alive calls are made only then);
  // empty: always.
  std::function<bool()> visible;
};

// Audio facts Telegram keeps with an audio document.
struct AudioInfo {
  double duration = 0;  // seconds
  std::string title;
  std::string performer;

  friend bool operator==(const AudioInfo&, const AudioInfo&) = default;
};

inline constexpr int64_t kKeepAliveEveryMs = 20'000;
inline constexpr int64_t kKeepAliveForMs = 180'000;

class FileReader {
 public:
  FileReader(asio::any_io_executor executor, FileApi& files, FileReaderOptions options = {});
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Passes the whole file to `sink`, piece after piece.
  Task<void> download(const DriveItem& item, ByteSink sink, ReadOptions options = {});
  // Downloads into `target`: the bytes go to a part file beside it
  // (engine/transfer/part_file.h), renamed to `target` only when complete;
  // on failure or cancellation nothing is left, and part files that earlier
  // downloads into the same folder left behind (a process killed
  // mid-download) are removed first.
  Task<void> downloadTo(const DriveItem& item, const std::filesystem::path& target, ReadOptions options = {});
  // Bytes [start, end) of the file, across its pieces. Fails with
  // "Trecho do arquivo não encontrado." when the pieces end before `end`.
  Task<std::string> readRange(const DriveItem& item, int64_t start, int64_t end, CancelSignal signal = {});
  // Up to `length` bytes of piece 0 from `offset`; empty when piece 0
  // cannot be found.
  Task<std::string> readHead(const DriveItem& item, int64_t length, int64_t offset = 0);
  // Warms the document cache for the pieces 0 of `items`; failures ignored.
  Task<void> prepareHeads(const std::vector<DriveItem>& items);
  // The duration, title and performer Telegram stores with the item's
  // piece-0 document (the cached one, whatever its age: these never change;
  // read when not cached). Nothing for voice notes, documents without an
  // audio attribute and on any failure.
  Task<std::optional<AudioInfo>> audioInfo(const DriveItem& item);

  // Keep-alive (with `keepAlive` set): every read on a data centre other
  // than the home one records when it was used. A timer every 20 s forgets
  // the data centres unused for 180 s and, while the window is shown,
  // makes a harmless call to each remaining one (FileApi::touch), so the
  // next read finds its connection open; the timer stops when none remain
  // and starts again with the next such read.
  std::vector<int> keptAlive() const;

  // Bytes [from, to) of the document of message `msgId` (the core read with
  // its file-reference refreshes).
  Task<void> readPiece(int64_t msgId, int64_t from, int64_t to, const ByteSink& sink, const ReadOptions& options);

  // The cached (or freshly read) document of a message. Fails with
  // "Parte do arquivo não encontrada no Telegram." when it holds none.
  // Flood pauses are waited out, announced through options.onNote.
  Task<RemoteDocument> docOf(int64_t msgId, const ReadOptions& options);
  Task<RemoteDocument> docOf(int64_t msgId);
  // Reads all stale or missing ids in one request.
  Task<void> docsOf(const std::vector<int64_t>& msgIds, const ReadOptions& options);
  Task<void> docsOf(const std::vector<int64_t>& msgIds);
  void forget(int64_t msgId) { m_docs.erase(msgId); }

  // Until when Telegram asked downloads to pause (0: none), and when the last
  // chunk of a foreground read arrived.
  int64_t pausedUntil() const { return m_pausedUntil; }
  int64_t lastForeground() const { return m_lastForeground; }

 private:
  struct Cached {
    RemoteDocument doc;
    int64_t fetchedAt = 0;
    uint64_t seq = 0;
  };
  Task<void> readDocument(const RemoteDocument& doc, int64_t from, int64_t to, const ByteSink& sink,
                          const ReadOptions& options, int64_t& reached);
  Task<std::string> fetchChunk(RemoteDocument doc, std::shared_ptr<int> dc, int64_t offset, int limit,
                               ReadOptions options);
  // The documents of `ids` (channels.getMessages), as patient as a chunk.
  Task<std::map<int64_t, RemoteDocument>> lookup(std::vector<int64_t> ids, const ReadOptions& options);
  // When `failure` is a flood wait: waits it out (at most an hour, announced
  // through onNote) and answers true.
  Task<bool> waitOutFlood(const Error& failure, const ReadOptions& options);
  void remember(int64_t msgId, const RemoteDocument& doc);
  void evict(size_t bound);
  int64_t now() const;
  void usedDc(int dc);
  Task<void> keepAlive();

  asio::any_io_executor m_executor;
  FileApi& m_files;
  FileReaderOptions m_options;
  std::map<int64_t, Cached> m_docs;
  uint64_t m_seq = 0;
  int64_t m_pausedUntil = 0;
  int64_t m_lastForeground = 0;
  std::map<int, int64_t> m_dcUsed;  // data centre → last use (ms)
  bool m_keepAliveRunning = false;
  CancelSource m_stop;  // ends the keep-alive timer with the reader
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vantor::engine
