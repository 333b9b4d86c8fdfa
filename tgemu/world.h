// The emulated Telegram service, without any wire format.
//
// `World` holds everything a set of Telegram data centres would hold for the
// accounts declared at start: accounts and their sign-in state, the
// authorisations bound to auth keys, broadcast channels with their messages
// and pts, uploaded file parts, documents and photos with their bytes. Every
// method answers either its result or the RpcError Telegram would give
// (code and text, e.g. 400 MESSAGE_NOT_MODIFIED, 303 FILE_MIGRATE_2,
// 401 AUTH_KEY_UNREGISTERED, 420 FLOOD_WAIT_7).
//
// The MTProto server maps TL requests onto these methods; tests and demo mode
// call them directly (the in-process form). A `Caller` says which data centre
// the request arrived at and which auth key and connection sent it.
//
// Threads: a World is not locked. It is used from one thread at a time (the
// server's loop); in-process users call it from their own loop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tgemu/clock.h"
#include "tgemu/faults.h"

namespace vantor::tgemu {

struct RpcError {
  int code = 400;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

// A method's answer: its value or Telegram's error.
template <typename T>
class Reply {
 public:
  Reply(T value) : m_v(std::move(value)) {}
  Reply(RpcError error) : m_v(std::move(error)) {}
  bool ok() const { return m_v.index() == 0; }
  T& value() { return std::get<0>(m_v); }
  const T& value() const { return std::get<0>(m_v); }
  const RpcError& error() const { return std::get<1>(m_v); }
  T* operator->() { return &value(); }

 private:
  std::variant<T, RpcError> m_v;
};
struct Ok {};

struct Caller {
  int dc = 1;
  uint64_t authKeyId = 0;
  uint64_t connectionId = 0;  // 0: none (not pushed to)
};

// ---------------------------------------------------------------- accounts

struct SrpSecret;  // srp.h

struct Account {
  int64_t userId = 0;
  int64_t accessHash = 0;
  std::string phone;  // digits only
  std::string firstName;
  std::string lastName;
  std::string username;
  int homeDc = 1;
  std::shared_ptr<SrpSecret> password;  // null: no two-step password
  std::string passwordText;             // kept only to persist the state
};

struct Authorization {
  int64_t hash = 0;  // what account.getAuthorizations shows
  uint64_t authKeyId = 0;
  int64_t userId = 0;
  int dc = 1;
  std::string deviceModel, platform, systemVersion, appName, appVersion, apiId;
  int64_t createdMs = 0;
  int64_t activeMs = 0;
};

// What initConnection told us about the client behind an auth key.
struct ClientInfo {
  std::string deviceModel = "Desktop", systemVersion, appVersion = "1.0", apiId = "0";
};

struct SentCode {
  std::string phoneCodeHash;
  bool viaApp = false;  // another session of the account exists
  int length = 5;
};

struct PasswordInfo {
  bool hasPassword = false;
  std::string salt1, salt2, p, srpB;  // big-endian bytes
  int g = 3;
  int64_t srpId = 0;
};

// signIn answers the user, or that the number has no account.
struct SignIn {
  bool signUpRequired = false;
  const Account* user = nullptr;
};

// ---------------------------------------------------------------- media

struct PhotoSize {
  std::string type;  // "m", "x", …
  int w = 0, h = 0;
  std::shared_ptr<const std::string> bytes;
};

enum class AttrKind { Filename, ImageSize, Video, Audio, Animated, Sticker };
struct DocAttribute {
  AttrKind kind = AttrKind::Filename;
  std::string fileName;
  int w = 0, h = 0;
  double duration = 0;
  bool voice = false, roundMessage = false, supportsStreaming = false;
  std::string title, performer;
  bool operator==(const DocAttribute&) const = default;
};

struct FileRef {
  std::string bytes;
  int64_t issuedMs = 0;
};

struct Document {
  int64_t id = 0;
  int64_t accessHash = 0;
  int64_t dateMs = 0;
  std::string mimeType;
  int dc = 1;
  std::vector<DocAttribute> attributes;
  std::vector<PhotoSize> thumbs;
  std::shared_ptr<const std::string> bytes;
  std::vector<FileRef> refs;  // newest last
};

struct Photo {
  int64_t id = 0;
  int64_t accessHash = 0;
  int64_t dateMs = 0;
  int dc = 1;
  std::vector<PhotoSize> sizes;
  std::vector<FileRef> refs;
};

// ---------------------------------------------------------------- messages

enum class ServiceAction { None, ChannelCreate, PinMessage };

struct ForwardHeader {
  int64_t fromUserId = 0;  // 0: hidden sender
  std::string fromName;
  int64_t dateMs = 0;
};

struct Message {
  int id = 0;
  int64_t dateMs = 0;
  int64_t editDateMs = 0;  // 0: never edited
  std::string text;
  bool silent = false;
  bool pinned = false;
  int64_t documentId = 0;  // 0: none
  int64_t photoId = 0;     // 0: none
  ServiceAction action = ServiceAction::None;
  int replyToId = 0;  // the pinned message, for PinMessage
  std::optional<ForwardHeader> forward;
  std::string channelTitle;  // for ChannelCreate
  bool noWebpage = false;
};

enum class UpdateKind { NewMessage, EditMessage, DeleteMessages, PinnedMessages };

// One step of a channel's pts sequence.
struct ChannelEvent {
  UpdateKind kind = UpdateKind::NewMessage;
  int pts = 0;       // the channel's pts after the event
  int ptsCount = 1;  // how much it advanced
  std::vector<int> ids;
  bool pinned = true;  // for PinnedMessages
};

struct NotifySettings {
  bool showPreviews = true;
  bool silent = false;
  int muteUntil = 0;
};

struct Channel {
  int64_t id = 0;
  int64_t accessHash = 0;
  int64_t creatorUserId = 0;
  std::string title, about;
  bool broadcast = true;
  bool deleted = false;
  int64_t dateMs = 0;
  int pts = 0;
  int nextMessageId = 1;
  int pinnedMsgId = 0;
  NotifySettings notify;
  std::map<int, Message> messages;
  std::vector<ChannelEvent> events;  // ascending pts
  std::set<int64_t> randomIds;
  // Accounts that joined the channel without creating it: they see it among
  // their dialogs and may read it, but not write to it.
  std::set<int64_t> members;
};

// A dialog of an account that holds nothing the drive reads: a private chat
// with another person or a basic group. Only messages.getDialogs shows it.
struct OtherChat {
  bool group = false;
  int64_t id = 0;          // the other person's user id, or the group's chat id
  int64_t accessHash = 0;  // people only
  std::string title;       // the group's title, or the person's first name
  int topMessageId = 0;
  int64_t dateMs = 0;      // of its last message
  std::string text;        // its last message
};

// The dialogs World::addDialogs gives an account, kinds interleaved.
struct DialogMix {
  int chats = 0;       // private chats with other people
  int groups = 0;      // basic groups
  int channels = 0;    // channels of other people the account joined; every
                       // fifth is titled and marked like a storage channel
  int lookalikes = 0;  // the account's own channels with a storage
                       // channel's title ("Vantor Drive", "Pelagon Drive")
                       // but without its marker in the about text
};

// One dialog in messages.getDialogs order.
struct DialogEntry {
  const Channel* channel = nullptr;   // a channel, or
  const OtherChat* other = nullptr;   // a private chat or group
  int64_t dateMs = 0;                 // of the top message
  int topMessageId = 0;
};

// Where a page of dialogs starts, as Telegram's offsets say it: after the
// dialog of `offsetPeer` when it is one of the account's dialogs; else at
// the first dialog older than (offsetDate, offsetId); else at the newest.
struct DialogQuery {
  enum class PeerKind { None, User, Chat, Channel };
  int offsetDate = 0;  // seconds
  int offsetId = 0;
  PeerKind offsetPeerKind = PeerKind::None;
  int64_t offsetPeerId = 0;
  int limit = 100;     // held to 1..100, like Telegram
};

struct DialogsPage {
  std::vector<DialogEntry> dialogs;  // newest first
  int total = 0;                     // all dialogs of the account
  bool whole = false;                // the page holds every dialog (messages.dialogs)
};

// A change pushed to the other sessions of an account, or carried in the
// answer to the session that caused it.
struct ChannelUpdate {
  UpdateKind kind = UpdateKind::NewMessage;
  int64_t channelId = 0;
  int pts = 0;
  int ptsCount = 1;
  std::vector<int> ids;       // deleted or pinned
  std::optional<Message> message;  // new or edited
  bool pinned = true;
};

struct Sent {
  const Channel* channel = nullptr;
  std::vector<ChannelUpdate> updates;
  int messageId = 0;
  int64_t randomId = 0;
};

// ---------------------------------------------------------------- files

// An InputFile / InputFileBig of an upload.
struct InputFile {
  int64_t id = 0;
  int parts = 0;
  std::string name;
  std::string md5;  // hex, may be empty (small files only)
  bool big = false;
};

struct InputDocumentRef {
  int64_t id = 0, accessHash = 0;
  std::string fileReference;
};

// The media of sendMedia / editMessage.
struct InputMedia {
  enum class Kind { UploadedDocument, Document, UploadedPhoto, Photo } kind = Kind::UploadedDocument;
  InputFile file;
  std::optional<InputFile> thumb;
  std::string mimeType;
  std::vector<DocAttribute> attributes;
  InputDocumentRef ref;  // Document / Photo
};

struct FileLocation {
  bool photo = false;
  int64_t id = 0, accessHash = 0;
  std::string fileReference;
  std::string thumbSize;  // empty: the file itself
};

enum class StorageType { Partial, Jpeg, Unknown };
struct FilePart {
  StorageType type = StorageType::Partial;
  int64_t mtime = 0;
  std::string bytes;
};

// ---------------------------------------------------------------- queries

struct HistoryQuery {
  int offsetId = 0;
  int offsetDate = 0;  // seconds
  int addOffset = 0;
  int limit = 100;
  int maxId = 0;
  int minId = 0;
};

struct History {
  std::vector<const Message*> messages;  // newest first
  int count = 0;
  int pts = 0;
};

// A slot of channels.getMessages: a message or an empty slot for the id.
struct Slot {
  int id = 0;
  const Message* message = nullptr;
};

struct Difference {
  enum class Kind { Empty, TooLong, Full } kind = Kind::Empty;
  bool final = true;
  int pts = 0;
  int timeout = 30;
  std::vector<const Message*> newMessages;
  std::vector<ChannelUpdate> otherUpdates;
  // TooLong: the newest messages and the channel's top message.
  int topMessage = 0;
};

struct State {
  int pts = 1, qts = 0, seq = 0;
  int64_t dateMs = 0;
};

struct ExportedAuth {
  int64_t userId = 0;
  std::string bytes;
};

// Receives updates for one connected session.
using UpdateSink = std::function<void(const std::vector<ChannelUpdate>&)>;

struct WorldOptions {
  std::string code = "12345";  // the login code of every account
  int dcs = 1;
  int mediaDc = 0;  // 0: documents live on the uploader's data centre
};

class World {
 public:
  World(WorldOptions options, std::shared_ptr<Clock> clock, std::shared_ptr<Faults> faults);
  ~World();

  // ---- setup (in-process API)
  // "PHONE[:FIRST[:LAST]][@DC]"; false when malformed.
  bool declareAccount(const std::string& declaration);
  Account& addAccount(const std::string& phone, const std::string& first = {},
                      const std::string& last = {}, int homeDc = 1);
  void setPassword(const std::string& phone, const std::string& password);
  Account* accountByPhone(const std::string& phone);
  Account* accountById(int64_t userId);
  Channel* channelById(int64_t id);
  Document* documentById(int64_t id);
  Photo* photoById(int64_t id);
  Clock& clock() { return *m_clock; }
  Faults& faults() { return *m_faults; }
  const WorldOptions& options() const { return m_options; }
  int dcCount() const { return m_options.dcs; }
  const std::map<int64_t, Channel>& channels() const { return m_channels; }
  const std::deque<Account>& accounts() const { return m_accounts; }
  const std::vector<Authorization>& authorizations() const { return m_auths; }

  // Gives the account `mix` more dialogs, the newest dated `newestMs`
  // (default: now) and each next one a second older. Owned lookalike
  // channels and joined channels are ordinary channels of the World; chats
  // and groups live beside them (and are saved with the state).
  void addDialogs(int64_t userId, const DialogMix& mix, std::optional<int64_t> newestMs = std::nullopt);
  const std::vector<OtherChat>* otherChats(int64_t userId) const;

  // A document held by Telegram without an upload (sample content, tests).
  int64_t storeDocument(std::string bytes, std::string mimeType, std::vector<DocAttribute> attributes,
                        std::vector<PhotoSize> thumbs = {}, int dc = 1);
  // A photo held by Telegram without an upload (tests): `sizes` from the
  // smallest to the largest; their bytes are what getFile answers.
  int64_t storePhoto(std::vector<PhotoSize> sizes, int dc = 1);
  // A signed-in device of the account that no client drives (the sample
  // devices of demo mode): shows in account.getAuthorizations.
  void addDevice(int64_t userId, const std::string& deviceModel, const std::string& appName,
                 int64_t createdMs);
  // A broadcast channel of the account created without a client.
  Channel& addChannel(int64_t userId, const std::string& title, const std::string& about = {});

  // A message sent to a channel from elsewhere (another app forwarding a
  // file): a document or photo already held, a caption, a forward header.
  Reply<Sent> postForeign(int64_t channelId, Message message);

  // ---- sessions
  void setClientInfo(uint64_t authKeyId, ClientInfo info);
  // The user an auth key is signed in as, or 401 AUTH_KEY_UNREGISTERED.
  Reply<const Account*> requireUser(const Caller& caller);
  void subscribe(const Caller& caller, UpdateSink sink);
  void unsubscribe(uint64_t connectionId);
  // The auth key was dropped by the client (destroy_auth_key) or logged out.
  bool isRevoked(uint64_t authKeyId) const { return m_revoked.count(authKeyId) != 0; }

  // ---- auth
  Reply<SentCode> sendCode(const Caller& c, const std::string& phone);
  Reply<SignIn> signIn(const Caller& c, const std::string& phone, const std::string& hash,
                       const std::string& code);
  Reply<PasswordInfo> getPassword(const Caller& c);
  Reply<const Account*> checkPassword(const Caller& c, int64_t srpId, const std::string& a,
                                      const std::string& m1);
  Reply<Ok> logOut(const Caller& c);
  Reply<ExportedAuth> exportAuthorization(const Caller& c, int dcId);
  Reply<const Account*> importAuthorization(const Caller& c, int64_t userId,
                                            const std::string& bytes);
  Reply<State> getState(const Caller& c);
  Reply<std::vector<const Authorization*>> getAuthorizations(const Caller& c);
  Reply<Ok> resetAuthorization(const Caller& c, int64_t hash);

  // ---- channels
  Reply<DialogsPage> getDialogs(const Caller& c, const DialogQuery& q = {});
  Reply<Sent> createChannel(const Caller& c, const std::string& title, const std::string& about,
                            bool broadcast);
  Reply<const Channel*> getChannel(const Caller& c, int64_t id, int64_t accessHash);
  Reply<Ok> updateNotifySettings(const Caller& c, int64_t id, int64_t accessHash,
                                 NotifySettings settings);
  Reply<Ok> deleteChannel(const Caller& c, int64_t id, int64_t accessHash);

  // ---- messages
  Reply<Sent> sendMessage(const Caller& c, int64_t channelId, int64_t accessHash,
                          const std::string& text, int64_t randomId, bool silent, bool noWebpage);
  Reply<Sent> sendMedia(const Caller& c, int64_t channelId, int64_t accessHash,
                        const InputMedia& media, const std::string& caption, int64_t randomId,
                        bool silent);
  Reply<Sent> editMessage(const Caller& c, int64_t channelId, int64_t accessHash, int id,
                          const std::optional<std::string>& text,
                          const std::optional<InputMedia>& media, bool noWebpage);
  Reply<Sent> deleteMessages(const Caller& c, int64_t channelId, int64_t accessHash,
                             const std::vector<int>& ids);
  Reply<Sent> updatePinnedMessage(const Caller& c, int64_t channelId, int64_t accessHash, int id,
                                  bool silent, bool unpin);
  Reply<History> getHistory(const Caller& c, int64_t channelId, int64_t accessHash,
                            const HistoryQuery& q);
  Reply<std::vector<Slot>> getMessages(const Caller& c, int64_t channelId, int64_t accessHash,
                                       const std::vector<int>& ids);
  Reply<Difference> getChannelDifference(const Caller& c, int64_t channelId, int64_t accessHash,
                                         int pts, int limit);

  // ---- files
  Reply<Ok> saveFilePart(const Caller& c, int64_t fileId, int part, const std::string& bytes);
  Reply<Ok> saveBigFilePart(const Caller& c, int64_t fileId, int part, int totalParts,
                            const std::string& bytes);
  Reply<FilePart> getFile(const Caller& c, const FileLocation& loc, int64_t offset, int limit,
                          bool precise);
  // The reference a client is given now for a document or photo (a fresh
  // one once the last has aged past half the expiry time).
  std::string currentReference(std::vector<FileRef>& refs);

  // ---- persistence (the --state folder)
  void saveTo(const std::string& dir) const;
  bool loadFrom(const std::string& dir);
  // Bumped on every change, so a server can save only when needed.
  uint64_t version() const { return m_version; }

 private:
  struct Upload {
    int64_t userId = 0;
    int64_t fileId = 0;
    bool big = false;
    int totalParts = 0;  // big only
    int partSize = 0;    // of the parts before the last
    std::map<int, std::string> parts;
  };
  struct PendingCode {
    std::string phone, hash;
    int64_t sentMs = 0;
  };

  Reply<Channel*> channelFor(const Caller& c, int64_t id, int64_t accessHash, bool write);
  Reply<std::string> assemble(const Caller& c, const InputFile& file);
  Reply<int64_t> makeMedia(const Caller& c, const InputMedia& media, bool* isPhoto);
  Message& addMessage(Channel& ch, Message m);
  void push(const Caller& c, int64_t userId, const std::vector<ChannelUpdate>& updates);
  ChannelUpdate recordEvent(Channel& ch, UpdateKind kind, std::vector<int> ids, int count,
                            bool pinned = true);
  Reply<Ok> checkReference(std::vector<FileRef>& refs, const std::string& ref);
  int64_t nowMs() const { return m_clock->nowMs(); }
  void touch() { ++m_version; }

  WorldOptions m_options;
  std::shared_ptr<Clock> m_clock;
  std::shared_ptr<Faults> m_faults;
  std::deque<Account> m_accounts;  // pointers stay valid: never erased
  std::vector<Authorization> m_auths;
  std::map<uint64_t, ClientInfo> m_clients;
  std::set<uint64_t> m_revoked;
  std::map<uint64_t, std::string> m_passwordPending;  // auth key → phone
  std::map<uint64_t, std::pair<int64_t, std::string>> m_srpB;  // srp id → (b secret)
  std::vector<PendingCode> m_codes;
  std::map<std::string, int64_t> m_exports;  // bytes → user id
  std::map<int64_t, Channel> m_channels;
  std::map<int64_t, std::vector<OtherChat>> m_otherChats;  // by account
  std::map<int64_t, Document> m_documents;
  std::map<int64_t, Photo> m_photos;
  std::map<std::pair<int64_t, int64_t>, Upload> m_uploads;
  struct Subscriber {
    Caller caller;
    UpdateSink sink;
  };
  std::map<uint64_t, Subscriber> m_subscribers;  // by connection id
  uint64_t m_version = 0;
  int64_t m_nextId = 1000;
};

}  // namespace vantor::tgemu
