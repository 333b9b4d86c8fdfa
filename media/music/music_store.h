// The device's side of the music document (music_doc.h): the local copy in
// the LocalStore's `kv` under "music", synced through the storage channel
// like the other shared documents, with the music library's own delays:
//
//   scanned song         sync after 60 s (subscribers told every 20 songs)
//   end of a scan        sync after 2 s
//   play recorded        sync after 30 s
//   tag edit             sync after 0.8 s
//   playlist change      sync after 1.5 s
//
// The local copy is saved 1.2 s after the last change, but no later than
// 5 s after the first unsaved one.
//
// Playlists live in `p`: {n name, i ordered item ids without duplicates,
// c created, u updated, x 1 when deleted}. Every save of a playlist sets
// `u` to max(now, previous u + 1), so the last writer wins on every device
// even on a clock that went back; a deleted playlist keeps its id with an
// empty list, so the deletion reaches the other devices. Operations on an
// unknown or deleted playlist do nothing.
//
// Threads: the engine loop, like every shared-document store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sync/shared_doc_store.h"
#include "media/music/library.h"

namespace vantor::media {

inline constexpr int64_t kScanSyncMs = 60000;
inline constexpr int64_t kScanEndSyncMs = 2000;
inline constexpr int64_t kPlaySyncMs = 30000;
inline constexpr int64_t kEditSyncMs = 800;
inline constexpr int64_t kPlaylistSyncMs = 1500;
inline constexpr size_t kScanNotifyEvery = 20;

struct Playlist {
  std::string id;
  std::string name;
  std::vector<std::string> items;
  int64_t created = 0;
  int64_t updated = 0;
  bool operator==(const Playlist&) const = default;
};

// A playlist name as typed, under the rules of file names
// (engine/view/names.h): trimmed; nothing when refused.
std::optional<std::string> playlistName(std::string_view typed);

class MusicStore : public engine::SharedDocStore {
 public:
  MusicStore(engine::LocalStore& store, asio::any_io_executor executor, std::shared_ptr<engine::DocScheduler> scheduler);

  // This device's id in the play history: 8 random base-36 characters,
  // made once and kept in the local store under "music.dev".
  std::string deviceId();

  // Scanned tags.
  bool scanned(const std::string& itemId);
  // Writes a song's `t` entry unless another device got there first (the
  // first scan of a file stays). Subscribers hear of it every 20 songs.
  void setScanned(const std::string& itemId, const ScannedTags& tags);
  // A scan ended: subscribers are told and the document syncs soon.
  void scanEnded();

  // Play history of this device.
  void recordPlay(const std::string& itemId);

  // The user's corrections (music_doc.h `e`): the present fields of `edit`
  // join those the song's entry already holds; the edit time is set here
  // (later than the entry's previous one).
  void saveEdit(const std::string& itemId, TagEdit edit);
  // The song's corrections, or nothing.
  std::optional<TagEdit> edit(const std::string& itemId);

  // Playlists, not deleted, most recently updated first.
  std::vector<Playlist> playlists();
  std::optional<Playlist> playlist(const std::string& id);
  // The new playlist's id (12 hexadecimal characters). Duplicate ids are
  // kept once, in their first place.
  std::string createPlaylist(const std::string& name, const std::vector<std::string>& items);
  // Appends the ids not yet present; answers how many were new (nothing is
  // saved when none was).
  size_t addToPlaylist(const std::string& id, const std::vector<std::string>& items);
  void removeFromPlaylist(const std::string& id, const std::vector<std::string>& items);
  // Moves the entry at `from` to `to`; ignored when either is out of range.
  void movePlaylistEntry(const std::string& id, size_t from, size_t to);
  void renamePlaylist(const std::string& id, const std::string& name);
  void deletePlaylist(const std::string& id);

 private:
  // Changes a live playlist's record and stamps it.
  void savePlaylist(const std::string& id, const std::function<void(Json&)>& edit);

  size_t m_unannounced = 0;  // scanned songs subscribers have not heard of
};

}  // namespace vantor::media
