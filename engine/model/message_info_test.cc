/*
 * Checks both message rules on a table of cases, each the same captioned document with one field
 * changed. It also checks that only document messages carry their size and thumbnail into the
 * index entry.
 */
#include "engine/model/message_info.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

TEST(MessageInfo, Table) {
  struct Case {
    const char* what;
    MessageFacts facts;
    bool indexed;   // messageInfoOf gives something
    bool received;  // isReceivedFile
  };
  // The base case is a document with id 9, size 1234 and a thumbnail. Both rules accept it unless
  // its caption carries our tag.
  auto doc = [](std::string text) {
    MessageFacts f;
    f.id = 9;
    f.text = std::move(text);
    f.media = MessageMedia::Document;
    f.docSize = 1234;
    f.hasThumb = true;
    return f;
  };
  // Applies one change to a copy of the facts, so each case differs from the base only in the
  // fields it names.
  auto with = [](MessageFacts f, auto change) {
    change(f);
    return f;
  };
  // A caption with the "#vantor " tag, which makes a document that is not forwarded ours rather
  // than received.
  const std::string item = "📄 a.pdf\n#vantor {\"k\":\"f\",\"id\":\"x\"}";
  const Case cases[] = {
      {"our file", doc(item), true, false},
      {"our shared document", doc("t\n#vantor-data {\"r\":1}"), true, false},
      {"plain document sent from Telegram", doc("olha isso"), true, true},
      {"document without caption", doc(""), true, true},
      {"photo", with(doc(""), [](auto& f) { f.media = MessageMedia::Photo; }), true, true},
      {"sticker", with(doc(""), [](auto& f) { f.sticker = true; }), true, false},
      {"animation", with(doc(""), [](auto& f) { f.animated = true; }), true, false},
      {"text only", with(doc("oi"), [](auto& f) { f.media = MessageMedia::None; }), true, false},
      {"poll", with(doc(""), [](auto& f) { f.media = MessageMedia::Other; }), true, false},
      // A forwarded copy of one of our own messages is a received file, never an index entry.
      {"forwarded copy of ours", with(doc(item), [](auto& f) { f.forwarded = true; }), false, true},
      {"forwarded photo", with(doc(""), [](auto& f) { f.forwarded = true; f.media = MessageMedia::Photo; }), false, true},
      {"via bot", with(doc(item), [](auto& f) { f.viaBot = true; }), false, false},
      {"service", with(doc(""), [](auto& f) { f.service = true; }), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageInfoOf(c.facts).has_value(), c.indexed) << c.what;
    EXPECT_EQ(isReceivedFile(c.facts), c.received) << c.what;
  }
}

TEST(MessageInfo, CarriesDocumentFactsOnly) {
  MessageFacts f;
  f.id = 5;
  f.text = "x";
  f.media = MessageMedia::Document;
  f.docSize = 77;
  f.hasThumb = true;
  EXPECT_EQ(messageInfoOf(f), (MessageInfo{5, "x", 77, true}));
  // The same facts as a photo keep id and text, but size and thumbnail fall back to 0 and false.
  f.media = MessageMedia::Photo;
  EXPECT_EQ(messageInfoOf(f), (MessageInfo{5, "x", 0, false}));
}

}  // namespace
}  // namespace vantor::engine
