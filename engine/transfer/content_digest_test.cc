/*
 * Pins the digest format with known answers and checks that a tally's values do not depend on
 * block order or on how the bytes are cut, comparing them with contentDigestOf, readDigests and
 * fingerprint over an in-memory source.
 */
#include "engine/transfer/content_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/run_task.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {
namespace {

// Byte i of the known-answer content.
std::string known(size_t size) {
  std::string s(size, '\0');
  // A fixed pattern makes the expected digest reproducible anywhere.
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + 3) % 256);
  return s;
}

TEST(ContentDigest, KnownAnswersPinTheFormat) {
  // Other builds compute the same values: SHA-256 over the SHA-256 of each
  // 512 KiB block.
  EXPECT_EQ(contentDigestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(contentDigestOf("abc"), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
  EXPECT_EQ(contentDigestOf(known(512 * 1024 + 5)), "3aaff815ee38a44a1a20308c15ef5b13f20d3b841e9690244f38cba40079cfc7");
}

TEST(ContentDigest, BlocksInAnyOrderGiveTheDigestAndTheFingerprintOfTheWhole) {
  asio::io_context io;
  std::mt19937 rng(5);
  // Sizes cover one byte, exactly one block, one byte into a second block, and a short last block
  // after three full ones.
  for (size_t size : {size_t(1), size_t(kDigestBlock), size_t(kDigestBlock) + 1, size_t(3 * kDigestBlock + 7)}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(rng());
    std::vector<size_t> blocks;
    for (size_t at = 0; at < size; at += size_t(kDigestBlock)) blocks.push_back(at);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    ContentTally tally{int64_t(size)};
    for (size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_FALSE(tally.digest()) << size << ": not before the last block";
      // substr stops at the end of the string, so the last block is its short remainder.
      tally.add(int64_t(blocks[k]), std::string_view(bytes).substr(blocks[k], size_t(kDigestBlock)));
    }
    UploadSource source = memorySource("x", bytes);
    EXPECT_EQ(tally.digest(), contentDigestOf(bytes)) << size;
    EXPECT_EQ(tally.fingerprint(), runTask(io, fingerprint(source))) << size;
    EXPECT_EQ(runTask(io, readDigests(source)).digest, contentDigestOf(bytes)) << size;
  }
}

TEST(ContentDigest, BytesOffTheBlockGridLeaveNoDigestButAFingerprint) {
  asio::io_context io;
  const std::string bytes = known(2 * kDigestBlock);
  ContentTally tally(int64_t(bytes.size()));
  const size_t cut = 1000;
  // Cutting at 1000 bytes leaves both pieces off the grid: every byte is counted, but no block is
  // seen whole.
  tally.add(0, std::string_view(bytes).substr(0, cut));
  tally.add(int64_t(cut), std::string_view(bytes).substr(cut));
  EXPECT_FALSE(tally.digest());
  UploadSource source = memorySource("x", bytes);
  EXPECT_EQ(tally.fingerprint(), runTask(io, fingerprint(source)));
}

TEST(ContentDigest, ASourceThatAnswersShortFails) {
  asio::io_context io;
  UploadSource source = memorySource("x", known(1000));
  // Declaring more bytes than the source holds makes its single read come back short.
  source.size = 5000;
  try {
    runTask(io, readDigests(source));
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "O arquivo mudou durante o envio. Tente de novo.");
  }
}

}  // namespace
}  // namespace vantor::engine
