/*
 * Turns one channel message's facts into the entry the index reads, and decides whether a message
 * is a file sent from a Telegram app that the drive should adopt.
 */
#include "engine/model/message_info.h"

namespace vantor::engine {

std::optional<MessageInfo> messageInfoOf(const MessageFacts& m) {
  if (m.service || m.forwarded || m.viaBot) return std::nullopt;
  MessageInfo info;
  info.id = m.id;
  info.text = m.text;
  // Only documents carry drive bytes; a photo's size is not a document size.
  const bool document = m.media == MessageMedia::Document;
  info.docSize = document ? m.docSize : 0;
  info.hasThumb = document && m.hasThumb;
  return info;
}

bool isReceivedFile(const MessageFacts& m) {
  if (m.service) return false;
  // A tag of ours marks a message this drive wrote, but it only disqualifies a message that is not
  // forwarded.
  const bool ours = m.text.find("#vantor ") != std::string::npos || m.text.find("#vantor-") != std::string::npos;
  if (!m.forwarded && ours) return false;
  if (m.media == MessageMedia::Photo) return true;
  return m.media == MessageMedia::Document && !m.sticker && !m.animated;
}

}  // namespace vantor::engine
