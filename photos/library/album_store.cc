/*
 * Albums live as records inside the app-data document. Each change reads a copy of the record
 * through `live`, edits it and hands it back through `write`. Reads go through a PhotoLibrary
 * built from the albums map alone, so AlbumStore and the library's album views parse records in
 * one place.
 */
#include "photos/library/album_store.h"

#include <algorithm>
#include <unordered_set>

#include "base/random.h"

namespace vantor::photos {

namespace {

// A missing `u`, or one that numberAsInt64 cannot turn into an integer, reads as 0, so the first
// write of such a record stamps at least 1.
int64_t stampOf(const Json& record) { return numberAsInt64(record.value("u", Json(0))).value_or(0); }

// Only a numeric `x` equal to 1 marks a tombstone; the library applies the same test when it
// parses album records.
bool isTombstone(const Json& record) {
  auto x = record.find("x");
  return x != record.end() && x->is_number() && x->get<double>() == 1;
}

std::vector<std::string> idsOf(const Json& record) {
  std::vector<std::string> out;
  if (auto list = record.find("i"); list != record.end() && list->is_array())
    for (const Json& v : *list)
      if (v.is_string()) out.push_back(v);
  return out;
}

}  // namespace

std::optional<Json> AlbumStore::live(const std::string& id) {
  const Json& doc = m_data.get();
  auto albums = doc.find("albums");
  if (albums == doc.end() || !albums->is_object()) return std::nullopt;
  auto it = albums->find(id);
  // A tombstone gets the same answer as an unknown id, which is why every operation on a deleted
  // album does nothing.
  if (it == albums->end() || !it->is_object() || isTombstone(*it)) return std::nullopt;
  return *it;
}

void AlbumStore::write(const std::string& id, Json record) {
  // Example: a previous u of 1001 with the clock at 1001 gives 1002, so two writes within one
  // millisecond still order; a clock of 5000 wins outright.
  record["u"] = std::max(m_data.nowMs(), stampOf(record) + 1);
  m_data.setAlbum(id, record);
}

std::vector<Album> AlbumStore::list() {
  LibraryInputs in;
  const Json& doc = m_data.get();
  if (auto albums = doc.find("albums"); albums != doc.end()) in.albums = *albums;
  // With no snapshot and no geocoder the library starts from an empty snapshot, so only album
  // parsing and its newest-update-first sort do any work.
  return PhotoLibrary::build(std::move(in), nullptr, [](int64_t) { return int64_t(0); })->albums();
}

std::optional<Album> AlbumStore::get(const std::string& id) {
  for (Album& a : list())
    if (a.id == id) return std::move(a);
  return std::nullopt;
}

std::string AlbumStore::create(const std::string& name, const std::vector<std::string>& ids) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids)
    if (seen.insert(id).second) unique.push_back(id);
  const std::string id = newId();
  const int64_t now = m_data.nowMs();
  // Stored directly rather than through `write`, because a fresh id has no earlier stamp; `c` and
  // `u` start equal.
  m_data.setAlbum(id, Json{{"n", name}, {"i", unique}, {"c", now}, {"u", now}});
  return id;
}

void AlbumStore::rename(const std::string& id, const std::string& name) {
  auto record = live(id);
  if (!record) return;
  (*record)["n"] = name;
  write(id, std::move(*record));
}

size_t AlbumStore::add(const std::string& id, const std::vector<std::string>& ids) {
  auto record = live(id);
  if (!record) return 0;
  std::vector<std::string> list = idsOf(*record);
  std::unordered_set<std::string> present(list.begin(), list.end());
  size_t added = 0;
  for (const std::string& item : ids)
    if (present.insert(item).second) {
      list.push_back(item);
      ++added;
    }
  // When nothing is new there is no write at all, so `u` and the pending sync stay untouched.
  if (added == 0) return 0;
  (*record)["i"] = list;
  write(id, std::move(*record));
  return added;
}

void AlbumStore::remove(const std::string& id, const std::vector<std::string>& ids) {
  auto record = live(id);
  if (!record) return;
  const std::unordered_set<std::string> gone(ids.begin(), ids.end());
  std::vector<std::string> list = idsOf(*record);
  std::erase_if(list, [&](const std::string& item) { return gone.count(item) > 0; });
  (*record)["i"] = list;
  if (auto cv = record->find("cv"); cv != record->end() && cv->is_string() && gone.count(cv->get<std::string>()))
    record->erase("cv");
  write(id, std::move(*record));
}

void AlbumStore::setCover(const std::string& id, const std::string& itemId) {
  auto record = live(id);
  if (!record) return;
  (*record)["cv"] = itemId;
  write(id, std::move(*record));
}

void AlbumStore::deleteAlbum(const std::string& id) {
  auto record = live(id);
  if (!record) return;
  (*record)["i"] = Json::array();
  (*record)["x"] = 1;
  record->erase("cv");
  write(id, std::move(*record));
}

std::vector<Album> AlbumStore::albumsOf(const std::string& itemId) {
  std::vector<Album> out;
  for (Album& a : list())
    if (std::find(a.items.begin(), a.items.end(), itemId) != a.items.end()) out.push_back(std::move(a));
  return out;
}

}  // namespace vantor::photos
