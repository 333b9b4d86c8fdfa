/*
 * Checks that gzipCompress and gunzip round-trip empty, small JSON, random and highly repetitive
 * inputs, and that concatenated members join. Also checks that truncated, corrupted, trailing-junk
 * or oversized input is refused by both gunzip and decodeDocument.
 */
#include "engine/model/gzip.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace vantor::engine {
namespace {

TEST(Gzip, RoundTripAndDocumentForms) {
  for (const std::string& text : {std::string(), std::string("{\"v\":1}"), randomBytes(300000),
                                  std::string(1 << 20, 'a')}) {
    const std::string z = gzipCompress(text);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(uint8_t(z[0]), 0x1F);
    EXPECT_EQ(uint8_t(z[1]), 0x8B);
    EXPECT_EQ(gunzip(z), text);
    EXPECT_EQ(decodeDocument(z), text);
  }
  // Plain JSON (written where no compressor was available) reads as is.
  EXPECT_EQ(decodeDocument("{\"a\":1}"), "{\"a\":1}");
  // Two separately compressed members read as one stream, exercising the restart after each member
  // ends.
  EXPECT_EQ(gunzip(gzipCompress("ab") + gzipCompress("cd")), "abcd");
}

TEST(Gzip, DamagedOrOversizedIsRefused) {
  const std::string z = gzipCompress(std::string(100000, 'x'));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = z;
  flipped[flipped.size() - 6] ^= 0x55;  // CRC
  const Case cases[] = {
      {"truncated", z.substr(0, z.size() / 2)},
      {"crc", flipped},
      {"trailing junk", z + "junk"},
      {"magic only", std::string("\x1F\x8B", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(gunzip(c.bytes)) << c.what;
    EXPECT_FALSE(decodeDocument(c.bytes)) << c.what;
  }
  EXPECT_FALSE(gunzip("plain"));
  // 100000 repeated bytes are refused under a limit one below their size and accepted at a limit
  // equal to it.
  EXPECT_FALSE(gunzip(z, 99999)) << "expands past the limit";
  EXPECT_TRUE(gunzip(z, 100000));
}

}  // namespace
}  // namespace vantor::engine
