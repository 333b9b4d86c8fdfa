/*
 * Tests for the TL byte codec: string length prefixes and 4-byte padding, refusal of truncated or
 * malformed input, constructor checking on parse, flag words built from conditional fields, a
 * nesting limit, gzip size limits, and reading function results. Each test builds bytes with
 * Writer or serialize() and reads them back through Reader, readValue, readObject or parse,
 * expecting vantor::Error where the input is bad.
 */
#include "telegram/tl/io.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "telegram/tl/types.h"

namespace vantor::tl {
namespace {

std::string hex(const std::string& s) { return toHex(s); }

TEST(TlIo, StringEncodingAndPadding) {
  struct Case {
    size_t length;
    size_t encoded;
    std::string head;  // hex of the length prefix
  };
  // Worked cases: 3 bytes take a one-byte prefix, 1+3=4; 253 give 1+253=254, padded to 256; 254
  // switch to 0xfe plus a 3-byte length, 4+254=258, padded to 260; 70000 is 0x011170, written low
  // byte first as 70 11 01.
  const Case cases[] = {
      {0, 4, "00"}, {1, 4, "01"}, {3, 4, "03"}, {4, 8, "04"},
      {253, 256, "fd"}, {254, 260, "fefe0000"}, {255, 260, "feff0000"}, {70000, 70004, "fe701101"},
  };
  for (const auto& c : cases) {
    Writer w;
    std::string v(c.length, 'x');
    w.bytes(v);
    EXPECT_EQ(w.size(), c.encoded) << c.length;
    // The head is hex, two characters per byte, so only its byte count is cut from the buffer.
    EXPECT_EQ(hex(w.buffer().substr(0, c.head.size() / 2)), c.head) << c.length;
    EXPECT_EQ(w.buffer().size() % 4, 0u);
    Reader r(w.buffer());
    EXPECT_EQ(r.bytes(), v);
    EXPECT_TRUE(r.atEnd());
  }
}

TEST(TlIo, MalformedInputIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // Each row's name selects which read runs at the loop below; the "bad gzip" row's own bytes are
  // never read.
  const Case cases[] = {
      {"string longer than data", std::string("\x10", 1) + "abc"},
      {"long string longer than data", std::string("\xfe\x00\x01\x00", 4) + std::string(100, 'a')},
      {"reserved length byte", std::string("\xff\x00\x00\x00", 4)},
      {"huge vector count", u32(kVectorId) + u32(0x7fffffff) + u32(1)},
      {"not a vector", u32(0x12345678) + u32(0)},
      {"not a bool in vector", u32(kVectorId) + u32(1) + u32(0x12345678)},
      {"bad gzip", u32(kVectorId) + u32(0)},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    if (std::string(c.name) == "bad gzip") {
      // A gzip_packed id followed by a TL string of length 4 ("garb" plus three padding zeros,
      // 1+4+3=8 bytes), so the reader must unpack a body that does not inflate.
      std::string bad = u32(kGzipPackedId) + std::string("\x04garb\x00\x00\x00", 8);
      Reader br(bad);
      std::vector<int64_t> v;
      EXPECT_THROW(readValue(br, v), vantor::Error);
      continue;
    }
    // "reserved length byte" matches "length" and goes to r.bytes(); "huge vector count" declares
    // 0x7fffffff elements but carries one word, so the vector read must fail.
    if (std::string(c.name).find("string") != std::string::npos ||
        std::string(c.name).find("length") != std::string::npos) {
      EXPECT_THROW(r.bytes(), vantor::Error) << c.name;
    } else if (std::string(c.name).find("bool") != std::string::npos) {
      std::vector<bool> v;
      EXPECT_THROW(readValue(r, v), vantor::Error) << c.name;
    } else {
      std::vector<int32_t> v;
      EXPECT_THROW(readValue(r, v), vantor::Error) << c.name;
    }
  }
}

TEST(TlIo, UnknownOrWrongConstructorIsRefused) {
  Writer w;
  w.u32(0xdeadbeef);
  Reader r(w.buffer());
  // The constructor id is expected to match no known type, so readObject has nothing to build and
  // throws.
  EXPECT_THROW(readObject(r), vantor::Error);
  // peerUser where an InputPeer is expected.
  auto parsed = parse<InputPeer>(peerUser{}.serialize());
  // Parsing a Peer constructor as an InputPeer must fail even though the bytes are well formed.
  EXPECT_FALSE(parsed.ok());
  auto good = parse<Peer>([] {
    peerUser p;
    p.user_id = 7;
    return p.serialize();
  }());
  ASSERT_TRUE(good.ok());
  ASSERT_NE(as<peerUser>(good.value()), nullptr);
  EXPECT_EQ(as<peerUser>(good.value())->user_id, 7);
  EXPECT_EQ(as<peerChat>(good.value()), nullptr);
}

TEST(TlIo, FlagsFollowTheConditionalFields) {
  // inputMediaPhoto#b3ba0635 flags:# spoiler:flags.1?true id:InputPhoto ttl_seconds:flags.0?int
  inputMediaPhoto m;
  m.id = std::make_shared<inputPhotoEmpty>();
  // With no conditional field set, the flags word is 0 and only the id object follows; spoiler
  // sets bit 1 and ttl_seconds bit 0, giving 3 followed by the int 5.
  EXPECT_EQ(hex(m.serialize()), "3506bab3" "00000000" "0dbfd71c");
  m.spoiler = true;
  m.ttl_seconds = 5;
  EXPECT_EQ(hex(m.serialize()), "3506bab3" "03000000" "0dbfd71c" "05000000");
  auto back = parse<InputMedia>(m.serialize());
  ASSERT_TRUE(back.ok());
  auto* p = as<inputMediaPhoto>(back.value());
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->spoiler);
  EXPECT_EQ(p->ttl_seconds, 5);
  // A required object left empty cannot be written.
  inputMediaPhoto empty;
  // id is left null, so serialize() throws instead of writing an object.
  EXPECT_THROW(empty.serialize(), vantor::Error);
  // Two fields on one flag bit (solution, solution_entities: flags.1) must be
  // set together; one alone would write bytes that read back wrongly.
  inputMediaPoll poll;
  auto pl = std::make_shared<tl::poll>();
  pl->question = std::make_shared<textWithEntities>();
  poll.poll = pl;
  EXPECT_NO_THROW(poll.serialize());
  poll.solution = "x";
  // solution alone sets flag bit 1 without solution_entities, so serialize() refuses it.
  EXPECT_THROW(poll.serialize(), vantor::Error);
  poll.solution_entities.emplace();
  EXPECT_NO_THROW(poll.serialize());
}

TEST(TlIo, DeepNestingIsRefusedWithoutCrashing) {
  // inputPeerUserFromMessage#a87b0a1c peer:InputPeer msg_id:int user_id:long, nested 10000 deep.
  Writer w;
  // Only constructor ids are written, each opening another nested peer with no other payload; the
  // test requires an Error and not a stack overflow.
  for (int i = 0; i < 10000; ++i) w.u32(inputPeerUserFromMessage::ID);
  Reader r(w.buffer());
  std::shared_ptr<InputPeer> out;
  EXPECT_THROW(readValue(r, out), vantor::Error);
}

TEST(TlIo, GzipBombIsRefused) {
  // A small body that inflates past the limit is refused (the default
  // limit is 64 MiB; a 1 MiB limit keeps the test fast).
  std::string big((2u << 20) + 1024, '\0');
  std::string packed = gzipCompress(big);
  // Two MiB of zeros compress to under 16 KiB, so a 1 MiB output limit is crossed while a 4 MiB
  // one is not.
  EXPECT_LT(packed.size(), 16u << 10);
  EXPECT_THROW(gzipDecompress(packed, 1u << 20), vantor::Error);
  EXPECT_EQ(gzipDecompress(packed, 4u << 20).size(), big.size());
  EXPECT_EQ(gzipDecompress(gzipCompress("hello")), "hello");
  // The first 12 bytes of the compressed stream lack most of it, so inflating must fail.
  EXPECT_THROW(gzipDecompress(gzipCompress("hello").substr(0, 12)), vantor::Error);
}

TEST(TlIo, FunctionResultTypes) {
  // users.getUsers answers a Vector<User>; a gzip-packed answer reads the same.
  Writer w;
  w.vectorHeader(1);
  userEmpty u;
  u.id = 42;
  u.write(w);
  // The same Vector<User> bytes, plain and gzip_packed, must both be accepted by readResult.
  std::string packed = gzipPacked(w.buffer());
  for (const std::string& bytes : {w.buffer(), packed}) {
    Reader r(bytes);
    fn::users_getUsers::ReturnType users = fn::users_getUsers::readResult(r);
    ASSERT_EQ(users.size(), 1u);
    ASSERT_NE(as<userEmpty>(users[0]), nullptr);
    EXPECT_EQ(as<userEmpty>(users[0])->id, 42);
  }
}

}  // namespace
}  // namespace vantor::tl
