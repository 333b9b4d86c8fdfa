/*
 * Reads documents stored as numbered pieces in channel messages and delivers their bytes, in
 * order, to a sink. download and readRange walk the pieces, and readPiece reads one piece,
 * refreshing expired file references from its message. readDocument splits a range into aligned
 * chunks kept up to kRequestsInFlight at a time, and fetchChunk retries one chunk through
 * data-centre moves, flood waits and plain failures. Documents of messages are cached per reader
 * with a fetch time and a sequence number, and evicted oldest-fetched first. Non-home data centres
 * used recently are touched periodically by a keepAlive coroutine.
 */
#include "engine/transfer/file_reader.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>

#include "base/error.h"
#include "base/random.h"
#include "engine/account/telegram_errors.h"
#include "engine/model/task_group.h"
#include "engine/transfer/part_file.h"

namespace vantor::engine {
namespace {

constexpr const char* kTruncatedText = "Arquivo incompleto no Telegram.";
constexpr const char* kMissingPieceText = "Parte do arquivo não encontrada no Telegram.";
constexpr const char* kRangeText = "Trecho do arquivo não encontrado.";
constexpr const char* kPauseNote = "O Telegram pediu uma pausa nos downloads da sua conta.";
// Cache bounds applied after a single lookup and after a batch lookup.
constexpr size_t kCacheBoundSingle = 200;
constexpr size_t kCacheBoundBatch = 400;
// At most this many FILE_MIGRATE moves per chunk request before the error is thrown.
constexpr int kMaxMoves = 3;

// One request of a read: filled by its coroutine, consumed in order.
struct Slot {
  // The spawn handler sets done once bytes or error are filled. readDocument waits on slots in
  // launch order, so chunks reach the sink in offset order whatever order they finish in.
  explicit Slot(asio::any_io_executor executor) : done(std::move(executor)) {}
  int64_t offset = 0;
  std::string bytes;
  std::exception_ptr error;
  Signal done;
};

// The pieces of the current content in order. Pieces numbered at or beyond
// the file's count are what is left of an earlier, longer content (replaced
// in place, their deletion pending) and never part of this one.
std::vector<PartRef> sortedParts(const DriveItem& item) {
  std::vector<PartRef> parts;
  for (auto& p : item.parts)
    if (p.index < std::max(1, item.totalParts)) parts.push_back(p);
  std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.index < b.index; });
  return parts;
}

// The pieces of a complete file in order; a missing piece fails the read
// instead of shifting every later byte.
std::vector<PartRef> completeParts(const DriveItem& item) {
  std::vector<PartRef> parts = sortedParts(item);
  // E.g. totalParts 3 with pieces 0, 2, 3: the filter keeps 0 and 2, and count 2 != 3 fails. With
  // 0, 1, 1 the count matches, but index 1 at position 2 fails.
  if (static_cast<int>(parts.size()) != item.totalParts) throw Error(kMissingPieceText);
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].index != static_cast<int>(i)) throw Error(kMissingPieceText);
  return parts;
}

}  // namespace

// From offset 0, the chunk halves while half still covers the range, down to kSmallestHeadChunk,
// so a small file takes one small request. A short range elsewhere uses kSeekChunk; otherwise
// kReadChunk. Offsets start at from rounded down to the chunk, e.g. chunk 1024 and range 1500 to
// 3000 give offsets 1024 and 2048. An empty range yields no offsets.
ChunkPlan planChunks(int64_t from, int64_t to) {
  ChunkPlan plan;
  if (to <= from) return plan;
  int64_t chunk = kReadChunk;
  if (from == 0) {
    while (chunk > kSmallestHeadChunk && chunk / 2 >= to) chunk /= 2;
  } else if (to - from <= kShortSeek) {
    chunk = kSeekChunk;
  }
  plan.chunk = chunk;
  for (int64_t offset = from / chunk * chunk; offset < to; offset += chunk) plan.offsets.push_back(offset);
  return plan;
}

FileReader::FileReader(asio::any_io_executor executor, FileApi& files, FileReaderOptions options)
    : m_executor(std::move(executor)), m_files(files), m_options(std::move(options)) {
  // A missing sleep function falls back to cancellableSleep, so every wait below calls
  // m_options.sleep without a check.
  if (!m_options.sleep) m_options.sleep = cancellableSleep;
}

// Clearing the shared flag tells a running keepAlive, which holds its own copy of the pointer, not
// to touch this reader. Cancelling stop ends its current sleep.
FileReader::~FileReader() {
  *m_alive = false;
  m_stop.cancel();
}

// Only data centres other than home and 0 are tracked. Records the time of use and starts
// keepAlive only if none runs. keepAlive clears the flag when nothing is left, so the next use
// starts a new one.
void FileReader::usedDc(int dc) {
  if (!m_options.keepAlive || dc == 0 || dc == m_files.homeDc()) return;
  m_dcUsed[dc] = now();
  if (m_keepAliveRunning) return;
  m_keepAliveRunning = true;
  asio::co_spawn(m_executor, keepAlive(), asio::detached);
}

// keepAlive iterates over this copy, so usedDc can add entries during a touch without disturbing
// the loop.
std::vector<int> FileReader::keptAlive() const {
  std::vector<int> out;
  for (auto& [dc, at] : m_dcUsed) out.push_back(dc);
  return out;
}

Task<void> FileReader::keepAlive() {
  // Copies: the reader may be gone when a wait ends (then `alive` says so
  // and nothing of it is touched).
  const std::shared_ptr<bool> alive = m_alive;
  const SleepFn sleep = m_options.sleep;
  const CancelSignal stop = m_stop.signal();
  while (true) {
    try {
      // A cancelled or failed sleep ends the loop; together with the destructor, this is how
      // keepAlive stops.
      co_await sleep(std::chrono::milliseconds(kKeepAliveEveryMs), stop);
    } catch (const std::exception&) {
      co_return;
    }
    if (!*alive) co_return;
    const int64_t t = now();
    // Drops data centres unused for kKeepAliveForMs. When none remain, the running flag is cleared
    // and the coroutine ends.
    std::erase_if(m_dcUsed, [t](const auto& entry) { return t - entry.second >= kKeepAliveForMs; });
    if (m_dcUsed.empty()) {
      m_keepAliveRunning = false;
      co_return;
    }
    // While visible answers false, no touches are sent, but the loop keeps waking and pruning.
    if (m_options.visible && !m_options.visible()) continue;
    for (int dc : keptAlive()) {
      try {
        co_await m_files.touch(dc);
      } catch (const std::exception&) {
        // A connection that cannot be kept is made again by the next read.
      }
      // The reader may have been destroyed during the touch; this is checked before members are
      // used again.
      if (!*alive) co_return;
    }
  }
}

int64_t FileReader::now() const {
  if (m_options.now) return m_options.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void FileReader::remember(int64_t msgId, const RemoteDocument& doc) {
  // seq rises with each remember, so evict removes the least recently fetched entry, not the least
  // recently read.
  m_docs[msgId] = Cached{doc, now(), ++m_seq};
}

void FileReader::evict(size_t bound) {
  // One linear search per removal, repeated until the cache is down to bound.
  while (m_docs.size() > bound) {
    auto oldest = std::min_element(m_docs.begin(), m_docs.end(),
                                   [](auto& a, auto& b) { return a.second.seq < b.second.seq; });
    m_docs.erase(oldest);
  }
}

Task<RemoteDocument> FileReader::docOf(int64_t msgId) {
  const ReadOptions options;
  co_return co_await docOf(msgId, options);
}

// Cached documents younger than kDocumentLifetimeMs are answered without a request. A message that
// no longer holds a document is dropped from the cache and fails with the missing-piece error.
Task<RemoteDocument> FileReader::docOf(int64_t msgId, const ReadOptions& options) {
  auto it = m_docs.find(msgId);
  if (it != m_docs.end() && now() - it->second.fetchedAt < kDocumentLifetimeMs) co_return it->second.doc;
  std::vector<int64_t> ids(1, msgId);
  auto docs = co_await lookup(ids, options);
  auto found = docs.find(msgId);
  if (found == docs.end()) {
    m_docs.erase(msgId);
    throw Error(kMissingPieceText);
  }
  remember(msgId, found->second);
  evict(kCacheBoundSingle);
  co_return found->second;
}

Task<void> FileReader::docsOf(const std::vector<int64_t>& msgIds) {
  const ReadOptions options;
  co_await docsOf(msgIds, options);
}

// Only missing or expired ids are asked for, in one request. Ids the channel leaves out stay
// uncached and fail later in docOf.
Task<void> FileReader::docsOf(const std::vector<int64_t>& msgIds, const ReadOptions& options) {
  std::vector<int64_t> wanted;
  const int64_t t = now();
  for (int64_t id : msgIds) {
    auto it = m_docs.find(id);
    if (it == m_docs.end() || t - it->second.fetchedAt >= kDocumentLifetimeMs) wanted.push_back(id);
  }
  if (wanted.empty()) co_return;
  auto docs = co_await lookup(wanted, options);
  for (auto& [id, doc] : docs) remember(id, doc);
  evict(kCacheBoundBatch);
}

// Aborts propagate at once. A flood wait is slept out and resets the attempt count. Other errors
// wait 600 ms times the attempt number, e.g. with kReadAttempts 3 they wait 600 then 1200 ms, and
// the third failure throws.
Task<std::map<int64_t, RemoteDocument>> FileReader::lookup(std::vector<int64_t> ids, const ReadOptions& options) {
  int attempt = 0;
  while (true) {
    options.signal.throwIfCancelled();
    std::optional<Error> failure;
    try {
      co_return co_await m_files.documents(ids);
    } catch (const Error& e) {
      failure = e;
    }
    if (failure->isAbort()) throw *failure;
    if (co_await waitOutFlood(*failure, options)) {
      attempt = 0;
      continue;
    }
    ++attempt;
    if (attempt >= kReadAttempts) throw *failure;
    co_await m_options.sleep(std::chrono::milliseconds(600 * attempt), options.signal);
  }
}

// The pause is capped at kLongestPauseSeconds, and m_pausedUntil only moves forward. onNote shows
// the note with its end time, then clears it with nullopt and 0.
Task<bool> FileReader::waitOutFlood(const Error& failure, const ReadOptions& options) {
  const auto wait = floodWaitOf(failure);
  if (!wait) co_return false;
  const int64_t seconds = std::min(kLongestPauseSeconds, *wait);
  m_pausedUntil = std::max(m_pausedUntil, now() + seconds * 1000);
  if (options.onNote) options.onNote(std::string(kPauseNote), m_pausedUntil);
  co_await m_options.sleep(std::chrono::seconds(seconds), options.signal);
  if (options.onNote) options.onNote(std::nullopt, 0);
  co_return true;
}

// dc is shared by every chunk of one read, so a move learned by one request redirects the next
// tries of the others.
Task<std::string> FileReader::fetchChunk(RemoteDocument doc, std::shared_ptr<int> dc, int64_t offset, int limit,
                                         ReadOptions options) {
  int attempt = 0;
  int moves = 0;
  while (true) {
    options.signal.throwIfCancelled();
    std::optional<Error> failure;
    try {
      usedDc(*dc);
      co_return co_await m_files.getFile(doc, *dc, offset, limit);
    } catch (const Error& e) {
      failure = e;
    }
    // Not retried here: expired references go up to readPiece, which re-reads the document, and a
    // CDN redirect is unsupported.
    if (failure->isAbort() || failure->text() == kCdnRedirectText || isFileReferenceError(*failure)) throw *failure;
    if (auto moved = fileMigrateOf(*failure)) {
      // The document lives elsewhere: every request of this read follows.
      // Sent back to where it was just asked, or moved again and again, it
      // is a failure: following would never end.
      const int target = *moved == m_files.homeDc() ? 0 : *moved;
      // E.g. asking dc 0 and being told to move to home gives target 0, equal to dc, so the error
      // is thrown.
      if (target == *dc || ++moves > kMaxMoves) throw *failure;
      *dc = target;
      continue;
    }
    if (co_await waitOutFlood(*failure, options)) {
      attempt = 0;
      continue;
    }
    ++attempt;
    if (attempt >= kReadAttempts) throw *failure;
    co_await m_options.sleep(std::chrono::milliseconds(600 * attempt), options.signal);
  }
}

Task<void> FileReader::readDocument(const RemoteDocument& doc, int64_t from, int64_t to, const ByteSink& sink,
                                    const ReadOptions& options, int64_t& reached) {
  // The range is clamped to the document's size. reached advances only after the sink accepts
  // bytes, so the caller knows where a failure stopped.
  to = std::min(to, doc.size);
  reached = from;
  if (to <= from) co_return;
  const ChunkPlan plan = planChunks(from, to);
  // The home data centre is asked as 0.
  auto dc = std::make_shared<int>(doc.dc != 0 && doc.dc != m_files.homeDc() ? doc.dc : 0);
  std::deque<std::shared_ptr<Slot>> inFlight;
  size_t next = 0;
  // The slot is shared with the completion handler, so it stays alive until the handler has filled
  // it.
  auto launch = [&]() {
    auto slot = std::make_shared<Slot>(m_executor);
    slot->offset = plan.offsets[next++];
    asio::co_spawn(m_executor, fetchChunk(doc, dc, slot->offset, static_cast<int>(plan.chunk), options),
                   [slot](std::exception_ptr error, std::string bytes) {
                     slot->error = error;
                     slot->bytes = std::move(bytes);
                     slot->done.set();
                   });
    inFlight.push_back(slot);
  };
  std::exception_ptr failure;
  try {
    while (next < plan.offsets.size() || !inFlight.empty()) {
      while (next < plan.offsets.size() && inFlight.size() < static_cast<size_t>(kRequestsInFlight)) launch();
      auto slot = inFlight.front();
      co_await slot->done.wait();
      inFlight.pop_front();
      if (slot->error) std::rethrow_exception(slot->error);
      const int64_t got = static_cast<int64_t>(slot->bytes.size());
      const int64_t chunkEnd = slot->offset + got;
      // Only the chunk that reaches the end may be short, and an empty answer always counts as
      // truncation. E.g. chunk 1024 and to 3000: the chunk at 2048 may return 952 bytes, but the
      // chunk at 1024 returning 500 fails.
      if ((got < plan.chunk && chunkEnd < to) || got == 0) throw Error(kTruncatedText);
      // Trims the aligned chunk to the asked range: the first chunk may start before from, and the
      // last may end past to.
      const int64_t lo = std::max(from, slot->offset);
      const int64_t hi = std::min(to, chunkEnd);
      options.signal.throwIfCancelled();
      if (hi > lo) {
        co_await sink(std::string_view(slot->bytes).substr(static_cast<size_t>(lo - slot->offset),
                                                           static_cast<size_t>(hi - lo)));
        reached = hi;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // No request outlives the read: wait for the ones still out.
  for (auto& slot : inFlight) co_await slot->done.wait();
  if (failure) std::rethrow_exception(failure);
}

// On an expired reference, the cached document is forgotten and read again, and the read resumes
// at reached, so bytes already sent are not repeated. E.g. with kRefreshesWithoutProgress 2, the
// third expiry in a row with no new byte throws.
Task<void> FileReader::readPiece(int64_t msgId, int64_t from, int64_t to, const ByteSink& sink,
                                 const ReadOptions& options) {
  RemoteDocument doc = co_await docOf(msgId, options);
  int64_t reached = from;
  int stale = 0;  // refreshes in a row that brought no byte
  while (true) {
    const int64_t start = reached;
    std::optional<Error> expired;
    try {
      co_await readDocument(doc, start, to, sink, options, reached);
      co_return;
    } catch (const Error& e) {
      if (!isFileReferenceError(e)) throw;
      expired = e;
    }
    // A fresh reference, then on from where it stopped. References that
    // keep expiring before a single byte arrives will not get better by
    // asking again and again.
    stale = reached > start ? 0 : stale + 1;
    if (stale > kRefreshesWithoutProgress) throw *expired;
    forget(msgId);
    doc = co_await docOf(msgId, options);
  }
}

// An empty item completes with no request. Otherwise every piece must be present, their documents
// are fetched in one batch, and each piece is read whole, in order, through counted.
Task<void> FileReader::download(const DriveItem& item, ByteSink sink, ReadOptions options) {
  auto progress = [&](double f) {
    if (options.onProgress) options.onProgress(f);
  };
  if (item.size == 0) {
    progress(1);
    co_return;
  }
  const std::vector<PartRef> parts = completeParts(item);
  std::vector<int64_t> ids;
  for (auto& p : parts) ids.push_back(p.msgId);
  co_await docsOf(ids, options);
  int64_t delivered = 0;
  ByteSink counted = [&](std::string_view bytes) -> Task<void> {
    options.signal.throwIfCancelled();
    co_await sink(bytes);
    delivered += static_cast<int64_t>(bytes.size());
    // Each delivery stamps m_lastForeground with the current time.
    m_lastForeground = now();
    progress(std::min(1.0, static_cast<double>(delivered) / static_cast<double>(item.size)));
  };
  for (auto& part : parts) {
    const int64_t before = delivered;
    co_await readPiece(part.msgId, 0, std::numeric_limits<int64_t>::max(), counted, options);
    // A document Telegram holds shorter than the piece recorded for it.
    if (part.size > 0 && delivered - before != part.size) throw Error(kTruncatedText);
  }
  // Pieces recorded with size 0 are not checked one by one, so the total is checked against
  // item.size here.
  if (delivered != item.size) throw Error(kTruncatedText);
  progress(1);
}

Task<void> FileReader::downloadTo(const DriveItem& item, const std::filesystem::path& target, ReadOptions options) {
  namespace fs = std::filesystem;
  // Leftover part files in the target's directory are swept first; the current directory is used
  // when the target has no parent.
  sweepPartFiles(target.has_parent_path() ? target.parent_path() : fs::path("."));
  // Removed by its destructor unless committed, whatever ends the download.
  PartFile part(target);
  const ByteSink sink = [&part](std::string_view bytes) -> Task<void> {
    part.write(bytes);
    co_return;
  };
  co_await download(item, sink, options);
  // Reached only if download returned; any exception leaves the part file to its destructor.
  part.commit();
}

// Walks the pieces in order, tracking each piece's start from the recorded sizes, and reads only
// its overlap with [start, end). E.g. 100-byte pieces and range 150 to 250: piece 1 reads 50 to
// 100, piece 2 reads 0 to 50.
Task<std::string> FileReader::readRange(const DriveItem& item, int64_t start, int64_t end, CancelSignal signal) {
  start = std::max<int64_t>(0, start);
  if (end <= start) co_return std::string();
  std::string out;
  out.reserve(static_cast<size_t>(end - start));
  ReadOptions options;
  options.signal = signal;
  ByteSink append = [&](std::string_view bytes) -> Task<void> {
    out.append(bytes);
    m_lastForeground = now();
    co_return;
  };
  int64_t pieceStart = 0;
  int expected = 0;
  for (auto& part : sortedParts(item)) {
    if (part.index != expected++) break;  // a gap: what follows is not where it claims to be
    const int64_t pieceEnd = pieceStart + part.size;
    if (pieceEnd > start && pieceStart < end) {
      const int64_t lo = std::max(start, pieceStart) - pieceStart;
      const int64_t hi = std::min(end, pieceEnd) - pieceStart;
      const size_t before = out.size();
      co_await readPiece(part.msgId, lo, hi, append, options);
      if (static_cast<int64_t>(out.size() - before) != hi - lo) throw Error(kTruncatedText);
    }
    pieceStart = pieceEnd;
    if (pieceStart >= end) break;
  }
  // A gap, or pieces ending before end, leaves out short and fails with the range error.
  if (static_cast<int64_t>(out.size()) != end - start) throw Error(kRangeText);
  co_return out;
}

// Reads from the first piece only, with the end clamped to the document size. A missing first
// piece, a non-positive length or a failed lookup answers empty, while aborts still propagate.
Task<std::string> FileReader::readHead(const DriveItem& item, int64_t length, int64_t offset) {
  std::optional<PartRef> head;
  for (auto& p : item.parts)
    if (p.index == 0) head = p;
  if (!head || length <= 0) co_return std::string();
  RemoteDocument doc;
  try {
    doc = co_await docOf(head->msgId);
  } catch (const Error& e) {
    if (e.isAbort()) throw;
    co_return std::string();
  }
  std::string out;
  ByteSink append = [&](std::string_view bytes) -> Task<void> {
    out.append(bytes);
    co_return;
  };
  // Named, not a temporary: g++ 12 destroys temporaries of a co_await
  // expression twice.
  const ReadOptions options;
  co_await readPiece(head->msgId, offset, std::min(offset + length, doc.size), append, options);
  co_return out;
}

// Uses a cached document even past its lifetime, asking only when none is cached. Voice notes and
// documents without audio facts answer nothing.
Task<std::optional<AudioInfo>> FileReader::audioInfo(const DriveItem& item) {
  std::optional<PartRef> head;
  for (auto& p : item.parts)
    if (p.index == 0) head = p;
  if (!head) co_return std::nullopt;
  std::optional<RemoteDocument> doc;
  if (auto it = m_docs.find(head->msgId); it != m_docs.end()) doc = it->second.doc;
  if (!doc) {
    try {
      doc = co_await docOf(head->msgId);
    } catch (const Error& e) {
      if (e.isAbort()) throw;
      co_return std::nullopt;
    }
  }
  if (!doc->audio || doc->audio->voice) co_return std::nullopt;
  co_return AudioInfo{doc->audio->duration, doc->audio->title, doc->audio->performer};
}

Task<void> FileReader::prepareHeads(const std::vector<DriveItem>& items) {
  std::vector<int64_t> ids;
  for (auto& item : items)
    for (auto& p : item.parts)
      if (p.index == 0) ids.push_back(p.msgId);
  // Heads are looked up in batches of 90 ids; a failed batch is skipped so later ones still run.
  for (size_t i = 0; i < ids.size(); i += 90) {
    std::vector<int64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(i),
                               ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + 90)));
    try {
      co_await docsOf(batch);
    } catch (const Error&) {
    }
  }
}

}  // namespace vantor::engine
