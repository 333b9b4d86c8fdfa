/*
 * Fetches a drive item's thumbnail JPEG, first from the LocalStore, otherwise by re-reading the
 * item's meta message for a fresh document and downloading the thumbnail in chunks through the
 * current FileApi. Results are cached, including "none". thumbnail() holds non-priority requests
 * behind the gate set by setMusicGate, and caps downloads at kThumbDownloadsAtOnce through the
 * m_running list of signals. Because the FileApi comes from FilesFn and can change during any
 * await, each step compares it again and drops stale results.
 */
#include "engine/transfer/thumb_reader.h"

#include <algorithm>

#include "base/error.h"
#include "engine/account/telegram_errors.h"
#include "engine/model/local_store.h"
#include "engine/model/task_group.h"

namespace vantor::engine {
namespace {

// Thumbnails are small: one request nearly always brings the whole of it.
constexpr int kThumbChunk = 512 * 1024;
// Up to three file-migrate redirects per download; the fourth rethrows.
constexpr int kMaxMoves = 3;

}  // namespace

// `store` may be null, and every use checks it. `files` is checked before it is first called.
ThumbReader::ThumbReader(asio::any_io_executor executor, LocalStore* store, FilesFn files)
    : m_executor(std::move(executor)), m_store(store), m_files(std::move(files)) {}

// Requests still waiting stay suspended: waking them would have them read
// a reader that is gone. The loop ends them when it stops.
ThumbReader::~ThumbReader() = default;

void ThumbReader::setMusicGate(bool raised) {
  // Repeating the current state is a no-op, so waiters keep the same signal. Lowering sets the
  // signal, which wakes every waiter, then drops it.
  if (raised == m_gateRaised) return;
  m_gateRaised = raised;
  if (raised) {
    m_gateLowered = std::make_shared<Signal>(m_executor);
  } else if (m_gateLowered) {
    m_gateLowered->set();
    m_gateLowered.reset();
  }
}

Task<std::optional<std::string>> ThumbReader::thumbnail(DriveItem item, bool priority) {
  if (!item.isFile() || !item.hasThumb) co_return std::nullopt;
  if (m_store) {
    if (auto stored = m_store->getThumb(item.id)) {
      if (stored->none) co_return std::nullopt;
      co_return stored->jpeg;
    }
  }
  // The loop checks again after each wake, since the gate may have been raised anew with a fresh
  // signal. The local copy keeps the signal alive after setMusicGate resets it.
  while (!priority && m_gateRaised && m_gateLowered) {
    std::shared_ptr<Signal> gate = m_gateLowered;
    co_await gate->wait();
  }
  // Waits on the newest running download, then counts again, so at most kThumbDownloadsAtOnce run
  // at once.
  while (static_cast<int>(m_running.size()) >= kThumbDownloadsAtOnce) {
    std::shared_ptr<Signal> newest = m_running.back();
    co_await newest->wait();
  }
  // Another request for the same item may have stored it meanwhile.
  if (m_store) {
    if (auto stored = m_store->getThumb(item.id)) {
      if (stored->none) co_return std::nullopt;
      co_return stored->jpeg;
    }
  }
  // The request is registered only after both store checks, so answers served from the cache never
  // take a slot.
  auto done = std::make_shared<Signal>(m_executor);
  m_running.push_back(done);
  std::optional<std::string> result;
  std::exception_ptr failure;
  try {
    result = co_await download(item);
  } catch (const Error& e) {
    // Non-abort failures are swallowed and give nullopt. An abort is rethrown only after the slot
    // is freed and waiters are woken.
    if (e.isAbort()) failure = std::current_exception();
  } catch (const std::exception&) {
  }
  m_running.erase(std::remove(m_running.begin(), m_running.end(), done), m_running.end());
  done->set();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

Task<std::optional<std::string>> ThumbReader::download(const DriveItem& item) {
  FileApi* files = m_files ? m_files() : nullptr;
  // Returns without caching "none", so a later call can try again.
  if (!files || item.metaMsgId == 0) co_return std::nullopt;
  std::vector<int64_t> ids(1, item.metaMsgId);
  std::map<int64_t, RemoteDocument> docs = co_await files->documents(ids);
  // The drive closed (or another opened) meanwhile: those calls are gone.
  if (m_files() != files) co_return std::nullopt;
  auto found = docs.find(item.metaMsgId);
  if (found == docs.end() || found->second.thumbType.empty()) {
    // A missing message or a document without a thumbnail is cached as none, so later calls answer
    // from the store.
    if (m_store) m_store->putThumb(item.id, std::nullopt);
    co_return std::nullopt;
  }
  const RemoteDocument doc = found->second;
  // 0 stands for the home data centre; an unknown dc or the home one both map to 0.
  int dc = doc.dc != 0 && doc.dc != files->homeDc() ? doc.dc : 0;
  std::string jpeg;
  int moves = 0;
  for (int64_t offset = 0;;) {
    std::string chunk;
    try {
      chunk = co_await files->getThumbFile(doc, doc.thumbType, dc, offset, kThumbChunk);
    } catch (const Error& e) {
      // Once the FileApi has changed, the error is rethrown instead of retrying on a stale
      // connection.
      if (m_files() != files) throw;
      auto moved = fileMigrateOf(e);
      if (!moved || ++moves > kMaxMoves) throw;
      dc = *moved == files->homeDc() ? 0 : *moved;
      // Retries the same offset on the new data centre.
      continue;
    }
    if (m_files() != files) co_return std::nullopt;
    jpeg += chunk;
    // A short chunk ends the loop. A 300 KiB thumbnail takes one request. An exact 512 KiB one
    // needs a second request that comes back empty.
    if (static_cast<int>(chunk.size()) < kThumbChunk) break;
    offset += kThumbChunk;
  }
  if (m_store) {
    if (jpeg.empty())
      m_store->putThumb(item.id, std::nullopt);
    else
      m_store->putThumb(item.id, std::string_view(jpeg));
  }
  if (jpeg.empty()) co_return std::nullopt;
  co_return jpeg;
}

}  // namespace vantor::engine
