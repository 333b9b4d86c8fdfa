// The Music app's commands: the library built in the core from the drive's
// audio files and the shared music document, the songs' covers, the play
// history and the playlists. The page renders what these answer and plays
// songs through the stream endpoint (stream_url).
//
//   music_library → {"version", "songs": [song…], "albums": [album…],
//       "artists": [artist…], "playlists": [playlist…], "plays": {id: [count,
//       last]}, "scan": {running, done, total, paused}}
//       song: {id, name, folder, created, size, mime, title, artist, album,
//       albumArtist, track, year, duration, genre, disc, albumKey,
//       artistKey, known}; album: {key, title, artist, year, tracks,
//       duration}; artist: {key, name, tracks, albums}; playlist: {id,
//       name, items, created, updated}
//   music_cover {id} → the song's cover as JPEG bytes, empty when it has
//       none: the embedded picture downscaled (read once from the head of
//       the file and kept under "cover:" + id), else an image named cover,
//       folder, capa, front or album in the song's folder
//   music_play {id} → null; one play of the song on this device
//   music_scan → null; reads the songs without tags now
//   music_playlist_create {name, ids} → {"id"}
//   music_playlist_edit {id, op: rename|add|remove|move|delete, name?, ids?,
//       from?, to?} → {"added"} (add) or null
//   music_edit {ids, fields, write} → {"saved", "rewrites": [task id…]}: the
//       user's corrections of songs, `fields` any of ti ar al aa g (texts,
//       trimmed; empty clears) and tr d y (non-negative integers; 0 clears),
//       kept in the music document for every device. With `write`, every
//       MP3 among them is also rewritten (media/music/rewrite.h) by a job of
//       the transfer queue, "Gravando informações em “name”"; a rewrite that
//       fails shows in the transfer panel and leaves the file as it was,
//       the edits staying. Unknown ids are left out; none left: "Item não
//       encontrado.".
//
// Events: "music-changed" {version} whenever the library may show something
// else; "music-scan" {running, done, total, paused} while songs are read.
// The scan starts 3 s after the library is first asked for and again when
// the song count changes (media/music/scan.h); a request while one runs
// waits for its end.
//
// Threads: Engine commands on the loop; the library is rebuilt there when
// the item list, the music document or the locale changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/loop.h"
#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "media/music/music_store.h"
#include "media/music/scan.h"

namespace vantor::engine {
class SharedDocs;
class TransferQueue;
}

namespace vantor::bridge {

struct MusicContext;

// How the music commands reach the open drive; each may be empty (no scan,
// no covers read).
struct MusicServices {
  // Up to `length` bytes of the file from `offset`; throws when it cannot.
  std::function<Task<std::string>(const engine::DriveItem&, int64_t length, int64_t offset)> readHead;
  std::function<Task<void>(const std::vector<engine::DriveItem>&)> prepareHeads;
  std::function<Task<std::optional<media::TelegramAudio>>(const engine::DriveItem&)> audioInfo;
  // Telegram's pause and the user's last playback or download.
  std::function<media::Background()> background;
  // The song editor's rewrite: the whole file (with the fraction received),
  // then its content replaced; jobs run on `queue`. Any missing: MP3 files
  // are not rewritten ("Sem conexão com o Telegram").
  std::function<Task<std::string>(const engine::DriveItem&, std::function<void(double)>, CancelSignal)> download;
  std::function<Task<engine::DriveItem>(const engine::DriveItem&, std::string, CancelSignal)> replaceContent;
  engine::TransferQueue* queue = nullptr;
  // Downscales covers; null: on the engine loop.
  WorkerPool* pool = nullptr;
  // The music document's timers; null: steady timers on the loop.
  std::shared_ptr<engine::DocScheduler> scheduler;
};

// Registers the commands. The music document's store is made here and
// joins `docs` (it syncs and resets with the other shared documents) and
// lives on `loop`, the engine's; `store` and `docs` must outlive the table
// and the returned context.
std::shared_ptr<MusicContext> registerMusicCommands(CommandTable& table, CoreContext& core, engine::LocalStore& store,
                                                    engine::SharedDocs& docs, asio::any_io_executor loop,
                                                    MusicServices services);

// The item list changed (a new publication).
void musicItemsChanged(MusicContext& music);

// The store, for the runtime and tests.
media::MusicStore& musicStore(MusicContext& music);

}  // namespace vantor::bridge
