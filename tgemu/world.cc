/*
 * Keeps the whole emulated server state in memory: accounts, authorizations bound to auth key ids,
 * channels with their messages and event logs, stored documents and photos, pending uploads and
 * login codes. Each request gets a Reply that holds either a value or an RpcError. Most requests
 * start with requireUser, which maps the caller's auth key to an account. Channel requests then go
 * through channelFor, which checks the access hash, membership and, for writes, that the caller
 * created the channel. Each channel change goes through addMessage and recordEvent, which advance
 * the channel's pts and log an event; the updates are pushed to the creator's other subscribed
 * connections and replayed later by getChannelDifference. Login runs sendCode, signIn, optionally
 * getPassword and checkPassword, then bindKey; uploads run saveFilePart or saveBigFilePart, and
 * makeMedia then consumes them through assemble.
 */
#include "tgemu/world.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "base/random.h"
#include "base/text.h"
#include "tgemu/image_size.h"
#include "tgemu/srp.h"

namespace vantor::tgemu {
namespace {

// resetAuthorization uses this to refuse resets from a session younger than one day; signIn uses
// the next constant to expire codes five minutes after sendCode issued them.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kCodeLifetimeMs = 5LL * 60 * 1000;
// Upload limits: a part holds at most 512 KiB and a file has at most 4000 parts. saveFilePart,
// saveBigFilePart and assemble all enforce them, and 512 KiB is also the number that every
// non-last big part size must divide.
constexpr int kMaxPartSize = 512 * 1024;
constexpr int kMaxParts = 4000;
constexpr int kMaxText = 4096;
constexpr int kMaxCaption = 1024;
constexpr int kMaxDeleteIds = 100;
// Caps on one page: getHistory returns at most 100 messages, getChannelDifference at most 100
// events, and deleteMessages accepts at most 100 ids per call.
constexpr int kMaxHistory = 100;
constexpr int kMaxDifference = 100;
constexpr int64_t kMiB = 1024 * 1024;

// Errors default to code 400; callers pass 401, 303, 406 or 500 where the reply needs a different
// class.
RpcError err(std::string text, int code = 400) { return RpcError{code, std::move(text)}; }
RpcError unregistered() { return err("AUTH_KEY_UNREGISTERED", 401); }

// Keeps only the ASCII digits, so "+12 345-67" becomes "1234567". Every phone lookup and
// comparison works on this form.
std::string digitsOf(const std::string& phone) {
  std::string out;
  for (char ch : phone)
    if (std::isdigit(static_cast<unsigned char>(ch))) out += ch;
  return out;
}

// The shift clears the sign bit and the OR sets the lowest bit, so the result is always odd and at
// least 1. Ids and authorization hashes can therefore never be zero or negative.
int64_t randomPositive() { return static_cast<int64_t>(randomU64() >> 1) | 1; }
int64_t randomHash() { return static_cast<int64_t>(randomU64()); }

// Hex digest used by assemble to compare against the md5 a client sends for a small upload. The
// client's value is lower-cased before the comparison.
std::string md5Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return toHex(std::string(reinterpret_cast<char*>(out), len));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Telegram's photo size letters by the longest side.
std::string photoSizeType(int w, int h) {
  // Only the longer side counts: 1000x700 gives side 1000 and type "y", and 90x90 gives "s".
  int side = std::max(w, h);
  if (side <= 100) return "s";
  if (side <= 320) return "m";
  if (side <= 800) return "x";
  if (side <= 1280) return "y";
  return "w";
}

}  // namespace

// Missing collaborators are replaced with defaults, and the DC count is raised to at least 1. This
// keeps the later std::clamp(dc, 1, dcs) calls well-formed.
World::World(WorldOptions options, std::shared_ptr<Clock> clock, std::shared_ptr<Faults> faults)
    : m_options(std::move(options)), m_clock(std::move(clock)), m_faults(std::move(faults)) {
  if (!m_clock) m_clock = std::make_shared<SystemClock>();
  if (!m_faults) m_faults = std::make_shared<Faults>();
  if (m_options.dcs < 1) m_options.dcs = 1;
}

World::~World() = default;

// ------------------------------------------------------------------ setup

bool World::declareAccount(const std::string& declaration) {
  // The declaration has the form phone[:first[:last]][@dc], for example "12345:A:B@2". The DC
  // suffix is split off at the last '@'.
  std::string rest = declaration;
  int dc = 1;
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string d = rest.substr(at + 1);
    // The DC must be one or two digits and within 1..dcs; anything else rejects the whole
    // declaration rather than falling back to DC 1.
    if (d.empty() || d.size() > 2 || !std::all_of(d.begin(), d.end(), ::isdigit)) return false;
    dc = std::stoi(d);
    if (dc < 1 || dc > m_options.dcs) return false;
    rest = rest.substr(0, at);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits on every colon: "p:f:l" gives three parts, and a trailing colon gives an empty last
  // part. Four or more parts are rejected below.
  while (true) {
    size_t colon = rest.find(':', start);
    parts.push_back(rest.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) return false;
  std::string phone = digitsOf(parts[0]);
  // A phone with 5 to 15 digits is required, and a duplicate phone is refused, so each phone maps
  // to one account.
  if (phone.size() < 5 || phone.size() > 15 || accountByPhone(phone)) return false;
  // A missing first name falls back to a fixed default, and a missing last name stays empty.
  addAccount(phone, parts.size() > 1 ? parts[1] : "Usuário", parts.size() > 2 ? parts[2] : "", dc);
  return true;
}

Account& World::addAccount(const std::string& phone, const std::string& first,
                           const std::string& last, int homeDc) {
  Account a;
  // Ids are sequential above a fixed base, so the third account added gets 7000000003. addDialogs
  // relies on these staying below its own id range.
  a.userId = 7000000000LL + static_cast<int64_t>(m_accounts.size()) + 1;
  a.accessHash = randomHash();
  a.phone = digitsOf(phone);
  a.firstName = first;
  a.lastName = last;
  a.homeDc = std::clamp(homeDc, 1, m_options.dcs);
  m_accounts.push_back(std::move(a));
  touch();
  return m_accounts.back();
}

void World::setPassword(const std::string& phone, const std::string& password) {
  if (Account* a = accountByPhone(phone)) {
    // An empty password clears the SRP secret, so signIn will no longer ask for a password for
    // this account.
    a->password = password.empty() ? nullptr : std::make_shared<SrpSecret>(makeSrpSecret(password));
    touch();
  }
}

// The argument is normalised the same way stored phones are, so formatted and bare numbers match.
Account* World::accountByPhone(const std::string& phone) {
  std::string d = digitsOf(phone);
  for (auto& a : m_accounts)
    if (a.phone == d) return &a;
  return nullptr;
}

Account* World::accountById(int64_t userId) {
  for (auto& a : m_accounts)
    if (a.userId == userId) return &a;
  return nullptr;
}

Channel* World::channelById(int64_t id) {
  auto it = m_channels.find(id);
  return it == m_channels.end() ? nullptr : &it->second;
}
Document* World::documentById(int64_t id) {
  auto it = m_documents.find(id);
  return it == m_documents.end() ? nullptr : &it->second;
}
Photo* World::photoById(int64_t id) {
  auto it = m_photos.find(id);
  return it == m_photos.end() ? nullptr : &it->second;
}

// Registers setup content directly, bypassing uploads. The MIME type is lower-cased or defaults to
// octet-stream, and the DC is clamped into 1..dcs.
int64_t World::storeDocument(std::string bytes, std::string mimeType,
                             std::vector<DocAttribute> attributes, std::vector<PhotoSize> thumbs,
                             int dc) {
  Document d;
  d.id = randomPositive();
  d.accessHash = randomHash();
  d.dateMs = nowMs();
  d.mimeType = mimeType.empty() ? "application/octet-stream" : lower(mimeType);
  d.dc = std::clamp(dc, 1, m_options.dcs);
  d.attributes = std::move(attributes);
  d.thumbs = std::move(thumbs);
  // The bytes are held behind a shared pointer, so getFile can hand out slices without copying the
  // stored file.
  d.bytes = std::make_shared<const std::string>(std::move(bytes));
  int64_t id = d.id;
  m_documents.emplace(id, std::move(d));
  touch();
  return id;
}

// Setup counterpart of an uploaded photo. The caller supplies all sizes, and the DC is clamped
// into range.
int64_t World::storePhoto(std::vector<PhotoSize> sizes, int dc) {
  Photo p;
  p.id = randomPositive();
  p.accessHash = randomHash();
  p.dateMs = nowMs();
  p.dc = std::clamp(dc, 1, m_options.dcs);
  p.sizes = std::move(sizes);
  int64_t id = p.id;
  m_photos.emplace(id, std::move(p));
  touch();
  return id;
}

// Adds a listed session for the account with no live connection behind it. getAuthorizations shows
// it, and resetAuthorization can remove it by its hash.
void World::addDevice(int64_t userId, const std::string& deviceModel, const std::string& appName,
                      int64_t createdMs) {
  Authorization a;
  a.hash = randomPositive();
  // A random key id: no client holds its key, so nothing ever uses it.
  a.authKeyId = randomU64() | (1ull << 63);
  a.userId = userId;
  a.deviceModel = deviceModel;
  a.appName = appName;
  a.appVersion = "1.0";
  a.apiId = "0";
  a.createdMs = a.activeMs = createdMs;
  m_auths.push_back(a);
  touch();
}

Channel& World::addChannel(int64_t userId, const std::string& title, const std::string& about) {
  Channel ch;
  // The id is a base plus seven per existing channel plus a random 0..6. With three channels it
  // lands in 1000000021..1000000027, and it is bumped upward until no channel uses it.
  ch.id = 1000000000LL + static_cast<int64_t>(m_channels.size()) * 7 + (randomU64() % 7);
  while (m_channels.count(ch.id)) ++ch.id;
  ch.accessHash = randomHash();
  ch.creatorUserId = userId;
  ch.title = title;
  ch.about = about;
  ch.dateMs = nowMs();
  Channel& stored = m_channels.emplace(ch.id, std::move(ch)).first->second;
  // Each channel starts with a creation service message. Its event gives the channel pts 1 before
  // any user content.
  Message m;
  m.action = ServiceAction::ChannelCreate;
  m.channelTitle = title;
  Message& added = addMessage(stored, m);
  recordEvent(stored, UpdateKind::NewMessage, {added.id}, 1);
  return stored;
}

// ------------------------------------------------------------------ sessions

void World::setClientInfo(uint64_t authKeyId, ClientInfo info) {
  // Stored per auth key and read by bindKey at sign-in. signIn's m_clients[...] lookup
  // default-constructs an empty entry when none was set.
  m_clients[authKeyId] = std::move(info);
}

// Also refreshes the session's last-active time. An authorization whose account no longer exists
// is skipped, and the caller then gets AUTH_KEY_UNREGISTERED.
Reply<const Account*> World::requireUser(const Caller& caller) {
  for (auto& a : m_auths) {
    if (a.authKeyId == caller.authKeyId) {
      a.activeMs = nowMs();
      if (const Account* acc = accountById(a.userId)) return acc;
    }
  }
  return unregistered();
}

void World::subscribe(const Caller& caller, UpdateSink sink) {
  // A zero connection id is ignored. Subscribing again on the same connection replaces the earlier
  // sink.
  if (caller.connectionId) m_subscribers[caller.connectionId] = {caller, std::move(sink)};
}

void World::unsubscribe(uint64_t connectionId) { m_subscribers.erase(connectionId); }

// Delivers updates to every other connection whose auth key is bound to userId. The caller's own
// connection is skipped, because its reply already carries the updates.
void World::push(const Caller& c, int64_t userId, const std::vector<ChannelUpdate>& updates) {
  if (updates.empty()) return;
  // Copy first: a sink may unsubscribe (a dropped connection) while we walk.
  std::vector<UpdateSink> sinks;
  for (auto& [conn, sub] : m_subscribers) {
    if (conn == c.connectionId) continue;
    for (auto& a : m_auths)
      if (a.authKeyId == sub.caller.authKeyId && a.userId == userId) {
        sinks.push_back(sub.sink);
        break;
      }
  }
  for (auto& sink : sinks) sink(updates);
}

// ------------------------------------------------------------------ auth

Reply<SentCode> World::sendCode(const Caller& c, const std::string& phone) {
  std::string d = digitsOf(phone);
  // Length is checked on the digits only, matching declareAccount's 5 to 15 digit rule.
  if (d.size() < 5 || d.size() > 15) return err("PHONE_NUMBER_INVALID");
  const Account* acc = accountByPhone(d);
  // A known account on another DC is answered with a 303 migrate error naming its home DC; the
  // code is issued only on the home DC. Unknown phones get a code on any DC.
  if (acc && acc->homeDc != c.dc) return err("PHONE_MIGRATE_" + std::to_string(acc->homeDc), 303);
  SentCode sent;
  // viaApp is set when the account already has any authorization, real or added by addDevice.
  sent.phoneCodeHash = toHex(randomBytes(9));
  sent.length = static_cast<int>(m_options.code.size());
  if (acc)
    for (auto& a : m_auths)
      if (a.userId == acc->userId) sent.viaApp = true;
  m_codes.push_back({d, sent.phoneCodeHash, nowMs()});
  // Only the newest 1000 codes are kept. The oldest is dropped first, so an early code can vanish
  // before its five minutes are up.
  if (m_codes.size() > 1000) m_codes.erase(m_codes.begin());
  return sent;
}

namespace {
// Any earlier authorization for this auth key is removed first, so a key is bound to at most one
// account at a time. Signing in again replaces the binding.
Authorization& bindKey(std::vector<Authorization>& auths, const Caller& c, const Account& acc,
                       const ClientInfo& info, int64_t now) {
  std::erase_if(auths, [&](const Authorization& a) { return a.authKeyId == c.authKeyId; });
  Authorization a;
  a.hash = randomPositive();
  a.authKeyId = c.authKeyId;
  a.userId = acc.userId;
  a.dc = c.dc;
  a.deviceModel = info.deviceModel;
  a.systemVersion = info.systemVersion;
  a.appVersion = info.appVersion;
  a.apiId = info.apiId;
  // The default api id gets a fixed app name; any other id is shown as "App " plus the id.
  a.appName = info.apiId == "0" ? "Vantor" : "App " + info.apiId;
  a.platform = info.systemVersion;
  a.createdMs = a.activeMs = now;
  auths.push_back(a);
  return auths.back();
}
}  // namespace

Reply<SignIn> World::signIn(const Caller& c, const std::string& phone, const std::string& hash,
                            const std::string& code) {
  std::string d = digitsOf(phone);
  if (d.empty()) return err("PHONE_NUMBER_INVALID");
  if (code.empty()) return err("PHONE_CODE_EMPTY");
  if (hash.empty()) return err("PHONE_CODE_HASH_EMPTY");
  // A code is found only by the pair of normalised phone and the hash sendCode returned. A code
  // past its lifetime and a missing one both read as expired.
  auto it = std::find_if(m_codes.begin(), m_codes.end(),
                         [&](const PendingCode& p) { return p.phone == d && p.hash == hash; });
  if (it == m_codes.end() || nowMs() - it->sentMs > kCodeLifetimeMs) return err("PHONE_CODE_EXPIRED");
  if (digitsOf(code) != m_options.code) return err("PHONE_CODE_INVALID");
  Account* acc = accountByPhone(d);
  // A correct code for an unknown phone returns no account and leaves the code in place, so the
  // same code can still be used once the account exists.
  if (!acc) return SignIn{true, nullptr};
  // The DC check comes after the code is verified and before it is consumed, so the client can
  // repeat the same sign-in on the home DC.
  if (acc->homeDc != c.dc) return err("USER_MIGRATE_" + std::to_string(acc->homeDc), 303);
  m_codes.erase(it);
  if (acc->password) {
    // A password account is not bound yet. The auth key is parked with the phone until
    // checkPassword succeeds, and getPassword uses this entry to find the account.
    m_passwordPending[c.authKeyId] = d;
    return err("SESSION_PASSWORD_NEEDED", 401);
  }
  bindKey(m_auths, c, *acc, m_clients[c.authKeyId], nowMs());
  touch();
  return SignIn{false, acc};
}

Reply<PasswordInfo> World::getPassword(const Caller& c) {
  // The account is found through a pending password login first; otherwise an already signed-in
  // caller may query their own password state.
  const Account* acc = nullptr;
  if (auto p = m_passwordPending.find(c.authKeyId); p != m_passwordPending.end())
    acc = accountByPhone(p->second);
  else if (auto u = requireUser(c); u.ok())
    acc = u.value();
  if (!acc) return unregistered();
  PasswordInfo info;
  // An account without a password gets default info, and no SRP exchange is started.
  if (!acc->password) return info;
  SrpServerStart start = srpStart(*acc->password);
  info.hasPassword = true;
  info.salt1 = acc->password->salt1;
  info.salt2 = acc->password->salt2;
  info.p = srpPrime();
  info.g = kSrpG;
  info.srpB = start.B;
  info.srpId = randomPositive();
  // The server secret b and public value B are stored together, keyed by a fresh srpId, for
  // checkPassword to recover.
  m_srpB[info.srpId] = {acc->userId, start.b + start.B};
  return info;
}

Reply<const Account*> World::checkPassword(const Caller& c, int64_t srpId, const std::string& a,
                                           const std::string& m1) {
  auto pending = m_passwordPending.find(c.authKeyId);
  if (pending == m_passwordPending.end()) return unregistered();
  auto it = m_srpB.find(srpId);
  if (it == m_srpB.end()) return err("SRP_ID_INVALID");
  Account* acc = accountById(it->second.first);
  // The first 256 bytes of the stored string are taken back as b and the rest as B.
  SrpServerStart start{it->second.second.substr(0, 256), it->second.second.substr(256)};
  // The srpId is consumed before verification, so each getPassword answer allows one attempt, and
  // a wrong password needs a new getPassword.
  m_srpB.erase(it);
  // The SRP session must belong to the same phone that signIn parked for this auth key, and the
  // account must still have a password.
  if (!acc || acc->phone != pending->second || !acc->password) return err("SRP_ID_INVALID");
  if (!srpVerify(*acc->password, start, a, m1)) return err("PASSWORD_HASH_INVALID");
  m_passwordPending.erase(pending);
  bindKey(m_auths, c, *acc, m_clients[c.authKeyId], nowMs());
  touch();
  return acc;
}

Reply<Ok> World::logOut(const Caller& c) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  // The key's authorization is dropped and the key is recorded as revoked. A later request on it
  // fails in requireUser.
  std::erase_if(m_auths, [&](const Authorization& a) { return a.authKeyId == c.authKeyId; });
  m_revoked.insert(c.authKeyId);
  touch();
  return Ok{};
}

Reply<ExportedAuth> World::exportAuthorization(const Caller& c, int dcId) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  if (dcId < 1 || dcId > m_options.dcs) return err("DC_ID_INVALID");
  // The 128 random bytes act as a one-time ticket for this user. The target DC is only
  // range-checked.
  ExportedAuth e{u.value()->userId, randomBytes(128)};
  m_exports[e.bytes] = e.userId;
  return e;
}

Reply<const Account*> World::importAuthorization(const Caller& c, int64_t userId,
                                                 const std::string& bytes) {
  auto it = m_exports.find(bytes);
  // The bytes must have been exported and must name the same user. The ticket is erased on first
  // use, even if the account lookup below then fails.
  if (it == m_exports.end() || it->second != userId) return err("AUTH_BYTES_INVALID");
  m_exports.erase(it);
  Account* acc = accountById(userId);
  if (!acc) return err("AUTH_BYTES_INVALID");
  bindKey(m_auths, c, *acc, m_clients[c.authKeyId], nowMs());
  touch();
  return acc;
}

Reply<State> World::getState(const Caller& c) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  State s;
  s.dateMs = nowMs();
  return s;
}

// Lists every session of the caller's account, including the caller's own and those added by
// addDevice.
Reply<std::vector<const Authorization*>> World::getAuthorizations(const Caller& c) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  std::vector<const Authorization*> out;
  for (auto& a : m_auths)
    if (a.userId == u.value()->userId) out.push_back(&a);
  return out;
}

Reply<Ok> World::resetAuthorization(const Caller& c, int64_t hash) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  const Authorization* own = nullptr;
  for (auto& a : m_auths)
    if (a.authKeyId == c.authKeyId) own = &a;
  // The caller's session must be at least one day old before it may end other sessions. A caller
  // with no authorization entry skips this check.
  if (own && nowMs() - own->createdMs < kDayMs)
    return err("FRESH_RESET_AUTHORISATION_FORBIDDEN", 406);
  auto it = std::find_if(m_auths.begin(), m_auths.end(), [&](const Authorization& a) {
    // Only another session of the same account matches, so the caller's own session cannot be
    // reset by hash.
    return a.hash == hash && a.userId == u.value()->userId && a.authKeyId != c.authKeyId;
  });
  if (it == m_auths.end()) return err("HASH_INVALID");
  m_revoked.insert(it->authKeyId);
  m_auths.erase(it);
  touch();
  return Ok{};
}

// ------------------------------------------------------------------ channels

Reply<Channel*> World::channelFor(const Caller& c, int64_t id, int64_t accessHash, bool write) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  auto it = m_channels.find(id);
  // An unknown id and a wrong access hash give the same error.
  if (it == m_channels.end() || it->second.accessHash != accessHash) return err("CHANNEL_INVALID");
  Channel& ch = it->second;
  const int64_t me = u.value()->userId;
  // Deleted channels and channels the caller neither created nor joined are both reported as
  // private.
  if (ch.deleted || (ch.creatorUserId != me && !ch.members.count(me))) return err("CHANNEL_PRIVATE");
  // The creator may do everything; a member who joined may only read.
  if (write && ch.creatorUserId != me) return err("CHAT_WRITE_FORBIDDEN");
  return &ch;
}

ChannelUpdate World::recordEvent(Channel& ch, UpdateKind kind, std::vector<int> ids, int count,
                                 bool pinned) {
  // pts grows by the number of affected messages. Deleting three messages at pts 5 gives pts 8 and
  // an event with count 3, so events stay ordered by pts.
  ch.pts += count;
  ChannelEvent ev{kind, ch.pts, count, ids, pinned};
  ch.events.push_back(ev);
  ChannelUpdate up;
  up.kind = kind;
  up.channelId = ch.id;
  up.pts = ch.pts;
  up.ptsCount = count;
  up.ids = std::move(ids);
  up.pinned = pinned;
  // New and edit updates carry a copy of the message taken now; at() requires the first id to
  // exist in the channel.
  if ((kind == UpdateKind::NewMessage || kind == UpdateKind::EditMessage) && !up.ids.empty())
    up.message = ch.messages.at(up.ids[0]);
  touch();
  return up;
}

Message& World::addMessage(Channel& ch, Message m) {
  // Ids come from the channel's own counter and are never reused, even after deletes. A preset
  // date is kept, which addDialogs uses to backdate messages.
  m.id = ch.nextMessageId++;
  if (!m.dateMs) m.dateMs = nowMs();
  auto [it, _] = ch.messages.emplace(m.id, std::move(m));
  return it->second;
}

Reply<DialogsPage> World::getDialogs(const Caller& c, const DialogQuery& q) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  const int64_t me = u.value()->userId;
  std::vector<DialogEntry> all;
  for (auto& [id, ch] : m_channels) {
    // The dialog list holds the channels the user created or joined, not deleted ones, plus any
    // synthetic chats added by addDialogs.
    if (ch.deleted || (ch.creatorUserId != me && !ch.members.count(me))) continue;
    DialogEntry e;
    e.channel = &ch;
    e.dateMs = ch.dateMs;
    if (!ch.messages.empty()) {
      // A channel's dialog date is its newest message's date, and the top message is its highest
      // id. An empty channel falls back to its creation date and top id 0.
      e.dateMs = ch.messages.rbegin()->second.dateMs;
      e.topMessageId = ch.messages.rbegin()->first;
    }
    all.push_back(e);
  }
  if (auto it = m_otherChats.find(me); it != m_otherChats.end())
    for (const OtherChat& o : it->second) all.push_back({nullptr, &o, o.dateMs, o.topMessageId});
  // Newest first. The stable sort keeps channels ahead of other chats with the same date, in map
  // order, so repeated pages see the same order.
  std::stable_sort(all.begin(), all.end(),
                   [](const DialogEntry& a, const DialogEntry& b) { return a.dateMs > b.dateMs; });

  using Kind = DialogQuery::PeerKind;
  auto isPeer = [&](const DialogEntry& e) {
    switch (q.offsetPeerKind) {
      case Kind::Channel: return e.channel && e.channel->id == q.offsetPeerId;
      case Kind::User: return e.other && !e.other->group && e.other->id == q.offsetPeerId;
      case Kind::Chat: return e.other && e.other->group && e.other->id == q.offsetPeerId;
      case Kind::None: return false;
    }
    return false;
  };
  // An offset peer found in the list starts the page just after it and takes precedence over the
  // date offset. An unknown peer falls through to the date rule.
  size_t start = 0;
  auto peer = std::find_if(all.begin(), all.end(), isPeer);
  if (peer != all.end()) {
    start = static_cast<size_t>(peer - all.begin()) + 1;
  } else if (q.offsetDate > 0) {
    auto older = [&](const DialogEntry& e) {
      // Dates are compared in seconds. With dateMs 5000 and offsetDate 5, the entry counts as
      // older only if its top message id is below offsetId.
      const int64_t date = e.dateMs / 1000;
      return date < q.offsetDate || (date == q.offsetDate && e.topMessageId < q.offsetId);
    };
    start = static_cast<size_t>(std::find_if(all.begin(), all.end(), older) - all.begin());
  }
  // Zero, negative or over-100 limits all become 100.
  const size_t limit = q.limit <= 0 || q.limit > 100 ? 100 : static_cast<size_t>(q.limit);
  DialogsPage page;
  page.total = static_cast<int>(all.size());
  // whole means this page holds every dialog: it starts at the top and the list fits in one page.
  page.whole = start == 0 && all.size() <= limit;
  for (size_t i = start; i < all.size() && page.dialogs.size() < limit; ++i) page.dialogs.push_back(all[i]);
  return page;
}

const std::vector<OtherChat>* World::otherChats(int64_t userId) const {
  auto it = m_otherChats.find(userId);
  return it == m_otherChats.end() ? nullptr : &it->second;
}

void World::addDialogs(int64_t userId, const DialogMix& mix, std::optional<int64_t> newestMs) {
  // Ids of people and groups that exist nowhere else; far from accounts' ids.
  constexpr int64_t kFirstOther = 8000000000LL;
  // New ids start at 8000000000 or above any account, synthetic chat or channel creator id already
  // present, so repeated calls never collide.
  int64_t nextId = kFirstOther;
  for (auto& a : m_accounts) nextId = std::max(nextId, a.userId + 1);
  for (auto& [owner, chats] : m_otherChats)
    for (auto& o : chats) nextId = std::max(nextId, o.id + 1);
  for (auto& [id, ch] : m_channels) nextId = std::max(nextId, ch.creatorUserId + 1);

  // The four counters are plain chats, groups, others' channels and lookalike channels of the
  // user's own.
  int left[4] = {mix.chats, mix.groups, mix.channels, mix.lookalikes};
  int64_t date = newestMs.value_or(nowMs());
  int joined = 0, lookalikes = 0;
  // A channel made now, dated as the dialog it stands for.
  auto datedChannel = [&](int64_t creator, const std::string& title, const std::string& about) -> Channel& {
    Channel& ch = addChannel(creator, title, about);
    ch.dateMs = date;
    for (auto& [mid, m] : ch.messages) m.dateMs = date;
    return ch;
  };
  // Kinds are taken round-robin, skipping exhausted ones. Chats 2, groups 0, channels 1,
  // lookalikes 0 give the order chat, channel, chat.
  for (int kind = 0;; kind = (kind + 1) % 4) {
    if (left[0] + left[1] + left[2] + left[3] == 0) break;
    if (left[kind] == 0) continue;
    --left[kind];
    const int64_t id = nextId++;
    // Titles use the offset from the base, so id 8000000005 is titled with "5".
    const std::string n = std::to_string(id - kFirstOther);
    switch (kind) {
      case 0:
      case 1: {
        OtherChat o;
        o.group = kind == 1;
        o.id = id;
        // Groups get access hash 0; plain chats get a random one.
        o.accessHash = o.group ? 0 : randomHash();
        o.title = (o.group ? "Grupo " : "Contato ") + n;
        // The top message id is derived from the id, giving 1..500, for example id 8000000005
        // gives 6.
        o.topMessageId = 1 + static_cast<int>(id % 500);
        o.dateMs = date;
        o.text = o.group ? "Alguém viu as fotos?" : "Oi! Tudo bem?";
        m_otherChats[userId].push_back(std::move(o));
        break;
      }
      case 2: {
        // Someone else's channel: every fifth looks exactly like a storage
        // channel, marker included, but the account did not create it.
        const bool storageLike = joined++ % 5 == 4;
        // The channel's creator is the new synthetic id and the user is only a member, so
        // channelFor lets the user read it and refuses writes.
        Channel& ch = datedChannel(id, storageLike ? "Vantor Drive" : "Canal " + n,
                                   storageLike ? "Armazenamento de outra pessoa. vantor-storage-v1" : "Notícias");
        ch.members.insert(userId);
        break;
      }
      case 3:
        // These are created by the user, so they are fully writable. Their titles alternate
        // between two names, starting with the second, and the fixed about text differs from the
        // storage marker.
        datedChannel(userId, lookalikes++ % 2 ? "Pelagon Drive" : "Vantor Drive", "Só um canal com este nome");
        break;
    }
    // Each new dialog is one second older than the one before, so the mix keeps a fixed order when
    // getDialogs sorts by date.
    date -= 1000;
  }
  touch();
}

Reply<Sent> World::createChannel(const Caller& c, const std::string& title,
                                 const std::string& about, bool broadcast) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  if (title.empty()) return err("CHAT_TITLE_EMPTY");
  // Lengths are counted in UTF-16 units: titles may have 1 to 128, and about texts up to 255.
  if (utf16Length(title) > 128) return err("CHAT_TITLE_TOO_LONG");
  if (utf16Length(about) > 255) return err("CHAT_ABOUT_TOO_LONG");
  Channel ch;
  ch.id = 1000000000LL + static_cast<int64_t>(m_channels.size()) * 7 + (randomU64() % 7);
  while (m_channels.count(ch.id)) ++ch.id;
  ch.accessHash = randomHash();
  ch.creatorUserId = u.value()->userId;
  ch.title = title;
  ch.about = about;
  ch.broadcast = broadcast;
  ch.dateMs = nowMs();
  auto& stored = m_channels.emplace(ch.id, std::move(ch)).first->second;
  Message m;
  m.action = ServiceAction::ChannelCreate;
  m.channelTitle = title;
  Message& added = addMessage(stored, m);
  Sent sent;
  sent.channel = &stored;
  sent.messageId = added.id;
  sent.updates.push_back(recordEvent(stored, UpdateKind::NewMessage, {added.id}, 1));
  // Unlike addChannel, this pushes the creation event to the creator's other connections.
  push(c, stored.creatorUserId, sent.updates);
  return sent;
}

Reply<const Channel*> World::getChannel(const Caller& c, int64_t id, int64_t accessHash) {
  auto ch = channelFor(c, id, accessHash, false);
  if (!ch.ok()) return ch.error();
  return static_cast<const Channel*>(ch.value());
}

Reply<Ok> World::updateNotifySettings(const Caller& c, int64_t id, int64_t accessHash,
                                      NotifySettings settings) {
  // Changing notification settings counts as a write, so members who only joined are refused.
  auto ch = channelFor(c, id, accessHash, true);
  if (!ch.ok()) return ch.error();
  ch.value()->notify = settings;
  touch();
  return Ok{};
}

Reply<Ok> World::deleteChannel(const Caller& c, int64_t id, int64_t accessHash) {
  auto ch = channelFor(c, id, accessHash, true);
  if (!ch.ok()) return ch.error();
  // The channel stays in the map, marked deleted with its messages and events cleared. Its id
  // stays taken, and later access reports CHANNEL_PRIVATE.
  ch.value()->deleted = true;
  ch.value()->messages.clear();
  ch.value()->events.clear();
  touch();
  return Ok{};
}

// Posts into a channel without any caller check, as if another party wrote it. Referenced media
// must already be stored.
Reply<Sent> World::postForeign(int64_t channelId, Message message) {
  Channel* ch = channelById(channelId);
  if (!ch || ch->deleted) return err("CHANNEL_INVALID");
  if (message.documentId && !documentById(message.documentId)) return err("MEDIA_EMPTY");
  if (message.photoId && !photoById(message.photoId)) return err("MEDIA_EMPTY");
  // Any service action on the incoming message is cleared, so this path only adds ordinary
  // messages.
  message.action = ServiceAction::None;
  Message& added = addMessage(*ch, std::move(message));
  Sent sent;
  sent.channel = ch;
  sent.messageId = added.id;
  sent.updates.push_back(recordEvent(*ch, UpdateKind::NewMessage, {added.id}, 1));
  // A default caller is passed, so no connection is treated as the sender's own.
  push(Caller{}, ch->creatorUserId, sent.updates);
  return sent;
}

// ------------------------------------------------------------------ messages

Reply<Sent> World::sendMessage(const Caller& c, int64_t channelId, int64_t accessHash,
                               const std::string& text, int64_t randomId, bool silent,
                               bool noWebpage) {
  auto chr = channelFor(c, channelId, accessHash, true);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  if (text.empty()) return err("MESSAGE_EMPTY");
  if (utf16Length(text) > kMaxText) return err("MESSAGE_TOO_LONG");
  if (randomId == 0) return err("RANDOM_ID_EMPTY");
  // random ids are remembered per channel. A repeat is refused with code 500, and the id is
  // recorded before the message exists.
  if (ch.randomIds.count(randomId)) return err("RANDOM_ID_DUPLICATE", 500);
  ch.randomIds.insert(randomId);
  Message m;
  m.text = text;
  m.silent = silent;
  m.noWebpage = noWebpage;
  Message& added = addMessage(ch, std::move(m));
  // The reply carries the channel, the single new-message update, the new id and the client's
  // random id.
  Sent sent{&ch, {recordEvent(ch, UpdateKind::NewMessage, {added.id}, 1)}, added.id, randomId};
  push(c, ch.creatorUserId, sent.updates);
  return sent;
}

Reply<Sent> World::sendMedia(const Caller& c, int64_t channelId, int64_t accessHash,
                             const InputMedia& media, const std::string& caption,
                             int64_t randomId, bool silent) {
  auto chr = channelFor(c, channelId, accessHash, true);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  if (utf16Length(caption) > kMaxCaption) return err("MEDIA_CAPTION_TOO_LONG");
  if (randomId == 0) return err("RANDOM_ID_EMPTY");
  // Unlike sendMessage, the random id is recorded only after the media is made, so a failed upload
  // can be retried with the same id.
  if (ch.randomIds.count(randomId)) return err("RANDOM_ID_DUPLICATE", 500);
  bool isPhoto = false;
  auto made = makeMedia(c, media, &isPhoto);
  if (!made.ok()) return made.error();
  ch.randomIds.insert(randomId);
  Message m;
  m.text = caption;
  m.silent = silent;
  (isPhoto ? m.photoId : m.documentId) = made.value();
  Message& added = addMessage(ch, std::move(m));
  Sent sent{&ch, {recordEvent(ch, UpdateKind::NewMessage, {added.id}, 1)}, added.id, randomId};
  push(c, ch.creatorUserId, sent.updates);
  return sent;
}

Reply<int64_t> World::makeMedia(const Caller& c, const InputMedia& media, bool* isPhoto) {
  using K = InputMedia::Kind;
  *isPhoto = media.kind == K::UploadedPhoto || media.kind == K::Photo;
  switch (media.kind) {
    case K::Document: {
      Document* d = documentById(media.ref.id);
      if (!d || d->accessHash != media.ref.accessHash) return err("MEDIA_EMPTY");
      // Reusing stored media requires a current file reference, as issued by currentReference and
      // accepted by checkReference.
      auto ref = checkReference(d->refs, media.ref.fileReference);
      if (!ref.ok()) return ref.error();
      return d->id;
    }
    case K::Photo: {
      Photo* p = photoById(media.ref.id);
      if (!p || p->accessHash != media.ref.accessHash) return err("MEDIA_EMPTY");
      auto ref = checkReference(p->refs, media.ref.fileReference);
      if (!ref.ok()) return ref.error();
      return p->id;
    }
    case K::UploadedDocument: {
      // Assembling consumes the stored upload parts, so the same upload cannot be attached twice.
      auto bytes = assemble(c, media.file);
      if (!bytes.ok()) return bytes.error();
      std::vector<PhotoSize> thumbs;
      if (media.thumb) {
        auto tb = assemble(c, *media.thumb);
        if (!tb.ok()) return tb.error();
        auto dims = imageSize(tb.value());
        // A thumbnail whose size cannot be read is dropped, and the document is stored without it.
        if (dims) {
          // Telegram scales the thumbnail to at most 320 on the longest side.
          int w = dims->first, h = dims->second, side = std::max(w, h);
          // Both sides are scaled by the same integer ratio: 640x480 gives side 640 and becomes
          // 320x240.
          if (side > 320) w = w * 320 / side, h = h * 320 / side;
          thumbs.push_back({"m", w, h, std::make_shared<const std::string>(std::move(tb.value()))});
        }
      }
      Document d;
      d.id = randomPositive();
      d.accessHash = randomHash();
      d.dateMs = nowMs();
      d.mimeType = media.mimeType.empty() ? "application/octet-stream" : lower(media.mimeType);
      // A configured media DC overrides the caller's DC for where the file is served from, which
      // getFile then enforces.
      d.dc = m_options.mediaDc ? m_options.mediaDc : c.dc;
      d.attributes = media.attributes;
      bool hasName = std::any_of(d.attributes.begin(), d.attributes.end(),
                                 [](auto& a) { return a.kind == AttrKind::Filename; });
      // The upload's file name becomes a Filename attribute unless the client already sent one.
      if (!hasName && !media.file.name.empty()) {
        DocAttribute a;
        a.kind = AttrKind::Filename;
        a.fileName = media.file.name;
        d.attributes.push_back(a);
      }
      d.thumbs = std::move(thumbs);
      d.bytes = std::make_shared<const std::string>(std::move(bytes.value()));
      int64_t id = d.id;
      m_documents.emplace(id, std::move(d));
      touch();
      return id;
    }
    case K::UploadedPhoto: {
      auto bytes = assemble(c, media.file);
      if (!bytes.ok()) return bytes.error();
      auto dims = imageSize(bytes.value());
      // A photo whose dimensions cannot be read is refused, and nothing is stored.
      if (!dims) return err("IMAGE_PROCESS_FAILED");
      Photo p;
      p.id = randomPositive();
      p.accessHash = randomHash();
      p.dateMs = nowMs();
      p.dc = m_options.mediaDc ? m_options.mediaDc : c.dc;
      // An uploaded photo has exactly one size, and its letter comes from the longer side.
      p.sizes.push_back({photoSizeType(dims->first, dims->second), dims->first, dims->second,
                         std::make_shared<const std::string>(std::move(bytes.value()))});
      int64_t id = p.id;
      m_photos.emplace(id, std::move(p));
      touch();
      return id;
    }
  }
  return err("MEDIA_INVALID");
}

Reply<Sent> World::editMessage(const Caller& c, int64_t channelId, int64_t accessHash, int id,
                               const std::optional<std::string>& text,
                               const std::optional<InputMedia>& media, bool noWebpage) {
  auto chr = channelFor(c, channelId, accessHash, true);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  auto it = ch.messages.find(id);
  // Service messages, such as creation or pin notices, cannot be edited.
  if (it == ch.messages.end() || it->second.action != ServiceAction::None)
    return err("MESSAGE_ID_INVALID");
  Message& m = it->second;
  bool hasMedia = m.documentId || m.photoId;
  // New media can only replace existing media; a text-only message cannot gain an attachment by
  // editing.
  if (media && !hasMedia) return err("MEDIA_PREV_INVALID");
  // The length limit depends on whether the message has media: 1024 units for captions, 4096 for
  // text.
  if (text && utf16Length(*text) > static_cast<size_t>(hasMedia ? kMaxCaption : kMaxText))
    return err(hasMedia ? "MEDIA_CAPTION_TOO_LONG" : "MESSAGE_TOO_LONG");
  // An empty text is allowed for a media message, where it clears the caption, but not for a
  // text-only message.
  if (text && text->empty() && !hasMedia) return err("MESSAGE_EMPTY");
  bool textChanged = text && *text != m.text;
  int64_t newId = 0;
  bool isPhoto = false;
  if (media) {
    auto made = makeMedia(c, *media, &isPhoto);
    if (!made.ok()) return made.error();
    newId = made.value();
  }
  // Media counts as changed only when the new id differs from the id of the same kind, so
  // resending the current reference is not a change.
  bool mediaChanged = media && (isPhoto ? newId != m.photoId : newId != m.documentId);
  if (!textChanged && !mediaChanged) return err("MESSAGE_NOT_MODIFIED");
  if (textChanged) m.text = *text;
  if (mediaChanged) {
    // Switching kind clears the other field, so a message holds either a photo or a document.
    m.documentId = isPhoto ? 0 : newId;
    m.photoId = isPhoto ? newId : 0;
  }
  m.noWebpage = noWebpage;
  m.editDateMs = nowMs();
  // The event carries the edited message's id, and the reply reuses it; no new message id is made.
  Sent sent{&ch, {recordEvent(ch, UpdateKind::EditMessage, {id}, 1)}, id, 0};
  push(c, ch.creatorUserId, sent.updates);
  return sent;
}

Reply<Sent> World::deleteMessages(const Caller& c, int64_t channelId, int64_t accessHash,
                                  const std::vector<int>& ids) {
  auto chr = channelFor(c, channelId, accessHash, true);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  if (ids.empty()) return err("MESSAGE_IDS_EMPTY");
  if (ids.size() > kMaxDeleteIds) return err("LIMIT_INVALID");
  std::vector<int> removed;
  // Ids that do not exist are skipped silently. Only ids actually erased are counted and reported.
  for (int id : ids)
    if (ch.messages.erase(id)) removed.push_back(id);
  Sent sent{&ch, {}, 0, 0};
  // When nothing was removed, no event is recorded, pts stays the same and the reply carries no
  // updates.
  if (removed.empty()) return sent;
  if (std::find(removed.begin(), removed.end(), ch.pinnedMsgId) != removed.end()) {
    ch.pinnedMsgId = 0;
    // Messages iterate in id order, so this leaves the highest remaining pinned id, or 0 if none
    // is pinned.
    for (auto& [mid, msg] : ch.messages)
      if (msg.pinned) ch.pinnedMsgId = mid;
  }
  int count = static_cast<int>(removed.size());
  sent.updates.push_back(recordEvent(ch, UpdateKind::DeleteMessages, std::move(removed), count));
  push(c, ch.creatorUserId, sent.updates);
  return sent;
}

Reply<Sent> World::updatePinnedMessage(const Caller& c, int64_t channelId, int64_t accessHash,
                                       int id, bool silent, bool unpin) {
  auto chr = channelFor(c, channelId, accessHash, true);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  auto it = ch.messages.find(id);
  if (it == ch.messages.end()) return err("MESSAGE_ID_INVALID");
  Sent sent{&ch, {}, 0, 0};
  if (unpin) {
    // Unpinning a message that is not pinned is refused. Pinning an already pinned message is not
    // refused and records events again.
    if (!it->second.pinned) return err("MESSAGE_NOT_MODIFIED");
    it->second.pinned = false;
    ch.pinnedMsgId = 0;
    for (auto& [mid, msg] : ch.messages)
      if (msg.pinned) ch.pinnedMsgId = mid;
    sent.updates.push_back(recordEvent(ch, UpdateKind::PinnedMessages, {id}, 1, false));
  } else {
    it->second.pinned = true;
    // The channel's pinned id tracks the highest pinned message, so pinning an older one leaves it
    // unchanged.
    ch.pinnedMsgId = std::max(ch.pinnedMsgId, id);
    sent.updates.push_back(recordEvent(ch, UpdateKind::PinnedMessages, {id}, 1, true));
    // Pinning also adds a service message that replies to the pinned id. Pinning therefore
    // advances pts by 2, while unpinning advances it by 1.
    Message service;
    service.action = ServiceAction::PinMessage;
    service.replyToId = id;
    service.silent = silent;
    Message& added = addMessage(ch, std::move(service));
    sent.messageId = added.id;
    sent.updates.push_back(recordEvent(ch, UpdateKind::NewMessage, {added.id}, 1));
  }
  push(c, ch.creatorUserId, sent.updates);
  return sent;
}

Reply<History> World::getHistory(const Caller& c, int64_t channelId, int64_t accessHash,
                                 const HistoryQuery& q) {
  auto chr = channelFor(c, channelId, accessHash, false);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  History h;
  h.pts = ch.pts;
  h.count = static_cast<int>(ch.messages.size());
  // Newest first, within (min_id, max_id).
  std::vector<const Message*> all;
  for (auto it = ch.messages.rbegin(); it != ch.messages.rend(); ++it) {
    // Both bounds are exclusive; zero or negative values disable them.
    if (q.maxId > 0 && it->first >= q.maxId) continue;
    if (q.minId > 0 && it->first <= q.minId) continue;
    all.push_back(&it->second);
  }
  // The position of the first message older than the offset.
  int64_t start = 0;
  // With messages 10..1 newest first and offsetId 6, ids 10 to 6 are skipped, so start is 5 and
  // points at id 5.
  if (q.offsetId > 0) {
    while (start < static_cast<int64_t>(all.size()) && all[start]->id >= q.offsetId) ++start;
  } else if (q.offsetDate > 0) {
    while (start < static_cast<int64_t>(all.size()) && all[start]->dateMs / 1000 >= q.offsetDate)
      ++start;
  }
  // addOffset moves the window; a negative value reaches newer messages. From start 5 with
  // addOffset -2 and limit 4, indices 3..6 give ids 7, 6, 5, 4. A negative limit yields nothing,
  // and the window is clipped to the list.
  int limit = std::min(q.limit, kMaxHistory);
  int64_t from = start + q.addOffset;
  int64_t to = from + std::max(limit, 0);
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(all.size()));
  for (int64_t i = from; i < to; ++i) h.messages.push_back(all[i]);
  return h;
}

Reply<std::vector<Slot>> World::getMessages(const Caller& c, int64_t channelId,
                                            int64_t accessHash, const std::vector<int>& ids) {
  auto chr = channelFor(c, channelId, accessHash, false);
  if (!chr.ok()) return chr.error();
  // Results keep the request's order. An id that does not exist gets a slot with a null message
  // rather than being dropped.
  if (ids.size() > 200) return err("LIMIT_INVALID");
  std::vector<Slot> out;
  for (int id : ids) {
    auto it = chr.value()->messages.find(id);
    out.push_back({id, it == chr.value()->messages.end() ? nullptr : &it->second});
  }
  return out;
}

Reply<Difference> World::getChannelDifference(const Caller& c, int64_t channelId,
                                              int64_t accessHash, int pts, int limit) {
  auto chr = channelFor(c, channelId, accessHash, false);
  if (!chr.ok()) return chr.error();
  Channel& ch = *chr.value();
  // The client's pts must lie in 1..channel pts. An equal pts returns an empty difference carrying
  // the current pts.
  if (pts <= 0) return err("PERSISTENT_TIMESTAMP_EMPTY");
  if (pts > ch.pts) return err("PERSISTENT_TIMESTAMP_INVALID");
  limit = std::clamp(limit, 1, kMaxDifference);
  Difference d;
  d.pts = ch.pts;
  if (pts == ch.pts) return d;
  // A gap larger than the fault threshold is not replayed. The client gets the newest messages, up
  // to the limit, and the top id, and must refetch from there.
  if (ch.pts - pts > m_faults->options().tooLongThreshold) {
    d.kind = Difference::Kind::TooLong;
    d.topMessage = ch.messages.empty() ? 0 : ch.messages.rbegin()->first;
    for (auto it = ch.messages.rbegin(); it != ch.messages.rend() && static_cast<int>(d.newMessages.size()) < limit; ++it)
      d.newMessages.push_back(&it->second);
    return d;
  }
  d.kind = Difference::Kind::Full;
  // Events are appended in pts order, so upper_bound finds the first event newer than the client's
  // pts.
  auto first = std::upper_bound(ch.events.begin(), ch.events.end(), pts,
                                [](int p, const ChannelEvent& e) { return p < e.pts; });
  std::set<int> newIds;
  int taken = 0;
  auto it = first;
  // d.pts follows the last event taken, so the client resumes there. Client pts 5, events 6, 7, 8
  // and limit 2 take 6 and 7, give pts 7 and leave final false.
  for (; it != ch.events.end() && taken < limit; ++it, ++taken) {
    const ChannelEvent& e = *it;
    d.pts = e.pts;
    switch (e.kind) {
      case UpdateKind::NewMessage:
        // A new-message event whose message was since deleted adds nothing, but pts still advances
        // past it.
        if (auto m = ch.messages.find(e.ids[0]); m != ch.messages.end()) {
          d.newMessages.push_back(&m->second);
          newIds.insert(e.ids[0]);
        }
        break;
      case UpdateKind::EditMessage: {
        auto m = ch.messages.find(e.ids[0]);
        if (m == ch.messages.end() || newIds.count(e.ids[0])) break;  // already current
        ChannelUpdate up{e.kind, ch.id, e.pts, e.ptsCount, e.ids, m->second, true};
        d.otherUpdates.push_back(up);
        break;
      }
      case UpdateKind::DeleteMessages:
      case UpdateKind::PinnedMessages:
        d.otherUpdates.push_back({e.kind, ch.id, e.pts, e.ptsCount, e.ids, std::nullopt, e.pinned});
        break;
    }
  }
  // final is true only when every event after the client's pts fit in this answer.
  d.final = it == ch.events.end();
  return d;
}

// ------------------------------------------------------------------ files

Reply<Ok> World::saveFilePart(const Caller& c, int64_t fileId, int part, const std::string& bytes) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  if (part < 0 || part >= kMaxParts) return err("FILE_PART_INVALID");
  if (bytes.empty()) return err("FILE_PART_EMPTY");
  if (bytes.size() > size_t{kMaxPartSize}) return err("FILE_PART_TOO_BIG");
  // Small uploads are keyed by the user and the client's file id. Resending a part overwrites it,
  // and any part order is accepted.
  Upload& up = m_uploads[{u.value()->userId, fileId}];
  // An id already used for a big upload cannot receive small parts.
  if (up.big) return err("FILE_PART_INVALID");
  up.userId = u.value()->userId;
  up.fileId = fileId;
  up.parts[part] = bytes;
  return Ok{};
}

Reply<Ok> World::saveBigFilePart(const Caller& c, int64_t fileId, int part, int totalParts,
                                 const std::string& bytes) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  if (totalParts < 1 || totalParts > kMaxParts) return err("FILE_PARTS_INVALID");
  if (part < 0 || part >= totalParts) return err("FILE_PART_INVALID");
  if (bytes.empty()) return err("FILE_PART_EMPTY");
  int size = static_cast<int>(bytes.size());
  if (size > kMaxPartSize) return err("FILE_PART_TOO_BIG");
  bool last = part == totalParts - 1;
  // Every part but the last must be a whole number of KiB that divides 512 KiB: 128 KiB passes,
  // while 384 KiB fails because 524288 % 393216 is not zero.
  if (!last && (size % 1024 != 0 || kMaxPartSize % size != 0)) return err("FILE_PART_SIZE_INVALID");
  auto key = std::make_pair(u.value()->userId, fileId);
  auto found = m_uploads.find(key);
  // Later parts must match the upload's kind and total count. Non-last parts must keep the size
  // fixed by the first of them, and the last part may not exceed it.
  if (found != m_uploads.end()) {
    Upload& up = found->second;
    if (!up.big || up.totalParts != totalParts) return err("FILE_PARTS_INVALID");
    if (!last && up.partSize && up.partSize != size) return err("FILE_PART_SIZE_CHANGED");
    if (last && up.partSize && size > up.partSize) return err("FILE_PART_SIZE_INVALID");
  }
  Upload& up = m_uploads[key];
  up.userId = key.first;
  up.fileId = fileId;
  up.big = true;
  up.totalParts = totalParts;
  // Only a non-last part fixes the part size, so a last part sent first does not set it.
  if (!last) up.partSize = size;
  up.parts[part] = bytes;
  return Ok{};
}

Reply<std::string> World::assemble(const Caller& c, const InputFile& file) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  if (file.parts < 1 || file.parts > kMaxParts) return err("FILE_PARTS_INVALID");
  auto it = m_uploads.find({u.value()->userId, file.id});
  if (it == m_uploads.end()) return err("FILE_PART_0_MISSING");
  Upload& up = it->second;
  // The file descriptor must match how the parts were saved, big or small, and for big files the
  // total count.
  if (up.big != file.big || (up.big && up.totalParts != file.parts)) return err("FILE_PARTS_INVALID");
  for (int i = 0; i < file.parts; ++i)
    if (!up.parts.count(i)) return err("FILE_PART_" + std::to_string(i) + "_MISSING");
  // Every part but the last has one size, a divisor of 512 KiB in whole KiB.
  size_t partSize = up.parts.at(0).size();
  if (file.parts > 1 && (partSize % 1024 != 0 || kMaxPartSize % partSize != 0))
    return err("FILE_PART_SIZE_INVALID");
  for (int i = 1; i < file.parts; ++i) {
    size_t s = up.parts.at(i).size();
    // With 3 parts of 64 KiB, parts 0 and 1 must each be exactly 64 KiB, and part 2 may be up to
    // 64 KiB. Parts numbered beyond file.parts are ignored.
    if (i < file.parts - 1 ? s != partSize : s > partSize) return err("FILE_PART_SIZE_CHANGED");
  }
  std::string out;
  out.reserve(partSize * file.parts);
  for (int i = 0; i < file.parts; ++i) out += up.parts.at(i);
  // The md5 check applies only to small uploads that sent one, compared case-insensitively.
  if (!file.big && !file.md5.empty() && lower(file.md5) != md5Hex(out))
    return err("MD5_CHECKSUM_INVALID");
  // The upload is removed only on success. After any error, its parts stay for a corrected retry.
  m_uploads.erase(it);
  return out;
}

std::string World::currentReference(std::vector<FileRef>& refs) {
  // A reference is renewed once the newest is half its lifetime old. With a 3600-second TTL, a new
  // one is issued after 1800 seconds, so the reference handed out always has at least half its
  // life left.
  int64_t ttl = int64_t{m_faults->options().referenceTtlSeconds} * 1000;
  if (refs.empty() || nowMs() - refs.back().issuedMs >= ttl / 2) {
    // A fixed leading byte is followed by 16 random bytes. Only the newest 16 references are kept,
    // so older ones stop being accepted.
    std::string bytes = std::string(1, '\x02') + randomBytes(16);
    refs.push_back({bytes, nowMs()});
    if (refs.size() > 16) refs.erase(refs.begin());
    touch();
  }
  return refs.back().bytes;
}

Reply<Ok> World::checkReference(std::vector<FileRef>& refs, const std::string& ref) {
  if (ref.empty()) return err("FILE_REFERENCE_EMPTY");
  int64_t ttl = int64_t{m_faults->options().referenceTtlSeconds} * 1000;
  // Any retained reference is accepted while it is younger than the full TTL. An expired match and
  // an unknown reference give the same error.
  for (auto& r : refs)
    if (r.bytes == ref) {
      if (nowMs() - r.issuedMs < ttl) return Ok{};
      break;
    }
  return err("FILE_REFERENCE_EXPIRED");
}

Reply<FilePart> World::getFile(const Caller& c, const FileLocation& loc, int64_t offset, int limit,
                               bool precise) {
  auto u = requireUser(c);
  if (!u.ok()) return u.error();
  std::shared_ptr<const std::string> bytes;
  FilePart part;
  int dc = 1;
  std::vector<FileRef>* refs = nullptr;
  if (loc.photo) {
    Photo* p = photoById(loc.id);
    if (!p || p->accessHash != loc.accessHash) return err("FILE_ID_INVALID");
    dc = p->dc;
    refs = &p->refs;
    const PhotoSize* chosen = nullptr;
    // The photo size is picked by its type letter; if several share a letter, the last one wins.
    for (auto& s : p->sizes)
      if (s.type == loc.thumbSize) chosen = &s;
    if (!chosen) return err("LOCATION_INVALID");
    bytes = chosen->bytes;
    part.type = StorageType::Jpeg;
    part.mtime = p->dateMs / 1000;
  } else {
    Document* d = documentById(loc.id);
    if (!d || d->accessHash != loc.accessHash) return err("FILE_ID_INVALID");
    dc = d->dc;
    refs = &d->refs;
    // An empty thumb size means the document's own bytes; otherwise a thumbnail with that letter
    // must exist.
    if (loc.thumbSize.empty()) {
      bytes = d->bytes;
      part.type = StorageType::Partial;
    } else {
      for (auto& t : d->thumbs)
        if (t.type == loc.thumbSize) bytes = t.bytes;
      if (!bytes) return err("LOCATION_INVALID");
      part.type = StorageType::Jpeg;
    }
    part.mtime = d->dateMs / 1000;
  }
  // The DC check comes before the reference check, so a request sent to the wrong DC is told to
  // migrate even if its reference is stale.
  if (dc != c.dc) return err("FILE_MIGRATE_" + std::to_string(dc), 303);
  auto ref = checkReference(*refs, loc.fileReference);
  if (!ref.ok()) return ref.error();
  // A precise request needs offset and limit in multiples of 1 KiB. Otherwise they must be
  // multiples of 4 KiB, and the limit must divide 1 MiB.
  int64_t align = precise ? 1024 : 4096;
  if (offset < 0 || offset % align != 0) return err("OFFSET_INVALID");
  if (limit <= 0 || limit % align != 0 || limit > kMiB) return err("LIMIT_INVALID");
  if (!precise && kMiB % limit != 0) return err("LIMIT_INVALID");
  // A chunk must stay inside one 1 MiB block: offset 1044480 with limit 8192 ends at byte 1052671,
  // in the next block, and is refused.
  if (offset / kMiB != (offset + limit - 1) / kMiB) return err("LIMIT_INVALID");
  int64_t size = bytes ? static_cast<int64_t>(bytes->size()) : 0;
  // An offset at or past the end returns an empty part rather than an error. The last chunk is cut
  // to the bytes that remain.
  if (offset < size) part.bytes = bytes->substr(offset, std::min<int64_t>(limit, size - offset));
  return part;
}

}  // namespace vantor::tgemu
