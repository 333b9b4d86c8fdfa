// The music library: every audio file of the drive is a song, grouped into
// albums and artists from its scanned tags, the user's edits, its file name
// and its folder. Nothing is imported; the library is recomputed from the
// song records whenever the items or the music document change.
//
// The callers choose the candidates (plain files, not trashed, not in the
// vault, whose kind is audio) and hand each one over with what the music
// document holds for it. Everything here is pure: no I/O, no shared state,
// safe to call from any thread (each call builds its own collator).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/audio_tags.h"

namespace vantor::media {

// The labels the library shows for what is not known.
inline constexpr std::string_view kUnknownArtist = "Artista desconhecido";
inline constexpr std::string_view kNoAlbum = "Sem álbum";
inline constexpr std::string_view kVariousArtists = "Vários artistas";

// What the scan found in one file, as the music document keeps it: empty
// texts and zero numbers mean unknown; the duration is in whole seconds.
struct ScannedTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string albumArtist;
  int track = 0;
  int year = 0;
  int duration = 0;
  std::string genre;
  int disc = 0;
  bool operator==(const ScannedTags&) const = default;
};

// A user's correction of a song; a present field replaces the scanned one
// (the duration is never edited). `updated` is the edit time (epoch ms).
struct TagEdit {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> albumArtist;
  std::optional<int> track;
  std::optional<int> year;
  std::optional<std::string> genre;
  std::optional<int> disc;
  int64_t updated = 0;
  bool operator==(const TagEdit&) const = default;
};

// What Telegram itself stores for an audio document, used where the file's
// own tags are silent.
struct TelegramAudio {
  std::string title;
  std::string performer;
  int duration = 0;  // seconds
};

// The document entry for a file just read: the file's tags first, then
// Telegram's audio attributes, the track from the file name, the duration
// rounded to whole seconds. A file that is not audio at all reads as an
// empty record and gives an entry with only what the name and Telegram say.
ScannedTags scannedTags(const formats::TagRecord& record, std::string_view fileName,
                        const std::optional<TelegramAudio>& telegram = {});

// One song candidate: the drive item and what the music document holds.
struct SongSource {
  std::string itemId;
  std::string name;        // file name, with its extension
  std::string folderId;    // the parent folder's id
  std::string folderName;  // the parent folder's name
  std::optional<ScannedTags> tags;  // absent until the file was read
  std::optional<TagEdit> edit;
};

struct Song {
  std::string itemId;
  std::string name;
  std::string title;
  std::string artist;
  std::string album;
  std::string albumArtist;  // empty when the tags have none
  int track = 0;
  int year = 0;
  int duration = 0;
  std::string genre;
  int disc = 0;
  std::string albumKey;
  std::string artistKey;
  bool known = false;  // the file's tags were read
};

struct Album {
  std::string key;
  std::string title;
  std::string artist;
  int year = 0;  // the smallest known year of its songs, 0 when none
  std::vector<std::string> tracks;  // item ids by disc, track, file name
  int duration = 0;
};

struct Artist {
  std::string key;
  std::string name;
  std::vector<std::string> tracks;  // item ids, in the library's song order
  std::vector<std::string> albums;  // album keys, newest year first, then by title
};

struct Library {
  std::vector<Song> songs;      // by title
  std::vector<Album> albums;    // by title
  std::vector<Artist> artists;  // by name, the unknown artist last
  std::unordered_map<std::string, size_t> byItem;  // item id → index in songs

  const Song* song(std::string_view itemId) const;
};

// The artist a song is filed under: the album artist, else the artist, cut
// at the first ";", "/" or a "feat."/"feat"/"ft."/"ft" standing between
// spaces; the unknown artist when that leaves nothing.
std::string mainArtist(std::string_view albumArtist, std::string_view artist);

// Builds the library. `locale` is the interface language as a BCP 47 tag
// ("pt-BR", "en"); texts are ordered the way that language orders them, so
// "Álvaro" sorts with the A's. An unknown tag falls back to Portuguese.
Library buildLibrary(const std::vector<SongSource>& sources, std::string_view locale);

// The icon of a genre tile: the first listed word found in the folded genre
// picks one of guitar, drum, wheat, church, speaker, waveform, piano, sun,
// mic, party or radio; empty when none is found.
std::string_view genreIcon(std::string_view genre);

}  // namespace vantor::media
