/*
 * Holds the merge rules for three kinds of shared document (app data, faces, things), each a
 * version-1 JSON object copied between devices. A rules object checks whether a remote copy is
 * acceptable, folds it into the local copy member by member under a per-member policy (newer stamp
 * wins, first entry stays, or a richer entry replaces a poorer one), and hasNews answers the
 * reverse question: whether the local copy holds something the remote would take. The face and
 * thing documents also carry a wipe counter "w" that empties their results when a higher one
 * arrives. decodeSharedDoc turns channel bytes into an object, complete repairs members that are
 * missing or of the wrong type from empty(), and rulesFor picks the rules for a kind.
 */
#include "engine/sync/shared_doc_rules.h"

#include <string>

#include "engine/model/gzip.h"

namespace vantor::engine {

namespace {

// A number member as an integer; `fallback` when absent or not a number.
int64_t intOf(const Json& obj, std::string_view key, int64_t fallback = 0) {
  // A member that is present but that numberAsInt64 cannot convert also yields the fallback.
  if (!obj.is_object()) return fallback;
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return fallback;
  return numberAsInt64(*it).value_or(fallback);
}

// A shared static null stands in for an absent member, so callers can chain lookups on any input
// without inserting members into a const document.
const Json& memberOf(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? kNull : *it;
}

// Unlike memberOf, a null pointer tells an absent key apart from a key whose value is null.
const Json* entryOf(const Json& map, const std::string& key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// The -1 fallback keeps an absent "v" from matching, and "v" must also be a JSON number.
bool hasVersion1(const Json& doc) { return doc.is_object() && intOf(doc, "v", -1) == 1 && memberOf(doc, "v").is_number(); }

bool hasModel(const Json& doc, std::string_view model) {
  const Json& m = memberOf(doc, "m");
  return m.is_string() && m.get_ref<const std::string&>() == model;
}

// Map members whose entries are replaced under a "newer wins" rule:
// `stamp` reads the entry's time, or nothing when the entry is malformed.
template <typename Stamp>
bool mergeNewer(Json& local, const Json& remote, Stamp stamp) {
  // Remote entries without a stamp are skipped, and a local entry without a valid stamp is always
  // overwritten. Ties keep the local entry: ours u=5 with theirs u=5 stays, while theirs u=6
  // replaces it.
  if (!remote.is_object()) return false;
  bool changed = false;
  for (auto it = remote.begin(); it != remote.end(); ++it) {
    const std::optional<int64_t> theirs = stamp(it.value());
    if (!theirs) continue;
    const Json* mine = entryOf(local, it.key());
    const std::optional<int64_t> ours = mine ? stamp(*mine) : std::nullopt;
    if (!ours || *theirs > *ours) {
      local[it.key()] = it.value();
      changed = true;
    }
  }
  return changed;
}

template <typename Stamp>
bool newerIn(const Json& local, const Json& remote, Stamp stamp) {
  // True as soon as one local entry would win if merged into remote with mergeNewer, so it mirrors
  // that rule in the other direction.
  if (!local.is_object()) return false;
  for (auto it = local.begin(); it != local.end(); ++it) {
    const std::optional<int64_t> ours = stamp(it.value());
    if (!ours) continue;
    const Json* theirs = entryOf(remote, it.key());
    const std::optional<int64_t> t = theirs ? stamp(*theirs) : std::nullopt;
    if (!t || *ours > *t) return true;
  }
  return false;
}

// Map members where the first entry written stays: missing ones are added.
template <typename Valid>
bool mergeMissing(Json& local, const Json& remote, Valid valid) {
  // Any existing key blocks the remote entry, even when the local value fails `valid`.
  if (!remote.is_object()) return false;
  bool changed = false;
  for (auto it = remote.begin(); it != remote.end(); ++it) {
    if (!valid(it.value()) || local.contains(it.key())) continue;
    local[it.key()] = it.value();
    changed = true;
  }
  return changed;
}

template <typename Valid>
bool missingIn(const Json& local, const Json& remote, Valid valid) {
  // Only presence in remote is checked; remote values are not validated.
  if (!local.is_object()) return false;
  for (auto it = local.begin(); it != local.end(); ++it)
    if (valid(it.value()) && !entryOf(remote, it.key())) return true;
  return false;
}

// `u` of an object record (albums, people); absent = 0.
std::optional<int64_t> recordStamp(const Json& record) {
  // An object without "u" counts as stamp 0, so it still merges but loses to any stamped record.
  if (!record.is_object()) return std::nullopt;
  return intOf(record, "u", 0);
}

// A face label: [value, time].
std::optional<int64_t> labelStamp(const Json& label) {
  // ["Ann", 1700] gives 1700; ["Ann"] or [3, 1700] gives nothing and the label is ignored.
  if (!label.is_array() || label.size() != 2 || !label[0].is_string()) return std::nullopt;
  return numberAsInt64(label[1]);
}

bool isPhotoEntry(const Json& e) {
  if (!e.is_array() || (e.size() != 1 && e.size() != 3)) return false;
  for (const Json& v : e)
    if (!v.is_number()) return false;
  return true;
}

bool isThingsEntry(const Json& e) {
  if (!e.is_array() || e.empty() || e.size() > 2) return false;
  for (const Json& v : e)
    if (!v.is_string()) return false;
  return true;
}

bool isString(const Json& e) { return e.is_string(); }
bool isNumber(const Json& e) { return e.is_number(); }

// The wipe rule of the analysis documents: an older remote is ignored; a
// newer one empties the local results first. Answers whether to go on.
bool takeWipe(Json& local, const Json& remote, std::initializer_list<const char*> members, MergeOutcome& out) {
  // An absent "w" counts as 0. With local w=2: a remote w=3 empties the listed members, sets w=3
  // and lets the merge go on; a remote w=1 stops the merge; a remote w=2 goes on without wiping.
  const int64_t ours = intOf(local, "w", 0);
  const int64_t theirs = intOf(remote, "w", 0);
  if (theirs < ours) return false;
  if (theirs > ours) {
    for (const char* m : members) local[m] = Json::object();
    local["w"] = theirs;
    out.changed = true;
    out.wiped = true;
  }
  return true;
}

// The app-data document has no model tag and no wipe counter.
class AppDataRules : public SharedDocRules {
 public:
  SharedKind kind() const override { return SharedKind::Data; }
  Json empty() const override {
    return Json{{"v", 1},
                {"prefs", Json{{"photoBackup", true}, {"photoFolders", Json::array()}, {"u", 0}}},
                {"photos", Json::object()}};
  }
  bool accepts(const Json& doc) const override { return hasVersion1(doc); }

  // Photos use photoEntryReplaces, prefs are taken whole-member when their "u" is higher, the
  // vault follows compareVaults, and albums go by newer "u".
  MergeOutcome merge(Json& local, const Json& remote) const override {
    MergeOutcome out;
    if (!accepts(remote)) return out;
    const Json& photos = memberOf(remote, "photos");
    if (photos.is_object()) {
      Json& mine = local["photos"];
      for (auto it = photos.begin(); it != photos.end(); ++it) {
        const Json* ours = entryOf(mine, it.key());
        if (photoEntryReplaces(ours ? *ours : Json(), it.value())) {
          mine[it.key()] = it.value();
          out.changed = true;
        }
      }
    }
    const Json& prefs = memberOf(remote, "prefs");
    // Prefs are copied member by member over the local ones, so local members that the remote
    // lacks survive; an absent local prefs counts as u=0.
    if (prefs.is_object() && intOf(prefs, "u", 0) > intOf(local["prefs"], "u", 0)) {
      Json& mine = local["prefs"];
      for (auto it = prefs.begin(); it != prefs.end(); ++it) mine[it.key()] = it.value();
      out.changed = true;
    }
    const Json& vault = memberOf(remote, "vault");
    if (compareVaults(vault, memberOf(local, "vault")) > 0) {
      local["vault"] = vault;
      out.changed = true;
    }
    const Json& albums = memberOf(remote, "albums");
    // The local albums map is created, or replaced if it is not an object, only when the remote
    // has at least one album.
    if (albums.is_object() && !albums.empty()) {
      if (!local.contains("albums") || !local["albums"].is_object()) local["albums"] = Json::object();
      out.changed |= mergeNewer(local["albums"], albums, recordStamp);
    }
    return out;
  }

  // Each test asks whether the remote would take something from the local copy under the same rule
  // that merge uses.
  bool hasNews(const Json& local, const Json& remote) const override {
    if (intOf(memberOf(local, "prefs"), "u", 0) > intOf(memberOf(remote, "prefs"), "u", 0)) return true;
    if (compareVaults(memberOf(local, "vault"), memberOf(remote, "vault")) > 0) return true;
    if (newerIn(memberOf(local, "albums"), memberOf(remote, "albums"), recordStamp)) return true;
    const Json& photos = memberOf(local, "photos");
    const Json& theirs = memberOf(remote, "photos");
    if (photos.is_object()) {
      for (auto it = photos.begin(); it != photos.end(); ++it) {
        const Json* t = entryOf(theirs, it.key());
        if (photoEntryReplaces(t ? *t : Json(), it.value())) return true;
      }
    }
    return false;
  }
};

// Photos and "no" keep their first entry, people and labels keep the newest, and all four are
// emptied by a newer wipe.
class FaceRules : public SharedDocRules {
 public:
  SharedKind kind() const override { return SharedKind::Faces; }
  Json empty() const override {
    return Json{{"v", 1},
                {"m", kFacesModel},
                {"photos", Json::object()},
                {"people", Json::object()},
                {"labels", Json::object()},
                {"no", Json::object()}};
  }
  bool accepts(const Json& doc) const override { return hasVersion1(doc) && hasModel(doc, kFacesModel); }

  MergeOutcome merge(Json& local, const Json& remote) const override {
    MergeOutcome out;
    if (!accepts(remote)) return out;
    // The wipe runs first so that the remote entries are merged into the freshly emptied maps.
    if (!takeWipe(local, remote, {"photos", "people", "labels", "no"}, out)) return out;
    out.changed |= mergeMissing(local["photos"], memberOf(remote, "photos"), isString);
    out.changed |= mergeNewer(local["people"], memberOf(remote, "people"), recordStamp);
    out.changed |= mergeNewer(local["labels"], memberOf(remote, "labels"), labelStamp);
    out.changed |= mergeMissing(local["no"], memberOf(remote, "no"), isNumber);
    return out;
  }

  bool hasNews(const Json& local, const Json& remote) const override {
    if (intOf(local, "w", 0) > intOf(remote, "w", 0)) return true;
    return missingIn(memberOf(local, "photos"), memberOf(remote, "photos"), isString) ||
           newerIn(memberOf(local, "people"), memberOf(remote, "people"), recordStamp) ||
           newerIn(memberOf(local, "labels"), memberOf(remote, "labels"), labelStamp) ||
           missingIn(memberOf(local, "no"), memberOf(remote, "no"), isNumber);
  }
};

// A things entry replaces another when there is none, or when it holds
// the text read (two strings) and the other does not.
bool thingsReplaces(const Json* local, const Json& remote) {
  // A one-string entry is replaced by a two-string one, e.g. ["cat"] by ["cat", "text"]; a
  // two-string entry is never replaced.
  if (!isThingsEntry(remote)) return false;
  if (!local || !isThingsEntry(*local)) return true;
  return local->size() == 1 && remote.size() == 2;
}

class ThingRules : public SharedDocRules {
 public:
  SharedKind kind() const override { return SharedKind::Things; }
  Json empty() const override { return Json{{"v", 1}, {"m", kThingsModel}, {"photos", Json::object()}}; }
  bool accepts(const Json& doc) const override { return hasVersion1(doc) && hasModel(doc, kThingsModel); }

  MergeOutcome merge(Json& local, const Json& remote) const override {
    MergeOutcome out;
    if (!accepts(remote)) return out;
    if (!takeWipe(local, remote, {"photos"}, out)) return out;
    const Json& photos = memberOf(remote, "photos");
    // Returning here still reports a wipe recorded by takeWipe.
    if (!photos.is_object()) return out;
    Json& mine = local["photos"];
    for (auto it = photos.begin(); it != photos.end(); ++it) {
      if (thingsReplaces(entryOf(mine, it.key()), it.value())) {
        mine[it.key()] = it.value();
        out.changed = true;
      }
    }
    return out;
  }

  bool hasNews(const Json& local, const Json& remote) const override {
    // A higher local wipe counter alone is news, since the remote would empty its results on
    // taking it.
    if (intOf(local, "w", 0) > intOf(remote, "w", 0)) return true;
    const Json& photos = memberOf(local, "photos");
    if (!photos.is_object()) return false;
    const Json& theirs = memberOf(remote, "photos");
    for (auto it = photos.begin(); it != photos.end(); ++it)
      if (thingsReplaces(entryOf(theirs, it.key()), it.value())) return true;
    return false;
  }
};

}  // namespace

namespace {
// Integer and floating numbers count as one kind, so a "u" stored as 3.0 is not reset.
bool sameKind(const Json& a, const Json& b) { return (a.is_number() && b.is_number()) || a.type() == b.type(); }

// Only members named in `blank` are touched; extra members of `doc` are left as they are.
void fill(Json& doc, const Json& blank) {
  for (auto it = blank.begin(); it != blank.end(); ++it) {
    auto have = doc.find(it.key());
    if (have == doc.end() || !sameKind(*have, it.value())) doc[it.key()] = it.value();
  }
}
}  // namespace

// For Things, {"v":"1","photos":[]} becomes v=1, gains "m", and has its photos replaced by an
// empty object.
void SharedDocRules::complete(Json& doc) const {
  const Json blank = empty();
  fill(doc, blank);
  // Preferences are read member by member; a malformed one takes its default.
  if (kind() == SharedKind::Data) fill(doc["prefs"], blank["prefs"]);
}

// A one- or three-number entry is valid. Local [0] with remote [5] replaces, because a zero first
// value loses to a non-zero one; local [5] with remote [7,1,2] replaces, because three numbers
// beat one; local [5,1,2] is kept against any remote.
bool photoEntryReplaces(const Json& local, const Json& remote) {
  if (!isPhotoEntry(remote)) return false;
  if (!isPhotoEntry(local)) return true;
  const bool localZero = local[0].get<double>() == 0;
  const bool remoteZero = remote[0].get<double>() == 0;
  if (localZero && !remoteZero) return true;
  return local.size() < 3 && remote.size() == 3;
}

// A positive result means `a` should be kept. The order of tests is: presence, then higher "r",
// then for the same id a higher "u", then the earlier "c", then the smaller id text.
int compareVaults(const Json& a, const Json& b) {
  const bool haveA = a.is_object();
  const bool haveB = b.is_object();
  if (!haveA || !haveB) return haveA == haveB ? 0 : (haveA ? 1 : -1);
  const int64_t ra = intOf(a, "r", 0);
  const int64_t rb = intOf(b, "r", 0);
  if (ra != rb) return ra > rb ? 1 : -1;
  const Json& ida = memberOf(a, "id");
  const Json& idb = memberOf(b, "id");
  if (ida == idb) {
    const int64_t ua = intOf(a, "u", 0);
    const int64_t ub = intOf(b, "u", 0);
    return ua == ub ? 0 : (ua > ub ? 1 : -1);
  }
  const int64_t ca = intOf(a, "c", 0);
  const int64_t cb = intOf(b, "c", 0);
  if (ca != cb) return ca < cb ? 1 : -1;
  // Two vaults made in the same millisecond: the smaller id, so every device
  // keeps the same one.
  const std::string sa = ida.is_string() ? ida.get<std::string>() : ida.dump();
  const std::string sb = idb.is_string() ? idb.get<std::string>() : idb.dump();
  return sa < sb ? 1 : -1;
}

// Valid JSON whose top level is not an object is rejected too, so callers can rely on an object.
std::optional<Json> decodeSharedDoc(std::string_view bytes) {
  std::optional<std::string> text = decodeDocument(bytes);
  if (!text) return std::nullopt;
  std::optional<Json> doc = parseJson(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

std::unique_ptr<SharedDocRules> appDataRules() { return std::make_unique<AppDataRules>(); }
std::unique_ptr<SharedDocRules> faceRules() { return std::make_unique<FaceRules>(); }
std::unique_ptr<SharedDocRules> thingRules() { return std::make_unique<ThingRules>(); }

// Each call builds a fresh rules object; an unlisted kind gives a null pointer, which callers must
// check.
std::unique_ptr<SharedDocRules> rulesFor(SharedKind kind) {
  switch (kind) {
    case SharedKind::Data:
      return appDataRules();
    case SharedKind::Faces:
      return faceRules();
    case SharedKind::Things:
      return thingRules();
    default:
      return nullptr;
  }
}

}  // namespace vantor::engine
