/*
 * Turns decoded TL function calls into serialized TL answers by checking each request against the
 * emulated World and rendering the World's records back as TL objects. Api::call guards
 * Api::dispatch, which first peels wrapper functions such as invokeWithLayer and initConnection
 * recursively, then applies any injected flood wait, then matches the concrete function type. Each
 * matched branch either forwards the function's arguments to a World method or answers from fixed
 * values. Helpers in the anonymous namespace convert between World records (accounts, channels,
 * documents, attributes) and TL objects in both directions, and Builder adds the conversions that
 * need World lookups or the caller's identity. Failures travel as RpcError values, and any
 * exception that escapes is turned into a generic internal error.
 */
#include "tgemu/api.h"

#include <algorithm>

#include "base/log.h"

namespace vantor::tgemu {
namespace {

constexpr int kLayer = 198;
// Limit on nested wrapper calls: dispatch rejects a request once its depth exceeds this, so at
// most eight wrappers may surround the real call.
constexpr int kMaxWrapDepth = 8;

template <typename T>
std::shared_ptr<T> make() {
  return std::make_shared<T>();
}

// Every rejection in this file is an RpcError. The code defaults to 400, so only flood waits (420)
// and escaped exceptions (500) pass another value.
RpcError err(std::string text, int code = 400) { return RpcError{code, std::move(text)}; }

// World times are milliseconds and TL dates are whole seconds. Integer division truncates, so 1999
// ms becomes 1 and 2000 ms becomes 2.
int32_t seconds(int64_t ms) { return static_cast<int32_t>(ms / 1000); }

// Methods whose TL answer is a Bool return this serialized value directly instead of building a TL
// object.
std::string boolAnswer(bool v) {
  tl::Writer w;
  w.boolean(v);
  return w.take();
}

// The channel message constructor, written by hand with exactly the fields
// the emulator fills.
struct ApiMessage final : tl::Message {
  // Returned by tlId as the constructor tag for this hand-written message layout.
  static constexpr uint32_t ID = 0x96fdbbe9u;
  bool out = false, silent = false, post = false, pinned = false;
  int32_t id = 0;
  std::shared_ptr<tl::Peer> peer_id;
  std::shared_ptr<tl::MessageFwdHeader> fwd_from;
  std::shared_ptr<tl::MessageReplyHeader> reply_to;
  int32_t date = 0;
  std::string message;
  std::shared_ptr<tl::MessageMedia> media;
  std::optional<int32_t> edit_date;
  uint32_t tlId() const override { return ID; }
  const char* tlName() const override { return "message"; }
  void writeBare(tl::Writer& w) const override {
    // Each set boolean and each present optional field raises its own bit. The body below writes
    // optional fields only when they are set, in this fixed order, so a reader that checks the
    // same bits stays aligned; an unset optional just leaves its bit clear.
    uint32_t flags = 0;
    if (out) flags |= 1u << 1;
    if (silent) flags |= 1u << 13;
    if (post) flags |= 1u << 14;
    if (pinned) flags |= 1u << 24;
    if (fwd_from) flags |= 1u << 2;
    if (reply_to) flags |= 1u << 3;
    if (media) flags |= 1u << 9;
    if (edit_date) flags |= 1u << 15;
    w.u32(flags);
    w.u32(0);  // flags2
    w.i32(id);
    // peer_id has no flag and is written unconditionally, so every ApiMessage needs one; both
    // places in this file that build an ApiMessage set it.
    tl::writeValue(w, peer_id);
    if (fwd_from) fwd_from->write(w);
    if (reply_to) reply_to->write(w);
    w.i32(date);
    w.bytes(message);
    if (media) media->write(w);
    if (edit_date) w.i32(*edit_date);
  }
  // This type is only serialized in this file; reading one reports a decode error instead of
  // filling any fields.
  void readBare(tl::Reader&) override { tl::decodeError("message is only written here"); }
};

template <typename T>
std::string serialize(const std::shared_ptr<T>& obj) {
  // Returns the TL bytes of a boxed object. Most successful branches of dispatch end here; the
  // rest end in boolAnswer or in a direct Writer.
  return obj->serialize();
}

// ------------------------------------------------------------ conversions

std::shared_ptr<tl::User> userTl(const Account& a, bool self) {
  // The phone number is included only when self is true, so other users' numbers are not sent in
  // this object. An empty last name or username stays unset instead of going out as an empty
  // string, and the status is always "recently".
  auto u = make<tl::user>();
  u->self = self;
  u->id = a.userId;
  u->access_hash = a.accessHash;
  u->first_name = a.firstName;
  if (!a.lastName.empty()) u->last_name = a.lastName;
  if (!a.username.empty()) u->username = a.username;
  if (self) u->phone = a.phone;
  u->status = make<tl::userStatusRecently>();
  return u;
}

// `viewer`: the account the answer goes to (0: its creator).
std::shared_ptr<tl::Chat> channelTl(const Channel& ch, int64_t viewer = 0) {
  // A viewer of 0 counts as the creator, so answers built without a viewer (updates containers,
  // full channel, history) carry creator rights. Megagroup is simply the inverse of broadcast.
  // participants_count adds the creator to the members list: two members give 3.
  auto c = make<tl::channel>();
  c->creator = viewer == 0 || viewer == ch.creatorUserId;
  c->broadcast = ch.broadcast;
  c->megagroup = !ch.broadcast;
  c->id = ch.id;
  c->access_hash = ch.accessHash;
  c->title = ch.title;
  c->photo = make<tl::chatPhotoEmpty>();
  c->date = seconds(ch.dateMs);
  // Creators get the whole admin rights set; any other viewer receives no admin_rights at all.
  if (c->creator) {
    auto rights = make<tl::chatAdminRights>();
    rights->change_info = rights->post_messages = rights->edit_messages = rights->delete_messages = true;
    rights->invite_users = rights->pin_messages = rights->add_admins = rights->manage_call = true;
    rights->other = true;
    c->admin_rights = rights;
  }
  c->participants_count = 1 + static_cast<int>(ch.members.size());
  return c;
}

// The other side of a private chat, or a basic group, of OtherChat.
std::shared_ptr<tl::User> otherUserTl(const OtherChat& o) {
  // The OtherChat's title becomes the user's first name. No phone number or username is set.
  auto u = make<tl::user>();
  u->id = o.id;
  u->access_hash = o.accessHash;
  u->first_name = o.title;
  u->status = make<tl::userStatusRecently>();
  return u;
}

std::shared_ptr<tl::Chat> groupTl(const OtherChat& o) {
  // Basic groups report a fixed participant count of 3 and version 1, whatever the OtherChat
  // holds.
  auto g = make<tl::chat>();
  g->id = o.id;
  g->title = o.title;
  g->photo = make<tl::chatPhotoEmpty>();
  g->participants_count = 3;
  g->date = seconds(o.dateMs);
  g->version = 1;
  return g;
}

std::shared_ptr<tl::Peer> peerOf(const OtherChat& o) {
  // A group OtherChat is addressed as a chat peer and any other OtherChat as a user peer. This
  // matches the split between groupTl and otherUserTl in getDialogs, so a dialog's peer agrees
  // with its chat or user entry.
  if (o.group) {
    auto p = make<tl::peerChat>();
    p->chat_id = o.id;
    return p;
  }
  auto p = make<tl::peerUser>();
  p->user_id = o.id;
  return p;
}

std::shared_ptr<tl::Peer> peerOf(const Channel& ch) {
  // Channel messages, dialogs and messageEmpty placeholders all take their peer_id from here.
  auto p = make<tl::peerChannel>();
  p->channel_id = ch.id;
  return p;
}

std::shared_ptr<tl::PhotoSize> sizeTl(const PhotoSize& s) {
  auto p = make<tl::photoSize>();
  p->type = s.type;
  p->w = s.w;
  p->h = s.h;
  // The size is the stored byte count, or 0 when the size has no bytes attached.
  p->size = s.bytes ? static_cast<int32_t>(s.bytes->size()) : 0;
  return p;
}

std::shared_ptr<tl::DocumentAttribute> attributeTl(const DocAttribute& a) {
  // Every AttrKind has a case here, and attributeFrom maps the same TL types back. A sticker sends
  // its title as alt together with an empty sticker set. An audio duration is narrowed to int32.
  switch (a.kind) {
    case AttrKind::Filename: {
      auto t = make<tl::documentAttributeFilename>();
      t->file_name = a.fileName;
      return t;
    }
    case AttrKind::ImageSize: {
      auto t = make<tl::documentAttributeImageSize>();
      t->w = a.w;
      t->h = a.h;
      return t;
    }
    case AttrKind::Video: {
      auto t = make<tl::documentAttributeVideo>();
      t->round_message = a.roundMessage;
      t->supports_streaming = a.supportsStreaming;
      t->duration = a.duration;
      t->w = a.w;
      t->h = a.h;
      return t;
    }
    case AttrKind::Audio: {
      auto t = make<tl::documentAttributeAudio>();
      t->voice = a.voice;
      t->duration = static_cast<int32_t>(a.duration);
      if (!a.title.empty()) t->title = a.title;
      if (!a.performer.empty()) t->performer = a.performer;
      return t;
    }
    case AttrKind::Animated:
      return make<tl::documentAttributeAnimated>();
    case AttrKind::Sticker: {
      auto t = make<tl::documentAttributeSticker>();
      t->alt = a.title;
      t->stickerset = make<tl::inputStickerSetEmpty>();
      return t;
    }
  }
  // Reached only for an AttrKind value outside the listed enumerators; such an attribute goes out
  // as animated.
  return make<tl::documentAttributeAnimated>();
}

DocAttribute attributeFrom(const tl::DocumentAttribute& a) {
  // Reverses attributeTl by probing the concrete TL type in turn. An absent audio title or
  // performer becomes an empty string, which attributeTl then leaves unset again. A sticker keeps
  // only its kind, and any TL attribute not listed here becomes Animated.
  DocAttribute d;
  if (auto* t = dynamic_cast<const tl::documentAttributeFilename*>(&a)) {
    d.kind = AttrKind::Filename;
    d.fileName = t->file_name;
  } else if (auto* t = dynamic_cast<const tl::documentAttributeImageSize*>(&a)) {
    d.kind = AttrKind::ImageSize;
    d.w = t->w;
    d.h = t->h;
  } else if (auto* t = dynamic_cast<const tl::documentAttributeVideo*>(&a)) {
    d.kind = AttrKind::Video;
    d.roundMessage = t->round_message;
    d.supportsStreaming = t->supports_streaming;
    d.duration = t->duration;
    d.w = t->w;
    d.h = t->h;
  } else if (auto* t = dynamic_cast<const tl::documentAttributeAudio*>(&a)) {
    d.kind = AttrKind::Audio;
    d.voice = t->voice;
    d.duration = t->duration;
    d.title = t->title.value_or("");
    d.performer = t->performer.value_or("");
  } else if (dynamic_cast<const tl::documentAttributeSticker*>(&a)) {
    d.kind = AttrKind::Sticker;
  } else {
    d.kind = AttrKind::Animated;
  }
  return d;
}

}  // namespace

// Builds TL objects from the World for one caller.
class Builder {
 public:
  // Stores references to the World and the Caller; each answer below reads them at the moment it
  // is built.
  Builder(World& w, const Caller& c) : m_world(w), m_caller(c) {}

  std::shared_ptr<tl::Document> document(int64_t id) {
    Document* d = m_world.documentById(id);
    // An unknown id gives documentEmpty instead of an error, so a message whose document is gone
    // still serializes.
    if (!d) return make<tl::documentEmpty>();
    auto t = make<tl::document>();
    t->id = d->id;
    t->access_hash = d->accessHash;
    // The file reference is taken from the World's current value for this document's refs rather
    // than stored on the document, so each answer carries the reference in force when it is built.
    t->file_reference = m_world.currentReference(d->refs);
    t->date = seconds(d->dateMs);
    t->mime_type = d->mimeType;
    t->size = d->bytes ? static_cast<int64_t>(d->bytes->size()) : 0;
    // thumbs stays unset when the document has none, instead of being sent as an empty list.
    if (!d->thumbs.empty()) {
      std::vector<std::shared_ptr<tl::PhotoSize>> thumbs;
      for (auto& s : d->thumbs) thumbs.push_back(sizeTl(s));
      t->thumbs = thumbs;
    }
    t->dc_id = d->dc;
    for (auto& a : d->attributes) t->attributes.push_back(attributeTl(a));
    return t;
  }

  std::shared_ptr<tl::Photo> photo(int64_t id) {
    // Mirrors document(): a missing photo becomes photoEmpty, and the file reference is the
    // World's current one.
    Photo* p = m_world.photoById(id);
    if (!p) return make<tl::photoEmpty>();
    auto t = make<tl::photo>();
    t->id = p->id;
    t->access_hash = p->accessHash;
    t->file_reference = m_world.currentReference(p->refs);
    t->date = seconds(p->dateMs);
    for (auto& s : p->sizes) t->sizes.push_back(sizeTl(s));
    t->dc_id = p->dc;
    return t;
  }

  std::shared_ptr<tl::Message> message(const Channel& ch, const Message& m) {
    // Any action other than None renders as a service message, always marked outgoing. PinMessage
    // points reply_to at the pinned id; every other action is rendered as channel creation with
    // the stored title.
    if (m.action != ServiceAction::None) {
      auto s = make<tl::messageService>();
      s->out = true;
      s->post = ch.broadcast;
      s->silent = m.silent;
      s->id = m.id;
      s->peer_id = peerOf(ch);
      s->date = seconds(m.dateMs);
      if (m.action == ServiceAction::PinMessage) {
        auto reply = make<tl::messageReplyHeader>();
        reply->reply_to_msg_id = m.replyToId;
        s->reply_to = reply;
        s->action = make<tl::messageActionPinMessage>();
      } else {
        auto a = make<tl::messageActionChannelCreate>();
        a->title = m.channelTitle;
        s->action = a;
      }
      return s;
    }
    auto t = std::make_shared<ApiMessage>();
    // A forwarded message is not marked outgoing; every other regular message is. An editDateMs of
    // 0 means never edited, so edit_date stays unset in that case.
    t->out = !m.forward;
    t->post = ch.broadcast;
    t->silent = m.silent;
    t->pinned = m.pinned;
    t->id = m.id;
    t->peer_id = peerOf(ch);
    t->date = seconds(m.dateMs);
    t->message = m.text;
    if (m.editDateMs) t->edit_date = seconds(m.editDateMs);
    if (m.forward) {
      auto f = make<tl::messageFwdHeader>();
      // from_id is set only for a non-zero fromUserId, and from_name only when it is non-empty, so
      // a forward header can carry either one, both or neither.
      if (m.forward->fromUserId) {
        auto p = make<tl::peerUser>();
        p->user_id = m.forward->fromUserId;
        f->from_id = p;
      }
      if (!m.forward->fromName.empty()) f->from_name = m.forward->fromName;
      f->date = seconds(m.forward->dateMs);
      t->fwd_from = f;
    }
    // The document takes precedence: a message with both a documentId and a photoId shows only the
    // document.
    if (m.documentId) {
      auto media = make<tl::messageMediaDocument>();
      media->document = document(m.documentId);
      // Media flags come from the document's attributes. A Video attribute sets either video or
      // round according to roundMessage (the comma operator runs both assignments), and a voice
      // Audio attribute sets voice. If the document is gone, document() has already produced
      // documentEmpty and no flags are set.
      if (Document* d = m_world.documentById(m.documentId))
        for (auto& a : d->attributes) {
          if (a.kind == AttrKind::Video) media->video = !a.roundMessage, media->round = a.roundMessage;
          if (a.kind == AttrKind::Audio && a.voice) media->voice = true;
        }
      t->media = media;
    } else if (m.photoId) {
      auto media = make<tl::messageMediaPhoto>();
      media->photo = photo(m.photoId);
      t->media = media;
    }
    return t;
  }

  std::shared_ptr<tl::User> self() {
    // Returns null when the caller has no signed-in account; updates() checks for that before
    // adding the user.
    auto u = m_world.requireUser(m_caller);
    return u.ok() ? userTl(*u.value(), true) : nullptr;
  }

  std::shared_ptr<tl::Update> update(const ChannelUpdate& u) {
    // Needs an existing channel and, for new and edited messages, a set u.message. updates() drops
    // updates whose channel no longer exists before calling this.
    const Channel* ch = m_world.channelById(u.channelId);
    switch (u.kind) {
      case UpdateKind::NewMessage: {
        auto t = make<tl::updateNewChannelMessage>();
        t->message = message(*ch, *u.message);
        t->pts = u.pts;
        t->pts_count = u.ptsCount;
        return t;
      }
      case UpdateKind::EditMessage: {
        auto t = make<tl::updateEditChannelMessage>();
        t->message = message(*ch, *u.message);
        t->pts = u.pts;
        t->pts_count = u.ptsCount;
        return t;
      }
      case UpdateKind::DeleteMessages: {
        auto t = make<tl::updateDeleteChannelMessages>();
        t->channel_id = u.channelId;
        t->messages = u.ids;
        t->pts = u.pts;
        t->pts_count = u.ptsCount;
        return t;
      }
      case UpdateKind::PinnedMessages: {
        auto t = make<tl::updatePinnedChannelMessages>();
        t->pinned = u.pinned;
        t->channel_id = u.channelId;
        t->messages = u.ids;
        t->pts = u.pts;
        t->pts_count = u.ptsCount;
        return t;
      }
    }
    // Reached only for an UpdateKind outside the four cases handled above.
    return nullptr;
  }

  std::shared_ptr<tl::updates> updates(const std::vector<ChannelUpdate>& ups, int64_t randomId = 0,
                                       int newId = 0) {
    // updateMessageID goes first, and only when both randomId and newId are non-zero; it lets the
    // client match its random_id to the assigned id. For example, random 77 and id 12 add {id 12,
    // random_id 77}. The std::set holds each referenced channel once, in ascending id order.
    auto t = make<tl::updates>();
    if (randomId && newId) {
      auto idu = make<tl::updateMessageID>();
      idu->id = newId;
      idu->random_id = randomId;
      t->updates_.push_back(idu);
    }
    std::set<int64_t> chats;
    for (auto& u : ups) {
      // Updates for channels that no longer exist are skipped, along with their chat entry.
      if (!m_world.channelById(u.channelId)) continue;
      t->updates_.push_back(update(u));
      chats.insert(u.channelId);
    }
    for (int64_t id : chats) t->chats.push_back(channelTl(*m_world.channelById(id)));
    if (auto me = self()) t->users.push_back(me);
    // The date is the World clock's current time, not the time of any single update.
    t->date = seconds(m_world.clock().nowMs());
    return t;
  }

  std::shared_ptr<tl::PeerNotifySettings> notify(const NotifySettings& n) {
    auto s = make<tl::peerNotifySettings>();
    s->show_previews = n.showPreviews;
    s->silent = n.silent;
    s->mute_until = n.muteUntil;
    return s;
  }

  std::shared_ptr<tl::Dialog> dialog(const Channel& ch) {
    // messages is keyed by id, so its last key is the top message id; an empty channel gives 0.
    // Both read markers equal the top id, so the dialog shows no unread messages.
    auto d = make<tl::dialog>();
    d->peer = peerOf(ch);
    d->top_message = ch.messages.empty() ? 0 : ch.messages.rbegin()->first;
    d->read_inbox_max_id = d->read_outbox_max_id = d->top_message;
    d->notify_settings = notify(ch.notify);
    d->pts = ch.pts;
    return d;
  }

 private:
  // Held by reference: a Builder must not outlive the World or the Caller it was built with.
  World& m_world;
  const Caller& m_caller;
};

namespace {

struct ChannelRef {
  // The channel id together with the access hash the client supplied; every World channel method
  // below receives both.
  int64_t id = 0, accessHash = 0;
};

Reply<ChannelRef> channelRef(const std::shared_ptr<tl::InputChannel>& in) {
  // Only the concrete inputChannel carries an id and a hash. Any other InputChannel form is
  // CHANNEL_INVALID.
  if (auto* c = tl::as<tl::inputChannel>(in)) return ChannelRef{c->channel_id, c->access_hash};
  return err("CHANNEL_INVALID");
}
Reply<ChannelRef> peerRef(const std::shared_ptr<tl::InputPeer>& in) {
  // Anything other than a channel peer, including users and basic groups, is rejected before the
  // World is consulted.
  if (auto* c = tl::as<tl::inputPeerChannel>(in)) return ChannelRef{c->channel_id, c->access_hash};
  // Only channels hold messages in the emulator.
  return err("PEER_ID_INVALID");
}

Reply<InputFile> inputFile(const std::shared_ptr<tl::InputFile>& f) {
  // A small file carries its md5 checksum. A big file has an empty checksum and its big flag set
  // to true.
  if (auto* s = tl::as<tl::inputFile>(f)) return InputFile{s->id, s->parts, s->name, s->md5_checksum, false};
  if (auto* b = tl::as<tl::inputFileBig>(f)) return InputFile{b->id, b->parts, b->name, "", true};
  return err("FILE_PARTS_INVALID");
}

Reply<InputMedia> inputMedia(const std::shared_ptr<tl::InputMedia>& m) {
  // Four input kinds are accepted. A failure in any nested file stops the whole conversion with
  // that file's error.
  InputMedia out;
  if (auto* u = tl::as<tl::inputMediaUploadedDocument>(m)) {
    auto f = inputFile(u->file);
    if (!f.ok()) return f.error();
    out.kind = InputMedia::Kind::UploadedDocument;
    out.file = f.value();
    // The thumbnail is optional, but a thumbnail of an unsupported file type fails the request.
    if (u->thumb) {
      auto t = inputFile(u->thumb);
      if (!t.ok()) return t.error();
      out.thumb = t.value();
    }
    out.mimeType = u->mime_type;
    // Null attribute entries are skipped instead of failing the upload.
    for (auto& a : u->attributes)
      if (a) out.attributes.push_back(attributeFrom(*a));
    return out;
  }
  if (auto* d = tl::as<tl::inputMediaDocument>(m)) {
    auto* ref = tl::as<tl::inputDocument>(d->id);
    // An inputMediaDocument whose id is not a concrete inputDocument is answered as MEDIA_EMPTY;
    // photos below follow the same rule.
    if (!ref) return err("MEDIA_EMPTY");
    out.kind = InputMedia::Kind::Document;
    out.ref = {ref->id, ref->access_hash, ref->file_reference};
    return out;
  }
  if (auto* p = tl::as<tl::inputMediaUploadedPhoto>(m)) {
    auto f = inputFile(p->file);
    if (!f.ok()) return f.error();
    out.kind = InputMedia::Kind::UploadedPhoto;
    out.file = f.value();
    return out;
  }
  if (auto* p = tl::as<tl::inputMediaPhoto>(m)) {
    auto* ref = tl::as<tl::inputPhoto>(p->id);
    if (!ref) return err("MEDIA_EMPTY");
    out.kind = InputMedia::Kind::Photo;
    out.ref = {ref->id, ref->access_hash, ref->file_reference};
    return out;
  }
  return err("MEDIA_INVALID");
}

// Methods that only set up or describe the connection never see a flood.
bool floodExempt(const std::string& name) {
  // rfind with position 0 is a prefix test, so every method whose name starts with "invoke" is
  // exempt, along with the three named ones.
  return name == "help.getConfig" || name == "help.getNearestDc" || name == "initConnection" ||
         name.rfind("invoke", 0) == 0;
}

}  // namespace

Reply<std::string> Api::call(const Caller& caller, const tl::Function& fn) {
  try {
    // Each decoded request starts at wrapper depth 0.
    return dispatch(caller, fn, 0);
  } catch (const std::exception& e) {
    // A required field the emulator failed to fill, or similar: the
    // client sees Telegram's generic internal error, never a dead server.
    logWarn("tgemu", std::string("internal error in ") + fn.tlName() + ": " + e.what());
    return err("INTERNAL_SERVER_ERROR", 500);
  }
}

std::string Api::updatesFor(const Caller& caller, const std::vector<ChannelUpdate>& updates) {
  // Renders updates produced outside a request for this caller. No random_id is passed, so no
  // updateMessageID is added.
  Builder b(m_world, caller);
  return b.updates(updates)->serialize();
}

Reply<std::string> Api::dispatch(const Caller& c, const tl::Function& fn, int depth) {
  // Each wrapper adds one to the depth. The real call inside eight wrappers runs at depth 8 and
  // passes; inside nine it reaches depth 9 and gets INPUT_REQUEST_TOO_LONG.
  if (depth > kMaxWrapDepth) return err("INPUT_REQUEST_TOO_LONG");
  const std::string name = fn.tlName();
  // Wrappers.
  if (auto* f = dynamic_cast<const tl::fn::invokeWithLayer*>(&fn)) {
    // A wrapper with no inner query cannot be answered; the same check guards each wrapper below.
    if (!f->query) return err("INPUT_FETCH_ERROR");
    return dispatch(c, *f->query, depth + 1);
  }
  if (auto* f = dynamic_cast<const tl::fn::initConnection*>(&fn)) {
    // Client details are stored against the auth key before the inner query is checked, so they
    // are recorded even when the query is missing. api_id is kept as a decimal string, so 12345
    // becomes "12345".
    ClientInfo info;
    info.deviceModel = f->device_model;
    info.systemVersion = f->system_version;
    info.appVersion = f->app_version;
    info.apiId = std::to_string(f->api_id);
    m_world.setClientInfo(c.authKeyId, info);
    if (!f->query) return err("INPUT_FETCH_ERROR");
    return dispatch(c, *f->query, depth + 1);
  }
  if (auto* f = dynamic_cast<const tl::fn::invokeWithoutUpdates*>(&fn)) {
    if (!f->query) return err("INPUT_FETCH_ERROR");
    return dispatch(c, *f->query, depth + 1);
  }
  if (auto* f = dynamic_cast<const tl::fn::invokeAfterMsg*>(&fn)) {
    if (!f->query) return err("INPUT_FETCH_ERROR");
    return dispatch(c, *f->query, depth + 1);
  }
  // Wrappers return above and never reach this point. For any other method, m_world.faults() may
  // impose a wait: a wait of 30 gives FLOOD_WAIT_30 with code 420.
  if (!floodExempt(name))
    if (auto wait = m_world.faults().floodFor(name))
      return err("FLOOD_WAIT_" + std::to_string(*wait), 420);

  Builder b(m_world, c);
  // The World clock in seconds at dispatch time, shared by the branches below.
  auto nowS = seconds(m_world.clock().nowMs());

  // ---------------------------------------------------------------- help
  if (dynamic_cast<const tl::fn::help_getConfig*>(&fn)) {
    auto cfg = make<tl::config>();
    cfg->date = nowS;
    // The config expires one hour (3600 s) after it is issued.
    cfg->expires = nowS + 3600;
    cfg->test_mode = false;
    cfg->this_dc = c.dc;
    // dc_options lists every configured data centre with its host and port, and this_dc is the one
    // the caller is connected to.
    for (auto& d : m_dcs) {
      auto o = make<tl::dcOption>();
      o->id = d.id;
      o->ip_address = d.host;
      o->port = d.port;
      cfg->dc_options.push_back(o);
    }
    // The remaining limits and timeouts are fixed answers that do not depend on World state.
    cfg->dc_txt_domain_name = "localhost";
    cfg->chat_size_max = 200;
    cfg->megagroup_size_max = 200000;
    cfg->forwarded_count_max = 100;
    cfg->online_update_period_ms = 210000;
    cfg->offline_blur_timeout_ms = 5000;
    cfg->offline_idle_timeout_ms = 30000;
    cfg->online_cloud_timeout_ms = 300000;
    cfg->notify_cloud_delay_ms = 30000;
    cfg->notify_default_delay_ms = 1500;
    cfg->push_chat_period_ms = 60000;
    cfg->push_chat_limit = 2;
    cfg->edit_time_limit = 172800;
    cfg->revoke_time_limit = 2147483647;
    cfg->revoke_pm_time_limit = 2147483647;
    cfg->rating_e_decay = 2419200;
    cfg->stickers_recent_limit = 200;
    cfg->channels_read_media_period = 604800;
    cfg->call_receive_timeout_ms = 20000;
    cfg->call_ring_timeout_ms = 90000;
    cfg->call_connect_timeout_ms = 30000;
    cfg->call_packet_timeout_ms = 10000;
    cfg->me_url_prefix = "https://t.me/";
    cfg->caption_length_max = 1024;
    cfg->message_length_max = 4096;
    cfg->webfile_dc_id = 1;
    return serialize(cfg);
  }
  if (dynamic_cast<const tl::fn::help_getNearestDc*>(&fn)) {
    auto n = make<tl::nearestDc>();
    n->country = "BR";
    // this_dc and nearest_dc are both the caller's own DC, so the answer never points the client
    // at another one.
    n->this_dc = c.dc;
    n->nearest_dc = c.dc;
    return serialize(n);
  }

  // ---------------------------------------------------------------- auth
  if (auto* f = dynamic_cast<const tl::fn::auth_sendCode*>(&fn)) {
    auto r = m_world.sendCode(c, f->phone_number);
    if (!r.ok()) return r.error();
    auto s = make<tl::auth_sentCode>();
    // viaApp selects app delivery, otherwise SMS. Both report the code length from the World, and
    // the resend timeout is fixed at 60 s.
    if (r->viaApp) {
      auto t = make<tl::auth_sentCodeTypeApp>();
      t->length = r->length;
      s->type = t;
    } else {
      auto t = make<tl::auth_sentCodeTypeSms>();
      t->length = r->length;
      s->type = t;
    }
    s->phone_code_hash = r->phoneCodeHash;
    s->timeout = 60;
    return serialize(s);
  }
  if (auto* f = dynamic_cast<const tl::fn::auth_signIn*>(&fn)) {
    // An absent phone_code is passed on as an empty string, and World::signIn decides the outcome.
    auto r = m_world.signIn(c, f->phone_number, f->phone_code_hash, f->phone_code.value_or(""));
    if (!r.ok()) return r.error();
    // When the World reports signUpRequired, the answer is that constructor, with no user
    // attached.
    if (r->signUpRequired) return serialize(make<tl::auth_authorizationSignUpRequired>());
    auto a = make<tl::auth_authorization>();
    a->user = userTl(*r->user, true);
    return serialize(a);
  }
  if (dynamic_cast<const tl::fn::account_getPassword*>(&fn)) {
    auto r = m_world.getPassword(c);
    if (!r.ok()) return r.error();
    auto p = make<tl::account_password>();
    auto fresh = make<tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>();
    // The algorithm offered for a new password uses fixed filler salts and reuses the current
    // modulus p, but it is sent only when the account already has a password.
    fresh->salt1 = std::string(8, '\x11');
    fresh->salt2 = std::string(16, '\x22');
    fresh->g = 3;
    fresh->p = r->hasPassword ? r->p : std::string();
    if (r->hasPassword) {
      p->has_password = true;
      auto algo = make<tl::passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow>();
      algo->salt1 = r->salt1;
      algo->salt2 = r->salt2;
      algo->g = r->g;
      algo->p = r->p;
      p->current_algo = algo;
      p->srp_B = r->srpB;
      p->srp_id = r->srpId;
      p->new_algo = fresh;
    } else {
      // Without a password, new_algo is unknown, and current_algo, srp_B and srp_id stay unset.
      p->new_algo = make<tl::passwordKdfAlgoUnknown>();
    }
    auto secure = make<tl::securePasswordKdfAlgoSHA512>();
    // The secure-storage salt and secure_random are fixed filler bytes, not derived from the
    // account.
    secure->salt = std::string(8, '\x33');
    p->new_secure_algo = secure;
    p->secure_random = std::string(32, '\x44');
    return serialize(p);
  }
  if (auto* f = dynamic_cast<const tl::fn::auth_checkPassword*>(&fn)) {
    auto* srp = tl::as<tl::inputCheckPasswordSRP>(f->password);
    // Only the SRP form of the input password is accepted; any other form is PASSWORD_HASH_INVALID
    // before the World is asked.
    if (!srp) return err("PASSWORD_HASH_INVALID");
    auto r = m_world.checkPassword(c, srp->srp_id, srp->A, srp->M1);
    if (!r.ok()) return r.error();
    auto a = make<tl::auth_authorization>();
    a->user = userTl(*r.value(), true);
    return serialize(a);
  }
  if (dynamic_cast<const tl::fn::auth_logOut*>(&fn)) {
    auto r = m_world.logOut(c);
    if (!r.ok()) return r.error();
    return serialize(make<tl::auth_loggedOut>());
  }
  if (auto* f = dynamic_cast<const tl::fn::auth_exportAuthorization*>(&fn)) {
    auto r = m_world.exportAuthorization(c, f->dc_id);
    // The World produces the id and bytes; the client presents the same pair to
    // auth.importAuthorization, which is handled just below.
    if (!r.ok()) return r.error();
    auto e = make<tl::auth_exportedAuthorization>();
    e->id = r->userId;
    e->bytes = r->bytes;
    return serialize(e);
  }
  if (auto* f = dynamic_cast<const tl::fn::auth_importAuthorization*>(&fn)) {
    auto r = m_world.importAuthorization(c, f->id, f->bytes);
    if (!r.ok()) return r.error();
    auto a = make<tl::auth_authorization>();
    a->user = userTl(*r.value(), true);
    return serialize(a);
  }

  // ---------------------------------------------------------------- account, users, updates
  if (dynamic_cast<const tl::fn::updates_getState*>(&fn)) {
    auto r = m_world.getState(c);
    if (!r.ok()) return r.error();
    auto s = make<tl::updates_state>();
    s->pts = r->pts;
    s->qts = r->qts;
    s->seq = r->seq;
    s->date = seconds(r->dateMs);
    return serialize(s);
  }
  if (dynamic_cast<const tl::fn::updates_getDifference*>(&fn)) {
    auto r = m_world.getState(c);
    if (!r.ok()) return r.error();
    // The common difference is always reported empty; the World state supplies only its date and
    // seq.
    auto d = make<tl::updates_differenceEmpty>();
    d->date = seconds(r->dateMs);
    d->seq = r->seq;
    return serialize(d);
  }
  if (auto* f = dynamic_cast<const tl::fn::users_getUsers*>(&fn)) {
    auto me = m_world.requireUser(c);
    if (!me.ok()) return me.error();
    // The answer is a bare Vector<User>, written directly instead of through a boxed object.
    // Unknown ids and input forms other than self or inputUser are left out rather than failing
    // the call, and the self flag comes from comparing account pointers.
    tl::Writer w;
    std::vector<std::shared_ptr<tl::User>> out;
    for (auto& in : f->id) {
      const Account* a = nullptr;
      if (tl::as<tl::inputUserSelf>(in)) a = me.value();
      else if (auto* u = tl::as<tl::inputUser>(in)) a = m_world.accountById(u->user_id);
      if (a) out.push_back(userTl(*a, a == me.value()));
    }
    tl::writeValue(w, out);
    return w.take();
  }
  if (auto* f = dynamic_cast<const tl::fn::users_getFullUser*>(&fn)) {
    auto me = m_world.requireUser(c);
    if (!me.ok()) return me.error();
    const Account* a = nullptr;
    if (tl::as<tl::inputUserSelf>(f->id)) a = me.value();
    else if (auto* u = tl::as<tl::inputUser>(f->id)) a = m_world.accountById(u->user_id);
    if (!a) return err("USER_ID_INVALID");
    // Only the id comes from the account. Settings and notify settings are default objects, and
    // the common chat count is 0.
    auto full = make<tl::userFull>();
    full->id = a->userId;
    full->settings = make<tl::peerSettings>();
    full->notify_settings = make<tl::peerNotifySettings>();
    full->common_chats_count = 0;
    auto out = make<tl::users_userFull>();
    out->full_user = full;
    out->users.push_back(userTl(*a, a == me.value()));
    return serialize(out);
  }
  if (dynamic_cast<const tl::fn::account_getAuthorizations*>(&fn)) {
    auto r = m_world.getAuthorizations(c);
    if (!r.ok()) return r.error();
    auto out = make<tl::account_authorizations>();
    out->authorization_ttl_days = 180;
    for (const Authorization* a : r.value()) {
      auto t = make<tl::authorization>();
      // The session making the call is marked current and gets hash 0. Other sessions carry their
      // hash, which account.resetAuthorization takes. api_id returns to a number through atoi,
      // which yields 0 for non-numeric text.
      t->current = a->authKeyId == c.authKeyId;
      t->hash = t->current ? 0 : a->hash;
      t->device_model = a->deviceModel;
      t->platform = a->platform;
      t->system_version = a->systemVersion;
      t->api_id = std::atoi(a->apiId.c_str());
      t->app_name = a->appName;
      t->app_version = a->appVersion;
      t->date_created = seconds(a->createdMs);
      t->date_active = seconds(a->activeMs);
      // Address, country, region and the 180-day TTL are fixed values, not stored per session.
      t->ip = "127.0.0.1";
      t->country = "Brazil";
      t->region = "";
      out->authorizations.push_back(t);
    }
    return serialize(out);
  }
  if (auto* f = dynamic_cast<const tl::fn::account_resetAuthorization*>(&fn)) {
    auto r = m_world.resetAuthorization(c, f->hash);
    if (!r.ok()) return r.error();
    return boolAnswer(true);
  }
  if (auto* f = dynamic_cast<const tl::fn::account_updateNotifySettings*>(&fn)) {
    // Only a notify scope for a single peer is accepted, and peerRef further limits that peer to
    // channels.
    auto* peer = tl::as<tl::inputNotifyPeer>(f->peer);
    if (!peer) return err("PEER_ID_INVALID");
    auto ref = peerRef(peer->peer);
    if (!ref.ok()) return ref.error();
    NotifySettings n;
    if (auto* s = tl::as<tl::inputPeerNotifySettings>(f->settings)) {
      // Missing settings fall back to previews on, not silent and mute_until 0.
      n.showPreviews = s->show_previews.value_or(true);
      n.silent = s->silent.value_or(false);
      n.muteUntil = s->mute_until.value_or(0);
    }
    auto r = m_world.updateNotifySettings(c, ref->id, ref->accessHash, n);
    if (!r.ok()) return r.error();
    return boolAnswer(true);
  }

  // ---------------------------------------------------------------- channels
  if (auto* f = dynamic_cast<const tl::fn::messages_getDialogs*>(&fn)) {
    DialogQuery q;
    q.offsetDate = f->offset_date;
    q.offsetId = f->offset_id;
    q.limit = f->limit;
    // offset_peer fills the query only for a channel, user or chat peer; any other form leaves the
    // query's default offset kind.
    if (auto* p = tl::as<tl::inputPeerChannel>(f->offset_peer)) {
      q.offsetPeerKind = DialogQuery::PeerKind::Channel;
      q.offsetPeerId = p->channel_id;
    } else if (auto* p = tl::as<tl::inputPeerUser>(f->offset_peer)) {
      q.offsetPeerKind = DialogQuery::PeerKind::User;
      q.offsetPeerId = p->user_id;
    } else if (auto* p = tl::as<tl::inputPeerChat>(f->offset_peer)) {
      q.offsetPeerKind = DialogQuery::PeerKind::Chat;
      q.offsetPeerId = p->chat_id;
    }
    auto r = m_world.getDialogs(c, q);
    if (!r.ok()) return r.error();
    auto me = m_world.requireUser(c);
    // A viewer of 0 (caller not signed in) would render every channel with creator rights; a
    // signed-in caller gets them only on channels it created.
    const int64_t viewer = me.ok() ? me.value()->userId : 0;
    std::vector<std::shared_ptr<tl::Dialog>> dialogs;
    std::vector<std::shared_ptr<tl::Message>> messages;
    std::vector<std::shared_ptr<tl::Chat>> chats;
    // The list starts with the caller's own user; private-chat partners are appended below.
    std::vector<std::shared_ptr<tl::User>> users{b.self()};
    for (const DialogEntry& e : r.value().dialogs) {
      if (const Channel* ch = e.channel) {
        dialogs.push_back(b.dialog(*ch));
        // A channel dialog's top message is the last message by id, and only when the channel has
        // any messages.
        if (!ch->messages.empty()) messages.push_back(b.message(*ch, ch->messages.rbegin()->second));
        chats.push_back(channelTl(*ch, viewer));
        continue;
      }
      const OtherChat& o = *e.other;
      // For an OtherChat, a single top message is built from its id, date and text, and both read
      // markers sit at that id.
      auto d = make<tl::dialog>();
      d->peer = peerOf(o);
      d->top_message = d->read_inbox_max_id = d->read_outbox_max_id = o.topMessageId;
      d->notify_settings = make<tl::peerNotifySettings>();
      dialogs.push_back(d);
      auto m = std::make_shared<ApiMessage>();
      m->id = o.topMessageId;
      m->peer_id = peerOf(o);
      m->date = seconds(o.dateMs);
      m->message = o.text;
      messages.push_back(m);
      if (o.group)
        chats.push_back(groupTl(o));
      else
        users.push_back(otherUserTl(o));
    }
    // Telegram answers a slice, with the count of all dialogs, unless the
    // answer holds every one of them.
    if (r.value().whole) {
      auto out = make<tl::messages_dialogs>();
      out->dialogs = std::move(dialogs);
      out->messages = std::move(messages);
      out->chats = std::move(chats);
      out->users = std::move(users);
      return serialize(out);
    }
    auto out = make<tl::messages_dialogsSlice>();
    out->count = r.value().total;
    out->dialogs = std::move(dialogs);
    out->messages = std::move(messages);
    out->chats = std::move(chats);
    out->users = std::move(users);
    return serialize(out);
  }
  if (auto* f = dynamic_cast<const tl::fn::channels_getChannels*>(&fn)) {
    auto out = make<tl::messages_chats>();
    // Ids are resolved in order. A malformed id, or any World error other than CHANNEL_PRIVATE,
    // fails the whole request.
    for (auto& in : f->id) {
      auto ref = channelRef(in);
      if (!ref.ok()) return ref.error();
      auto r = m_world.getChannel(c, ref->id, ref->accessHash);
      if (!r.ok()) {
        if (r.error().message != "CHANNEL_PRIVATE") return r.error();
        // A channel the user left or that was deleted reads as forbidden.
        auto gone = make<tl::channelForbidden>();
        gone->broadcast = true;
        gone->id = ref->id;
        gone->access_hash = ref->accessHash;
        // The title is filled only while the World still knows the channel; a deleted one comes
        // back without a title.
        if (const Channel* ch = m_world.channelById(ref->id)) gone->title = ch->title;
        out->chats.push_back(gone);
        continue;
      }
      auto me = m_world.requireUser(c);
      out->chats.push_back(channelTl(*r.value(), me.ok() ? me.value()->userId : 0));
    }
    return serialize(out);
  }
  if (auto* f = dynamic_cast<const tl::fn::channels_getFullChannel*>(&fn)) {
    auto ref = channelRef(f->channel);
    if (!ref.ok()) return ref.error();
    auto r = m_world.getChannel(c, ref->id, ref->accessHash);
    if (!r.ok()) return r.error();
    const Channel& ch = *r.value();
    auto full = make<tl::channelFull>();
    // Participant and admin counts are fixed at 1 here, unlike channelTl, which counts members.
    full->can_view_participants = true;
    full->can_set_username = true;
    full->id = ch.id;
    full->about = ch.about;
    full->participants_count = 1;
    full->admins_count = 1;
    full->chat_photo = make<tl::photoEmpty>();
    full->notify_settings = b.notify(ch.notify);
    // pinned_msg_id stays unset when the pinned id is 0.
    if (ch.pinnedMsgId) full->pinned_msg_id = ch.pinnedMsgId;
    full->pts = ch.pts;
    full->read_inbox_max_id = full->read_outbox_max_id =
        ch.messages.empty() ? 0 : ch.messages.rbegin()->first;
    auto out = make<tl::messages_chatFull>();
    out->full_chat = full;
    // channelTl is called without a viewer here, so the channel is rendered with creator rights.
    out->chats.push_back(channelTl(ch));
    out->users.push_back(b.self());
    return serialize(out);
  }
  if (auto* f = dynamic_cast<const tl::fn::channels_createChannel*>(&fn)) {
    // The channel is a broadcast unless the client asked for a megagroup without also setting
    // broadcast: neither flag gives a broadcast channel, and megagroup alone gives a group.
    auto r = m_world.createChannel(c, f->title, f->about, f->broadcast || !f->megagroup);
    if (!r.ok()) return r.error();
    auto ups = b.updates(r->updates);
    return serialize(ups);
  }
  if (auto* f = dynamic_cast<const tl::fn::channels_deleteChannel*>(&fn)) {
    auto ref = channelRef(f->channel);
    if (!ref.ok()) return ref.error();
    auto r = m_world.deleteChannel(c, ref->id, ref->accessHash);
    if (!r.ok()) return r.error();
    // Deletion answers with an updates container holding no updates, only the self user and the
    // date.
    auto ups = b.updates({});
    return serialize(ups);
  }

  // ---------------------------------------------------------------- messages
  if (auto* f = dynamic_cast<const tl::fn::messages_sendMessage*>(&fn)) {
    auto ref = peerRef(f->peer);
    if (!ref.ok()) return ref.error();
    auto r = m_world.sendMessage(c, ref->id, ref->accessHash, f->message, f->random_id, f->silent,
                                 f->no_webpage);
    if (!r.ok()) return r.error();
    // Passing the random_id and the new message id makes updates() prepend updateMessageID.
    return serialize(b.updates(r->updates, r->randomId, r->messageId));
  }
  if (auto* f = dynamic_cast<const tl::fn::messages_sendMedia*>(&fn)) {
    auto ref = peerRef(f->peer);
    if (!ref.ok()) return ref.error();
    auto media = inputMedia(f->media);
    if (!media.ok()) return media.error();
    auto r = m_world.sendMedia(c, ref->id, ref->accessHash, media.value(), f->message, f->random_id,
                               f->silent);
    if (!r.ok()) return r.error();
    return serialize(b.updates(r->updates, r->randomId, r->messageId));
  }
  if (auto* f = dynamic_cast<const tl::fn::messages_editMessage*>(&fn)) {
    auto ref = peerRef(f->peer);
    if (!ref.ok()) return ref.error();
    // media stays empty when the edit changes only the text.
    std::optional<InputMedia> media;
    if (f->media) {
      auto m = inputMedia(f->media);
      if (!m.ok()) return m.error();
      media = m.value();
    }
    auto r = m_world.editMessage(c, ref->id, ref->accessHash, f->id, f->message, media, f->no_webpage);
    if (!r.ok()) return r.error();
    return serialize(b.updates(r->updates));
  }
  if (auto* f = dynamic_cast<const tl::fn::messages_updatePinnedMessage*>(&fn)) {
    auto ref = peerRef(f->peer);
    if (!ref.ok()) return ref.error();
    auto r = m_world.updatePinnedMessage(c, ref->id, ref->accessHash, f->id, f->silent, f->unpin);
    if (!r.ok()) return r.error();
    return serialize(b.updates(r->updates));
  }
  if (auto* f = dynamic_cast<const tl::fn::channels_deleteMessages*>(&fn)) {
    auto ref = channelRef(f->channel);
    if (!ref.ok()) return ref.error();
    auto r = m_world.deleteMessages(c, ref->id, ref->accessHash, f->id);
    if (!r.ok()) return r.error();
    auto a = make<tl::messages_affectedMessages>();
    const Channel* ch = m_world.channelById(ref->id);
    // pts and pts_count come from the first update the World produced. With no updates, pts is the
    // channel's current value (0 if the channel is gone) and pts_count is 0.
    a->pts = r->updates.empty() ? (ch ? ch->pts : 0) : r->updates[0].pts;
    a->pts_count = r->updates.empty() ? 0 : r->updates[0].ptsCount;
    return serialize(a);
  }
  if (auto* f = dynamic_cast<const tl::fn::messages_getHistory*>(&fn)) {
    auto ref = peerRef(f->peer);
    if (!ref.ok()) return ref.error();
    // Brace-initialised positionally, so the argument order must match HistoryQuery's.
    HistoryQuery q{f->offset_id, f->offset_date, f->add_offset, f->limit, f->max_id, f->min_id};
    auto r = m_world.getHistory(c, ref->id, ref->accessHash, q);
    if (!r.ok()) return r.error();
    // Relies on the channel existing once getHistory has succeeded.
    const Channel& ch = *m_world.channelById(ref->id);
    auto out = make<tl::messages_channelMessages>();
    out->pts = r->pts;
    out->count = r->count;
    for (const Message* m : r->messages) out->messages.push_back(b.message(ch, *m));
    out->chats.push_back(channelTl(ch));
    out->users.push_back(b.self());
    return serialize(out);
  }
  if (auto* f = dynamic_cast<const tl::fn::channels_getMessages*>(&fn)) {
    auto ref = channelRef(f->channel);
    if (!ref.ok()) return ref.error();
    std::vector<int> ids;
    // Only plain message ids are supported; any other InputMessage form rejects the whole request
    // with MESSAGE_IDS_EMPTY.
    for (auto& in : f->id) {
      if (auto* m = tl::as<tl::inputMessageID>(in)) ids.push_back(m->id);
      else return err("MESSAGE_IDS_EMPTY");
    }
    auto r = m_world.getMessages(c, ref->id, ref->accessHash, ids);
    if (!r.ok()) return r.error();
    const Channel& ch = *m_world.channelById(ref->id);
    auto out = make<tl::messages_channelMessages>();
    out->pts = ch.pts;
    // count is the number of slots the World returned. A slot without a message comes back as
    // messageEmpty with its id and the channel peer.
    out->count = static_cast<int32_t>(r->size());
    for (auto& slot : r.value()) {
      if (slot.message) {
        out->messages.push_back(b.message(ch, *slot.message));
      } else {
        auto e = make<tl::messageEmpty>();
        e->id = slot.id;
        e->peer_id = peerOf(ch);
        out->messages.push_back(e);
      }
    }
    out->chats.push_back(channelTl(ch));
    out->users.push_back(b.self());
    return serialize(out);
  }
  if (auto* f = dynamic_cast<const tl::fn::updates_getChannelDifference*>(&fn)) {
    auto ref = channelRef(f->channel);
    if (!ref.ok()) return ref.error();
    auto r = m_world.getChannelDifference(c, ref->id, ref->accessHash, f->pts, f->limit);
    if (!r.ok()) return r.error();
    const Channel& ch = *m_world.channelById(ref->id);
    // The World picks one of three answer kinds, and each is rendered with the channel and the
    // self user it needs.
    switch (r->kind) {
      case Difference::Kind::Empty: {
        auto d = make<tl::updates_channelDifferenceEmpty>();
        // Empty: there is nothing new since the client's pts, so only the pts and the timeout are
        // sent.
        d->final = true;
        d->pts = r->pts;
        d->timeout = r->timeout;
        return serialize(d);
      }
      case Difference::Kind::TooLong: {
        auto d = make<tl::updates_channelDifferenceTooLong>();
        // TooLong: the client rebuilds from a fresh dialog and the listed messages, and the new
        // pts travels inside the dialog.
        d->final = true;
        d->timeout = r->timeout;
        d->dialog = b.dialog(ch);
        for (const Message* m : r->newMessages) d->messages.push_back(b.message(ch, *m));
        d->chats.push_back(channelTl(ch));
        d->users.push_back(b.self());
        return serialize(d);
      }
      case Difference::Kind::Full: {
        auto d = make<tl::updates_channelDifference>();
        d->final = r->final;
        d->pts = r->pts;
        // The timeout is sent only when the difference is not final.
        if (!r->final) d->timeout = r->timeout;
        for (const Message* m : r->newMessages) d->new_messages.push_back(b.message(ch, *m));
        for (auto& u : r->otherUpdates) d->other_updates.push_back(b.update(u));
        d->chats.push_back(channelTl(ch));
        d->users.push_back(b.self());
        return serialize(d);
      }
    }
  }

  // ---------------------------------------------------------------- files
  if (auto* f = dynamic_cast<const tl::fn::upload_saveFilePart*>(&fn)) {
    // The World stores the part under its file id and part number; success is answered with Bool
    // true.
    auto r = m_world.saveFilePart(c, f->file_id, f->file_part, f->bytes);
    if (!r.ok()) return r.error();
    return boolAnswer(true);
  }
  if (auto* f = dynamic_cast<const tl::fn::upload_saveBigFilePart*>(&fn)) {
    // Big-file parts also carry the declared total number of parts.
    auto r = m_world.saveBigFilePart(c, f->file_id, f->file_part, f->file_total_parts, f->bytes);
    if (!r.ok()) return r.error();
    return boolAnswer(true);
  }
  if (auto* f = dynamic_cast<const tl::fn::upload_getFile*>(&fn)) {
    FileLocation loc;
    // The leading bool tells the World whether the location is a photo (true) or a document
    // (false). Other location types are LOCATION_INVALID.
    if (auto* d = tl::as<tl::inputDocumentFileLocation>(f->location)) {
      loc = {false, d->id, d->access_hash, d->file_reference, d->thumb_size};
    } else if (auto* p = tl::as<tl::inputPhotoFileLocation>(f->location)) {
      loc = {true, p->id, p->access_hash, p->file_reference, p->thumb_size};
    } else {
      return err("LOCATION_INVALID");
    }
    auto r = m_world.getFile(c, loc, f->offset, f->limit, f->precise);
    if (!r.ok()) return r.error();
    auto out = make<tl::upload_file>();
    // Each StorageType maps to the storage constructor of the same name.
    switch (r->type) {
      case StorageType::Jpeg: out->type = make<tl::storage_fileJpeg>(); break;
      case StorageType::Partial: out->type = make<tl::storage_filePartial>(); break;
      case StorageType::Unknown: out->type = make<tl::storage_fileUnknown>(); break;
    }
    out->mtime = static_cast<int32_t>(r->mtime);
    // The bytes are moved out of the result, since it is not used again.
    out->bytes = std::move(r->bytes);
    return serialize(out);
  }

  (void)kLayer;
  // Any function without a branch above ends here. It is logged and answered with a 400 error
  // naming the method, for example METHOD_NOT_EMULATED_channels.joinChannel.
  logInfo("tgemu", "method not emulated: " + name);
  return err("METHOD_NOT_EMULATED_" + name);
}

}  // namespace vantor::tgemu
