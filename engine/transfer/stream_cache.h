// Media streams: the registry of stream tokens and the block cache that
// answers byte ranges of drive files to audio and video elements.
//
// A stream is registered for a file item under its token — the item id, "-",
// and its size in decimal — and addressed as
//   /__vantor_stream/<token, URL-encoded>/arquivo<.ext>
// (the extension only tells the media element what to expect). The registry
// keeps the 30 most recently used tokens; registering a 31st drops the least
// recently used other token and cancels its unfinished blocks.
//
// Bytes are read in 1 MiB blocks (block k covers [k MiB, min(size, k+1 MiB)))
// through the BlockSource, and kept in one cache of 48 blocks shared by all
// streams, least recently used dropped first (an unfinished block dropped is
// cancelled). A read answers from the block holding its start, up to the end
// of that block, so one answer is at most 1 MiB. After a read the next 4
// blocks of the same stream are read ahead — at once when the asked block was
// already complete, else once it arrived, and only while the stream's focus
// (the block last asked for) has not moved on. When the focus moves, read-ahead
// blocks of that stream that are still running and lie before the new focus or
// more than 5 blocks after it are cancelled: a seek stops paying for bytes
// nobody will play. A block a request is waiting for is never cancelled by a
// focus move (asking for it clears its read-ahead mark).
//
// A read whose block is not complete may answer before it is: with
// StreamLimits::firstBytes set, the bytes at the read's own start are asked
// for at once, separately and briefly, and the read answers with them when
// they come before the block (so the answer is shorter than the rest of the
// block; the next read continues from the block). Read-ahead starts after a
// read has its answer, so an answer from the cache never waits for it.
//
// Thread rule: one StreamCache per engine loop; every call, and the
// BlockSource, run on that loop. Results (StreamChunk) are immutable and may
// be handed to another thread. The cache must outlive nothing: blocks still
// being read when it is destroyed are cancelled and their results dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "base/cancel.h"
#include "engine/model/drive_item.h"

namespace vantor::engine {

// The path prefix every stream address starts with.
inline constexpr std::string_view kStreamPrefix = "/__vantor_stream/";

// Reads bytes [offset, offset + length) of `item`; the answer holds exactly
// that many bytes or the call throws Error. It should stop with
// Error::aborted() once `signal` is cancelled (its result is ignored anyway).
using BlockSource =
    std::function<Task<std::string>(const DriveItem& item, uint64_t offset, uint64_t length, CancelSignal signal)>;

struct StreamLimits {
  uint64_t blockSize = 1u << 20;
  size_t blocksKept = 48;
  size_t tokensKept = 30;
  size_t readAhead = 4;
  size_t keepAfterFocus = 5;  // read-ahead further than this past the focus is cancelled
  // A read that finds its block still coming also asks for this many bytes
  // at its own start, and answers with whichever arrives first: a seek then
  // plays after one short request instead of a whole block. 0: off.
  uint64_t firstBytes = 0;
};

struct StreamStats {
  uint64_t bytes = 0;  // bytes of blocks read for this stream
  int64_t since = 0;   // when the stream was first registered (ms since epoch)
  int64_t lastAt = 0;  // when its last block arrived; 0 before the first
  int waiting = 0;     // requests now waiting for a block
};

// One answer to a range read: bytes [start, start + size()) of a file of
// `total` bytes. Shares the block's buffer, which never changes once read.
struct StreamChunk {
  uint64_t start = 0;
  uint64_t total = 0;
  std::string mime;  // the item's type, or "application/octet-stream"
  std::shared_ptr<const std::string> block;
  size_t offset = 0;  // where the answer starts inside `block`
  size_t length = 0;

  std::string_view bytes() const { return std::string_view(*block).substr(offset, length); }
  uint64_t size() const { return length; }
};

// Counters for the curious (and for tests): how blocks came and went.
struct StreamCounters {
  uint64_t reads = 0;       // block reads started (foreground and ahead)
  uint64_t aheadReads = 0;  // of which read-ahead
  uint64_t cancelled = 0;   // unfinished blocks cancelled (focus, eviction, release)
  uint64_t evicted = 0;     // blocks dropped to stay within the limit
};

class StreamCache {
 public:
  using Clock = std::function<int64_t()>;  // ms since epoch

  StreamCache(asio::any_io_executor loop, BlockSource source, Clock now = {}, StreamLimits limits = {});
  ~StreamCache();
  StreamCache(const StreamCache&) = delete;
  StreamCache& operator=(const StreamCache&) = delete;

  static std::string tokenOf(const DriveItem& item);
  // The token named by a stream address or given as is; "" when `urlOrToken`
  // is an address that names none.
  static std::string tokenFrom(std::string_view urlOrToken);

  // Registers (or refreshes) a stream for `item` and returns its address;
  // nothing for folders, empty files and vault content (its stored bytes are
  // ciphertext). A token registered again keeps its focus and statistics.
  std::optional<std::string> url(const DriveItem& item);

  bool has(std::string_view token) const;
  // The byte size of the stream's file; nothing when the token is unknown.
  std::optional<uint64_t> sizeOf(std::string_view token) const;
  std::optional<StreamStats> stats(std::string_view urlOrToken) const;
  // Cancels and forgets the stream's unfinished blocks; finished ones stay
  // cached. The token stays registered.
  void release(std::string_view urlOrToken);
  // Drops the stream's token and every block of it, finished ones too
  // (decrypted vault content when the vault locks).
  void forget(std::string_view urlOrToken);

  // Bytes from `start` to the end of the block holding it, cut to
  // max(1, end - start) bytes when `end` (exclusive) is given; `start` is held
  // within the file. Nothing when the token is not registered (or the file is
  // empty). Throws the block source's Error, or Error::aborted() when the
  // block was cancelled while this read waited for it.
  Task<std::optional<StreamChunk>> read(std::string token, uint64_t start, std::optional<uint64_t> end);

  size_t tokenCount() const;
  size_t blockCount() const;
  // Whether block `index` of `token` is cached (finished or not).
  bool cached(std::string_view token, uint64_t index) const;
  StreamCounters counters() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace vantor::engine
