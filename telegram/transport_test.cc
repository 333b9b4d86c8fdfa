/*
 * Round-trips packets between a client Framing and a server Framing from TransportDetector, for
 * every kind with and without encryption, in both directions. The wire is fed in small varying
 * chunks. Other tests check that corrupt or foreign streams throw, that random encrypted headers
 * avoid bytes the detector would misread, and that trimPadding keeps whole messages.
 */
#include "telegram/transport.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace vantor::telegram {
namespace {

struct Case {
  const char* name;
  FramingKind kind;
  bool obfuscated;
};
// Full appears only unencrypted because Framing::client refuses to encrypt it.
const Case kCases[] = {
    {"abridged", FramingKind::Abridged, false},
    {"intermediate", FramingKind::Intermediate, false},
    {"padded", FramingKind::PaddedIntermediate, false},
    {"full", FramingKind::Full, false},
    {"obfuscated abridged", FramingKind::Abridged, true},
    {"obfuscated intermediate", FramingKind::Intermediate, true},
    {"obfuscated padded", FramingKind::PaddedIntermediate, true},
};

// Client and server framings over one simulated stream, fed in odd-sized
// chunks so that headers and packets are split at every kind of boundary.
TEST(Transport, BothDirectionsInChunks) {
  // Sizes around the abridged one-byte/four-byte length switch (0x7f words).
  const size_t sizes[] = {4, 8, 500, 504, 508, 512, 70000};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A negative dc checks that the signed value survives the header.
    auto client = Framing::client(c.kind, c.obfuscated, -2);
    std::string wire = client->start();
    std::vector<std::string> sent;
    for (size_t n : sizes) {
      sent.push_back(randomBytes(n));
      client->encode(sent.back(), wire);
    }
    TransportDetector detector;
    std::unique_ptr<Framing> server;
    std::vector<std::string> got;
    int16_t dc = 0;
    for (size_t pos = 0; pos < wire.size();) {
      // Chunk sizes run from 1 to 13 and change with position: pos 0 takes 1 byte, pos 1 takes 8.
      size_t chunk = std::min<size_t>(wire.size() - pos, 1 + (pos * 7) % 13);
      std::string_view part(wire.data() + pos, chunk);
      pos += chunk;
      if (!server) {
        server = detector.feed(part, &dc);
        if (!server) continue;
        // The detector has already stored this chunk, so the server receives an empty view and
        // returns what it buffered.
        part = {};
      }
      for (auto& p : server->decode(part)) got.push_back(std::move(p));
    }
    ASSERT_TRUE(server);
    EXPECT_EQ(server->kind(), c.kind);
    EXPECT_EQ(server->obfuscated(), c.obfuscated);
    if (c.obfuscated) EXPECT_EQ(dc, -2);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      // Padded packets carry 0..15 random trailing bytes, so only the prefix and the tail length
      // are checked.
      if (c.kind == FramingKind::PaddedIntermediate) {
        EXPECT_EQ(got[i].substr(0, sent[i].size()), sent[i]);
        EXPECT_LT(got[i].size() - sent[i].size(), 16u);
      } else {
        EXPECT_EQ(got[i], sent[i]);
      }
    }
    // And back from server to client.
    std::string back;
    // 500 bytes use the one-byte abridged length and 70000 the four-byte one, covering both
    // encodings in the reverse direction.
    server->encode(sent[2], back);
    server->encode(sent[6], back);
    auto answers = client->decode(back);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].substr(0, sent[2].size()), sent[2]);
    EXPECT_EQ(answers[1].substr(0, sent[6].size()), sent[6]);
  }
}

TEST(Transport, MalformedStreamsAreRefused) {
  // Full framing: a flipped byte fails the CRC.
  auto client = Framing::client(FramingKind::Full, false);
  std::string wire;
  client->encode(std::string(16, 'a'), wire);
  // Byte 10 lies in the payload after the 8 header bytes, so the CRC no longer matches; the
  // detector still recognises Full from length 28 and sequence 0.
  wire[10] ^= 1;
  TransportDetector d1;
  auto server = d1.feed(wire);
  ASSERT_TRUE(server);
  EXPECT_THROW(server->decode({}), Error);

  // Intermediate: a length beyond the limit.
  TransportDetector d2;
  // The intermediate tag followed by a length of 0x70ffffff, far above kMaxPacketSize+16.
  std::string big("\xee\xee\xee\xee\xff\xff\xff\x70", 8);
  auto s2 = d2.feed(big);
  ASSERT_TRUE(s2);
  EXPECT_THROW(s2->decode({}), Error);

  // An HTTP request is not a transport we serve.
  TransportDetector d3;
  // "POST" as the first word hits the detector's HTTP check.
  EXPECT_THROW(d3.feed("POST / HTTP/1.1\r\n"), Error);

  // Full framing cannot be obfuscated.
  EXPECT_THROW(Framing::client(FramingKind::Full, true), Error);
  // Packets must be whole words.
  std::string out;
  EXPECT_THROW(Framing::client(FramingKind::Intermediate, false)->encode("abc", out), Error);
}

TEST(Transport, ObfuscationHeaderAvoidsOtherProtocols) {
  // 200 random headers give the rejection loop in Framing::client many chances to be exercised.
  for (int i = 0; i < 200; ++i) {
    auto f = Framing::client(FramingKind::PaddedIntermediate, true, 2);
    std::string h = f->start();
    ASSERT_EQ(h.size(), 64u);
    EXPECT_NE(static_cast<uint8_t>(h[0]), 0xef);
    EXPECT_NE(h.substr(0, 4), "POST");
    EXPECT_NE(h.substr(4, 4), std::string(4, '\0'));
  }
}

TEST(Transport, TrimPaddingKeepsTheMessage) {
  // Eight non-zero key-id bytes plus 48 more make 56 = 24+32, so the 3 extra bytes are cut off.
  std::string enc(8, '\x01');
  enc += std::string(16 + 32, 'x');
  EXPECT_EQ(trimPadding(enc + "pad").size(), enc.size());
  std::string plain(8, '\0');
  plain += std::string(8, '\x05');
  // Unencrypted: a zero key id, an 8-byte msg_id, length 12 and 12 body bytes, 32 in all, so the 6
  // trailing bytes are cut off.
  uint32_t len = 12;
  plain.append(reinterpret_cast<const char*>(&len), 4);
  plain += std::string(12, 'y');
  EXPECT_EQ(trimPadding(plain + "zzzzzz").size(), plain.size());
}

}  // namespace
}  // namespace vantor::telegram
