#include "engine/transfer/stream_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <list>
#include <map>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace vantor::engine {

namespace {

int64_t systemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string blockKey(std::string_view token, uint64_t index) {
  std::string key(token);
  key += ':';
  key += std::to_string(index);
  return key;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// ".mp4" from "Férias.MP4": a final dot and 2 to 5 ASCII letters or digits.
std::string extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() < 2 || ext.size() > 5) return {};
  std::string out = ".";
  for (char c : ext) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return {};
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

}  // namespace

struct StreamCache::Impl : std::enable_shared_from_this<Impl> {
  struct Block {
    Block(asio::any_io_executor ex, std::string t, uint64_t i, bool a)
        : token(std::move(t)), index(i), ahead(a), wake(ex, asio::steady_timer::time_point::max()) {}
    std::string token;
    uint64_t index;
    bool ahead;             // read ahead and not asked for since
    bool finished = false;  // done, failed or cancelled
    std::shared_ptr<const std::string> bytes;  // set when done
    std::exception_ptr error;                  // set when failed or cancelled
    CancelSource cancel;
    asio::steady_timer wake;  // never expires; cancelled to wake the waiters
  };
  using BlockPtr = std::shared_ptr<Block>;

  struct Stream {
    DriveItem item;
    int64_t used = 0;
    uint64_t useOrder = 0;  // recency among tokens; times can tie
    uint64_t focus = 0;
    StreamStats stats;
  };

  asio::any_io_executor loop;
  BlockSource source;
  Clock now;
  StreamLimits limits;
  std::map<std::string, Stream, std::less<>> streams;
  uint64_t useCounter = 0;
  std::list<BlockPtr> order;  // least recently used first
  std::map<std::string, std::list<BlockPtr>::iterator, std::less<>> blocks;
  StreamCounters counters;

  Stream* stream(std::string_view token) {
    auto it = streams.find(token);
    return it == streams.end() ? nullptr : &it->second;
  }

  void touch(Stream& s) {
    s.used = now();
    s.useOrder = ++useCounter;
  }

  void finish(const BlockPtr& b, std::exception_ptr error) {
    b->finished = true;
    b->error = error;
    b->wake.cancel();
  }

  // Stops an unfinished block: its waiters fail with AbortError and its
  // source is told to stop. Leaves it in the cache; callers forget it.
  void cancelBlock(const BlockPtr& b) {
    if (b->finished) return;
    ++counters.cancelled;
    finish(b, std::make_exception_ptr(Error::aborted()));
    b->cancel.cancel();
  }

  void forget(const BlockPtr& b) {
    auto it = blocks.find(blockKey(b->token, b->index));
    if (it == blocks.end() || *it->second != b) return;  // already replaced
    order.erase(it->second);
    blocks.erase(it);
  }

  // Cancels and forgets the unfinished blocks of `token` that `which` picks.
  template <typename Pick>
  void cancelWhere(std::string_view token, Pick which) {
    std::vector<BlockPtr> doomed;
    for (const BlockPtr& b : order)
      if (b->token == token && !b->finished && which(*b)) doomed.push_back(b);
    for (const BlockPtr& b : doomed) {
      cancelBlock(b);
      forget(b);
    }
  }

  void dropAllBlocksOf(std::string_view token) {
    std::vector<BlockPtr> doomed;
    for (const BlockPtr& b : order)
      if (b->token == token) doomed.push_back(b);
    for (const BlockPtr& b : doomed) {
      cancelBlock(b);
      forget(b);
    }
  }

  // The cached block, moved to the most recent place, or a new one whose
  // read has started. A foreground request clears the read-ahead mark.
  BlockPtr block(const Stream& s, const std::string& token, uint64_t index, bool ahead) {
    std::string key = blockKey(token, index);
    if (auto it = blocks.find(key); it != blocks.end()) {
      BlockPtr b = *it->second;
      if (!ahead) b->ahead = false;
      order.splice(order.end(), order, it->second);
      return b;
    }
    auto b = std::make_shared<Block>(loop, token, index, ahead);
    order.push_back(b);
    blocks.emplace(std::move(key), std::prev(order.end()));
    ++counters.reads;
    if (ahead) ++counters.aheadReads;
    uint64_t offset = index * limits.blockSize;
    uint64_t length = std::min<uint64_t>(limits.blockSize, static_cast<uint64_t>(s.item.size) - offset);
    asio::co_spawn(loop, fetch(weak_from_this(), b, s.item, offset, length, source), asio::detached);
    while (order.size() > limits.blocksKept) {
      BlockPtr oldest = order.front();
      ++counters.evicted;
      cancelBlock(oldest);
      forget(oldest);
    }
    return b;
  }

  static Task<void> fetch(std::weak_ptr<Impl> weak, BlockPtr b, DriveItem item, uint64_t offset, uint64_t length,
                          BlockSource source) {
    std::string bytes;
    std::exception_ptr error;
    try {
      bytes = co_await source(item, offset, length, b->cancel.signal());
      if (bytes.size() != length) throw Error("Trecho do arquivo não encontrado.");
    } catch (...) {
      error = std::current_exception();
    }
    if (b->finished) co_return;  // cancelled meanwhile: nobody wants the answer
    auto self = weak.lock();
    if (error) {
      // A failed block is forgotten so that the next request tries again.
      if (self) self->forget(b);
      b->finished = true;
      b->error = error;
      b->wake.cancel();
      co_return;
    }
    b->bytes = std::make_shared<const std::string>(std::move(bytes));
    if (self) {
      if (Stream* s = self->stream(b->token)) {
        s->stats.bytes += length;
        s->stats.lastAt = self->now();
      }
    }
    b->finished = true;
    b->wake.cancel();
  }

  // The bytes at a read's own start, asked for while its block is still
  // coming. Wakes the block's waiters when it ends.
  struct FirstBytes {
    bool done = false;
    std::shared_ptr<const std::string> bytes;  // set when they came
    CancelSource cancel;
  };

  static Task<void> fetchFirst(std::shared_ptr<FirstBytes> first, BlockPtr b, DriveItem item, uint64_t offset,
                               uint64_t length, BlockSource source) {
    try {
      std::string bytes = co_await source(item, offset, length, first->cancel.signal());
      if (bytes.size() == length) first->bytes = std::make_shared<const std::string>(std::move(bytes));
    } catch (...) {
      // The block's own read decides what the request gets.
    }
    first->done = true;
    b->wake.cancel();
  }

  // Starts read-ahead after the current request has its answer: a cached
  // answer does not wait for the read-ahead reads to be set going.
  void readAheadSoon(const std::string& token, uint64_t index) {
    asio::post(loop, [weak = weak_from_this(), token, index] {
      if (auto self = weak.lock()) self->readAhead(token, index);
    });
  }

  // Reads blocks focus+1 … focus+readAhead of the stream, unless its focus
  // has moved on since `index` was asked for.
  void readAhead(const std::string& token, uint64_t index) {
    Stream* s = stream(token);
    if (!s || s->focus != index) return;
    uint64_t size = static_cast<uint64_t>(s->item.size);
    for (size_t k = 1; k <= limits.readAhead; ++k) {
      uint64_t next = index + k;
      if (next * limits.blockSize >= size) break;
      block(*s, token, next, true);
    }
  }
};

StreamCache::StreamCache(asio::any_io_executor loop, BlockSource source, Clock now, StreamLimits limits)
    : m_impl(std::make_shared<Impl>()) {
  m_impl->loop = std::move(loop);
  m_impl->source = std::move(source);
  m_impl->now = now ? std::move(now) : Clock(systemMs);
  m_impl->limits = limits;
  if (m_impl->limits.blockSize == 0) m_impl->limits.blockSize = 1;
}

StreamCache::~StreamCache() {
  std::vector<Impl::BlockPtr> all(m_impl->order.begin(), m_impl->order.end());
  for (const auto& b : all) m_impl->cancelBlock(b);
  m_impl->order.clear();
  m_impl->blocks.clear();
}

std::string StreamCache::tokenOf(const DriveItem& item) { return item.id + "-" + std::to_string(item.size); }

std::string StreamCache::tokenFrom(std::string_view urlOrToken) {
  size_t at = urlOrToken.find(kStreamPrefix);
  if (at == std::string_view::npos) return std::string(urlOrToken);
  std::string_view rest = urlOrToken.substr(at + kStreamPrefix.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return percentDecode(rest).value_or("");
}

std::optional<std::string> StreamCache::url(const DriveItem& item) {
  if (item.kind != ItemKind::File || item.size <= 0 || item.enc) return std::nullopt;
  Impl& d = *m_impl;
  std::string token = tokenOf(item);
  auto [it, fresh] = d.streams.try_emplace(token);
  Impl::Stream& s = it->second;
  if (fresh) {
    s.stats.since = d.now();
  } else if (s.item.parts != item.parts) {
    // Same id and size but other documents: the content was replaced, so
    // bytes cached from the old documents must not be served for it.
    d.dropAllBlocksOf(token);
  }
  s.item = item;
  d.touch(s);
  while (d.streams.size() > d.limits.tokensKept) {
    auto oldest = d.streams.end();
    for (auto i = d.streams.begin(); i != d.streams.end(); ++i)
      if (i->first != token && (oldest == d.streams.end() || i->second.useOrder < oldest->second.useOrder))
        oldest = i;
    if (oldest == d.streams.end()) break;
    d.cancelWhere(oldest->first, [](const Impl::Block&) { return true; });
    d.streams.erase(oldest);
  }
  return std::string(kStreamPrefix) + percentEncode(token) + "/arquivo" + extensionOf(item.name);
}

bool StreamCache::has(std::string_view token) const { return m_impl->streams.count(token) > 0; }

std::optional<uint64_t> StreamCache::sizeOf(std::string_view token) const {
  const Impl::Stream* s = m_impl->stream(token);
  if (!s) return std::nullopt;
  return static_cast<uint64_t>(s->item.size);
}

std::optional<StreamStats> StreamCache::stats(std::string_view urlOrToken) const {
  const Impl::Stream* s = m_impl->stream(tokenFrom(urlOrToken));
  if (!s) return std::nullopt;
  return s->stats;
}

void StreamCache::release(std::string_view urlOrToken) {
  m_impl->cancelWhere(tokenFrom(urlOrToken), [](const Impl::Block&) { return true; });
}

void StreamCache::forget(std::string_view urlOrToken) {
  const std::string token = tokenFrom(urlOrToken);
  m_impl->dropAllBlocksOf(token);
  m_impl->streams.erase(token);
}

Task<std::optional<StreamChunk>> StreamCache::read(std::string token, uint64_t start, std::optional<uint64_t> end) {
  // Keep the state alive across the wait even if the cache goes away.
  std::shared_ptr<Impl> d = m_impl;
  Impl::Stream* s = d->stream(token);
  if (!s || s->item.size <= 0) co_return std::nullopt;
  d->touch(*s);
  const uint64_t size = static_cast<uint64_t>(s->item.size);
  const uint64_t bs = d->limits.blockSize;
  start = std::min(start, size - 1);
  const uint64_t index = start / bs;
  auto cachedIt = d->blocks.find(blockKey(token, index));
  const bool wasComplete = cachedIt != d->blocks.end() && (*cachedIt->second)->bytes != nullptr;

  Impl::BlockPtr b = d->block(*s, token, index, false);
  s->focus = index;
  uint64_t keepTo = index + d->limits.keepAfterFocus;
  d->cancelWhere(token, [&](const Impl::Block& x) { return x.ahead && (x.index < index || x.index > keepTo); });

  StreamChunk chunk;
  chunk.mime = s->item.mime.empty() ? "application/octet-stream" : s->item.mime;
  const uint64_t blockEnd = std::min(size, (index + 1) * bs);
  std::shared_ptr<Impl::FirstBytes> first;
  if (wasComplete) {
    d->readAheadSoon(token, index);
  } else {
    ++s->stats.waiting;
    if (d->limits.firstBytes > 0 && !b->finished) {
      uint64_t length = std::min(d->limits.firstBytes, blockEnd - start);
      if (end && *end > start) length = std::min(length, *end - start);
      first = std::make_shared<Impl::FirstBytes>();
      asio::co_spawn(d->loop, Impl::fetchFirst(first, b, s->item, start, length, d->source), asio::detached);
    }
    boost::system::error_code ec;
    while (!b->finished && !(first && first->done && first->bytes))
      co_await b->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The stream may have been dropped while this request waited.
    if (Impl::Stream* again = d->stream(token)) --again->stats.waiting;
    if (first && !first->done) first->cancel.cancel();  // the block came first
    if (!b->finished) {
      // The first bytes came before the block, which goes on for the next
      // request.
      chunk.start = start;
      chunk.total = size;
      chunk.block = first->bytes;
      chunk.offset = 0;
      chunk.length = first->bytes->size();
      co_return chunk;
    }
    if (b->error) std::rethrow_exception(b->error);
    d->readAheadSoon(token, index);
  }

  chunk.start = start;
  chunk.total = size;
  chunk.block = b->bytes;
  chunk.offset = static_cast<size_t>(start - index * bs);
  size_t available = b->bytes->size() - chunk.offset;
  chunk.length = available;
  if (end) {
    uint64_t wanted = *end > start ? *end - start : 1;
    chunk.length = static_cast<size_t>(std::min<uint64_t>(available, wanted));
  }
  co_return chunk;
}

size_t StreamCache::tokenCount() const { return m_impl->streams.size(); }
size_t StreamCache::blockCount() const { return m_impl->order.size(); }

bool StreamCache::cached(std::string_view token, uint64_t index) const {
  return m_impl->blocks.count(blockKey(token, index)) > 0;
}

StreamCounters StreamCache::counters() const { return m_impl->counters; }

}  // namespace vantor::engine
