// Built only with the Telegram client (the engine also builds without it).
#ifdef VANTOR_ENGINE_TELEGRAM

#include "engine/account/telegram_session.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/log.h"
#include "base/loop.h"
#include "telegram/crypto.h"
#include "telegram/rpc_error.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "session";
// Waits Telegram asks for up to this long are sat out; longer ones fail.
constexpr int kMaxFloodWaitSeconds = 60;
// upload.saveFilePart / upload.getFile piece size (a divisor of 1 MiB).
constexpr size_t kPartSize = 512 * 1024;
// Above this size Telegram wants saveBigFilePart.
constexpr size_t kBigFileSize = 10 * 1024 * 1024;
// Telegram's per-call limit for ids in getMessages / deleteMessages.
constexpr size_t kIdsPerCall = 100;

// Changes ASCII lowercase letters only, and leaves any other byte as it is.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// A failure that means "this session is no longer signed in".
bool notAuthorised(const Error& e) {
  // Uses Telegram's error name when there is one, and otherwise the text. Both are compared in
  // upper case as substrings, so for example "API_ID_INVALID" or "AUTH_KEY_UNREGISTERED" counts.
  const std::string text = upper(e.telegram().empty() ? e.text() : e.telegram());
  return text.find("API_ID") != std::string::npos || text.find("AUTH_KEY_UNREGISTERED") != std::string::npos ||
         text.find("SESSION_REVOKED") != std::string::npos;
}

std::shared_ptr<tl::inputChannel> inputChannel(int64_t id, int64_t accessHash) {
  auto c = std::make_shared<tl::inputChannel>();
  c->channel_id = id;
  c->access_hash = accessHash;
  return c;
}

std::shared_ptr<tl::inputPeerChannel> inputPeer(int64_t id, int64_t accessHash) {
  auto p = std::make_shared<tl::inputPeerChannel>();
  p->channel_id = id;
  p->access_hash = accessHash;
  return p;
}

// Only channel and channelForbidden give a ref, so callers skip other chat kinds. A missing access
// hash becomes 0.
std::optional<ChannelRef> channelRefOf(const std::shared_ptr<tl::Chat>& chat) {
  if (auto* c = tl::as<tl::channel>(chat)) {
    ChannelRef r;
    r.id = c->id;
    r.accessHash = c->access_hash.value_or(0);
    r.title = c->title;
    r.creator = c->creator;
    r.left = c->left;
    r.broadcast = c->broadcast;
    return r;
  }
  if (auto* c = tl::as<tl::channelForbidden>(chat)) {
    ChannelRef r;
    r.id = c->id;
    r.accessHash = c->access_hash;
    r.title = c->title;
    r.left = true;  // no longer readable by this account
    r.broadcast = c->broadcast;
    return r;
  }
  return std::nullopt;
}

// Absent optional fields become empty strings.
AccountUser accountUserOf(const tl::user& u) {
  AccountUser a;
  a.firstName = u.first_name.value_or("");
  a.lastName = u.last_name.value_or("");
  a.phone = u.phone.value_or("");
  a.username = u.username.value_or("");
  return a;
}

// 0 marks a peer that is not a channel. Callers treat 0 as "skip".
int64_t channelOfPeer(const std::shared_ptr<tl::Peer>& peer) {
  if (auto* p = tl::as<tl::peerChannel>(peer)) return p->channel_id;
  return 0;
}

constexpr int32_t kDialogPage = 100;  // Telegram's largest page

// The peer of a dialog or message, as (kind, id).
std::optional<std::pair<DialogCursor::Peer, int64_t>> peerKey(const std::shared_ptr<tl::Peer>& peer) {
  if (auto* p = tl::as<tl::peerUser>(peer)) return std::pair{DialogCursor::Peer::User, p->user_id};
  if (auto* p = tl::as<tl::peerChat>(peer)) return std::pair{DialogCursor::Peer::Chat, p->chat_id};
  if (auto* p = tl::as<tl::peerChannel>(peer)) return std::pair{DialogCursor::Peer::Channel, p->channel_id};
  return std::nullopt;
}

// Where the page after `last` starts: its top message's date and id, and
// its peer with the access hash the same answer gave.
std::optional<DialogCursor> cursorAfter(const std::shared_ptr<tl::Dialog>& last,
                                        const std::vector<std::shared_ptr<tl::Message>>& messages,
                                        const std::vector<std::shared_ptr<tl::Chat>>& chats,
                                        const std::vector<std::shared_ptr<tl::User>>& users) {
  // Only a plain dialog with a user, chat or channel peer gives a cursor, and a null result ends
  // the paging. The date stays as it was initialized unless the top message is found among
  // `messages`.
  auto* d = tl::as<tl::dialog>(last);
  if (!d) return std::nullopt;
  auto key = peerKey(d->peer);
  if (!key) return std::nullopt;
  DialogCursor c;
  c.peer = key->first;
  c.peerId = key->second;
  c.messageId = d->top_message;
  for (const auto& m : messages) {
    std::shared_ptr<tl::Peer> peer;
    int32_t id = 0, date = 0;
    if (auto* t = tl::as<tl::message>(m)) {
      peer = t->peer_id;
      id = t->id;
      date = t->date;
    } else if (auto* t = tl::as<tl::messageService>(m)) {
      peer = t->peer_id;
      id = t->id;
      date = t->date;
    }
    // Message ids can repeat across peers, so both the id and the peer must match.
    if (id == d->top_message && peerKey(peer) == key) c.date = date;
  }
  // Chat peers need no access hash. User and channel peers take theirs from the same answer's
  // users or chats.
  if (c.peer == DialogCursor::Peer::User)
    for (const auto& u : users)
      if (auto* t = tl::as<tl::user>(u); t && t->id == c.peerId) c.accessHash = t->access_hash.value_or(0);
  if (c.peer == DialogCursor::Peer::Channel)
    for (const auto& ch : chats)
      if (auto* t = tl::as<tl::channel>(ch); t && t->id == c.peerId) c.accessHash = t->access_hash.value_or(0);
  return c;
}

// The channel case breaks out of the switch to the shared code below, which also serves any value
// not listed.
std::shared_ptr<tl::InputPeer> inputPeerOf(const DialogCursor& c) {
  switch (c.peer) {
    case DialogCursor::Peer::User: {
      auto p = std::make_shared<tl::inputPeerUser>();
      p->user_id = c.peerId;
      p->access_hash = c.accessHash;
      return p;
    }
    case DialogCursor::Peer::Chat: {
      auto p = std::make_shared<tl::inputPeerChat>();
      p->chat_id = c.peerId;
      return p;
    }
    case DialogCursor::Peer::Channel:
      break;
  }
  auto p = std::make_shared<tl::inputPeerChannel>();
  p->channel_id = c.peerId;
  p->access_hash = c.accessHash;
  return p;
}

// 0 for an empty message or one whose peer is not a channel.
int64_t channelOfMessage(const std::shared_ptr<tl::Message>& message) {
  if (auto* m = tl::as<tl::message>(message)) return channelOfPeer(m->peer_id);
  if (auto* m = tl::as<tl::messageService>(message)) return channelOfPeer(m->peer_id);
  return 0;
}

// Other Updates kinds give no updates to read.
std::vector<std::shared_ptr<tl::Update>> updatesOf(const std::shared_ptr<tl::Updates>& u) {
  if (auto* all = tl::as<tl::updates>(u)) return all->updates_;
  if (auto* combined = tl::as<tl::updatesCombined>(u)) return combined->updates;
  if (auto* one = tl::as<tl::updateShort>(u)) return {one->update};
  return {};
}

// Other answer kinds, such as a not-modified answer, give no messages.
std::vector<std::shared_ptr<tl::Message>> messagesOf(const std::shared_ptr<tl::messages_Messages>& m) {
  if (auto* c = tl::as<tl::messages_channelMessages>(m)) return c->messages;
  if (auto* c = tl::as<tl::messages_messages>(m)) return c->messages;
  if (auto* c = tl::as<tl::messages_messagesSlice>(m)) return c->messages;
  return {};
}

// Null unless the message holds document media with a full document in it.
std::shared_ptr<tl::document> documentOf(const std::shared_ptr<tl::Message>& message) {
  auto* m = tl::as<tl::message>(message);
  if (!m) return nullptr;
  auto* media = tl::as<tl::messageMediaDocument>(m->media);
  if (!media) return nullptr;
  return tl::asShared<tl::document>(media->document);
}

std::shared_ptr<tl::photo> photoOf(const std::shared_ptr<tl::Message>& message) {
  auto* m = tl::as<tl::message>(message);
  if (!m) return nullptr;
  auto* media = tl::as<tl::messageMediaPhoto>(m->media);
  if (!media) return nullptr;
  return tl::asShared<tl::photo>(media->photo);
}

// The photo's largest size that is fetched with upload.getFile (not the
// inline stripped or cached previews); empty when it has none.
std::string largestPhotoSize(const tl::photo& photo) {
  // Picks by pixel area, computed in 64 bits. Only photoSize and photoSizeProgressive entries take
  // part, because other kinds keep area -1 and never beat the starting -1. For example, 90x90
  // (area 8100) and 800x600 (area 480000) give the second entry's type. On equal areas the earlier
  // entry wins.
  std::string type;
  int64_t best = -1;
  for (const auto& size : photo.sizes) {
    int64_t area = -1;
    std::string t;
    if (auto* p = tl::as<tl::photoSize>(size)) {
      area = int64_t(p->w) * p->h;
      t = p->type;
    } else if (auto* p = tl::as<tl::photoSizeProgressive>(size)) {
      area = int64_t(p->w) * p->h;
      t = p->type;
    }
    if (area > best) {
      best = area;
      type = t;
    }
  }
  return type;
}

// If several filename attributes appear, the last one wins. An audio attribute also sets voice,
// title and performer.
ReceivedDocument receivedDocumentOf(const tl::document& doc) {
  ReceivedDocument r;
  r.mime = doc.mime_type;
  r.size = doc.size;
  for (const auto& attr : doc.attributes) {
    if (auto* name = tl::as<tl::documentAttributeFilename>(attr)) {
      r.fileName = name->file_name;
    } else if (auto* audio = tl::as<tl::documentAttributeAudio>(attr)) {
      r.audio = true;
      r.voice = audio->voice;
      r.title = audio->title.value_or("");
      r.performer = audio->performer.value_or("");
    } else if (tl::as<tl::documentAttributeVideo>(attr)) {
      r.video = true;
    }
  }
  return r;
}

// force_file keeps the upload as a plain document. Only a filename attribute is sent, and an empty
// mime falls back to application/octet-stream.
std::shared_ptr<tl::InputMedia> uploadedDocument(std::shared_ptr<tl::InputFile> file, const OutgoingDocument& doc) {
  auto media = std::make_shared<tl::inputMediaUploadedDocument>();
  media->file = std::move(file);
  media->force_file = true;
  media->mime_type = doc.mime.empty() ? "application/octet-stream" : doc.mime;
  auto name = std::make_shared<tl::documentAttributeFilename>();
  name->file_name = doc.fileName;
  media->attributes = {name};
  return media;
}

}  // namespace

// A service message yields only its id, its date and the service flag. A messageEmpty gives
// nothing.
std::optional<MessageFacts> messageFactsOf(const std::shared_ptr<tl::Message>& message) {
  if (auto* s = tl::as<tl::messageService>(message)) {
    MessageFacts f;
    f.id = s->id;
    f.service = true;
    f.date = s->date;
    return f;
  }
  auto* m = tl::as<tl::message>(message);
  if (!m) return std::nullopt;  // messageEmpty: a deleted or missing id
  MessageFacts f;
  f.id = m->id;
  f.forwarded = m->fwd_from != nullptr;
  f.viaBot = m->via_bot_id.has_value();
  f.text = m->message_;
  f.date = m->date;
  if (!m->media) {
    f.media = MessageMedia::None;
  } else if (tl::as<tl::messageMediaPhoto>(m->media)) {
    f.media = MessageMedia::Photo;
  } else if (auto* media = tl::as<tl::messageMediaDocument>(m->media)) {
    f.media = MessageMedia::Document;
    // docSize and the sticker, animated and thumbnail flags are set only when the media holds a
    // full document.
    if (auto* doc = tl::as<tl::document>(media->document)) {
      f.docSize = doc->size;
      for (const auto& attr : doc->attributes) {
        if (tl::as<tl::documentAttributeSticker>(attr)) f.sticker = true;
        if (tl::as<tl::documentAttributeAnimated>(attr)) f.animated = true;
      }
      if (doc->thumbs) {
        for (const auto& size : *doc->thumbs) {
          // A stripped preview is not a thumbnail the drive can show.
          if (tl::as<tl::photoSize>(size) || tl::as<tl::photoCachedSize>(size) ||
              tl::as<tl::photoSizeProgressive>(size))
            f.hasThumb = true;
        }
      }
    }
  } else {
    f.media = MessageMedia::Other;
  }
  return f;
}

// Groups the changes per channel, in the order channels first appear, and keeps the highest pts
// seen for each. For example, new messages at pts 10 and 12 and a delete at pts 11, all in one
// channel, give one entry with two added messages, one deleted id and pts 12. A delete names its
// channel directly, so it is kept even though it carries no messages.
std::vector<ChannelUpdate> channelUpdatesOf(const std::shared_ptr<tl::Updates>& updates) {
  std::vector<ChannelUpdate> out;
  // A linear search, since a batch touches few channels. The returned reference is used only
  // before the next call, because a later push_back may move the entries.
  auto slot = [&](int64_t channelId) -> ChannelUpdate& {
    for (ChannelUpdate& u : out)
      if (u.channelId == channelId) return u;
    out.push_back(ChannelUpdate{channelId});
    return out.back();
  };
  for (const auto& up : updatesOf(updates)) {
    if (auto* n = tl::as<tl::updateNewChannelMessage>(up)) {
      const int64_t ch = channelOfMessage(n->message);
      if (!ch) continue;
      auto facts = messageFactsOf(n->message);
      if (!facts) continue;
      ChannelUpdate& u = slot(ch);
      u.added.push_back(*facts);
      u.pts = std::max<int64_t>(u.pts, n->pts);
    } else if (auto* e = tl::as<tl::updateEditChannelMessage>(up)) {
      const int64_t ch = channelOfMessage(e->message);
      if (!ch) continue;
      auto facts = messageFactsOf(e->message);
      if (!facts) continue;
      ChannelUpdate& u = slot(ch);
      u.edited.push_back(*facts);
      u.pts = std::max<int64_t>(u.pts, e->pts);
    } else if (auto* d = tl::as<tl::updateDeleteChannelMessages>(up)) {
      ChannelUpdate& u = slot(d->channel_id);
      u.deleted.insert(u.deleted.end(), d->messages.begin(), d->messages.end());
      u.pts = std::max<int64_t>(u.pts, d->pts);
    }
  }
  return out;
}

// ---------------------------------------------------------------- state

struct TelegramSession::State {
  // Everything the session's parts share. Directory and Channel hold references to it, so it must
  // outlive every object they return.
  State(TelegramSession& owner, asio::any_io_executor ex, telegram::ServerConfig s, telegram::ClientSettings c)
      : self(owner), executor(std::move(ex)), servers(std::move(s)), settings(std::move(c)) {}

  TelegramSession& self;
  asio::any_io_executor executor;
  telegram::ServerConfig servers;
  telegram::ClientSettings settings;
  std::unique_ptr<telegram::Client> client;
  std::string phone;
  std::string phoneCodeHash;
  bool codeViaApp = true;
  std::function<void(const ChannelUpdate&)> onUpdate;
  std::unique_ptr<ChannelDirectory> directory;
  std::optional<ChannelRef> storage;  // the channel last opened (deleteAccount removes it)

  // Test servers start at the first configured data centre, and otherwise data centre 2 is used.
  int firstDc() const {
    if (servers.test && !servers.dcs.empty()) return servers.dcs.begin()->first;
    return 2;
  }

  // The client is created on first use. Its update handler reads onUpdate at each update, so a
  // handler set later still receives the updates that follow.
  telegram::Client& ensureClient() {
    if (!client) {
      client = std::make_unique<telegram::Client>(executor, servers, settings);
      client->setUpdateHandler([this](const std::shared_ptr<tl::Updates>& u) {
        if (!onUpdate) return;
        for (const ChannelUpdate& cu : channelUpdatesOf(u)) onUpdate(cu);
      });
    }
    return *client;
  }

  void dropClient() {
    if (!client) return;
    client->disconnect();
    // Calls in flight were failed by disconnect(); their coroutines may still
    // touch the client when they resume, so it lives as long as the session.
    retired.push_back(std::move(client));
  }
  // Grows by one client per dropClient and is freed only with State.
  std::vector<std::unique_ptr<telegram::Client>> retired;

  // Calls `fn`, sitting out flood waits of up to a minute.
  template <typename F>
  Task<typename F::ReturnType> call(const F& fn, int dc = 0, bool transfer = false) {
    // Retries until the call returns or throws something other than a short flood wait.
    // FLOOD_WAIT_30 sleeps 30 s and calls again, while FLOOD_WAIT_120 is rethrown. A zero wait
    // still sleeps 1 s. The sleep sits outside the handler because co_await is not allowed inside
    // a catch block.
    for (;;) {
      int wait = 0;
      try {
        co_return co_await ensureClient().invoke(fn, dc, transfer);
      } catch (const telegram::RpcError& e) {
        const bool flood = e.kind() == telegram::RpcError::Kind::FloodWait ||
                           e.kind() == telegram::RpcError::Kind::FloodPremiumWait;
        if (!flood || e.seconds() > kMaxFloodWaitSeconds) throw;
        wait = std::max(e.seconds(), 1);
      }
      logInfo(kArea, "flood wait of " + std::to_string(wait) + " s");
      co_await sleepFor(std::chrono::seconds(wait));
    }
  }

  // Asks for the signed-in user and records its id and details on the session. Anything other than
  // a user in the answer throws.
  Task<AccountUser> readSelf() {
    tl::fn::users_getUsers get;
    get.id = {std::make_shared<tl::inputUserSelf>()};
    auto users = co_await call(get);
    auto* u = users.empty() ? nullptr : tl::as<tl::user>(users[0]);
    if (!u) throw Error("Falha inesperada: {0}", {"unexpected answer"});
    self.m_userId = u->id;
    self.m_user = accountUserOf(*u);
    co_return self.m_user;
  }

  // Uploads `bytes` as one file and names it for sendMedia/editMessage.
  Task<std::shared_ptr<tl::InputFile>> upload(const std::string& bytes, const std::string& name) {
    // Every part shares one random file id. For 1.5 MiB: parts = ceil(1572864 / 524288) = 3, and
    // since that is under 10 MiB, saveFilePart is used. Empty bytes still send one empty part.
    // Above 10 MiB, saveBigFilePart is used with the total part count, and the result is an
    // inputFileBig.
    const int64_t fileId = telegram::Client::randomId();
    const size_t parts = std::max<size_t>(1, (bytes.size() + kPartSize - 1) / kPartSize);
    const bool big = bytes.size() > kBigFileSize;
    for (size_t i = 0; i < parts; ++i) {
      std::string piece = bytes.substr(i * kPartSize, kPartSize);
      bool ok = false;
      if (big) {
        tl::fn::upload_saveBigFilePart part;
        part.file_id = fileId;
        part.file_part = static_cast<int32_t>(i);
        part.file_total_parts = static_cast<int32_t>(parts);
        part.bytes = std::move(piece);
        ok = co_await call(part, 0, true);
      } else {
        tl::fn::upload_saveFilePart part;
        part.file_id = fileId;
        part.file_part = static_cast<int32_t>(i);
        part.bytes = std::move(piece);
        ok = co_await call(part, 0, true);
      }
      if (!ok) throw Error("Falha inesperada: {0}", {"upload part refused"});
    }
    if (big) {
      auto f = std::make_shared<tl::inputFileBig>();
      f->id = fileId;
      f->parts = static_cast<int32_t>(parts);
      f->name = name;
      co_return f;
    }
    auto f = std::make_shared<tl::inputFile>();
    f->id = fileId;
    f->parts = static_cast<int32_t>(parts);
    f->name = name;
    co_return f;
  }
};

// ---------------------------------------------------------------- directory

class TelegramSession::Directory : public ChannelDirectory {
 public:
  explicit Directory(State& s) : m_s(s) {}

  // Either chat-list answer kind is accepted, and only an entry with the asked-for id is returned.
  Task<std::optional<ChannelRef>> channel(int64_t id, int64_t accessHash) override {
    tl::fn::channels_getChannels get;
    get.id = {inputChannel(id, accessHash)};
    auto answer = co_await m_s.call(get);
    std::vector<std::shared_ptr<tl::Chat>> chats;
    if (auto* c = tl::as<tl::messages_chats>(answer)) chats = c->chats;
    if (auto* c = tl::as<tl::messages_chatsSlice>(answer)) chats = c->chats;
    for (const auto& chat : chats)
      if (auto ref = channelRefOf(chat); ref && ref->id == id) co_return ref;
    co_return std::nullopt;
  }

  // The first page starts from an empty peer, and later pages start from the cursor's date,
  // message id and peer.
  Task<DialogPage> dialogPage(std::optional<DialogCursor> after) override {
    tl::fn::messages_getDialogs get;
    get.limit = kDialogPage;
    get.offset_peer = std::make_shared<tl::inputPeerEmpty>();
    if (after) {
      get.offset_date = after->date;
      get.offset_id = after->messageId;
      get.offset_peer = inputPeerOf(*after);
    }
    auto answer = co_await m_s.call(get);
    std::vector<std::shared_ptr<tl::Dialog>> dialogs;
    std::vector<std::shared_ptr<tl::Message>> messages;
    std::vector<std::shared_ptr<tl::Chat>> chats;
    std::vector<std::shared_ptr<tl::User>> users;
    bool slice = false;
    if (auto* d = tl::as<tl::messages_dialogs>(answer)) {
      dialogs = d->dialogs;
      messages = d->messages;
      chats = d->chats;
      users = d->users;
    } else if (auto* d = tl::as<tl::messages_dialogsSlice>(answer)) {
      dialogs = d->dialogs;
      messages = d->messages;
      chats = d->chats;
      users = d->users;
      slice = true;
    }
    // Only channels enter byId, so dialogs with users or groups are skipped below.
    std::map<int64_t, ChannelRef> byId;
    std::vector<int64_t> chatOrder;
    for (const auto& chat : chats)
      if (auto ref = channelRefOf(chat)) {
        byId[ref->id] = *ref;
        chatOrder.push_back(ref->id);
      }
    // Dialogs come newest first; channels without a dialog keep the chats' order.
    DialogPage page;
    for (const auto& d : dialogs) {
      auto* dialog = tl::as<tl::dialog>(d);
      if (!dialog) continue;
      auto it = byId.find(channelOfPeer(dialog->peer));
      if (it == byId.end()) continue;
      page.channels.push_back(it->second);
      // Erased so that the pass over chatOrder adds only channels that had no dialog on this page.
      byId.erase(it);
    }
    for (int64_t id : chatOrder)
      if (auto it = byId.find(id); it != byId.end()) page.channels.push_back(it->second);
    // A whole list (messages.dialogs) or an empty page ends the walk; else
    // the next page starts after this page's last dialog.
    if (slice && !dialogs.empty()) page.next = cursorAfter(dialogs.back(), messages, chats, users);
    co_return page;
  }

  // An empty string when the answer holds no full channel.
  Task<std::string> about(const ChannelRef& channel) override {
    auto full = co_await fullChannel(m_s, channel.id, channel.accessHash);
    co_return full ? full->about : std::string();
  }

  // Creates a broadcast channel and returns the first channel in the resulting updates. An answer
  // with none throws.
  Task<ChannelRef> create(std::string title, std::string about) override {
    tl::fn::channels_createChannel create;
    create.broadcast = true;
    create.title = std::move(title);
    create.about = std::move(about);
    auto answer = co_await m_s.call(create);
    std::vector<std::shared_ptr<tl::Chat>> chats;
    if (auto* u = tl::as<tl::updates>(answer)) chats = u->chats;
    if (auto* u = tl::as<tl::updatesCombined>(answer)) chats = u->chats;
    for (const auto& chat : chats)
      if (auto ref = channelRefOf(chat)) co_return *ref;
    throw Error("Falha inesperada: {0}", {"no channel in the answer"});
  }

  // Sets the channel's mute_until to `until` exactly as given.
  Task<void> mute(const ChannelRef& channel, int32_t until) override {
    tl::fn::account_updateNotifySettings update;
    auto peer = std::make_shared<tl::inputNotifyPeer>();
    peer->peer = inputPeer(channel.id, channel.accessHash);
    update.peer = peer;
    auto settings = std::make_shared<tl::inputPeerNotifySettings>();
    settings->mute_until = until;
    update.settings = settings;
    co_await m_s.call(update);
  }

  // Static so that Channel can call it through State. The result is null when the answer is not a
  // chatFull or holds no channelFull.
  static Task<std::shared_ptr<tl::channelFull>> fullChannel(State& s, int64_t id, int64_t hash) {
    tl::fn::channels_getFullChannel get;
    get.channel = inputChannel(id, hash);
    auto answer = co_await s.call(get);
    auto* full = tl::as<tl::messages_chatFull>(answer);
    co_return full ? tl::asShared<tl::channelFull>(full->full_chat) : nullptr;
  }

 private:
  State& m_s;
};

// ---------------------------------------------------------------- channel

class TelegramSession::Channel : public ChannelApi {
 public:
  // A copy of the ref is kept. The State reference ties this object's lifetime to the session.
  Channel(State& s, ChannelRef ref) : m_s(s), m_ref(std::move(ref)) {}

  int64_t channelId() const override { return m_ref.id; }

  Task<int64_t> currentPts() override {
    auto full = co_await Directory::fullChannel(m_s, m_ref.id, m_ref.accessHash);
    if (!full) throw Error("Falha inesperada: {0}", {"unexpected answer"});
    co_return full->pts;
  }

  // pts is narrowed to 32 bits for the request. A TooLong answer takes its pts from the dialog (0
  // when absent) and its messages as new ones. A slice merges new_messages with the new, edited
  // and deleted messages found in other_updates. Any other answer throws.
  Task<ChannelDifference> difference(int64_t pts, int limit) override {
    tl::fn::updates_getChannelDifference get;
    get.force = true;
    get.channel = channel();
    get.filter = std::make_shared<tl::channelMessagesFilterEmpty>();
    get.pts = static_cast<int32_t>(pts);
    get.limit = limit;
    auto answer = co_await m_s.call(get);
    ChannelDifference d;
    if (auto* e = tl::as<tl::updates_channelDifferenceEmpty>(answer)) {
      d.kind = ChannelDifference::Kind::Empty;
      d.final = e->final;
      d.pts = e->pts;
    } else if (auto* t = tl::as<tl::updates_channelDifferenceTooLong>(answer)) {
      d.kind = ChannelDifference::Kind::TooLong;
      d.final = t->final;
      if (auto* dialog = tl::as<tl::dialog>(t->dialog)) d.pts = dialog->pts.value_or(0);
      for (const auto& m : t->messages)
        if (auto f = messageFactsOf(m)) d.newMessages.push_back(*f);
    } else if (auto* s = tl::as<tl::updates_channelDifference>(answer)) {
      d.kind = ChannelDifference::Kind::Slice;
      d.final = s->final;
      d.pts = s->pts;
      for (const auto& m : s->new_messages)
        if (auto f = messageFactsOf(m)) d.newMessages.push_back(*f);
      for (const auto& up : s->other_updates) {
        if (auto* n = tl::as<tl::updateNewChannelMessage>(up)) {
          if (auto f = messageFactsOf(n->message)) d.newMessages.push_back(*f);
        } else if (auto* e = tl::as<tl::updateEditChannelMessage>(up)) {
          if (auto f = messageFactsOf(e->message)) d.editedMessages.push_back(*f);
        } else if (auto* del = tl::as<tl::updateDeleteChannelMessages>(up)) {
          d.deletedMessages.insert(d.deletedMessages.end(), del->messages.begin(), del->messages.end());
        }
      }
    } else {
      throw Error("Falha inesperada: {0}", {"unexpected answer"});
    }
    co_return d;
  }

  Task<std::vector<MessageFacts>> history(int64_t beforeId, int limit) override {
    tl::fn::messages_getHistory get;
    get.peer = peer();
    // A zero beforeId starts from the newest message.
    get.offset_id = static_cast<int32_t>(beforeId);
    get.limit = limit;
    auto answer = co_await m_s.call(get);
    std::vector<MessageFacts> out;
    for (const auto& m : messagesOf(answer))
      if (auto f = messageFactsOf(m)) out.push_back(*f);
    co_return out;
  }

  Task<std::vector<MessageFacts>> messages(std::vector<int64_t> ids) override {
    std::vector<MessageFacts> out;
    const auto found = co_await messagesById(std::move(ids));
    for (const auto& m : found)
      if (auto f = messageFactsOf(m)) out.push_back(*f);
    co_return out;
  }

  // The edited message is picked out of the answer's updates by its id.
  Task<MessageFacts> editCaption(int64_t msgId, std::string caption) override {
    tl::fn::messages_editMessage edit;
    edit.no_webpage = true;
    edit.peer = peer();
    edit.id = static_cast<int32_t>(msgId);
    edit.message = std::move(caption);
    co_return messageIn(co_await m_s.call(edit), msgId);
  }

  // Uploads first, then sends. The fresh random_id lets the server tell a repeat of this send from
  // a new one. The first non-service message in the answer is returned.
  Task<MessageFacts> sendDocument(OutgoingDocument document, std::string caption) override {
    tl::fn::messages_sendMedia send;
    send.silent = true;
    send.peer = peer();
    send.media = uploadedDocument(co_await m_s.upload(document.bytes, document.fileName), document);
    send.message = std::move(caption);
    send.random_id = telegram::Client::randomId();
    co_return messageIn(co_await m_s.call(send), 0);
  }

  // Uploads the new bytes, then edits the message's media and caption in one call. The message
  // keeps its id.
  Task<MessageFacts> replaceDocument(int64_t msgId, OutgoingDocument document, std::string caption) override {
    tl::fn::messages_editMessage edit;
    edit.no_webpage = true;
    edit.peer = peer();
    edit.id = static_cast<int32_t>(msgId);
    edit.message = std::move(caption);
    edit.media = uploadedDocument(co_await m_s.upload(document.bytes, document.fileName), document);
    co_return messageIn(co_await m_s.call(edit), msgId);
  }

  // Batches of at most 100: 250 ids make calls of 100, 100 and 50, and no ids make no call.
  Task<void> deleteMessages(std::vector<int64_t> ids) override {
    for (size_t i = 0; i < ids.size(); i += kIdsPerCall) {
      tl::fn::channels_deleteMessages del;
      del.channel = channel();
      for (size_t j = i; j < std::min(ids.size(), i + kIdsPerCall); ++j) del.id.push_back(static_cast<int32_t>(ids[j]));
      co_await m_s.call(del);
    }
  }

  // Reads 512 KiB pieces until the known size is reached. A document of size 0 is read until a
  // short piece arrives. For 1.2 MiB, the pieces are 512K, 512K, then 209715 bytes, which is short
  // and ends the loop. Exactly 1 MiB ends after two pieces, with no extra call. A message that no
  // longer holds a document gives an empty string.
  Task<std::string> download(int64_t msgId) override {
    auto doc = co_await documentOfMessage(msgId);
    if (!doc) co_return std::string();
    std::string out;
    int dc = doc->dc_id;
    bool refreshed = false;
    while (static_cast<int64_t>(out.size()) < doc->size || doc->size == 0) {
      tl::fn::upload_getFile get;
      auto loc = std::make_shared<tl::inputDocumentFileLocation>();
      loc->id = doc->id;
      loc->access_hash = doc->access_hash;
      loc->file_reference = doc->file_reference;
      get.location = loc;
      get.offset = static_cast<int64_t>(out.size());
      get.limit = static_cast<int32_t>(kPartSize);
      int moveTo = 0;
      bool stale = false;
      std::shared_ptr<tl::upload_File> answer;
      try {
        answer = co_await m_s.call(get, dc, true);
      } catch (const telegram::RpcError& e) {
        // A move to another data centre retries at the same offset. An expired reference is
        // refreshed once, and a second expiry is rethrown.
        if (e.kind() == telegram::RpcError::Kind::Migrate && e.dc() > 0 && e.dc() != dc)
          moveTo = e.dc();
        else if (e.kind() == telegram::RpcError::Kind::FileReference && !refreshed)
          stale = true;
        else
          throw;
      }
      if (moveTo) {
        dc = moveTo;
        continue;
      }
      if (stale) {
        // The reference expired: read the message again for a fresh one.
        refreshed = true;
        auto again = co_await documentOfMessage(msgId);
        if (!again) co_return std::string();
        doc = again;
        continue;
      }
      auto* file = tl::as<tl::upload_file>(answer);
      if (!file) throw Error("Falha inesperada: {0}", {"no file in the answer"});
      out += file->bytes;
      if (file->bytes.size() < kPartSize) break;
    }
    co_return out;
  }

  Task<MessageFacts> sendText(std::string text) override {
    tl::fn::messages_sendMessage send;
    send.no_webpage = true;
    send.silent = true;
    send.peer = peer();
    send.message = std::move(text);
    send.random_id = telegram::Client::randomId();
    co_return messageIn(co_await m_s.call(send), 0);
  }

  // Sends the existing document again by id, hash and file reference, with no upload. A message
  // without a document throws.
  Task<MessageFacts> resendDocument(int64_t msgId, std::string caption) override {
    auto doc = co_await documentOfMessage(msgId);
    if (!doc) throw Error("Falha inesperada: {0}", {"no document to send again"});
    auto input = std::make_shared<tl::inputDocument>();
    input->id = doc->id;
    input->access_hash = doc->access_hash;
    input->file_reference = doc->file_reference;
    auto media = std::make_shared<tl::inputMediaDocument>();
    media->id = input;
    tl::fn::messages_sendMedia send;
    send.silent = true;
    send.peer = peer();
    send.media = media;
    send.message = std::move(caption);
    send.random_id = telegram::Client::randomId();
    co_return messageIn(co_await m_s.call(send), 0);
  }

  // Missing and service messages are skipped. forwardDate is taken from a forward header, and
  // document attributes from a document. The result is sorted by id because the answer order is
  // not relied on.
  Task<std::vector<ReceivedMessage>> receivedMessages(std::vector<int64_t> ids) override {
    std::vector<ReceivedMessage> out;
    const auto found = co_await messagesById(std::move(ids));
    for (const auto& m : found) {
      auto facts = messageFactsOf(m);
      if (!facts || facts->service) continue;
      ReceivedMessage r;
      r.facts = *facts;
      if (auto* msg = tl::as<tl::message>(m))
        if (auto* header = tl::as<tl::messageFwdHeader>(msg->fwd_from)) r.forwardDate = header->date;
      if (auto doc = documentOf(m)) r.document = receivedDocumentOf(*doc);
      out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(),
              [](const ReceivedMessage& a, const ReceivedMessage& b) { return a.facts.id < b.facts.id; });
    co_return out;
  }

  // Like download, but a photo's size is not known, so reading ends at the first short piece.
  // Moves to another data centre are capped at 3, and a fourth is rethrown. A photo with no
  // fetchable size gives an empty string.
  Task<std::string> downloadPhoto(int64_t msgId) override {
    auto photo = co_await photoOfMessage(msgId);
    if (!photo) co_return std::string();
    std::string type = largestPhotoSize(*photo);
    if (type.empty()) co_return std::string();
    std::string out;
    int dc = photo->dc_id;
    bool refreshed = false;
    int moves = 0;
    for (;;) {
      tl::fn::upload_getFile get;
      auto loc = std::make_shared<tl::inputPhotoFileLocation>();
      loc->id = photo->id;
      loc->access_hash = photo->access_hash;
      loc->file_reference = photo->file_reference;
      loc->thumb_size = type;
      get.location = loc;
      get.offset = static_cast<int64_t>(out.size());
      get.limit = static_cast<int32_t>(kPartSize);
      int moveTo = 0;
      bool stale = false;
      std::shared_ptr<tl::upload_File> answer;
      try {
        answer = co_await m_s.call(get, dc, true);
      } catch (const telegram::RpcError& e) {
        if (e.kind() == telegram::RpcError::Kind::Migrate && e.dc() > 0 && e.dc() != dc && moves < 3)
          moveTo = e.dc();
        else if (e.kind() == telegram::RpcError::Kind::FileReference && !refreshed)
          stale = true;
        else
          throw;
      }
      if (moveTo) {
        ++moves;
        dc = moveTo;
        continue;
      }
      if (stale) {
        refreshed = true;
        photo = co_await photoOfMessage(msgId);
        if (!photo) co_return std::string();
        continue;
      }
      auto* file = tl::as<tl::upload_file>(answer);
      if (!file) throw Error("Falha inesperada: {0}", {"no file in the answer"});
      out += file->bytes;
      if (file->bytes.size() < kPartSize) break;
    }
    co_return out;
  }

  Task<std::optional<int64_t>> pinnedId() override {
    auto full = co_await Directory::fullChannel(m_s, m_ref.id, m_ref.accessHash);
    // An absent or zero pinned id both mean that nothing is pinned.
    if (!full || !full->pinned_msg_id || *full->pinned_msg_id == 0) co_return std::nullopt;
    co_return int64_t(*full->pinned_msg_id);
  }

  // Returns the ids of the service messages the pin produced, as read from the answer's updates.
  Task<std::vector<int64_t>> pin(int64_t msgId) override {
    tl::fn::messages_updatePinnedMessage pin;
    pin.silent = true;
    pin.peer = peer();
    pin.id = static_cast<int32_t>(msgId);
    auto answer = co_await m_s.call(pin);
    std::vector<int64_t> service;
    for (const auto& up : updatesOf(answer))
      if (auto* n = tl::as<tl::updateNewChannelMessage>(up))
        if (auto* s = tl::as<tl::messageService>(n->message)) service.push_back(s->id);
    co_return service;
  }

 private:
  std::shared_ptr<tl::inputChannel> channel() const { return inputChannel(m_ref.id, m_ref.accessHash); }
  std::shared_ptr<tl::inputPeerChannel> peer() const { return inputPeer(m_ref.id, m_ref.accessHash); }

  // The message a send or an edit produced, from the answer's updates.
  MessageFacts messageIn(const std::shared_ptr<tl::Updates>& answer, int64_t wanted) {
    for (const auto& up : updatesOf(answer)) {
      std::shared_ptr<tl::Message> m;
      if (auto* n = tl::as<tl::updateNewChannelMessage>(up)) m = n->message;
      if (auto* e = tl::as<tl::updateEditChannelMessage>(up)) m = e->message;
      if (!m) continue;
      auto f = messageFactsOf(m);
      if (f && !f->service && (wanted == 0 || f->id == wanted)) return *f;
    }
    throw Error("Falha inesperada: {0}", {"no message in the answer"});
  }

  // The channel's messages of `ids` that still exist, read in calls of at
  // most kIdsPerCall ids.
  Task<std::vector<std::shared_ptr<tl::Message>>> messagesById(std::vector<int64_t> ids) {
    // Ids are narrowed to 32 bits. Messages come back in each answer's order, batch after batch.
    std::vector<std::shared_ptr<tl::Message>> out;
    for (size_t i = 0; i < ids.size(); i += kIdsPerCall) {
      tl::fn::channels_getMessages get;
      get.channel = channel();
      for (size_t j = i; j < std::min(ids.size(), i + kIdsPerCall); ++j) {
        auto id = std::make_shared<tl::inputMessageID>();
        id->id = static_cast<int32_t>(ids[j]);
        get.id.push_back(id);
      }
      auto answer = co_await m_s.call(get);
      for (auto& m : messagesOf(answer)) out.push_back(std::move(m));
    }
    co_return out;
  }

  // Null when the message is gone or holds no photo.
  Task<std::shared_ptr<tl::photo>> photoOfMessage(int64_t msgId) {
    std::vector<int64_t> ids(1, msgId);
    const auto found = co_await messagesById(std::move(ids));
    for (const auto& m : found)
      if (auto photo = photoOf(m)) co_return photo;
    co_return nullptr;
  }

  // Null when the message is gone or holds no document, which lets download and resendDocument
  // tell a vanished file apart.
  Task<std::shared_ptr<tl::document>> documentOfMessage(int64_t msgId) {
    std::vector<int64_t> ids(1, msgId);
    const auto found = co_await messagesById(std::move(ids));
    for (const auto& m : found)
      if (auto doc = documentOf(m)) co_return doc;
    co_return nullptr;
  }

  State& m_s;
  ChannelRef m_ref;
};


// ---------------------------------------------------------------- session

TelegramSession::TelegramSession(asio::any_io_executor executor, telegram::ServerConfig servers,
                                 telegram::ClientSettings settings)
    : m_state(std::make_unique<State>(*this, std::move(executor), std::move(servers), std::move(settings))) {
  // The Directory is built after the State it refers to.
  m_state->directory = std::make_unique<Directory>(*m_state);
}

// The client is retired rather than destroyed, so coroutines still in flight can finish touching
// it.
TelegramSession::~TelegramSession() { m_state->dropClient(); }

// A string that does not decode gives false without touching the current connection. Otherwise the
// old client is dropped and a new one connects with the decoded data. Both getState and readSelf
// must succeed for true. Not-signed-in errors give false, and all other errors propagate.
Task<bool> TelegramSession::resume(std::string session) {
  auto data = telegram::decodeSession(session);
  if (!data) co_return false;
  m_state->dropClient();
  m_userId = 0;
  auto& client = m_state->ensureClient();
  bool authorised = true;
  try {
    // A key the server no longer knows fails already here: that session is
    // over, like a revoked one, and the user signs in again.
    co_await client.connect(*data);
    co_await m_state->call(tl::fn::updates_getState{});
    co_await m_state->readSelf();
  } catch (const Error& e) {
    if (!notAuthorised(e)) throw;
    authorised = false;
  }
  if (!authorised) m_userId = 0;
  co_return authorised;
}

// The normalized phone is kept for submitCode. The client connects to the first data centre only
// when it is not yet connected. The hash and the code type are stored for the steps that follow.
Task<void> TelegramSession::sendCode(std::string phone) {
  m_state->phone = normalizePhone(phone);
  auto& client = m_state->ensureClient();
  if (!client.connected()) co_await client.connect(std::nullopt, m_state->firstDc());
  tl::fn::auth_sendCode send;
  send.phone_number = m_state->phone;
  send.api_id = m_state->settings.apiId;
  send.api_hash = m_state->settings.apiHash;
  send.settings = std::make_shared<tl::codeSettings>();
  auto sent = co_await m_state->call(send);
  auto* s = tl::as<tl::auth_sentCode>(sent);
  if (!s) throw Error("Falha inesperada: {0}", {"unexpected answer"});
  m_state->phoneCodeHash = s->phone_code_hash;
  m_state->codeViaApp = tl::as<tl::auth_sentCodeTypeApp>(s->type) != nullptr;
}

bool TelegramSession::codeViaApp() const { return m_state->codeViaApp; }

Task<CodeOutcome> TelegramSession::submitCode(std::string code) {
  // No hash means sendCode has not succeeded in this session.
  if (m_state->phoneCodeHash.empty()) throw Error("O código expirou. Peça um novo.");
  tl::fn::auth_signIn in;
  in.phone_number = m_state->phone;
  in.phone_code_hash = m_state->phoneCodeHash;
  in.phone_code = codeDigits(code);
  bool password = false;
  std::shared_ptr<tl::auth_Authorization> auth;
  try {
    auth = co_await m_state->call(in);
  } catch (const Error& e) {
    if (e.telegram().find("SESSION_PASSWORD_NEEDED") == std::string::npos) throw;
    password = true;
  }
  // An account with two-step verification goes on to submitPassword.
  if (password) co_return CodeOutcome::PasswordNeeded;
  // This program never creates Telegram accounts.
  if (tl::as<tl::auth_authorizationSignUpRequired>(auth))
    throw telegram::RpcError(400, "PHONE_NUMBER_UNOCCUPIED");
  co_await m_state->readSelf();
  co_return CodeOutcome::SignedIn;
}

Task<std::string> TelegramSession::passwordHint() {
  auto pw = co_await m_state->call(tl::fn::account_getPassword{});
  auto* p = tl::as<tl::account_password>(pw);
  co_return p ? p->hint.value_or("") : std::string();
}

// Only the one key-derivation algorithm named below is accepted, and anything else throws. A
// missing srp_B or srp_id becomes empty or 0 before the proof is computed.
Task<void> TelegramSession::submitPassword(std::string password) {
  auto pw = co_await m_state->call(tl::fn::account_getPassword{});
  auto* p = tl::as<tl::account_password>(pw);
  if (!p) throw Error("Falha inesperada: {0}", {"unexpected answer"});
  auto* algo = tl::as<tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>(p->current_algo);
  if (!algo) throw Error("Falha inesperada: {0}", {"unexpected answer"});
  telegram::SrpParams params{algo->salt1, algo->salt2, algo->g, algo->p, p->srp_B.value_or(""), p->srp_id.value_or(0)};
  telegram::SrpAnswer answer = telegram::srpCheck(password, params);
  auto srp = std::make_shared<tl::inputCheckPasswordSRP>();
  srp->srp_id = answer.srpId;
  srp->A = answer.A;
  srp->M1 = answer.M1;
  tl::fn::auth_checkPassword check;
  check.password = srp;
  co_await m_state->call(check);
  co_await m_state->readSelf();
}

// Empty when no client exists yet.
std::string TelegramSession::sessionString() const {
  return m_state->client ? m_state->client->sessionString() : std::string();
}

// An answer that is not a list gives an empty result, and entries that are not full authorizations
// are skipped.
Task<std::vector<Authorization>> TelegramSession::authorizations() {
  auto answer = co_await m_state->call(tl::fn::account_getAuthorizations{});
  std::vector<Authorization> out;
  auto* list = tl::as<tl::account_authorizations>(answer);
  if (!list) co_return out;
  for (const auto& a : list->authorizations) {
    auto* auth = tl::as<tl::authorization>(a);
    if (!auth) continue;
    Authorization x;
    x.hash = auth->hash;
    x.current = auth->current;
    x.deviceModel = auth->device_model;
    x.appName = auth->app_name;
    x.platform = auth->platform;
    x.systemVersion = auth->system_version;
    x.region = auth->region;
    x.country = auth->country;
    x.dateActive = auth->date_active;
    out.push_back(std::move(x));
  }
  co_return out;
}

Task<void> TelegramSession::endSession(int64_t hash) {
  tl::fn::account_resetAuthorization reset;
  reset.hash = hash;
  co_await m_state->call(reset);
}

// auth.logOut is sent only over a live connection. Either way the client is dropped and the user
// details are cleared.
Task<void> TelegramSession::logout() {
  if (m_state->client && m_state->client->connected()) {
    try {
      co_await m_state->call(tl::fn::auth_logOut{});
    } catch (const std::exception& e) {
      // Signing out locally goes on whatever Telegram answered.
      logInfo(kArea, std::string("auth.logOut failed: ") + e.what());
    }
  }
  disconnect();
  m_userId = 0;
  m_user = {};
}

Task<void> TelegramSession::deleteChannel(const ChannelRef& channel) {
  tl::fn::channels_deleteChannel del;
  del.channel = inputChannel(channel.id, channel.accessHash);
  co_await m_state->call(del);
}

// Needs an earlier openChannel. If deleting the channel throws, the ref is kept and no logout
// happens.
Task<void> TelegramSession::deleteAccount() {
  // Only the storage channel goes; the Telegram account itself is never
  // touched.
  if (!m_state->storage) throw Error("O canal do Pelagon não está aberto.");
  co_await deleteChannel(*m_state->storage);
  m_state->storage.reset();
  co_await logout();
}

ChannelDirectory& TelegramSession::directory() { return *m_state->directory; }

// Remembered as the channel deleteAccount removes. The returned object refers to the session's
// State, so it must not outlive the session.
std::unique_ptr<ChannelApi> TelegramSession::openChannel(const ChannelRef& channel) {
  m_state->storage = channel;
  return std::make_unique<Channel>(*m_state, channel);
}

// Replaces any earlier handler. Updates are delivered only once a client exists.
void TelegramSession::onChannelUpdate(std::function<void(const ChannelUpdate&)> handler) {
  m_state->onUpdate = std::move(handler);
}

telegram::Client& TelegramSession::client() { return m_state->ensureClient(); }

void TelegramSession::disconnect() { m_state->dropClient(); }

}  // namespace vantor::engine

#endif  // VANTOR_ENGINE_TELEGRAM
