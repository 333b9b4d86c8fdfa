// The file-level calls the upload and download pipelines make on the storage
// channel, as one interface: telegram_files.h implements it over the MTProto
// client, tests implement it in memory to count and shape requests.
//
// Errors: calls throw vantor::Error. Telegram's refusals are thrown as
// telegram::RpcError, so the pipelines can read flood waits
// (FLOOD_WAIT_N), data-centre moves (FILE_MIGRATE_N) and expired file
// references (FILE_REFERENCE_*) from them; a lost connection is a plain
// Error. getFile throws kCdnRedirectText when Telegram answers with a CDN
// redirect (not supported).
//
// Threads: every call runs on the engine's event loop; several calls may be
// in flight at once (the pipelines keep up to 4 per file).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "engine/model/message_info.h"

namespace vantor::engine {

inline constexpr const char* kCdnRedirectText = "Download redirecionado (CDN) não suportado.";
inline constexpr const char* kUnsupportedText = "Sem conexão com o Telegram";

// What Telegram stores about an audio document (its audio attribute).
struct AudioFacts {
  double duration = 0;  // seconds
  std::string title;
  std::string performer;
  bool voice = false;  // a voice note

  friend bool operator==(const AudioFacts&, const AudioFacts&) = default;
};

// A document stored in Telegram, as much as reading it needs.
struct RemoteDocument {
  int64_t id = 0;
  int64_t accessHash = 0;
  std::string fileReference;  // expires on Telegram's side; refreshed by re-reading the message
  int64_t size = 0;
  int dc = 0;  // the data centre holding the bytes
  std::string mime;
  bool hasThumb = false;
  // The type of the last photo-size thumbnail (stored, cached or
  // progressive) in Telegram's order; empty when there is none.
  std::string thumbType;
  std::optional<AudioFacts> audio;

  friend bool operator==(const RemoteDocument&, const RemoteDocument&) = default;
};

// The parts of one file sent with saveFilePart / saveBigFilePart.
struct UploadedFile {
  int64_t id = 0;  // random per upload
  int parts = 0;
  std::string name;
  bool big = false;  // sent as big-file parts (no checksum)
};

struct ImageSize {
  int width = 0;
  int height = 0;
};

// A document to send as a new channel message: always sent as a file, with
// its file-name attribute first.
struct NewDocument {
  UploadedFile file;
  std::string fileName;
  std::string mime;
  std::optional<UploadedFile> thumb;   // a JPEG thumbnail uploaded the same way
  std::optional<ImageSize> imageSize;  // image-size attribute (pictures)
  bool video = false;                  // video attribute with imageSize and `duration`
  double duration = 0;
};

// A message the channel confirmed, with its document when it holds one.
struct SentMessage {
  MessageFacts facts;
  std::optional<RemoteDocument> document;
};

class FileApi {
 public:
  virtual ~FileApi() = default;

  // The session's home data centre.
  virtual int homeDc() const = 0;

  // upload.saveFilePart / upload.saveBigFilePart.
  virtual Task<void> saveFilePart(int64_t fileId, int part, std::string bytes) = 0;
  virtual Task<void> saveBigFilePart(int64_t fileId, int part, int totalParts, std::string bytes) = 0;

  // upload.getFile of `limit` bytes at `offset` (both aligned as Telegram
  // requires) on data centre `dc` (0: home). The answer may be shorter than
  // `limit` at the end of the document.
  virtual Task<std::string> getFile(const RemoteDocument& document, int dc, int64_t offset, int limit) = 0;
  // The same for the document's thumbnail of type `thumbType`.
  //
  // This and the calls below have a default for implementations that only
  // serve reads and sends: they fail (touch does nothing).
  virtual Task<std::string> getThumbFile(const RemoteDocument& document, std::string thumbType, int dc,
                                         int64_t offset, int limit) {
    throw Error(kUnsupportedText);
  }

  // Sends a new message to the channel (silently). Throws
  // "O Telegram não confirmou o envio. Tente de novo." when the answer does
  // not carry the new message.
  virtual Task<SentMessage> sendDocument(NewDocument document, std::string caption) = 0;
  virtual Task<SentMessage> sendText(std::string text) = 0;
  // Sends a document already in Telegram again, with a new caption.
  virtual Task<SentMessage> resendDocument(const RemoteDocument& document, std::string caption) = 0;
  // Replaces the document and the caption of message `msgId`
  // (messages.editMessage); answers the edited message. Throws
  // "O Telegram não confirmou o envio. Tente de novo." like a send.
  virtual Task<SentMessage> editDocument(int64_t msgId, NewDocument document, std::string caption) {
    throw Error(kUnsupportedText);
  }
  // Deletes channel messages (channels.deleteMessages).
  virtual Task<void> deleteMessages(std::vector<int64_t> msgIds) { throw Error(kUnsupportedText); }

  // A harmless call on the file connections of data centre `dc`, so that
  // an idle connection stays open.
  virtual Task<void> touch(int dc) { co_return; }

  // Reads the messages again (channels.getMessages, one request): the
  // documents of those that still hold one, by message id. Fresh file
  // references come this way.
  virtual Task<std::map<int64_t, RemoteDocument>> documents(std::vector<int64_t> msgIds) = 0;
  // The messages as the channel holds them now (channels.getMessages, one
  // request): captions included, those no longer there left out.
  virtual Task<std::vector<MessageFacts>> messages(std::vector<int64_t> msgIds) { throw Error(kUnsupportedText); }
};

}  // namespace vantor::engine
