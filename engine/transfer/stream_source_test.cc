#include "engine/transfer/stream_source.h"

#include <gtest/gtest.h>

#include "engine/transfer/fake_files.h"

namespace vantor::engine {
namespace {

using testing::FakeFiles;
using testing::MemoryIndex;
using testing::pattern;
using testing::RecordedSleeps;
using testing::runTask;

constexpr int64_t kMiB = 1024 * 1024;

// Stream blocks read through the file reader over an in-memory channel,
// with pieces of 1.5 MiB so that 1 MiB blocks straddle piece boundaries.
TEST(StreamSource, BlocksComeFromTheFilesPiecesInOrder) {
  asio::io_context io;
  FakeFiles files;
  MemoryIndex index;
  RecordedSleeps sleeps;
  UploaderOptions up;
  up.pieceSize = 3 * kMiB / 2;
  up.testServer = true;
  up.sleep = sleeps.fn();
  Uploader uploader(io.get_executor(), files, index, up);
  FileReaderOptions ro;
  ro.sleep = sleeps.fn();
  FileReader reader(io.get_executor(), files, ro);

  const std::string data = pattern(5 * kMiB + 777, 9);
  DriveItem item = runTask(io, uploader.upload(memorySource("filme.mp4", data, "video/mp4"), "root"));
  ASSERT_EQ(item.totalParts, 4);

  StreamCache cache(io.get_executor(), blockSourceOf(reader), {}, StreamLimits{.readAhead = 0});
  ASSERT_TRUE(cache.url(item));
  const std::string token = StreamCache::tokenOf(item);
  struct Case {
    int64_t start;
    std::optional<uint64_t> end;
    int64_t wantLength;
  };
  const Case cases[] = {
      {0, std::nullopt, kMiB},
      {kMiB + 5, std::nullopt, kMiB - 5},        // block 1 spans pieces 0 and 1
      {3 * kMiB - 1, 3 * kMiB + 1, 1},           // cut at the end of block 2, at a piece boundary
      {5 * kMiB + 700, std::nullopt, 77},        // the short last block
  };
  for (const Case& c : cases) {
    auto chunk = runTask(io, cache.read(token, c.start, c.end));
    ASSERT_TRUE(chunk) << c.start;
    EXPECT_EQ(chunk->start, static_cast<uint64_t>(c.start));
    EXPECT_EQ(chunk->mime, "video/mp4");
    ASSERT_EQ(static_cast<int64_t>(chunk->size()), c.wantLength) << c.start;
    EXPECT_TRUE(chunk->bytes() == std::string_view(data).substr(c.start, c.wantLength)) << c.start;
  }
}

}  // namespace
}  // namespace vantor::engine
