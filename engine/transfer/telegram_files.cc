// Built only with the Telegram client (the engine also builds without it).
#ifdef VANTOR_ENGINE_TELEGRAM

#include "engine/transfer/telegram_files.h"

#include <algorithm>

#include "base/error.h"

namespace vantor::engine {
namespace {

// Thrown by editDocument, sendDocument, sendText and resendDocument when sentIn finds no message
// in the answer, so a caller gets an error instead of an empty SentMessage.
constexpr const char* kNotConfirmedText = "O Telegram não confirmou o envio. Tente de novo.";

// A new inputPeerChannel is built on each call from the stored channel id and access hash.
std::shared_ptr<tl::InputPeer> peerOf(const ChannelRef& channel) {
  auto peer = std::make_shared<tl::inputPeerChannel>();
  peer->channel_id = channel.id;
  peer->access_hash = channel.accessHash;
  return peer;
}

// file.big picks inputFileBig, the form that goes with parts saved through saveBigFilePart;
// otherwise inputFile, for parts saved through saveFilePart. Both carry the upload's id, part
// count and name.
std::shared_ptr<tl::InputFile> inputFileOf(const UploadedFile& file) {
  if (file.big) {
    auto f = std::make_shared<tl::inputFileBig>();
    f->id = file.id;
    f->parts = file.parts;
    f->name = file.name;
    return f;
  }
  auto f = std::make_shared<tl::inputFile>();
  f->id = file.id;
  f->parts = file.parts;
  f->name = file.name;
  return f;
}

// The type of the last photo-size thumbnail (stored, cached or
// progressive); empty when there is none.
std::string lastPhotoThumb(const tl::document& doc) {
  // Each match overwrites `type`, so the last of the three accepted kinds wins and any other
  // thumbnail kind is skipped; e.g. a photoSize "s" followed by a photoSizeProgressive "x" gives
  // "x".
  std::string type;
  if (!doc.thumbs) return type;
  for (auto& t : *doc.thumbs) {
    if (auto* p = tl::as<tl::photoSize>(t)) type = p->type;
    if (auto* p = tl::as<tl::photoCachedSize>(t)) type = p->type;
    if (auto* p = tl::as<tl::photoSizeProgressive>(t)) type = p->type;
  }
  return type;
}

// Accepts the same three kinds as lastPhotoThumb, so a document's hasThumb and its thumbnail type
// come from the same set of entries.
bool hasPhotoThumb(const tl::document& doc) {
  if (!doc.thumbs) return false;
  for (auto& t : *doc.thumbs)
    if (tl::as<tl::photoSize>(t) || tl::as<tl::photoCachedSize>(t) || tl::as<tl::photoSizeProgressive>(t))
      return true;
  return false;
}

// force_file is set on every upload, and a filename attribute is always added. A video gets the
// streaming video attribute only when imageSize is also known. Without a size, a video carries
// only its filename. A non-video with a size gets an image-size attribute.
std::shared_ptr<tl::InputMedia> uploadedMedia(const NewDocument& document) {
  auto media = std::make_shared<tl::inputMediaUploadedDocument>();
  media->force_file = true;
  media->file = inputFileOf(document.file);
  if (document.thumb) media->thumb = inputFileOf(*document.thumb);
  media->mime_type = document.mime;
  auto name = std::make_shared<tl::documentAttributeFilename>();
  name->file_name = document.fileName;
  media->attributes.push_back(name);
  if (document.video && document.imageSize) {
    auto v = std::make_shared<tl::documentAttributeVideo>();
    v->supports_streaming = true;
    v->duration = document.duration;
    v->w = document.imageSize->width;
    v->h = document.imageSize->height;
    media->attributes.push_back(v);
  } else if (document.imageSize) {
    auto s = std::make_shared<tl::documentAttributeImageSize>();
    s->w = document.imageSize->width;
    s->h = document.imageSize->height;
    media->attributes.push_back(s);
  }
  return media;
}

// The sent message among an answer's updates: the first new or edited
// channel message.
std::optional<SentMessage> sentIn(const std::shared_ptr<tl::Updates>& answer) {
  // Only the updates and updatesCombined forms are searched. Any other answer form yields nullopt,
  // which the callers turn into kNotConfirmedText.
  const std::vector<std::shared_ptr<tl::Update>>* list = nullptr;
  if (auto* u = tl::as<tl::updates>(answer)) list = &u->updates_;
  if (auto* u = tl::as<tl::updatesCombined>(answer)) list = &u->updates;
  if (!list) return std::nullopt;
  for (auto& up : *list) {
    std::shared_ptr<tl::Message> m;
    if (auto* n = tl::as<tl::updateNewChannelMessage>(up)) m = n->message;
    if (auto* e = tl::as<tl::updateEditChannelMessage>(up)) m = e->message;
    // Updates that carry no channel message are skipped. The first message that sentMessageOf
    // accepts is the answer, and later ones are ignored.
    if (!m) continue;
    if (auto sent = sentMessageOf(m)) return sent;
  }
  return std::nullopt;
}

}  // namespace

// A service message yields only its id, service flag and date. A plain message also fills text,
// forwarded, viaBot and date, then its media kind. Any other message form, such as an empty one,
// gives nullopt.
std::optional<SentMessage> sentMessageOf(const std::shared_ptr<tl::Message>& message) {
  SentMessage out;
  if (auto* s = tl::as<tl::messageService>(message)) {
    out.facts.id = s->id;
    out.facts.service = true;
    out.facts.date = s->date;
    return out;
  }
  auto* m = tl::as<tl::message>(message);
  if (!m) return std::nullopt;
  out.facts.id = m->id;
  out.facts.text = m->message_;
  out.facts.forwarded = m->fwd_from != nullptr;
  out.facts.viaBot = m->via_bot_id.has_value();
  out.facts.date = m->date;
  // Without media, facts.media keeps its default and no document is attached.
  if (!m->media) return out;
  // Only a full tl::document fills `document`. Any other inner form leaves it unset while media is
  // still Document.
  if (auto* media = tl::as<tl::messageMediaDocument>(m->media)) {
    out.facts.media = MessageMedia::Document;
    if (auto* doc = tl::as<tl::document>(media->document)) {
      std::optional<AudioFacts> audio;
      for (auto& a : doc->attributes) {
        if (tl::as<tl::documentAttributeSticker>(a)) out.facts.sticker = true;
        if (tl::as<tl::documentAttributeAnimated>(a)) out.facts.animated = true;
        // When several audio attributes appear, the last one is kept. A missing title or performer
        // becomes an empty string.
        if (auto* au = tl::as<tl::documentAttributeAudio>(a))
          audio = AudioFacts{static_cast<double>(au->duration), au->title.value_or(""), au->performer.value_or(""),
                             au->voice};
      }
      out.facts.docSize = doc->size;
      out.facts.hasThumb = hasPhotoThumb(*doc);
      // The file reference stored here is the one getFile, getThumbFile and resendDocument later
      // send, so it is only as fresh as this read of the message.
      out.document = RemoteDocument{doc->id, doc->access_hash, doc->file_reference, doc->size, doc->dc_id,
                                    doc->mime_type, out.facts.hasThumb, lastPhotoThumb(*doc), std::move(audio)};
    }
  } else if (tl::as<tl::messageMediaPhoto>(m->media)) {
    // Photos are classified but carry no RemoteDocument.
    out.facts.media = MessageMedia::Photo;
  } else {
    out.facts.media = MessageMedia::Other;
  }
  return out;
}

// Keeps a reference to `client`, so the client must outlive this object.
TelegramFiles::TelegramFiles(telegram::Client& client, ChannelRef channel)
    : m_client(client), m_channel(std::move(channel)) {}

int TelegramFiles::homeDc() const { return m_client.homeDc(); }

// True when the client's server set is the test one.
bool TelegramFiles::testServer() const { return m_client.servers().test; }

// Sent with dc 0 and the flag true, like every part and file call here. A falsy answer from invoke
// becomes an Error with the unstable-connection text, for the caller to retry.
Task<void> TelegramFiles::saveFilePart(int64_t fileId, int part, std::string bytes) {
  tl::fn::upload_saveFilePart f;
  f.file_id = fileId;
  f.file_part = part;
  f.bytes = std::move(bytes);
  if (!co_await m_client.invoke(f, 0, true)) throw Error("Conexão instável, tentando de novo…");
}

// Same as saveFilePart, but each part also carries the file's total part count.
Task<void> TelegramFiles::saveBigFilePart(int64_t fileId, int part, int totalParts, std::string bytes) {
  tl::fn::upload_saveBigFilePart f;
  f.file_id = fileId;
  f.file_part = part;
  f.file_total_parts = totalParts;
  f.bytes = std::move(bytes);
  if (!co_await m_client.invoke(f, 0, true)) throw Error("Conexão instável, tentando de novo…");
}

// The request is built with precise off, so the caller's offset and limit must meet the server's
// non-precise rules. Any answer other than upload.file throws kCdnRedirectText.
Task<std::string> TelegramFiles::getFile(const RemoteDocument& document, int dc, int64_t offset, int limit) {
  auto location = std::make_shared<tl::inputDocumentFileLocation>();
  location->id = document.id;
  location->access_hash = document.accessHash;
  location->file_reference = document.fileReference;
  tl::fn::upload_getFile f;
  f.precise = false;
  f.location = location;
  f.offset = offset;
  f.limit = limit;
  auto answer = co_await m_client.invoke(f, dc, true);
  if (auto* file = tl::as<tl::upload_file>(answer)) co_return std::move(file->bytes);
  throw Error(kCdnRedirectText);
}

// Same request as getFile, but thumb_size names the thumbnail by the type that lastPhotoThumb
// found. Offset and limit count within the thumbnail's bytes.
Task<std::string> TelegramFiles::getThumbFile(const RemoteDocument& document, std::string thumbType, int dc,
                                              int64_t offset, int limit) {
  auto location = std::make_shared<tl::inputDocumentFileLocation>();
  location->id = document.id;
  location->access_hash = document.accessHash;
  location->file_reference = document.fileReference;
  location->thumb_size = std::move(thumbType);
  tl::fn::upload_getFile f;
  f.precise = false;
  f.location = location;
  f.offset = offset;
  f.limit = limit;
  auto answer = co_await m_client.invoke(f, dc, true);
  if (auto* file = tl::as<tl::upload_file>(answer)) co_return std::move(file->bytes);
  throw Error(kCdnRedirectText);
}

Task<SentMessage> TelegramFiles::editDocument(int64_t msgId, NewDocument document, std::string caption) {
  tl::fn::messages_editMessage f;
  f.peer = peerOf(m_channel);
  // The message id is narrowed to 32 bits for the request.
  f.id = static_cast<int32_t>(msgId);
  f.message = std::move(caption);
  f.media = uploadedMedia(document);
  // The caption and the freshly uploaded media replace the message's own. Confirmation comes from
  // the edited-message update that sentIn accepts.
  auto answer = co_await m_client.invoke(f);
  auto sent = sentIn(answer);
  if (!sent) throw Error(kNotConfirmedText);
  co_return std::move(*sent);
}

Task<void> TelegramFiles::deleteMessages(std::vector<int64_t> msgIds) {
  // An empty list returns without any request.
  if (msgIds.empty()) co_return;
  auto channel = std::make_shared<tl::inputChannel>();
  channel->channel_id = m_channel.id;
  channel->access_hash = m_channel.accessHash;
  // Telegram takes at most 100 ids per call.
  for (size_t i = 0; i < msgIds.size(); i += 100) {
    tl::fn::channels_deleteMessages f;
    f.channel = channel;
    for (size_t k = i; k < std::min(msgIds.size(), i + 100); ++k) f.id.push_back(static_cast<int32_t>(msgIds[k]));
    (void)co_await m_client.invoke(f);
  }
}

// The answer is discarded, because only the round trip on `dc` matters.
Task<void> TelegramFiles::touch(int dc) {
  // Needs no authorisation and answers at once.
  tl::fn::help_getNearestDc f;
  (void)co_await m_client.invoke(f, dc, true);
}

Task<SentMessage> TelegramFiles::sendDocument(NewDocument document, std::string caption) {
  tl::fn::messages_sendMedia f;
  f.silent = true;
  f.peer = peerOf(m_channel);
  f.media = uploadedMedia(document);
  f.message = std::move(caption);
  // A fresh random_id is drawn for each call, so every call is a separate send.
  f.random_id = telegram::Client::randomId();
  auto answer = co_await m_client.invoke(f);
  auto sent = sentIn(answer);
  if (!sent) throw Error(kNotConfirmedText);
  co_return std::move(*sent);
}

Task<SentMessage> TelegramFiles::sendText(std::string text) {
  tl::fn::messages_sendMessage f;
  // no_webpage stops a link preview from being attached to the text.
  f.no_webpage = true;
  f.silent = true;
  f.peer = peerOf(m_channel);
  f.message = std::move(text);
  f.random_id = telegram::Client::randomId();
  auto answer = co_await m_client.invoke(f);
  auto sent = sentIn(answer);
  if (!sent) throw Error(kNotConfirmedText);
  co_return std::move(*sent);
}

// Sends the existing document again by id, access hash and file reference, with no upload. A new
// message is made with the new caption.
Task<SentMessage> TelegramFiles::resendDocument(const RemoteDocument& document, std::string caption) {
  auto input = std::make_shared<tl::inputDocument>();
  input->id = document.id;
  input->access_hash = document.accessHash;
  input->file_reference = document.fileReference;
  auto media = std::make_shared<tl::inputMediaDocument>();
  media->id = input;
  tl::fn::messages_sendMedia f;
  f.silent = true;
  f.peer = peerOf(m_channel);
  f.media = media;
  f.message = std::move(caption);
  f.random_id = telegram::Client::randomId();
  auto answer = co_await m_client.invoke(f);
  auto sent = sentIn(answer);
  if (!sent) throw Error(kNotConfirmedText);
  co_return std::move(*sent);
}

Task<std::vector<SentMessage>> TelegramFiles::readMessages(const std::vector<int64_t>& msgIds) {
  std::vector<SentMessage> out;
  // An empty list returns an empty result without a request.
  if (msgIds.empty()) co_return out;
  auto channel = std::make_shared<tl::inputChannel>();
  channel->channel_id = m_channel.id;
  channel->access_hash = m_channel.accessHash;
  tl::fn::channels_getMessages f;
  f.channel = channel;
  for (int64_t id : msgIds) {
    auto m = std::make_shared<tl::inputMessageID>();
    m->id = static_cast<int32_t>(id);
    f.id.push_back(m);
  }
  auto answer = co_await m_client.invoke(f);
  const std::vector<std::shared_ptr<tl::Message>>* list = nullptr;
  // All three message-list answer forms are accepted. Any other form gives an empty result.
  if (auto* a = tl::as<tl::messages_channelMessages>(answer)) list = &a->messages;
  if (auto* a = tl::as<tl::messages_messages>(answer)) list = &a->messages;
  if (auto* a = tl::as<tl::messages_messagesSlice>(answer)) list = &a->messages;
  if (!list) co_return out;
  // Messages that sentMessageOf rejects, such as deleted ones, are dropped. The result can
  // therefore be shorter than msgIds and follows the answer's order.
  for (auto& m : *list)
    if (auto sent = sentMessageOf(m)) out.push_back(std::move(*sent));
  co_return out;
}

Task<std::map<int64_t, RemoteDocument>> TelegramFiles::documents(std::vector<int64_t> msgIds) {
  std::map<int64_t, RemoteDocument> out;
  const std::vector<SentMessage> found = co_await readMessages(msgIds);
  for (const SentMessage& sent : found)
    if (sent.document) out[sent.facts.id] = *sent.document;
  co_return out;
}

Task<std::vector<MessageFacts>> TelegramFiles::messages(std::vector<int64_t> msgIds) {
  std::vector<MessageFacts> out;
  std::vector<SentMessage> found = co_await readMessages(msgIds);
  // Only the facts are kept; documents are dropped.
  for (SentMessage& sent : found) out.push_back(std::move(sent.facts));
  co_return out;
}

}  // namespace vantor::engine

#endif  // VANTOR_ENGINE_TELEGRAM
