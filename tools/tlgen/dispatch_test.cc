// The generated readers find constructors through one id table shared by
// every boxed reader: which ids each reader accepts, gzip_packed at every
// kind of reader, and names by id.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "telegram/tl/types.h"

namespace vantor::tl {
namespace {

// Copies the four bytes of `v` as they lie in memory, enough to frame a bare constructor id by
// hand.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The serialized bytes start with the constructor id, so boxed readers can read them back.
std::string peerUserBytes(int64_t id) {
  peerUser p;
  p.user_id = id;
  return p.serialize();
}

std::string peerChatBytes(int64_t id) {
  peerChat p;
  p.chat_id = id;
  return p.serialize();
}

// The reason a read failed ("" when it succeeded).
std::string failure(const std::function<void(Reader&)>& read, const std::string& bytes) {
  Reader r(bytes);
  // Catching `vantor::Error` turns a thrown reader failure into a comparable string.
  try {
    read(r);
    // A read also has to consume every byte; leftover input counts as a failure.
    return r.atEnd() ? "" : "not at end";
  } catch (const vantor::Error& e) {
    // The first argument holds the short reason the tables compare against; the full text is used
    // only when there is none.
    return e.args().empty() ? e.text() : e.args()[0];
  }
}

TEST(TlDispatch, EachReaderAcceptsOnlyItsConstructors) {
  // `ASSERT_NE` inside a lambda only leaves the lambda, but the failure is still recorded against
  // the case.
  const auto anyObject = [](Reader& r) { ASSERT_NE(readObject(r), nullptr); };
  const auto anyFunction = [](Reader& r) { ASSERT_NE(readFunction(r), nullptr); };
  const auto peer = [](Reader& r) {
    std::shared_ptr<Peer> v;
    readValue(r, v);
    ASSERT_NE(v, nullptr);
  };
  // The exact reader throws on any other constructor before `v` is ever dereferenced.
  const auto exactPeerUser = [](Reader& r) {
    std::shared_ptr<peerUser> v;
    readValue(r, v);
    ASSERT_EQ(v->user_id, 7);
  };
  // The bytes of a function call, used to check that object and type readers refuse function ids.
  const std::string getConfig = fn::help_getConfig{}.serialize();
  struct Case {
    const char* name;
    std::function<void(Reader&)> read;
    std::string bytes;
    std::string error;  // "" when the read must succeed
  };
  // Each case pairs a reader with input and the expected reason; an id only the hand-written
  // framing knows counts as unknown to `readObject`.
  const Case cases[] = {
      {"object: constructor", anyObject, peerUserBytes(7), ""},
      {"object: function id", anyObject, getConfig, "unknown object constructor"},
      {"object: unknown id", anyObject, u32(0xdeadbeef), "unknown object constructor"},
      {"object: hand-framed id", anyObject, u32(kMsgContainerId) + u32(0), "unknown object constructor"},
      {"function: function", anyFunction, getConfig, ""},
      {"function: constructor id", anyFunction, peerUserBytes(7), "unknown function constructor"},
      {"type: each of its constructors", peer, peerUserBytes(7), ""},
      {"type: another of its constructors", peer, peerChatBytes(7), ""},
      {"type: another type's constructor", peer, inputPeerSelf{}.serialize(), "unexpected constructor for Peer"},
      {"type: function id", peer, getConfig, "unexpected constructor for Peer"},
      {"type: truncated id", peer, u32(peerUser::ID).substr(0, 3), "truncated"},
      {"type: truncated body", peer, peerUserBytes(7).substr(0, 8), "truncated"},
      {"exact: its constructor", exactPeerUser, peerUserBytes(7), ""},
      {"exact: a sibling constructor", exactPeerUser, peerChatBytes(7), "unexpected constructor for peerUser"},
      {"exact: unknown id", exactPeerUser, u32(0xdeadbeef), "unexpected constructor for peerUser"},
      // gzip_packed is unpacked by every kind of boxed reader, and what it
      // holds is checked exactly as if it had come unpacked.
      {"object: packed", anyObject, gzipPacked(peerUserBytes(7)), ""},
      {"function: packed", anyFunction, gzipPacked(getConfig), ""},
      {"type: packed", peer, gzipPacked(peerChatBytes(7)), ""},
      {"type: packed, wrong type", peer, gzipPacked(getConfig), "unexpected constructor for Peer"},
      {"exact: packed", exactPeerUser, gzipPacked(peerUserBytes(7)), ""},
      {"exact: packed, sibling", exactPeerUser, gzipPacked(peerChatBytes(7)), "unexpected constructor for peerUser"},
      {"exact: packed, truncated", exactPeerUser, gzipPacked(peerUserBytes(7).substr(0, 6)), "truncated"},
      {"type: bad gzip", peer, u32(kGzipPackedId) + std::string("\x04garb\x00\x00\x00", 8), "bad gzip data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.read, c.bytes), c.error) << c.name;
  }
}

TEST(TlDispatch, ReadObjectsHaveTheirOwnType) {
  Reader r(peerChatBytes(9));
  // `readObject` returns a base pointer whose dynamic type is the concrete constructor read.
  std::shared_ptr<Object> o = readObject(r);
  auto* chat = as<peerChat>(o);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->chat_id, 9);
  EXPECT_STREQ(o->tlName(), "peerChat");
  // A read object is an ordinary value: copies and shared owners outlive the
  // pointer that was read.
  peerChat copy = *chat;
  // `asShared` shares ownership, so resetting `o` leaves `other` valid.
  auto other = asShared<peerChat>(o);
  o.reset();
  EXPECT_EQ(copy.chat_id, 9);
  EXPECT_EQ(other->chat_id, 9);
}

TEST(TlDispatch, NamesById) {
  struct Case {
    uint32_t id;
    // A null name means `constructorName` must return null for that id.
    const char* name;  // null: unknown
  };
  const Case cases[] = {
      {peerUser::ID, "peerUser"},
      {fn::help_getConfig::ID, "help.getConfig"},
      {fn::users_getUsers::ID, "users.getUsers"},
      {storage_fileUnknown::ID, "storage.fileUnknown"},
      {0x00000000u, nullptr},
      {0xffffffffu, nullptr},
      {0xdeadbeefu, nullptr},
      {kGzipPackedId, nullptr},  // framed by hand, not generated
      {kVectorId, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = constructorName(c.id);
    if (c.name == nullptr) {
      // A failing id is printed in hex for readability.
      EXPECT_EQ(got, nullptr) << std::hex << c.id;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.name);
    }
  }
}

}  // namespace
}  // namespace vantor::tl
