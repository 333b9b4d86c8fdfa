// FileApi over our MTProto client for one storage channel: part uploads
// and document reads on the transfer connections of a data centre, messages
// sent silently to the channel, documents re-read for fresh file references.
//
// Threads: lives on the client's executor (the engine's loop); `client`
// must outlive it.
#pragma once

#include "engine/account/channel_finder.h"
#include "engine/transfer/file_api.h"
#include "telegram/client.h"

namespace vantor::engine {

class TelegramFiles final : public FileApi {
 public:
  TelegramFiles(telegram::Client& client, ChannelRef channel);

  int homeDc() const override;
  Task<void> saveFilePart(int64_t fileId, int part, std::string bytes) override;
  Task<void> saveBigFilePart(int64_t fileId, int part, int totalParts, std::string bytes) override;
  Task<std::string> getFile(const RemoteDocument& document, int dc, int64_t offset, int limit) override;
  Task<SentMessage> sendDocument(NewDocument document, std::string caption) override;
  Task<SentMessage> sendText(std::string text) override;
  Task<SentMessage> resendDocument(const RemoteDocument& document, std::string caption) override;
  Task<std::string> getThumbFile(const RemoteDocument& document, std::string thumbType, int dc, int64_t offset,
                                 int limit) override;
  Task<SentMessage> editDocument(int64_t msgId, NewDocument document, std::string caption) override;
  Task<void> deleteMessages(std::vector<int64_t> msgIds) override;
  // help.getNearestDc on a file connection of `dc`.
  Task<void> touch(int dc) override;
  Task<std::map<int64_t, RemoteDocument>> documents(std::vector<int64_t> msgIds) override;
  Task<std::vector<MessageFacts>> messages(std::vector<int64_t> msgIds) override;

  // Whether the client talks to test servers (the emulator): only then may
  // the pipelines use test-only sizes.
  bool testServer() const;

 private:
  // channels.getMessages of `msgIds`: the messages still there.
  Task<std::vector<SentMessage>> readMessages(const std::vector<int64_t>& msgIds);

  telegram::Client& m_client;
  ChannelRef m_channel;
};

// The facts and the document of one message as Telegram sent it; nullopt
// for an empty message. Exposed for the tests.
std::optional<SentMessage> sentMessageOf(const std::shared_ptr<tl::Message>& message);

}  // namespace vantor::engine
