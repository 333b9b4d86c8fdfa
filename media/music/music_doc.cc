/*
 * Holds the merge rules and JSON conversions for the shared music document laid out in the header.
 * MusicRules supplies the empty copy and the version check. Its merge folds a remote copy into the
 * local one, and hasNews runs the same winning tests from the local side to tell whether the other
 * copy would take anything. The free functions handle single entries: scanned tags and edits go to
 * the library, while per-device play pairs are written and trimmed by recordPlayIn and totalled by
 * playStats. The readers here treat a member of the wrong type as absent rather than failing.
 */
#include "media/music/music_doc.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace vantor::media {
namespace {

// Missing keys and non-object inputs give a shared static null, so callers can chain lookups such
// as memberOf(memberOf(doc, "h"), dev) without checks.
const Json& memberOf(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Pointer form of memberOf: nullptr when the map is not an object or lacks the key, so callers can
// tell an absent entry from a stored null.
const Json* entryOf(const Json& map, const std::string& key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// Missing members and values numberAsInt64 cannot read both give the fallback, so a stamp or wipe
// time of the wrong type reads as 0.
int64_t intOf(const Json& obj, const char* key, int64_t fallback = 0) {
  return numberAsInt64(memberOf(obj, key)).value_or(fallback);
}

// A number as an int the library can hold; out of range counts as unknown.
std::optional<int> smallInt(const Json& v) {
  std::optional<int64_t> n = numberAsInt64(v);
  // For example 1e12 passes numberAsInt64 but fails the INT_MAX bound, so a `t` entry holding it
  // is rejected whole by scannedTagsOf.
  if (!n || *n < INT_MIN || *n > INT_MAX) return std::nullopt;
  return static_cast<int>(*n);
}

// The five keyed maps: empty() creates each as an object and a newer wipe in merge resets each,
// while `v` and `w` stay outside them.
constexpr const char* kMaps[] = {"t", "e", "a", "h", "p"};

// `u` of an edit, cover choice or playlist; nothing when not an object.
std::optional<int64_t> recordStamp(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  // A record without a usable `u` stamps as 0, so it is taken only where the key is missing, and
  // it loses to any positive stamp.
  return intOf(record, "u", 0);
}

// A play-history pair: [count, last play].
struct Plays {
  int64_t count = 0;
  int64_t last = 0;
};
std::optional<Plays> playsOf(const Json& v) {
  // Anything but exactly two numbers is malformed, and callers skip it rather than compare it.
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  std::optional<int64_t> count = numberAsInt64(v[0]);
  std::optional<int64_t> last = numberAsInt64(v[1]);
  if (!count || !last) return std::nullopt;
  return Plays{*count, *last};
}
bool playsWin(const Plays& theirs, const std::optional<Plays>& ours) {
  // With no usable local pair the remote one wins; otherwise count decides first, then time: [6,
  // 50] beats [5, 100], [5, 101] beats [5, 100], and an equal pair never wins, so merging the same
  // copy twice changes nothing.
  return !ours || theirs.count > ours->count || (theirs.count == ours->count && theirs.last > ours->last);
}

class MusicRules : public engine::SharedDocRules {
 public:
  engine::SharedKind kind() const override { return engine::SharedKind::Music; }

  Json empty() const override {
    // A fresh copy has `w` 0, so it yields to any wipe another device has made.
    Json doc{{"v", 1}, {"w", 0}};
    for (const char* m : kMaps) doc[m] = Json::object();
    return doc;
  }

  bool accepts(const Json& doc) const override {
    const Json& v = memberOf(doc, "v");
    // Requires a number equal to 1; the string "1" or a missing `v` is refused.
    return v.is_number() && numberAsInt64(v) == 1;
  }

  engine::MergeOutcome merge(Json& local, const Json& remote) const override {
    engine::MergeOutcome out;
    // A default MergeOutcome reports no change, so a refused remote leaves local untouched.
    if (!accepts(remote)) return out;
    const int64_t ours = intOf(local, "w");
    const int64_t theirs = intOf(remote, "w");
    // Equal wipe times fall through to the entry merge below without emptying anything.
    if (theirs < ours) return out;
    if (theirs > ours) {
      // Emptying comes before the entry merge so nothing written before the remote's wipe
      // survives; the remote entries then fill the fresh maps.
      for (const char* m : kMaps) local[m] = Json::object();
      local["w"] = theirs;
      out.changed = out.wiped = true;
    }

    const Json& tags = memberOf(remote, "t");
    if (tags.is_object()) {
      Json& mine = local["t"];
      for (auto it = tags.begin(); it != tags.end(); ++it) {
        // An existing local key keeps its first scan even when the remote's differs, and a
        // malformed remote scan is never copied.
        if (mine.contains(it.key()) || !scannedTagsOf(it.value())) continue;
        mine[it.key()] = it.value();
        out.changed = true;
      }
    }
    for (const char* m : {"p", "e", "a"}) {
      const Json& records = memberOf(remote, m);
      if (!records.is_object()) continue;
      Json& mine = local[m];
      for (auto it = records.begin(); it != records.end(); ++it) {
        std::optional<int64_t> t = recordStamp(it.value());
        if (!t) continue;
        const Json* have = entryOf(mine, it.key());
        std::optional<int64_t> o = have ? recordStamp(*have) : std::nullopt;
        // Only a strictly larger stamp replaces a local record, so a tie keeps ours; a local
        // record that is not an object stamps as nothing and is overwritten.
        if (!o || *t > *o) {
          mine[it.key()] = it.value();
          out.changed = true;
        }
      }
    }
    const Json& history = memberOf(remote, "h");
    if (history.is_object()) {
      Json& mine = local["h"];
      for (auto dev = history.begin(); dev != history.end(); ++dev) {
        if (!dev.value().is_object()) continue;
        for (auto it = dev.value().begin(); it != dev.value().end(); ++it) {
          std::optional<Plays> t = playsOf(it.value());
          if (!t) continue;
          // Looked up afresh per item because an earlier item in this loop may have just created
          // the device slot.
          const Json* device = entryOf(mine, dev.key());
          const Json* have = device ? entryOf(*device, it.key()) : nullptr;
          if (!playsWin(*t, have ? playsOf(*have) : std::nullopt)) continue;
          Json& slot = mine[dev.key()];
          // A local device slot of the wrong type is replaced with an object before the pair is
          // stored in it.
          if (!slot.is_object()) slot = Json::object();
          slot[it.key()] = it.value();
          out.changed = true;
        }
      }
    }
    return out;
  }

  bool hasNews(const Json& local, const Json& remote) const override {
    // A newer wipe is news: the other copy would empty itself to take it.
    if (intOf(local, "w") > intOf(remote, "w")) return true;
    // A differing scan of a file both copies hold is not news, because merge would keep theirs.
    const Json& tags = memberOf(local, "t");
    if (tags.is_object()) {
      const Json& theirs = memberOf(remote, "t");
      for (auto it = tags.begin(); it != tags.end(); ++it)
        if (scannedTagsOf(it.value()) && !entryOf(theirs, it.key())) return true;
    }
    for (const char* m : {"p", "e", "a"}) {
      const Json& records = memberOf(local, m);
      if (!records.is_object()) continue;
      const Json& theirs = memberOf(remote, m);
      for (auto it = records.begin(); it != records.end(); ++it) {
        std::optional<int64_t> o = recordStamp(it.value());
        if (!o) continue;
        const Json* have = entryOf(theirs, it.key());
        std::optional<int64_t> t = have ? recordStamp(*have) : std::nullopt;
        // Mirrors merge: a local record they lack, or one with a strictly larger stamp, is
        // something they would take.
        if (!t || *o > *t) return true;
      }
    }
    const Json& history = memberOf(local, "h");
    if (history.is_object()) {
      const Json& theirs = memberOf(remote, "h");
      for (auto dev = history.begin(); dev != history.end(); ++dev) {
        if (!dev.value().is_object()) continue;
        // When their copy lacks this device, every well-formed local pair counts as news.
        const Json* device = entryOf(theirs, dev.key());
        for (auto it = dev.value().begin(); it != dev.value().end(); ++it) {
          std::optional<Plays> o = playsOf(it.value());
          if (!o) continue;
          const Json* have = device ? entryOf(*device, it.key()) : nullptr;
          if (playsWin(*o, have ? playsOf(*have) : std::nullopt)) return true;
        }
      }
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<engine::SharedDocRules> musicRules() { return std::make_unique<MusicRules>(); }

Json scannedTagsJson(const ScannedTags& t) {
  // The array order matches the `t` layout, and scannedTagsOf reads the same positions back.
  return Json::array({t.title, t.artist, t.album, t.albumArtist, t.track, t.year, t.duration, t.genre, t.disc});
}

std::optional<ScannedTags> scannedTagsOf(const Json& e) {
  // Positions 0 to 3 and 7 must be strings; the other four go through smallInt and must fit an
  // int.
  if (!e.is_array() || e.size() != 9) return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 7})
    if (!e[i].is_string()) return std::nullopt;
  ScannedTags t;
  std::optional<int> track = smallInt(e[4]), year = smallInt(e[5]), duration = smallInt(e[6]), disc = smallInt(e[8]);
  if (!track || !year || !duration || !disc) return std::nullopt;
  t.title = e[0].get<std::string>();
  t.artist = e[1].get<std::string>();
  t.album = e[2].get<std::string>();
  t.albumArtist = e[3].get<std::string>();
  t.track = *track;
  t.year = *year;
  t.duration = *duration;
  t.genre = e[7].get<std::string>();
  t.disc = *disc;
  return t;
}

std::optional<TagEdit> tagEditOf(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  TagEdit edit;
  auto text = [&](const char* key, std::optional<std::string>& field) {
    const Json& v = memberOf(e, key);
    if (v.is_string()) field = v.get<std::string>();
  };
  // A field of the wrong type stays unset instead of failing the whole edit; a number outside int
  // range also leaves its field unset, since smallInt gives nothing.
  auto number = [&](const char* key, std::optional<int>& field) {
    const Json& v = memberOf(e, key);
    if (v.is_number()) field = smallInt(v);
  };
  text("ti", edit.title);
  text("ar", edit.artist);
  text("al", edit.album);
  text("aa", edit.albumArtist);
  text("g", edit.genre);
  number("tr", edit.track);
  number("y", edit.year);
  number("d", edit.disc);
  edit.updated = intOf(e, "u");
  return edit;
}

void fillFromDocument(SongSource& source, const Json& doc) {
  const Json* t = entryOf(memberOf(doc, "t"), source.itemId);
  // Both fields are assigned even when the item has no entry, so values already in source are
  // cleared rather than kept.
  source.tags = t ? scannedTagsOf(*t) : std::nullopt;
  const Json* e = entryOf(memberOf(doc, "e"), source.itemId);
  source.edit = e ? tagEditOf(*e) : std::nullopt;
}

void recordPlayIn(Json& doc, const std::string& device, const std::string& itemId, int64_t now) {
  Json& history = doc["h"];
  if (!history.is_object()) history = Json::object();
  Json& plays = history[device];
  if (!plays.is_object()) plays = Json::object();
  const Json* have = entryOf(plays, itemId);
  std::optional<Plays> before = have ? playsOf(*have) : std::nullopt;
  // The pair becomes [previous count + 1, now] with a negative or malformed count taken as 0, so a
  // first play writes [1, now].
  plays[itemId] = Json::array({(before ? std::max<int64_t>(before->count, 0) : 0) + 1, now});
  // Trimming starts only above kPlayHistoryMax and then cuts down to kPlayHistoryKeep, so it runs
  // once per few hundred new items rather than on every play.
  if (plays.size() <= kPlayHistoryMax) return;
  // Oldest first (malformed pairs count as never played), ties by item id.
  std::vector<std::pair<int64_t, std::string>> byAge;
  for (auto it = plays.begin(); it != plays.end(); ++it) {
    std::optional<Plays> p = playsOf(it.value());
    // A malformed pair sorts as INT64_MIN and is dropped before any real play.
    byAge.emplace_back(p ? p->last : INT64_MIN, it.key());
  }
  std::sort(byAge.begin(), byAge.end());
  // Erases the oldest size minus kPlayHistoryKeep keys: with 1501 items, i runs from 0 to 300,
  // removing 301 and leaving 1200.
  for (size_t i = 0; i + kPlayHistoryKeep < byAge.size(); ++i) plays.erase(byAge[i].second);
}

std::unordered_map<std::string, PlayStat> playStats(const Json& doc) {
  std::unordered_map<std::string, PlayStat> out;
  const Json& history = memberOf(doc, "h");
  if (!history.is_object()) return out;
  for (auto dev = history.begin(); dev != history.end(); ++dev) {
    if (!dev.value().is_object()) continue;
    for (auto it = dev.value().begin(); it != dev.value().end(); ++it) {
      std::optional<Plays> p = playsOf(it.value());
      // Malformed pairs and counts of zero or less add nothing, so an item seen only that way gets
      // no entry.
      if (!p || p->count <= 0) continue;
      PlayStat& s = out[it.key()];
      // Counts add across devices while the last play is the latest of them: [2, 500] on one
      // device and [2, 2000] on another give {4, 2000}.
      s.count += p->count;
      s.last = std::max(s.last, p->last);
    }
  }
  return out;
}

}  // namespace vantor::media
