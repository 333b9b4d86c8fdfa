/*
 * Keeps the shared music document for this device on top of SharedDocStore, reading the current
 * copy through get() and writing through change() with a delay constant for each kind of write.
 * Scans, plays, tag edits and playlists each write through change(), shaping entries with the
 * music_doc helpers, while reads parse the current copy into Playlist and TagEdit values. Edit and
 * playlist saves give each record a stamp larger than its previous one, so merge's larger-`u` rule
 * favours the newer local write. A per-device id kept in the local key-value store keeps this
 * device's play history apart from others'.
 */
#include "media/music/music_store.h"

#include <algorithm>

#include "base/random.h"
#include "engine/view/names.h"
#include "media/music/music_doc.h"

namespace vantor::media {
namespace {

constexpr const char* kDeviceKey = "music.dev";

// Non-string elements are dropped and a non-array gives an empty list.
std::vector<std::string> stringsOf(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const Json& s : v)
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// Keeps the first occurrence of each id in order: ["a", "b", "a"] gives ["a", "b"].
std::vector<std::string> unique(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

bool live(const Json& record) {
  // A playlist record is live unless its `x` reads as 1; a missing or unreadable `x` counts as 0.
  return record.is_object() && numberAsInt64(record.value("x", Json(0))).value_or(0) != 1;
}

std::optional<Playlist> playlistOf(const std::string& id, const Json& record) {
  if (!live(record)) return std::nullopt;
  Playlist p;
  p.id = id;
  if (auto n = record.find("n"); n != record.end() && n->is_string()) p.name = n->get<std::string>();
  // Duplicate items in a stored record are collapsed when read.
  if (auto i = record.find("i"); i != record.end()) p.items = unique(stringsOf(*i));
  p.created = numberAsInt64(record.value("c", Json(0))).value_or(0);
  p.updated = numberAsInt64(record.value("u", Json(0))).value_or(0);
  return p;
}

}  // namespace

std::optional<std::string> playlistName(std::string_view typed) {
  // Returns the checked name only when checkTypedName reports no problem.
  engine::CheckedName checked = engine::checkTypedName(typed);
  if (checked.problem != engine::NameProblem::None) return std::nullopt;
  return std::move(checked.name);
}

MusicStore::MusicStore(engine::LocalStore& store, asio::any_io_executor executor,
                       std::shared_ptr<engine::DocScheduler> scheduler)
    : SharedDocStore(musicRules(), {"music", 1200, 5000, 2000}, store, std::move(executor), std::move(scheduler)) {}

std::string MusicStore::deviceId() {
  // A stored 8-character id is reused, and anything else is replaced, so the device keeps one
  // history slot across runs.
  if (auto have = localStore().getKv(kDeviceKey); have && have->is_string() && have->get<std::string>().size() == 8)
    return have->get<std::string>();
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id;
  // Eight characters drawn from the 36 digits and lowercase letters.
  for (int i = 0; i < 8; ++i) id.push_back(kDigits[randomU64() % 36]);
  localStore().setKv(kDeviceKey, OrderedJson(id));
  return id;
}

bool MusicStore::scanned(const std::string& itemId) {
  const Json& t = get().at("t");
  auto it = t.find(itemId);
  return it != t.end() && scannedTagsOf(*it).has_value();
}

void MusicStore::setScanned(const std::string& itemId, const ScannedTags& tags) {
  // A file already scanned keeps its first tags, matching merge's first-scan-wins rule.
  if (scanned(itemId)) return;
  // Only every kScanNotifyEvery-th new scan passes announce as true; scanEnded resets the counter
  // and calls notify() once the scan is over.
  const bool announce = ++m_unannounced >= kScanNotifyEvery;
  if (announce) m_unannounced = 0;
  change([&](Json& doc) { doc["t"][itemId] = scannedTagsJson(tags); }, kScanSyncMs, announce);
}

void MusicStore::scanEnded() {
  m_unannounced = 0;
  notify();
  requestSync(kScanEndSyncMs);
}

void MusicStore::recordPlay(const std::string& itemId) {
  const std::string device = deviceId();
  const int64_t at = now();
  change([&](Json& doc) { recordPlayIn(doc, device, itemId, at); }, kPlaySyncMs);
}

void MusicStore::saveEdit(const std::string& itemId, TagEdit edit) {
  change(
      [&](Json& doc) {
        Json& entry = doc["e"][itemId];
        // Fields edited before and not now stay: a folder-wide artist must
        // not undo a title corrected earlier.
        Json out = entry.is_object() ? entry : Json::object();
        const int64_t before = numberAsInt64(out.value("u", Json(0))).value_or(0);
        if (edit.title) out["ti"] = *edit.title;
        if (edit.artist) out["ar"] = *edit.artist;
        if (edit.album) out["al"] = *edit.album;
        if (edit.albumArtist) out["aa"] = *edit.albumArtist;
        if (edit.track) out["tr"] = *edit.track;
        if (edit.year) out["y"] = *edit.year;
        if (edit.genre) out["g"] = *edit.genre;
        if (edit.disc) out["d"] = *edit.disc;
        // The stamp is at least one past the previous one, so even with a clock behind the earlier
        // write the edit still wins merge's strictly-larger test on other copies.
        out["u"] = std::max(now(), before + 1);
        entry = std::move(out);
      },
      kEditSyncMs);
}

std::optional<TagEdit> MusicStore::edit(const std::string& itemId) {
  const Json& e = get().at("e");
  auto it = e.find(itemId);
  return it == e.end() ? std::nullopt : tagEditOf(*it);
}

std::vector<Playlist> MusicStore::playlists() {
  std::vector<Playlist> out;
  const Json& p = get().at("p");
  for (auto it = p.begin(); it != p.end(); ++it)
    if (auto pl = playlistOf(it.key(), it.value())) out.push_back(std::move(*pl));
  // Most recently updated first, ties by id; deleted playlists were already left out by
  // playlistOf.
  std::stable_sort(out.begin(), out.end(), [](const Playlist& a, const Playlist& b) {
    return a.updated != b.updated ? a.updated > b.updated : a.id < b.id;
  });
  return out;
}

std::optional<Playlist> MusicStore::playlist(const std::string& id) {
  const Json& p = get().at("p");
  auto it = p.find(id);
  return it == p.end() ? std::nullopt : playlistOf(id, *it);
}

std::string MusicStore::createPlaylist(const std::string& name, const std::vector<std::string>& items) {
  std::string id;
  do {
    // Six random bytes give a 12-character hex id, retried until unused in the current copy,
    // deleted records included.
    id = toHex(randomBytes(6));
  } while (get().at("p").contains(id));
  const int64_t at = now();
  change([&](Json& doc) { doc["p"][id] = Json{{"n", name}, {"i", unique(items)}, {"c", at}, {"u", at}}; },
         kPlaylistSyncMs);
  return id;
}

void MusicStore::savePlaylist(const std::string& id, const std::function<void(Json&)>& edit) {
  // Missing and deleted playlists are left as they are.
  if (!playlist(id)) return;
  change(
      [&](Json& doc) {
        Json& record = doc["p"][id];
        const int64_t before = numberAsInt64(record.value("u", Json(0))).value_or(0);
        edit(record);
        // The same growing stamp as saveEdit, so each playlist change beats the stored one in
        // merge.
        record["u"] = std::max(now(), before + 1);
      },
      kPlaylistSyncMs);
}

size_t MusicStore::addToPlaylist(const std::string& id, const std::vector<std::string>& items) {
  std::optional<Playlist> p = playlist(id);
  if (!p) return 0;
  std::vector<std::string> added;
  for (const std::string& item : unique(items))
    if (std::find(p->items.begin(), p->items.end(), item) == p->items.end()) added.push_back(item);
  // added holds only items neither repeated in the input nor already listed; its size is returned,
  // and nothing new means no write.
  if (added.empty()) return 0;
  std::vector<std::string> all = p->items;
  all.insert(all.end(), added.begin(), added.end());
  savePlaylist(id, [&](Json& record) { record["i"] = all; });
  return added.size();
}

void MusicStore::removeFromPlaylist(const std::string& id, const std::vector<std::string>& items) {
  std::optional<Playlist> p = playlist(id);
  if (!p) return;
  std::vector<std::string> kept;
  for (const std::string& item : p->items)
    if (std::find(items.begin(), items.end(), item) == items.end()) kept.push_back(item);
  // Every listed item is removed; an unchanged list is still saved and stamped.
  savePlaylist(id, [&](Json& record) { record["i"] = kept; });
}

void MusicStore::movePlaylistEntry(const std::string& id, size_t from, size_t to) {
  std::optional<Playlist> p = playlist(id);
  if (!p || from >= p->items.size() || to >= p->items.size() || from == to) return;
  std::vector<std::string> items = p->items;
  std::string moved = items[from];
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
  // The item is removed first and reinserted at `to` in the shortened list: [a, b, c] with from 0
  // and to 2 gives [b, c, a].
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), moved);
  savePlaylist(id, [&](Json& record) { record["i"] = items; });
}

void MusicStore::renamePlaylist(const std::string& id, const std::string& name) {
  savePlaylist(id, [&](Json& record) { record["n"] = name; });
}

void MusicStore::deletePlaylist(const std::string& id) {
  // The record stays as a marked deletion with `x` 1 instead of being erased: an erased key would
  // be missing here, and merge would take another copy's live record back.
  savePlaylist(id, [](Json& record) {
    record["x"] = 1;
    record["i"] = Json::array();
  });
}

}  // namespace vantor::media
