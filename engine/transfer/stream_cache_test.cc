#include "engine/transfer/stream_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"

namespace vantor::engine {
namespace {

constexpr uint64_t kMiB = 1u << 20;

// The byte at `pos` of every fake file: varies with the position at several
// scales, so an answer taken from the wrong offset never matches.
char byteAt(uint64_t pos) { return static_cast<char>((pos ^ (pos >> 8) ^ (pos >> 16) ^ (pos >> 24)) & 0xff); }

std::string expected(uint64_t start, uint64_t length) {
  std::string out(length, '\0');
  for (uint64_t i = 0; i < length; ++i) out[i] = byteAt(start + i);
  return out;
}

DriveItem fileItem(std::string id, int64_t size, std::string name = "video.mp4", std::string mime = "video/mp4") {
  DriveItem item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.size = size;
  item.mime = std::move(mime);
  item.totalParts = 1;
  item.parts = {PartRef{100, 0, size}};
  return item;
}

// A block source whose reads wait until the test lets them finish (or
// finish at once when `immediate`), recording what was asked for.
class FakeSource {
 public:
  struct Read {
    explicit Read(asio::io_context& io) : gate(io, asio::steady_timer::time_point::max()) {}
    std::string itemId;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool released = false;
    bool cancelled = false;
    bool fail = false;
    asio::steady_timer gate;
  };

  explicit FakeSource(asio::io_context& io) : m_io(io) {}

  BlockSource source() {
    return [this](const DriveItem& item, uint64_t offset, uint64_t length, CancelSignal signal) {
      return serve(item.id, offset, length, signal);
    };
  }

  bool immediate = false;
  bool failNext = false;
  bool zeros = false;  // cheap bytes, for tests that only count blocks
  std::vector<std::shared_ptr<Read>> reads;

  std::shared_ptr<Read> readAt(uint64_t offset) const {
    for (auto it = reads.rbegin(); it != reads.rend(); ++it)
      if ((*it)->offset == offset) return *it;
    return nullptr;
  }
  void release(uint64_t offset) {
    auto r = readAt(offset);
    ASSERT_TRUE(r) << "no read at " << offset;
    r->released = true;
    r->gate.cancel();
  }

 private:
  Task<std::string> serve(std::string id, uint64_t offset, uint64_t length, CancelSignal signal) {
    auto r = std::make_shared<Read>(m_io);
    r->itemId = id;
    r->offset = offset;
    r->length = length;
    r->fail = std::exchange(failNext, false);
    reads.push_back(r);
    signal.onCancel([r] {
      r->cancelled = true;
      r->gate.cancel();
    });
    boost::system::error_code ec;
    while (!immediate && !r->released && !r->cancelled)
      co_await r->gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (r->cancelled) throw Error::aborted();
    if (r->fail) throw Error("Arquivo incompleto no Telegram.");
    if (zeros) co_return std::string(length, '\0');
    co_return expected(offset, length);
  }

  asio::io_context& m_io;
};

// One read in flight: its chunk, or the error it ended with.
struct Pending {
  bool done = false;
  std::optional<StreamChunk> chunk;
  std::optional<Error> error;
};

class StreamCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<Pending> start(std::string token, uint64_t from, std::optional<uint64_t> end = std::nullopt) {
    auto p = std::make_shared<Pending>();
    asio::co_spawn(
        m_io,
        [](StreamCache& cache, std::shared_ptr<Pending> p, std::string token, uint64_t from,
           std::optional<uint64_t> end) -> Task<void> {
          try {
            p->chunk = co_await cache.read(token, from, end);
          } catch (const Error& e) {
            p->error = e;
          }
          p->done = true;
        }(m_cache, p, std::move(token), from, end),
        asio::detached);
    settle();
    return p;
  }

  // Runs everything that can run now.
  void settle() {
    m_io.restart();
    m_io.poll();
  }

  std::optional<StreamChunk> readNow(const std::string& token, uint64_t from,
                                     std::optional<uint64_t> end = std::nullopt) {
    m_source.immediate = true;
    auto p = start(token, from, end);
    EXPECT_TRUE(p->done);
    if (p->error) ADD_FAILURE() << p->error->message();
    return p->chunk;
  }

  std::string registerItem(const DriveItem& item) {
    auto url = m_cache.url(item);
    EXPECT_TRUE(url);
    return StreamCache::tokenOf(item);
  }

  int64_t m_now = 1'700'000'000'000;
  asio::io_context m_io;
  FakeSource m_source{m_io};
  StreamCache m_cache{m_io.get_executor(), m_source.source(), [this] { return m_now; }};
};

TEST_F(StreamCacheTest, AnswersFromTheBlockHoldingTheStart) {
  const int64_t size = 10'000'000;
  std::string token = registerItem(fileItem("abcdefghij0123", size));
  EXPECT_EQ(token, "abcdefghij0123-10000000");
  struct Case {
    uint64_t start;
    std::optional<uint64_t> end;
    uint64_t wantStart;
    uint64_t wantLength;
  };
  const Case cases[] = {
      {0, std::nullopt, 0, kMiB},                        // open end: up to the end of block 0
      {5'000'000, 5'000'100, 5'000'000, 100},            // exactly the asked bytes
      {5'000'000, 9'000'000, 5'000'000, 5 * kMiB - 5'000'000},  // cut at the block's end
      {9 * kMiB, std::nullopt, 9 * kMiB, size - 9 * kMiB},      // the short last block
      {9'999'999, std::nullopt, 9'999'999, 1},           // the last byte
      {20'000'000, std::nullopt, 9'999'999, 1},          // held within the file
      {300, 300, 300, 1},                                // an empty range still answers a byte
  };
  for (const Case& c : cases) {
    auto chunk = readNow(token, c.start, c.end);
    ASSERT_TRUE(chunk) << c.start;
    EXPECT_EQ(chunk->start, c.wantStart) << c.start;
    EXPECT_EQ(chunk->total, static_cast<uint64_t>(size));
    EXPECT_EQ(chunk->mime, "video/mp4");
    ASSERT_EQ(chunk->size(), c.wantLength) << c.start;
    EXPECT_TRUE(chunk->bytes() == expected(c.wantStart, c.wantLength)) << c.start;
  }
  // Every block read was 1 MiB at a block boundary, or the file's tail.
  for (const auto& r : m_source.reads) {
    EXPECT_EQ(r->offset % kMiB, 0u);
    EXPECT_EQ(r->length, std::min<uint64_t>(kMiB, size - r->offset));
  }
}

TEST_F(StreamCacheTest, UnknownTokensAndItemsThatCannotStream) {
  EXPECT_FALSE(readNow("nada-10", 0));
  EXPECT_TRUE(m_source.reads.empty());

  DriveItem empty = fileItem("e", 0);
  DriveItem vault = fileItem("v", 5000);
  vault.enc = true;
  DriveItem folder = fileItem("f", 0);
  folder.kind = ItemKind::Folder;
  EXPECT_FALSE(m_cache.url(empty));
  EXPECT_FALSE(m_cache.url(vault));
  EXPECT_FALSE(m_cache.url(folder));
  EXPECT_EQ(m_cache.tokenCount(), 0u);
  EXPECT_EQ(m_cache.url(fileItem("x", 10, "Sem tipo", "")).value(), "/__vantor_stream/x-10/arquivo");
  auto chunk = readNow("x-10", 0);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->mime, "application/octet-stream");
}

TEST_F(StreamCacheTest, AddressCarriesTheEncodedTokenAndTheExtension) {
  struct Case {
    std::string id, name, url;
  };
  const Case cases[] = {
      {"abc", "Férias.MP4", "/__vantor_stream/abc-7/arquivo.mp4"},
      {"abc", "música.flac", "/__vantor_stream/abc-7/arquivo.flac"},
      {"abc", "arquivo.mpeg4x", "/__vantor_stream/abc-7/arquivo"},  // six characters
      {"abc", "a.b", "/__vantor_stream/abc-7/arquivo"},             // one character
      {"abc", "a.m-v", "/__vantor_stream/abc-7/arquivo"},
      {"a/b c%", "x.ogg", "/__vantor_stream/a%2Fb%20c%25-7/arquivo.ogg"},
  };
  for (const Case& c : cases) {
    auto url = m_cache.url(fileItem(c.id, 7, c.name));
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, c.url);
    EXPECT_EQ(StreamCache::tokenFrom(*url), c.id + "-7");
    EXPECT_EQ(StreamCache::tokenFrom("http://127.0.0.1:5000" + *url), c.id + "-7");
  }
  EXPECT_EQ(StreamCache::tokenFrom("abc-7"), "abc-7");
  EXPECT_EQ(StreamCache::tokenFrom("/__vantor_stream/bad%2/arquivo"), "");
}

TEST_F(StreamCacheTest, KeepsTheThirtyMostRecentlyUsedTokens) {
  for (int i = 0; i < 30; ++i) {
    registerItem(fileItem("item" + std::to_string(i), 3 * kMiB));
    m_now += 1000;
  }
  // Block 0 of item0 is still being read when item0 is evicted.
  m_source.immediate = false;
  auto waiting = start("item0-" + std::to_string(3 * kMiB), 0);
  ASSERT_FALSE(waiting->done);
  // Reading item0 just now made item1 the least recently used token.
  registerItem(fileItem("item30", 3 * kMiB));
  EXPECT_EQ(m_cache.tokenCount(), 30u);
  EXPECT_FALSE(m_cache.has("item1-" + std::to_string(3 * kMiB)));
  EXPECT_TRUE(m_cache.has("item0-" + std::to_string(3 * kMiB)));
  // Registering again refreshes: item2 survives, item3 goes.
  registerItem(fileItem("item2", 3 * kMiB));
  registerItem(fileItem("item31", 3 * kMiB));
  EXPECT_TRUE(m_cache.has("item2-" + std::to_string(3 * kMiB)));
  EXPECT_FALSE(m_cache.has("item3-" + std::to_string(3 * kMiB)));
  // Now item0 is the oldest: its unfinished block is cancelled with it.
  for (int i = 32; i < 60 && m_cache.has("item0-" + std::to_string(3 * kMiB)); ++i)
    registerItem(fileItem("item" + std::to_string(i), 3 * kMiB));
  EXPECT_FALSE(m_cache.has("item0-" + std::to_string(3 * kMiB)));
  settle();
  EXPECT_TRUE(m_source.readAt(0)->cancelled);
  ASSERT_TRUE(waiting->done);
  ASSERT_TRUE(waiting->error);
  EXPECT_TRUE(waiting->error->isAbort());
  EXPECT_EQ(m_cache.blockCount(), 0u);
  // A request for an evicted token is refused, not read.
  EXPECT_FALSE(readNow("item1-" + std::to_string(3 * kMiB), 0));
}

TEST_F(StreamCacheTest, ReadsFourBlocksAheadOnlyWhileTheFocusStays) {
  std::string token = registerItem(fileItem("film", 10'000'000));
  m_source.immediate = false;
  auto first = start(token, 0);
  ASSERT_EQ(m_source.reads.size(), 1u);  // nothing ahead before block 0 arrives
  m_source.release(0);
  settle();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(m_source.reads.size(), 5u);
  for (uint64_t k = 0; k <= 4; ++k) EXPECT_TRUE(m_cache.cached(token, k)) << k;
  EXPECT_FALSE(m_cache.cached(token, 5));
  EXPECT_EQ(m_cache.counters().aheadReads, 4u);

  // A block that is already complete answers at once and starts the next
  // read-ahead immediately; blocks cached already are not read twice.
  for (uint64_t k = 1; k <= 4; ++k) m_source.release(k * kMiB);
  settle();
  auto second = start(token, kMiB + 10);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(m_source.reads.size(), 6u);  // only block 5 is new
  EXPECT_TRUE(m_cache.cached(token, 5));

  // Near the end read-ahead stops at the last block (9 of 0…9).
  m_source.immediate = true;
  ASSERT_TRUE(readNow(token, 8 * kMiB));
  EXPECT_TRUE(m_cache.cached(token, 9));
  EXPECT_FALSE(m_cache.cached(token, 10));
  for (const auto& r : m_source.reads) EXPECT_LT(r->offset, 10'000'000u);
}

TEST_F(StreamCacheTest, NoReadAheadWhenTheFocusMovedDuringTheWait) {
  std::string token = registerItem(fileItem("film", 100 * kMiB));
  m_source.immediate = false;
  auto early = start(token, 0);
  auto later = start(token, 30 * kMiB);
  m_source.release(0);
  settle();
  ASSERT_TRUE(early->done);
  ASSERT_TRUE(early->chunk);
  EXPECT_FALSE(m_cache.cached(token, 1));  // the focus is block 30 now
  m_source.release(30 * kMiB);
  settle();
  ASSERT_TRUE(later->done);
  EXPECT_TRUE(m_cache.cached(token, 31));
  EXPECT_TRUE(m_cache.cached(token, 34));
}

TEST_F(StreamCacheTest, MovingTheFocusCancelsReadAheadNobodyWillPlay) {
  std::string token = registerItem(fileItem("film", 100 * kMiB));
  m_source.immediate = false;
  start(token, 0);
  m_source.release(0);
  settle();
  ASSERT_EQ(m_source.reads.size(), 5u);  // blocks 1…4 still running

  // A seek far ahead: the running read-ahead before it is cancelled.
  auto seek = start(token, 20 * kMiB);
  for (uint64_t k = 1; k <= 4; ++k) {
    EXPECT_TRUE(m_source.readAt(k * kMiB)->cancelled) << k;
    EXPECT_FALSE(m_cache.cached(token, k)) << k;
  }
  EXPECT_EQ(m_cache.counters().cancelled, 4u);
  EXPECT_TRUE(m_cache.cached(token, 0));  // finished blocks stay
  m_source.release(20 * kMiB);
  settle();
  ASSERT_TRUE(seek->done);
  const size_t readsBefore = m_source.reads.size();  // 21…24 running ahead

  // Playing on into a block being read ahead takes it over instead of
  // reading it again; the one behind the focus is cancelled, the ones up
  // to five blocks after it are kept.
  auto play = start(token, 22 * kMiB);
  EXPECT_TRUE(m_source.readAt(21 * kMiB)->cancelled);
  EXPECT_FALSE(m_source.readAt(22 * kMiB)->cancelled);
  EXPECT_FALSE(m_source.readAt(23 * kMiB)->cancelled);
  EXPECT_FALSE(m_source.readAt(24 * kMiB)->cancelled);
  EXPECT_EQ(m_source.reads.size(), readsBefore);
  EXPECT_FALSE(play->done);

  // A block someone waits for is not cancelled by a later focus move.
  auto back = start(token, 21 * kMiB);  // reads block 21 again, in front
  EXPECT_FALSE(m_source.readAt(22 * kMiB)->cancelled);
  m_source.release(22 * kMiB);
  m_source.release(21 * kMiB);
  settle();
  ASSERT_TRUE(play->done);
  ASSERT_TRUE(play->chunk);
  EXPECT_TRUE(play->chunk->bytes() == expected(22 * kMiB, kMiB));
  ASSERT_TRUE(back->done);
  ASSERT_TRUE(back->chunk);
}

TEST_F(StreamCacheTest, KeepsFortyEightBlocksDroppingTheLeastRecent) {
  m_source.zeros = true;
  std::string a = registerItem(fileItem("a", 200 * kMiB));
  std::string b = registerItem(fileItem("b", 200 * kMiB));
  // Ten reads five blocks apart on `a`: each reads its block and four ahead.
  for (uint64_t k = 0; k < 10; ++k) ASSERT_TRUE(readNow(a, k * 5 * kMiB));
  EXPECT_EQ(m_cache.counters().reads, 50u);
  EXPECT_EQ(m_cache.blockCount(), 48u);
  EXPECT_EQ(m_cache.counters().evicted, 2u);
  EXPECT_FALSE(m_cache.cached(a, 0));
  EXPECT_FALSE(m_cache.cached(a, 1));
  EXPECT_TRUE(m_cache.cached(a, 2));

  // Blocks are shared by all streams: reading `b` pushes out `a`'s oldest,
  // and a block used again moves to the recent end.
  ASSERT_TRUE(readNow(a, 2 * kMiB));  // block 2 used again; 3…6 touched ahead
  ASSERT_TRUE(readNow(b, 0));
  EXPECT_EQ(m_cache.blockCount(), 48u);
  EXPECT_EQ(m_cache.counters().evicted, 7u);
  EXPECT_TRUE(m_cache.cached(a, 2));
  EXPECT_FALSE(m_cache.cached(a, 7));
  EXPECT_FALSE(m_cache.cached(a, 11));
  EXPECT_TRUE(m_cache.cached(a, 12));
  for (uint64_t k = 0; k <= 4; ++k) EXPECT_TRUE(m_cache.cached(b, k));
}

TEST_F(StreamCacheTest, EvictingAnUnfinishedBlockCancelsIt) {
  StreamCache small(m_io.get_executor(), m_source.source(), [this] { return m_now; },
                    StreamLimits{.blocksKept = 3, .readAhead = 0});
  DriveItem item = fileItem("s", 10 * kMiB);
  ASSERT_TRUE(small.url(item));
  std::string token = StreamCache::tokenOf(item);
  auto read = [&](uint64_t from) {
    auto p = std::make_shared<Pending>();
    asio::co_spawn(
        m_io,
        [](StreamCache& c, std::shared_ptr<Pending> p, std::string t, uint64_t from) -> Task<void> {
          try {
            p->chunk = co_await c.read(t, from, std::nullopt);
          } catch (const Error& e) {
            p->error = e;
          }
          p->done = true;
        }(small, p, token, from),
        asio::detached);
    settle();
    return p;
  };
  auto r0 = read(0);
  read(kMiB);
  read(2 * kMiB);
  read(3 * kMiB);
  EXPECT_EQ(small.blockCount(), 3u);
  EXPECT_TRUE(m_source.readAt(0)->cancelled);
  ASSERT_TRUE(r0->done);
  ASSERT_TRUE(r0->error);
  EXPECT_TRUE(r0->error->isAbort());
  EXPECT_EQ(small.counters().evicted, 1u);
}

TEST_F(StreamCacheTest, AFailedBlockFailsItsReadersAndIsTriedAgain) {
  std::string token = registerItem(fileItem("f", 3 * kMiB));
  m_source.immediate = false;
  m_source.failNext = true;
  auto one = start(token, 10);
  auto two = start(token, 20);  // waits for the same block
  EXPECT_EQ(m_source.reads.size(), 1u);
  m_source.release(0);
  settle();
  for (auto& p : {one, two}) {
    ASSERT_TRUE(p->done);
    ASSERT_TRUE(p->error);
    EXPECT_EQ(p->error->text(), "Arquivo incompleto no Telegram.");
  }
  EXPECT_FALSE(m_cache.cached(token, 0));
  EXPECT_FALSE(m_cache.cached(token, 1));  // no read-ahead after a failure
  auto again = readNow(token, 10);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->bytes() == expected(10, kMiB - 10));
}

TEST_F(StreamCacheTest, ReleaseCancelsUnfinishedBlocksAndKeepsFinishedOnes) {
  std::string token = registerItem(fileItem("r", 10 * kMiB));
  m_source.immediate = false;
  auto first = start(token, 0);
  m_source.release(0);
  settle();
  ASSERT_TRUE(first->done);
  auto waiting = start(token, 7 * kMiB);
  m_cache.release("/__vantor_stream/" + token + "/arquivo.mp4");
  settle();
  ASSERT_TRUE(waiting->done);
  ASSERT_TRUE(waiting->error);
  EXPECT_TRUE(waiting->error->isAbort());
  EXPECT_TRUE(m_cache.cached(token, 0));
  EXPECT_EQ(m_cache.blockCount(), 1u);
  EXPECT_TRUE(m_cache.has(token));
  EXPECT_TRUE(m_source.readAt(7 * kMiB)->cancelled);
}

TEST_F(StreamCacheTest, ForgetDropsTheTokenAndEvenItsFinishedBlocks) {
  std::string token = registerItem(fileItem("f", 10 * kMiB));
  std::string other = registerItem(fileItem("g", 10 * kMiB));
  m_source.immediate = false;
  auto first = start(token, 0);
  m_source.release(0);
  settle();
  ASSERT_TRUE(first->done);
  auto waiting = start(token, 7 * kMiB);
  m_cache.forget("/__vantor_stream/" + token + "/arquivo.mp4");
  settle();
  ASSERT_TRUE(waiting->done);
  EXPECT_FALSE(m_cache.has(token));
  EXPECT_FALSE(m_cache.cached(token, 0));
  EXPECT_TRUE(m_cache.has(other));
}

TEST_F(StreamCacheTest, StatsCountArrivedBytesAndWaitingRequests) {
  DriveItem item = fileItem("st", 2 * kMiB + 5);
  std::string token = registerItem(item);
  EXPECT_EQ(m_cache.stats(token)->since, m_now);
  m_source.immediate = false;
  auto p = start(token, 0);
  start(token, 5);
  EXPECT_EQ(m_cache.stats(token)->waiting, 2);
  EXPECT_EQ(m_cache.stats(token)->bytes, 0u);
  m_now += 500;
  m_source.release(0);
  settle();
  StreamStats s = *m_cache.stats(token);
  EXPECT_EQ(s.waiting, 0);
  EXPECT_EQ(s.bytes, kMiB);
  EXPECT_EQ(s.lastAt, m_now);
  m_source.release(kMiB);
  m_source.release(2 * kMiB);
  settle();
  EXPECT_EQ(m_cache.stats(token)->bytes, 2 * kMiB + 5);
  // Registering again keeps the statistics.
  const int64_t since = s.since;
  m_now += 1000;
  registerItem(item);
  EXPECT_EQ(m_cache.stats(token)->since, since);
  EXPECT_EQ(m_cache.stats(token)->bytes, 2 * kMiB + 5);
  EXPECT_FALSE(m_cache.stats("other-1"));
}

TEST_F(StreamCacheTest, ReplacedContentIsNotServedFromOldBlocks) {
  DriveItem item = fileItem("n", 1000, "nota.mp3", "audio/mpeg");
  std::string token = registerItem(item);
  ASSERT_TRUE(readNow(token, 0));
  EXPECT_EQ(m_source.reads.size(), 1u);
  registerItem(item);  // the same documents: the block stays
  ASSERT_TRUE(readNow(token, 0));
  EXPECT_EQ(m_source.reads.size(), 1u);
  item.parts = {PartRef{200, 0, 1000}};  // same size, new document
  registerItem(item);
  EXPECT_EQ(m_cache.blockCount(), 0u);
  ASSERT_TRUE(readNow(token, 0));
  EXPECT_EQ(m_source.reads.size(), 2u);
}

// A cache that also asks for the first 128 KiB at a read's start.
class FirstBytesTest : public StreamCacheTest {
 protected:
  std::shared_ptr<Pending> readOn(StreamCache& cache, const std::string& token, uint64_t from) {
    auto p = std::make_shared<Pending>();
    asio::co_spawn(
        m_io,
        [](StreamCache& c, std::shared_ptr<Pending> p, std::string t, uint64_t from) -> Task<void> {
          try {
            p->chunk = co_await c.read(t, from, std::nullopt);
          } catch (const Error& e) {
            p->error = e;
          }
          p->done = true;
        }(cache, p, token, from),
        asio::detached);
    settle();
    return p;
  }
  static constexpr uint64_t kFirst = 131'072;
  StreamCache m_quick{m_io.get_executor(), m_source.source(), [this] { return m_now; },
                      StreamLimits{.firstBytes = kFirst}};
};

TEST_F(FirstBytesTest, AColdSeekAnswersWithItsFirstBytesWhileTheBlockComes) {
  DriveItem item = fileItem("q", 10 * kMiB);
  ASSERT_TRUE(m_quick.url(item));
  const std::string token = StreamCache::tokenOf(item);
  const uint64_t seek = 5'000'000;  // inside block 4
  m_source.immediate = false;
  auto first = readOn(m_quick, token, seek);
  ASSERT_EQ(m_source.reads.size(), 2u) << "the block and the first bytes, at once";
  ASSERT_TRUE(m_source.readAt(4 * kMiB));
  ASSERT_TRUE(m_source.readAt(seek));
  EXPECT_EQ(m_source.readAt(seek)->length, kFirst);
  m_source.release(seek);
  settle();
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(first->chunk);
  EXPECT_EQ(first->chunk->start, seek);
  EXPECT_TRUE(first->chunk->bytes() == expected(seek, kFirst));
  EXPECT_FALSE(m_source.readAt(4 * kMiB)->cancelled) << "the block goes on for the next request";
  // The next request continues where the answer ended, from the block.
  auto next = readOn(m_quick, token, seek + kFirst);
  EXPECT_FALSE(next->done);
  m_source.release(4 * kMiB);
  settle();
  ASSERT_TRUE(next->done && next->chunk);
  EXPECT_TRUE(next->chunk->bytes() == expected(seek + kFirst, 5 * kMiB - seek - kFirst));
  EXPECT_TRUE(m_quick.cached(token, 5)) << "read-ahead follows the block";
}

TEST_F(FirstBytesTest, TheBlockAnswersWhenItComesFirstOrTheFirstBytesFail) {
  DriveItem item = fileItem("r", 10 * kMiB);
  ASSERT_TRUE(m_quick.url(item));
  const std::string token = StreamCache::tokenOf(item);
  m_source.immediate = false;
  // The block first: the whole rest of it, and the short read is dropped.
  auto a = readOn(m_quick, token, 2'100'000);
  m_source.release(2 * kMiB);
  settle();
  ASSERT_TRUE(a->done && a->chunk);
  EXPECT_EQ(a->chunk->size(), 3 * kMiB - 2'100'000);
  EXPECT_TRUE(m_source.readAt(2'100'000)->cancelled);
  // The short read fails: the request waits for the block instead.
  auto b = readOn(m_quick, token, 7'500'000);
  m_source.readAt(7'500'000)->fail = true;
  m_source.release(7'500'000);
  settle();
  EXPECT_FALSE(b->done);
  m_source.release(7 * kMiB);
  settle();
  ASSERT_TRUE(b->done && b->chunk);
  EXPECT_TRUE(b->chunk->bytes() == expected(7'500'000, 8 * kMiB - 7'500'000));
  // A cached block answers alone, with no short read.
  const size_t before = m_source.reads.size();
  m_source.immediate = true;
  auto c = readOn(m_quick, token, 7'600'000);
  ASSERT_TRUE(c->done && c->chunk);
  for (size_t i = before; i < m_source.reads.size(); ++i) EXPECT_EQ(m_source.reads[i]->offset % kMiB, 0u);
}

TEST_F(StreamCacheTest, ACachedAnswerDoesNotWaitForReadAheadToStart) {
  std::string token = registerItem(fileItem("c", 10 * kMiB));
  ASSERT_TRUE(readNow(token, 0));  // block 0 and read-ahead 1…4
  m_source.immediate = false;
  const size_t before = m_source.reads.size();
  // Block 3 is cached: its answer is ready before block 7 is asked for.
  auto p = std::make_shared<Pending>();
  size_t readsAtAnswer = 0;
  asio::co_spawn(
      m_io,
      [](StreamCache& c, std::shared_ptr<Pending> p, std::string t, FakeSource* src, size_t* seen) -> Task<void> {
        p->chunk = co_await c.read(t, 3 * kMiB, std::nullopt);
        *seen = src->reads.size();
        p->done = true;
      }(m_cache, p, token, &m_source, &readsAtAnswer),
      asio::detached);
  settle();
  ASSERT_TRUE(p->done);
  EXPECT_EQ(readsAtAnswer, before);
  EXPECT_GT(m_source.reads.size(), before) << "read-ahead still follows";
  EXPECT_TRUE(m_cache.cached(token, 7));
}

}  // namespace
}  // namespace vantor::engine
