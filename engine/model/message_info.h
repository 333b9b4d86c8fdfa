// What the engine needs to know of one storage-channel message.
//
// The Telegram layer turns its message objects into MessageFacts (one small
// adapter); everything above works on these plain values, so the index and the
// received-file rules are tested without a client. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::engine {

// What the index reads of a message.
struct MessageInfo {
  int64_t id = 0;
  std::string text;     // caption or message text; empty when there is none
  int64_t docSize = 0;  // size of the attached document; 0 when there is none
  bool hasThumb = false;  // the document has a photo-size thumbnail (stored, cached or progressive)

  friend bool operator==(const MessageInfo&, const MessageInfo&) = default;
};

enum class MessageMedia {
  None,      // text only
  Photo,
  Document,  // any document: file, audio, voice, video, sticker, animation…
  Other,     // web page preview, poll, contact, location, …
};

// The facts of one channel message, as the Telegram adapter reads them.
struct MessageFacts {
  int64_t id = 0;
  bool service = false;    // a service message (pin notice, channel created, …)
  bool forwarded = false;  // carries a forward header
  bool viaBot = false;     // sent through an inline bot
  std::string text;
  MessageMedia media = MessageMedia::None;
  bool sticker = false;   // document has the sticker attribute
  bool animated = false;  // document has the animated attribute
  int64_t docSize = 0;
  bool hasThumb = false;
  int64_t date = 0;  // send time, seconds since the epoch (as Telegram gives it)
};

// Nothing for service messages, forwarded messages and messages sent
// through a bot: those never enter the index.
std::optional<MessageInfo> messageInfoOf(const MessageFacts& message);

// A file sent to the channel from a Telegram app, to be adopted into the
// drive: an ordinary message that is forwarded or carries no tag of ours
// ("#vantor " or "#vantor-"), whose media is a photo or a document that is
// neither a sticker nor an animation.
bool isReceivedFile(const MessageFacts& message);

}  // namespace vantor::engine
