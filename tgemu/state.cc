// Persistence of a World in a folder: state.json with everything but file
// contents, and one file per document, photo size or thumbnail under blobs/.
// Written to a temporary name and renamed, so a crash never leaves half a
// state behind. The folder holds no password: only SRP salts and verifiers.

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/log.h"
#include "base/random.h"
#include "tgemu/srp.h"
#include "tgemu/world.h"

namespace vantor::tgemu {
namespace fs = std::filesystem;
namespace {

// Turns each pair of hex characters into one byte. An odd length yields an empty result, and any
// character outside 0-9, a-f and A-F counts as nibble 0, so "4g" reads as 0x40. It reads back the
// salts, the verifier and the file-reference bytes that saveTo stored as hex.
std::string fromHex(const std::string& hex) {
  std::string out;
  if (hex.size() % 2) return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return 0;
    };
    out += static_cast<char>(nib(hex[i]) * 16 + nib(hex[i + 1]));
  }
  return out;
}

// Writes `data` to `path` plus ".tmp", limits that file to owner read and write, then renames it
// over `path`. The inner scope closes the stream before the rename. The result is false when the
// temporary file cannot be opened or written. Past that point it reflects only the rename, since a
// successful rename clears the `ec` that permissions may have set.
bool writeFile(const fs::path& path, const std::string& data) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  fs::rename(tmp, path, ec);
  return !ec;
}

// Returns the whole file as raw bytes, or nullopt when it cannot be opened. An existing empty file
// gives an empty string, not nullopt.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Blobs are named after their content's place, so an unchanged blob is
// written once.
std::string blobName(const std::string& kind, int64_t id, const std::string& type) {
  // For example, ("photo", 7, "x") gives "photo-7-x", and an empty type drops the last part,
  // giving "doc-7" for a document's own bytes.
  return kind + "-" + std::to_string(id) + (type.empty() ? "" : "-" + type);
}

// Each attribute becomes an object with short keys. attrsFrom reads the same keys back and
// defaults any that are absent, so a key renamed here must be renamed there too.
Json attrsJson(const std::vector<DocAttribute>& attrs) {
  Json out = Json::array();
  for (auto& a : attrs)
    out.push_back({{"kind", static_cast<int>(a.kind)}, {"name", a.fileName}, {"w", a.w}, {"h", a.h},
                   {"duration", a.duration}, {"voice", a.voice}, {"round", a.roundMessage},
                   {"streaming", a.supportsStreaming}, {"title", a.title}, {"performer", a.performer}});
  return out;
}
std::vector<DocAttribute> attrsFrom(const Json& j) {
  std::vector<DocAttribute> out;
  for (auto& a : j) {
    DocAttribute d;
    // The kind is stored as the enum's integer and cast back, so reordering AttrKind changes what
    // already saved states mean.
    d.kind = static_cast<AttrKind>(a.value("kind", 0));
    d.fileName = a.value("name", "");
    d.w = a.value("w", 0);
    d.h = a.value("h", 0);
    d.duration = a.value("duration", 0.0);
    d.voice = a.value("voice", false);
    d.roundMessage = a.value("round", false);
    d.supportsStreaming = a.value("streaming", false);
    d.title = a.value("title", "");
    d.performer = a.value("performer", "");
    out.push_back(d);
  }
  return out;
}
Json refsJson(const std::vector<FileRef>& refs) {
  Json out = Json::array();
  // Each file reference becomes {"b": hex of its bytes, "t": issue time}; refsFrom decodes "b"
  // with fromHex and defaults "t" to 0.
  for (auto& r : refs) out.push_back({{"b", toHex(r.bytes)}, {"t", r.issuedMs}});
  return out;
}
std::vector<FileRef> refsFrom(const Json& j) {
  std::vector<FileRef> out;
  for (auto& r : j) out.push_back({fromHex(r.value("b", "")), r.value("t", int64_t{0})});
  return out;
}

}  // namespace

// Creates dir and dir/blobs and restricts dir to its owner. It then writes each blob not already
// on disk while building the JSON, and writes state.json last, so the blobs it names are written
// first. Errors from the directory calls are ignored, and failed writes only log a warning, so the
// caller cannot learn of a failure.
void World::saveTo(const std::string& dir) const {
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "blobs", ec);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  auto blob = [&](const std::string& name, const std::shared_ptr<const std::string>& bytes) {
    fs::path p = fs::path(dir) / "blobs" / name;
    // A null pointer writes nothing. On load the file is then missing, and the blob reads as empty
    // bytes rather than null.
    if (!bytes) return;
    // Only the size is compared: a file already there with the same length as `bytes` is kept as
    // is.
    if (fs::exists(p, ec) && fs::file_size(p, ec) == bytes->size()) return;
    if (!writeFile(p, *bytes)) logWarn("tgemu", "could not write " + p.string());
  };
  Json j;
  // loadFrom does not read this field.
  j["version"] = 1;
  j["nextId"] = m_nextId;
  // The "accounts" key is created only by the first push_back, so with no accounts it is absent,
  // and loadFrom falls back to an empty array.
  for (auto& a : m_accounts) {
    Json ja = {{"userId", a.userId}, {"accessHash", a.accessHash}, {"phone", a.phone},
               {"first", a.firstName}, {"last", a.lastName}, {"username", a.username},
               {"dc", a.homeDc}};
    // Only the two salts and the verifier are kept. An account without a password gets no "srp"
    // key, and that absence is what leaves `password` unset on load.
    if (a.password)
      ja["srp"] = {{"salt1", toHex(a.password->salt1)}, {"salt2", toHex(a.password->salt2)},
                   {"v", toHex(a.password->verifier)}};
    j["accounts"].push_back(ja);
  }
  j["auths"] = Json::array();
  for (auto& a : m_auths)
    j["auths"].push_back({{"hash", a.hash}, {"key", a.authKeyId}, {"user", a.userId}, {"dc", a.dc},
                          {"device", a.deviceModel}, {"platform", a.platform},
                          {"system", a.systemVersion}, {"app", a.appName},
                          {"appVersion", a.appVersion}, {"apiId", a.apiId},
                          {"created", a.createdMs}, {"active", a.activeMs}});
  j["documents"] = Json::array();
  for (auto& [id, d] : m_documents) {
    Json jd = {{"id", d.id}, {"accessHash", d.accessHash}, {"date", d.dateMs}, {"mime", d.mimeType},
               {"dc", d.dc}, {"attrs", attrsJson(d.attributes)}, {"refs", refsJson(d.refs)}};
    // The document's own bytes go to "doc-<id>" and each thumbnail to "doc-<id>-<type>". loadFrom
    // rebuilds these names from the id and type saved in the JSON.
    blob(blobName("doc", id, ""), d.bytes);
    jd["thumbs"] = Json::array();
    for (auto& t : d.thumbs) {
      jd["thumbs"].push_back({{"type", t.type}, {"w", t.w}, {"h", t.h}});
      blob(blobName("doc", id, t.type), t.bytes);
    }
    j["documents"].push_back(jd);
  }
  j["photos"] = Json::array();
  for (auto& [id, p] : m_photos) {
    Json jp = {{"id", p.id}, {"accessHash", p.accessHash}, {"date", p.dateMs}, {"dc", p.dc},
               {"refs", refsJson(p.refs)}};
    jp["sizes"] = Json::array();
    for (auto& s : p.sizes) {
      jp["sizes"].push_back({{"type", s.type}, {"w", s.w}, {"h", s.h}});
      blob(blobName("photo", id, s.type), s.bytes);
    }
    j["photos"].push_back(jp);
  }
  j["channels"] = Json::array();
  for (auto& [id, ch] : m_channels) {
    // "notify" is a positional array [showPreviews, silent, muteUntil]; loadFrom applies it only
    // when it has exactly three elements.
    Json jc = {{"id", ch.id}, {"accessHash", ch.accessHash}, {"creator", ch.creatorUserId},
               {"title", ch.title}, {"about", ch.about}, {"broadcast", ch.broadcast},
               {"deleted", ch.deleted}, {"date", ch.dateMs}, {"pts", ch.pts},
               {"nextMessageId", ch.nextMessageId}, {"pinned", ch.pinnedMsgId},
               {"notify", {ch.notify.showPreviews, ch.notify.silent, ch.notify.muteUntil}},
               {"randomIds", ch.randomIds}, {"members", ch.members}};
    jc["messages"] = Json::array();
    for (auto& [mid, m] : ch.messages) {
      Json jm = {{"id", m.id}, {"date", m.dateMs}, {"edit", m.editDateMs}, {"text", m.text},
                 {"silent", m.silent}, {"pinned", m.pinned}, {"doc", m.documentId},
                 {"photo", m.photoId}, {"action", static_cast<int>(m.action)},
                 {"replyTo", m.replyToId}, {"title", m.channelTitle}, {"noWebpage", m.noWebpage}};
      if (m.forward)
        jm["fwd"] = {{"from", m.forward->fromUserId}, {"name", m.forward->fromName},
                     {"date", m.forward->dateMs}};
      jc["messages"].push_back(jm);
    }
    jc["events"] = Json::array();
    // Each event is a five-element array [kind, pts, ptsCount, ids, pinned]. loadFrom reads it by
    // position with at(), so this order is part of the format.
    for (auto& e : ch.events)
      jc["events"].push_back({static_cast<int>(e.kind), e.pts, e.ptsCount, e.ids, e.pinned});
    j["channels"].push_back(jc);
  }
  j["otherChats"] = Json::array();
  // Chats kept per owner are flattened into one array with an "owner" field on each entry;
  // loadFrom groups them back by that field.
  for (auto& [owner, chats] : m_otherChats)
    for (auto& o : chats)
      j["otherChats"].push_back({{"owner", owner}, {"group", o.group}, {"id", o.id}, {"accessHash", o.accessHash},
                                 {"title", o.title}, {"top", o.topMessageId}, {"date", o.dateMs}, {"text", o.text}});
  if (!writeFile(fs::path(dir) / "state.json", j.dump()))
    logWarn("tgemu", "could not write the state to " + dir);
}

// Replaces the whole World from dir. It returns false and changes nothing when state.json is
// missing, unreadable or not a JSON object. After that the collections are cleared first. A
// missing required field or a wrong type then throws, is logged and returns false, leaving only
// what was read before the error.
bool World::loadFrom(const std::string& dir) {
  auto text = readFile(fs::path(dir) / "state.json");
  if (!text) return false;
  auto parsed = parseJson(*text);
  if (!parsed || !parsed->is_object()) return false;
  const Json& j = *parsed;
  // Always returns a non-null pointer: a missing or unreadable blob file gives an empty string.
  auto blob = [&](const std::string& name) {
    auto b = readFile(fs::path(dir) / "blobs" / name);
    return std::make_shared<const std::string>(b.value_or(std::string()));
  };
  try {
    m_accounts.clear();
    m_auths.clear();
    m_documents.clear();
    m_photos.clear();
    m_channels.clear();
    m_otherChats.clear();
    // A state without "nextId" restarts ids at 1000.
    m_nextId = j.value("nextId", int64_t{1000});
    for (auto& ja : j.value("accounts", Json::array())) {
      Account a;
      // Fields read with at() are required, and their absence throws and ends the load; value()
      // fields fall back to the given default.
      a.userId = ja.at("userId");
      a.accessHash = ja.at("accessHash");
      a.phone = ja.at("phone");
      a.firstName = ja.value("first", "");
      a.lastName = ja.value("last", "");
      a.username = ja.value("username", "");
      // Clamped to 1..m_options.dcs, so a state saved with more data centres still loads. With dcs
      // = 3, a stored 5 becomes 3 and a stored 0 becomes 1.
      a.homeDc = std::clamp(ja.value("dc", 1), 1, m_options.dcs);
      // Any "srp" object sets a password; missing salt or verifier keys decode to empty strings.
      if (ja.contains("srp")) {
        auto s = std::make_shared<SrpSecret>();
        s->salt1 = fromHex(ja["srp"].value("salt1", ""));
        s->salt2 = fromHex(ja["srp"].value("salt2", ""));
        s->verifier = fromHex(ja["srp"].value("v", ""));
        a.password = s;
      }
      m_accounts.push_back(std::move(a));
    }
    for (auto& ja : j.value("auths", Json::array())) {
      Authorization a;
      a.hash = ja.at("hash");
      a.authKeyId = ja.at("key");
      a.userId = ja.at("user");
      // Unlike accounts, documents and photos, an authorization's dc is taken as stored, without
      // clamping.
      a.dc = ja.value("dc", 1);
      a.deviceModel = ja.value("device", "");
      a.platform = ja.value("platform", "");
      a.systemVersion = ja.value("system", "");
      a.appName = ja.value("app", "");
      a.appVersion = ja.value("appVersion", "");
      a.apiId = ja.value("apiId", "");
      a.createdMs = ja.value("created", int64_t{0});
      a.activeMs = ja.value("active", int64_t{0});
      m_auths.push_back(a);
    }
    for (auto& jd : j.value("documents", Json::array())) {
      Document d;
      d.id = jd.at("id");
      d.accessHash = jd.at("accessHash");
      d.dateMs = jd.value("date", int64_t{0});
      d.mimeType = jd.value("mime", "");
      d.dc = std::clamp(jd.value("dc", 1), 1, m_options.dcs);
      d.attributes = attrsFrom(jd.value("attrs", Json::array()));
      d.refs = refsFrom(jd.value("refs", Json::array()));
      d.bytes = blob(blobName("doc", d.id, ""));
      for (auto& t : jd.value("thumbs", Json::array())) {
        // A thumbnail without a type reads as "m", and that default also picks the blob: document
        // 7 loads "doc-7-m".
        std::string type = t.value("type", "m");
        d.thumbs.push_back({type, t.value("w", 0), t.value("h", 0), blob(blobName("doc", d.id, type))});
      }
      m_documents.emplace(d.id, std::move(d));
    }
    for (auto& jp : j.value("photos", Json::array())) {
      Photo p;
      p.id = jp.at("id");
      p.accessHash = jp.at("accessHash");
      p.dateMs = jp.value("date", int64_t{0});
      p.dc = std::clamp(jp.value("dc", 1), 1, m_options.dcs);
      p.refs = refsFrom(jp.value("refs", Json::array()));
      for (auto& s : jp.value("sizes", Json::array())) {
        // A photo size without a type reads as "x", and that default picks the blob name the same
        // way.
        std::string type = s.value("type", "x");
        p.sizes.push_back({type, s.value("w", 0), s.value("h", 0), blob(blobName("photo", p.id, type))});
      }
      m_photos.emplace(p.id, std::move(p));
    }
    for (auto& jc : j.value("channels", Json::array())) {
      Channel ch;
      ch.id = jc.at("id");
      ch.accessHash = jc.at("accessHash");
      ch.creatorUserId = jc.at("creator");
      ch.title = jc.value("title", "");
      ch.about = jc.value("about", "");
      // A channel without the field loads as a broadcast channel.
      ch.broadcast = jc.value("broadcast", true);
      ch.deleted = jc.value("deleted", false);
      ch.dateMs = jc.value("date", int64_t{0});
      ch.pts = jc.value("pts", 0);
      ch.nextMessageId = jc.value("nextMessageId", 1);
      ch.pinnedMsgId = jc.value("pinned", 0);
      // Any other length leaves ch.notify at its default.
      if (auto n = jc.value("notify", Json::array()); n.size() == 3)
        ch.notify = {n[0].get<bool>(), n[1].get<bool>(), n[2].get<int>()};
      for (auto& r : jc.value("randomIds", Json::array())) ch.randomIds.insert(r.get<int64_t>());
      for (auto& m : jc.value("members", Json::array())) ch.members.insert(m.get<int64_t>());
      for (auto& jm : jc.value("messages", Json::array())) {
        Message m;
        m.id = jm.at("id");
        m.dateMs = jm.value("date", int64_t{0});
        m.editDateMs = jm.value("edit", int64_t{0});
        m.text = jm.value("text", "");
        m.silent = jm.value("silent", false);
        m.pinned = jm.value("pinned", false);
        m.documentId = jm.value("doc", int64_t{0});
        m.photoId = jm.value("photo", int64_t{0});
        m.action = static_cast<ServiceAction>(jm.value("action", 0));
        m.replyToId = jm.value("replyTo", 0);
        m.channelTitle = jm.value("title", "");
        m.noWebpage = jm.value("noWebpage", false);
        if (jm.contains("fwd"))
          m.forward = ForwardHeader{jm["fwd"].value("from", int64_t{0}), jm["fwd"].value("name", ""),
                                    jm["fwd"].value("date", int64_t{0})};
        ch.messages.emplace(m.id, std::move(m));
      }
      for (auto& je : jc.value("events", Json::array())) {
        ChannelEvent e;
        // Each element is read by position with at(), so a shorter array throws and ends the load.
        e.kind = static_cast<UpdateKind>(je.at(0).get<int>());
        e.pts = je.at(1);
        e.ptsCount = je.at(2);
        e.ids = je.at(3).get<std::vector<int>>();
        e.pinned = je.at(4);
        ch.events.push_back(std::move(e));
      }
      m_channels.emplace(ch.id, std::move(ch));
    }
    for (auto& jo : j.value("otherChats", Json::array())) {
      OtherChat o;
      o.group = jo.value("group", false);
      o.id = jo.at("id");
      o.accessHash = jo.value("accessHash", int64_t{0});
      o.title = jo.value("title", "");
      o.topMessageId = jo.value("top", 0);
      o.dateMs = jo.value("date", int64_t{0});
      o.text = jo.value("text", "");
      // The owner is required, and entries are regrouped under it in file order.
      m_otherChats[jo.at("owner").get<int64_t>()].push_back(std::move(o));
    }
  } catch (const std::exception& e) {
    logWarn("tgemu", std::string("unreadable state in ") + dir + ": " + e.what());
    return false;
  }
  // Runs only after a complete load, since every failure path returns before it.
  touch();
  return true;
}

}  // namespace vantor::tgemu
