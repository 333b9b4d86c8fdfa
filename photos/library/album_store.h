// Albums: named, ordered lists of drive item ids kept in the app-data
// document, so every device of the account sees them. An album record is
// {n: name, i: ids (no duplicates), c: created, u: updated, cv: cover id,
// x: 1 when deleted}; a deleted album stays as a tombstone with an empty
// list so the deletion reaches the other devices (the greater `u` wins when
// devices merge). Every write sets u = max(now, previous u + 1).
//
// Operations on an unknown or deleted album do nothing (`add` answers 0).
// Each write asks the app-data document for a sync after 1 s.
//
// Threads: the engine loop, like the AppDataStore it wraps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sync/shared_doc_store.h"
#include "photos/library/photo_library.h"

namespace vantor::photos {

class AlbumStore {
 public:
  explicit AlbumStore(engine::AppDataStore& data) : m_data(data) {}

  // Albums without tombstones, most recently updated first.
  std::vector<Album> list();
  std::optional<Album> get(const std::string& id);
  // A new album (ids without duplicates); its id.
  std::string create(const std::string& name, const std::vector<std::string>& ids);
  void rename(const std::string& id, const std::string& name);
  // Appends the ids not yet in the album, in the given order; how many.
  size_t add(const std::string& id, const std::vector<std::string>& ids);
  // Removes the ids; the cover goes when it is among them.
  void remove(const std::string& id, const std::vector<std::string>& ids);
  void setCover(const std::string& id, const std::string& itemId);
  void deleteAlbum(const std::string& id);
  // Albums (without tombstones) whose list holds the item.
  std::vector<Album> albumsOf(const std::string& itemId);

 private:
  // The live record of an album, or nothing.
  std::optional<Json> live(const std::string& id);
  void write(const std::string& id, Json record);

  engine::AppDataStore& m_data;
};

}  // namespace vantor::photos
