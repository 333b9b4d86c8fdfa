// The calls the synchronisation engine makes on the storage channel, as one
// interface: the Telegram client implements it over MTProto (an adapter in
// the engine once the client is wired), tests implement it in memory.
//
// Every call runs on the engine's event loop and fails by throwing
// vantor::Error whose telegram() text is Telegram's error name (for example
// "MESSAGE_NOT_MODIFIED"). Flood waits are handled below this interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "engine/model/message_info.h"
#include "engine/model/received.h"

namespace vantor::engine {

// One page of the channel's difference from a pts.
struct ChannelDifference {
  enum class Kind { Empty, TooLong, Slice };
  Kind kind = Kind::Empty;
  bool final = true;
  int64_t pts = 0;  // the pts to continue from
  std::vector<MessageFacts> newMessages;
  std::vector<MessageFacts> editedMessages;
  std::vector<int64_t> deletedMessages;
};

// A document to store in the channel.
struct OutgoingDocument {
  std::string bytes;
  std::string fileName;
  std::string mime;
};

// A file received in the channel, as adopting it needs it.
struct ReceivedMessage {
  MessageFacts facts;
  // When the message is a forward: the original's send time (seconds since
  // the epoch); 0 otherwise or when Telegram does not say.
  int64_t forwardDate = 0;
  // The document's attributes (file name, type, size, audio and video);
  // empty for a photo.
  ReceivedDocument document;
};

class ChannelApi {
 public:
  virtual ~ChannelApi() = default;

  virtual int64_t channelId() const = 0;
  // The channel's current pts (channels.getFullChannel).
  virtual Task<int64_t> currentPts() = 0;
  virtual Task<ChannelDifference> difference(int64_t pts, int limit) = 0;
  // History newest first: up to `limit` messages with ids below `beforeId`
  // (0: from the newest).
  virtual Task<std::vector<MessageFacts>> history(int64_t beforeId, int limit) = 0;
  // The messages that still exist among `ids`.
  virtual Task<std::vector<MessageFacts>> messages(std::vector<int64_t> ids) = 0;
  virtual Task<MessageFacts> editCaption(int64_t msgId, std::string caption) = 0;
  virtual Task<MessageFacts> sendDocument(OutgoingDocument document, std::string caption) = 0;
  virtual Task<MessageFacts> replaceDocument(int64_t msgId, OutgoingDocument document, std::string caption) = 0;
  virtual Task<void> deleteMessages(std::vector<int64_t> ids) = 0;
  // The whole document of a message; empty when it has none.
  virtual Task<std::string> download(int64_t msgId) = 0;
  virtual Task<std::optional<int64_t>> pinnedId() = 0;
  // Pins silently; returns the ids of the service messages the pin created.
  virtual Task<std::vector<int64_t>> pin(int64_t msgId) = 0;

  // A plain text message (silent, link previews off): the meta of a folder
  // or of an empty file. Answers the sent message.
  virtual Task<MessageFacts> sendText(std::string text) {
    throw Error("Operação não disponível: {0}", {"sendText"});
    co_return MessageFacts{};
  }
  // Sends the document of message `msgId` again (by its id, access hash and
  // file reference, no upload) as a new message with `caption`: copies share
  // the stored bytes. Answers the sent message.
  virtual Task<MessageFacts> resendDocument(int64_t msgId, std::string caption) {
    throw Error("Operação não disponível: {0}", {"resendDocument"});
    co_return MessageFacts{};
  }
  // The messages that still exist among `ids`, ascending, with what
  // adopting a received file needs of each.
  virtual Task<std::vector<ReceivedMessage>> receivedMessages(std::vector<int64_t> ids) {
    throw Error("Operação não disponível: {0}", {"receivedMessages"});
    co_return std::vector<ReceivedMessage>{};
  }
  // The bytes of the largest size of the photo of message `msgId`; empty
  // when it holds no photo.
  virtual Task<std::string> downloadPhoto(int64_t msgId) {
    throw Error("Operação não disponível: {0}", {"downloadPhoto"});
    co_return std::string{};
  }
};

}  // namespace vantor::engine
