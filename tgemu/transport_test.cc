#include "tgemu/transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "base/random.h"

namespace vantor::tgemu {
namespace {

// Appends the four bytes of `v` as stored in memory, which matches the little-endian lengths of
// these framings on a little-endian host.
void le32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// One direction of an obfuscated stream, keyed from header bytes.
struct CtrStream {
  CtrStream(const std::string& key, const std::string& iv)
      : cipher(reinterpret_cast<const uint8_t*>(key.data()), reinterpret_cast<const uint8_t*>(iv.data())) {}
  std::string apply(std::string data) {
    cipher.apply(reinterpret_cast<uint8_t*>(data.data()), data.size());
    return data;
  }
  telegram::CtrCipher cipher;
};

// What a client writes for each transport.
struct ClientSide {
  TransportKind kind;
  bool obfuscated;
  std::unique_ptr<CtrStream> enc, dec;
  uint32_t seq = 0;

  std::string start() {
    uint32_t tag = kind == TransportKind::Abridged ? 0xefefefef
                 : kind == TransportKind::Intermediate ? 0xeeeeeeee
                                                        : 0xdddddddd;
    if (!obfuscated) {
      if (kind == TransportKind::Abridged) return "\xef";
      if (kind == TransportKind::Full) return "";
      std::string s;
      le32(s, tag);
      return s;
    }
    std::string header;
    do {
      header = randomBytes(64);
    } while (static_cast<unsigned char>(header[0]) == 0xef || std::memcmp(header.data() + 4, "\0\0\0\0", 4) == 0);
    std::memcpy(header.data() + 56, &tag, 4);
    std::string reversed(header.rbegin(), header.rend());
    // The client's outgoing key and IV are bytes 8 to 39 and 40 to 55 of the header. The stream
    // for the server's answers uses the same offsets of the reversed header.
    enc = std::make_unique<CtrStream>(header.substr(8, 32), header.substr(40, 16));
    dec = std::make_unique<CtrStream>(reversed.substr(8, 32), reversed.substr(40, 16));
    // Encrypting the whole header also advances the outgoing counter by 64 bytes, so the frames
    // that follow continue the same keystream the server expects.
    std::string encrypted = enc->apply(header);
    // Only bytes 56 to 63, which hold the tag, travel encrypted. The server decrypts them with the
    // key it reads from the plain part.
    return header.substr(0, 56) + encrypted.substr(56, 8);
  }

  std::string frame(const std::string& packet) {
    std::string out;
    switch (kind) {
      case TransportKind::Abridged:
        // Abridged lengths count 4-byte words. Example: 40 bytes is 10 words and takes one byte
        // 0x0a. 1024 bytes is 256 words, at least 0x7f, so it takes the long form 0x7f 00 01 00.
        if (packet.size() / 4 < 0x7f) {
          out += static_cast<char>(packet.size() / 4);
        } else {
          out += '\x7f';
          size_t w = packet.size() / 4;
          out += static_cast<char>(w & 255);
          out += static_cast<char>((w >> 8) & 255);
          out += static_cast<char>((w >> 16) & 255);
        }
        out += packet;
        break;
      case TransportKind::Intermediate:
        le32(out, static_cast<uint32_t>(packet.size()));
        out += packet;
        break;
      case TransportKind::PaddedIntermediate:
        // The declared length includes the three padding bytes, so the server hands back the
        // packet with "pad" still attached.
        le32(out, static_cast<uint32_t>(packet.size() + 3));
        out += packet + "pad";
        break;
      default: {
        // Full frames carry the length (payload plus 12 for length, sequence and checksum), a
        // sequence number counting from 0, the payload, and a CRC32 over everything before it.
        le32(out, static_cast<uint32_t>(packet.size() + 12));
        le32(out, seq++);
        out += packet;
        le32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()))));
      }
    }
    return enc ? enc->apply(out) : out;
  }
};

TEST(TransportTest, EveryTransportCarriesPacketsBothWays) {
  struct Case {
    TransportKind kind;
    bool obfuscated;
  } cases[] = {
      {TransportKind::Abridged, false},     {TransportKind::Intermediate, false},
      {TransportKind::PaddedIntermediate, false}, {TransportKind::Full, false},
      {TransportKind::Abridged, true},      {TransportKind::Intermediate, true},
      {TransportKind::PaddedIntermediate, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.obfuscated);
    ClientSide client{c.kind, c.obfuscated};
    // 600 KiB is 153600 words, so the abridged long form uses all three length bytes.
    std::vector<std::string> sent = {randomBytes(40), randomBytes(1024), randomBytes(600 * 1024)};
    std::string stream = client.start();
    for (auto& p : sent) stream += client.frame(p);
    // Delivered in uneven pieces, as TCP does.
    ServerTransport server;
    std::vector<std::string> got;
    size_t at = 0, step = 1;
    while (at < stream.size()) {
      size_t n = std::min(step, stream.size() - at);
      ASSERT_TRUE(server.feed(std::string_view(stream).substr(at, n), got));
      at += n;
      // Pieces of 1, 4, 13, 40, 121 … bytes split the header and the length fields across calls,
      // so feed() must keep partial input between them.
      step = step * 3 + 1;
    }
    EXPECT_EQ(server.kind(), c.kind);
    EXPECT_EQ(server.obfuscated(), c.obfuscated);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      if (c.kind == TransportKind::PaddedIntermediate) {
        // Only the prefix is compared, since the padding declared by the client stays in the
        // packet.
        EXPECT_EQ(got[i].substr(0, sent[i].size()), sent[i]);
      } else {
        EXPECT_EQ(got[i], sent[i]);
      }
    }
    // The answer decodes on the client side.
    std::string answer = randomBytes(2000);
    std::string wire = server.encode(answer);
    if (client.dec) wire = client.dec->apply(wire);
    switch (c.kind) {
      case TransportKind::Abridged:
        EXPECT_EQ(wire.substr(4), answer);  // 2000/4 words needs the long form
        break;
      case TransportKind::Full:
        // The answer follows 8 bytes here: the length and the sequence number.
        EXPECT_EQ(wire.substr(8, answer.size()), answer);
        break;
      default:
        EXPECT_EQ(wire.substr(4, answer.size()), answer);
    }
  }
}

TEST(TransportTest, MalformedStreamsAreRefused) {
  {
    ClientSide client{TransportKind::Full, false};
    std::string frame = client.frame("abcdefgh");
    frame[frame.size() - 1] ^= 1;  // checksum
    ServerTransport s;
    std::vector<std::string> got;
    EXPECT_FALSE(s.feed(frame, got));
  }
  {
    ClientSide client{TransportKind::Full, false};
    ServerTransport s;
    std::vector<std::string> got;
    EXPECT_TRUE(s.feed(client.frame("abcdefgh"), got));
    // The server has just taken sequence number 0, so this frame should carry 1. A 5 makes feed()
    // fail.
    client.seq = 5;  // out of order
    EXPECT_FALSE(s.feed(client.frame("abcdefgh"), got));
  }
  {
    std::string stream = "\xee\xee\xee\xee";
    // Intermediate tag, then a length one past the largest accepted packet; the stream is refused
    // from the length alone.
    le32(stream, ServerTransport::kMaxPacket + 1);
    ServerTransport s;
    std::vector<std::string> got;
    EXPECT_FALSE(s.feed(stream, got));
  }
  {
    // An obfuscated header announcing an unknown protocol.
    std::string header = randomBytes(64);
    header[0] = 0x11;
    header[4] = 0x22;
    ServerTransport s;
    std::vector<std::string> got;
    bool ok = s.feed(header, got);
    // Either refused, or (1 in 2^32) a valid tag by chance.
    if (ok) {
      EXPECT_NE(s.kind(), TransportKind::Unknown);
    }
  }
  {
    // Random garbage of many lengths never crashes and never yields more
    // than it was given.
    for (int i = 0; i < 200; ++i) {
      ServerTransport s;
      std::vector<std::string> got;
      std::string junk = randomBytes(1 + randomU64() % 300);
      s.feed(junk, got);
      size_t total = 0;
      for (auto& p : got) total += p.size();
      EXPECT_LE(total, junk.size());
    }
  }
}

}  // namespace
}  // namespace vantor::tgemu
