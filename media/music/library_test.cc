/*
 * Checks buildLibrary, mainArtist, scannedTags and genreIcon against hand-built song sources.
 * Helpers build ScannedTags with a fixed duration and SongSource values with no edit. Each test
 * then builds a library, usually under pt-BR, and looks up songs by id and albums by title and
 * artist, or reads the song, album and artist orders. The cases trace each fallback: name guesses
 * when tags are empty, folders when the album is missing, the various-artists rule, locale
 * collation, newest-first album lists and the cleaning of broken values.
 */
#include "media/music/library.h"

#include <gtest/gtest.h>

#include <limits>

#include "formats/audio_tags_test_util.h"

namespace vantor::media {
namespace {

using formats::testing::Bytes;
using formats::testing::cat;
using formats::testing::id3Frame;
using formats::testing::str;
using formats::testing::syncsafe;
using formats::testing::utf8Text;

// Every tagged song lasts 100 seconds, so an album's duration is 100 times its number of songs.
ScannedTags tags(std::string title, std::string artist, std::string album, std::string albumArtist = "",
                 int track = 0, int year = 0, int disc = 0) {
  ScannedTags t;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.albumArtist = std::move(albumArtist);
  t.track = track;
  t.year = year;
  t.disc = disc;
  t.duration = 100;
  return t;
}

// The edit is always empty here. Tests that need one set src.edit themselves.
SongSource source(std::string id, std::string name, std::string folderId, std::string folderName,
                  std::optional<ScannedTags> t = {}) {
  return SongSource{std::move(id), std::move(name), std::move(folderId), std::move(folderName), std::move(t), {}};
}

std::vector<std::string> titlesOf(const Library& lib) {
  std::vector<std::string> out;
  for (const Song& s : lib.songs) out.push_back(s.title);
  return out;
}

// Returns the first album with that title. An empty artist matches any artist.
const Album* albumTitled(const Library& lib, std::string_view title, std::string_view artist = {}) {
  for (const Album& a : lib.albums)
    if (a.title == title && (artist.empty() || a.artist == artist)) return &a;
  return nullptr;
}

TEST(MusicLibrary, SongFieldsFromTagsEditsNamesAndFolders) {
  struct Case {
    const char* what;
    SongSource src;
    std::optional<TagEdit> edit;
    std::string title, artist, album, artistKey;
    int track;
    bool known;
  };
  TagEdit edit;
  edit.title = "Título novo";
  // An empty album edit still replaces the scanned "Disco". Once trimmed it is unknown, so the
  // album falls back to the folder "Pasta".
  edit.album = "";  // cleared: the folder names the album again
  edit.track = 9;
  // Each case builds a one-song library. "12.mp3" keeps "12" as its title with track 0.
  // ScannedTags{} still sets known while every field comes from the name and the folder.
  const std::vector<Case> cases = {
      {"untagged: number, artist and title from the name, album from the folder",
       source("a", "03 - Banda Aurora - Vento Sul.mp3", "f1", "Verão 2020"), {}, "Vento Sul", "Banda Aurora",
       "Verão 2020", "banda aurora", 3, false},
      {"a generic folder gives no album",
       source("b", "03 - Banda Aurora - Vento Sul.mp3", "f2", " Músicas "), {}, "Vento Sul", "Banda Aurora",
       "Sem álbum", "banda aurora", 3, false},
      {"underscores and no artist", source("c", "07_Intro.flac", "f1", "Downloads"), {}, "Intro",
       "Artista desconhecido", "Sem álbum", "artista desconhecido", 7, false},
      {"a name that is only a number stays the title", source("d", "12.mp3", "f1", "Rock"), {}, "12",
       "Artista desconhecido", "Rock", "artista desconhecido", 0, false},
      {"scanned tags win over the name",
       source("e", "01 - Nome - Errado.mp3", "f1", "Pasta", tags("Certo", "Zé Ramalho", "Álbum", "", 4)), {},
       "Certo", "Zé Ramalho", "Álbum", "ze ramalho", 4, true},
      {"scanned but empty tags (not audio at all) fall back on the name",
       source("g", "02 - Alguém - Coisa.mp3", "f1", "Pasta", ScannedTags{}), {}, "Coisa", "Alguém", "Pasta",
       "alguem", 2, true},
      {"edits replace the tags; a cleared album falls back to the folder",
       source("h", "x.mp3", "f1", "Pasta", tags("Velho", "Ana", "Disco", "", 1)), edit, "Título novo", "Ana",
       "Pasta", "ana", 9, true},
      {"the main artist is cut at feat. and the album artist wins",
       source("i", "x.mp3", "f1", "P", tags("T", "Ana feat. Bia", "D", "Carla; Duda")), {}, "T", "Ana feat. Bia",
       "D", "carla", 0, true},
  };
  for (const Case& c : cases) {
    SongSource src = c.src;
    // The edit is copied in here, so one Case can pair any source with any edit.
    src.edit = c.edit;
    Library lib = buildLibrary({src}, "pt-BR");
    ASSERT_EQ(lib.songs.size(), 1u) << c.what;
    const Song& s = lib.songs[0];
    EXPECT_EQ(s.title, c.title) << c.what;
    EXPECT_EQ(s.artist, c.artist) << c.what;
    EXPECT_EQ(s.album, c.album) << c.what;
    EXPECT_EQ(s.artistKey, c.artistKey) << c.what;
    EXPECT_EQ(s.track, c.track) << c.what;
    EXPECT_EQ(s.known, c.known) << c.what;
    // song() must return the very element in songs, which checks the index built after sorting.
    EXPECT_EQ(lib.song(src.itemId), &s) << c.what;
  }
}

TEST(MusicLibrary, MainArtist) {
  struct Case {
    const char* albumArtist;
    const char* artist;
    const char* main;
  };
  // "Aftab" has no space before "ft", and "Featherstone" has no space after "feat", so neither is
  // cut. A bare "; Bia" leaves nothing before the separator and gives the unknown-artist label.
  const Case cases[] = {
      {"", "Ana feat. Bia", "Ana"},   {"", "Ana FT Bia", "Ana"},        {"", "Ana ft. Bia", "Ana"},
      {"", "Ana / Bia", "Ana"},       {"", "Ana;Bia", "Ana"},           {"", "Aftab", "Aftab"},
      {"", "Ana Featherstone", "Ana Featherstone"},                     {"", "Ana feat", "Ana feat"},
      {"Grupo", "Ana feat. Bia", "Grupo"},                              {"", "  ", "Artista desconhecido"},
      {"", "; Bia", "Artista desconhecido"},
  };
  for (const Case& c : cases) EXPECT_EQ(mainArtist(c.albumArtist, c.artist), c.main) << c.artist;
}

TEST(MusicLibrary, AlbumsAcrossFoldersAndArtists) {
  std::vector<SongSource> src = {
      // A tagged album split over two folders (disc 1 and 2) stays one album.
      source("d1t2", "b.mp3", "cd1", "CD1", tags("Dois", "Ana", "Mar", "", 2, 2001, 1)),
      source("d2t1", "a.mp3", "cd2", "CD2", tags("Três", "Ana", "Mar", "", 1, 1999, 2)),
      source("d1t1", "c.mp3", "cd1", "CD1", tags("Um", "Ana", "Mar", "", 1, 0, 1)),
      // The same album title by another artist is another album.
      source("other", "x.mp3", "cd3", "Outro", tags("Onda", "Bia", "Mar")),
      // Untagged songs named alike in two folders: one album per folder.
      source("intro1", "Intro.mp3", "p1", "Ao Vivo"),
      source("intro2", "Intro.mp3", "p2", "Ao Vivo"),
  };
  Library lib = buildLibrary(src, "pt-BR");
  // Four albums: "Mar" once for each of its two artists, and one "Ao Vivo" for each folder,
  // because untagged songs key their album on the folder id.
  ASSERT_EQ(lib.albums.size(), 4u);

  const Album* mar = albumTitled(lib, "Mar", "Ana");
  ASSERT_NE(mar, nullptr);
  // Tracks are ordered by disc, then track, whatever their folder or file name. The year is the
  // smallest positive one, 1999, and the duration is 3 × 100.
  EXPECT_EQ(mar->tracks, (std::vector<std::string>{"d1t1", "d1t2", "d2t1"}));
  EXPECT_EQ(mar->year, 1999);
  EXPECT_EQ(mar->duration, 300);
  ASSERT_NE(albumTitled(lib, "Mar", "Bia"), nullptr);

  int live = 0;
  for (const Album& a : lib.albums) {
    if (a.title != "Ao Vivo") continue;
    ++live;
    EXPECT_EQ(a.artist, "Artista desconhecido");
    EXPECT_EQ(a.tracks.size(), 1u);
  }
  EXPECT_EQ(live, 2);

  // Ana's artist page lists her one album; the unknown artist comes last.
  ASSERT_EQ(lib.artists.size(), 3u);
  EXPECT_EQ(lib.artists[0].name, "Ana");
  EXPECT_EQ(lib.artists[0].albums, std::vector<std::string>{mar->key});
  EXPECT_EQ(lib.artists[0].tracks.size(), 3u);
  EXPECT_EQ(lib.artists.back().name, "Artista desconhecido");
  // Both untagged "Ao Vivo" albums belong to the unknown artist.
  EXPECT_EQ(lib.artists.back().albums.size(), 2u);
}

TEST(MusicLibrary, CompilationsAndVariousArtists) {
  // A folder of untagged songs by three artists shows "Vários artistas"; by
  // two, the first song's artist. A tagged compilation with an album artist
  // is one album under that artist.
  std::vector<SongSource> src = {
      source("a1", "01 - Ana - Sol.mp3", "f3", "Festa"),
      source("a2", "02 - Bia - Lua.mp3", "f3", "Festa"),
      source("a3", "03 - Caio - Mar.mp3", "f3", "Festa"),
      source("b1", "01 - Ana - Céu.mp3", "f2", "Dupla"),
      source("b2", "02 - Bia - Chão.mp3", "f2", "Dupla"),
      source("c1", "c1.mp3", "f4", "Mix", tags("Hit", "Duda", "Sucessos", "Vários")),
      source("c2", "c2.mp3", "f5", "Mix2", tags("Hino", "Edu", "Sucessos", "Vários")),
  };
  Library lib = buildLibrary(src, "pt-BR");
  const Album* festa = albumTitled(lib, "Festa");
  ASSERT_NE(festa, nullptr);
  EXPECT_EQ(festa->artist, "Vários artistas");
  EXPECT_EQ(festa->tracks, (std::vector<std::string>{"a1", "a2", "a3"}));

  const Album* dupla = albumTitled(lib, "Dupla");
  ASSERT_NE(dupla, nullptr);
  EXPECT_EQ(dupla->tracks, (std::vector<std::string>{"b1", "b2"}));
  // The first song added (in title order: "Céu" before "Chão") gives the artist.
  EXPECT_EQ(dupla->artist, "Ana");

  const Album* hits = albumTitled(lib, "Sucessos");
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits->artist, "Vários");
  EXPECT_EQ(hits->tracks.size(), 2u);
  // The album artist "Vários" is the main artist, so the artist key is its folded form. Both songs
  // share one album key even though their folders differ.
  EXPECT_EQ(lib.song("c1")->artistKey, "varios");
  EXPECT_EQ(lib.song("c1")->albumKey, lib.song("c2")->albumKey);
}

TEST(MusicLibrary, AccentedTextsSortInTheInterfaceLanguage) {
  std::vector<SongSource> src = {
      source("1", "1.mp3", "f", "P", tags("Zebra", "Zeca", "Z")),
      source("2", "2.mp3", "f", "P", tags("Água", "Álvaro", "Á")),
      source("3", "3.mp3", "f", "P", tags("banana", "bia", "b")),
      source("4", "4.mp3", "f", "P", tags("Ação", "Ávila", "A")),
      source("5", "5.mp3", "f", "P", tags("Beta", "Érico", "e")),
      source("6", "6 - x.mp3", "f", "P"),
  };
  Library lib = buildLibrary(src, "pt-BR");
  // The untagged "6 - x.mp3" takes the title "x" from its name, and its folder supplies the album
  // "P" in the album list below.
  EXPECT_EQ(titlesOf(lib), (std::vector<std::string>{"Ação", "Água", "banana", "Beta", "x", "Zebra"}));
  std::vector<std::string> artists;
  for (const Artist& a : lib.artists) artists.push_back(a.name);
  // Byte order would put every accented name after "Zeca".
  EXPECT_EQ(artists, (std::vector<std::string>{"Álvaro", "Ávila", "bia", "Érico", "Zeca", "Artista desconhecido"}));
  std::vector<std::string> albums;
  for (const Album& a : lib.albums) albums.push_back(a.title);
  EXPECT_EQ(albums, (std::vector<std::string>{"A", "Á", "b", "e", "P", "Z"}));

  // Swedish puts Ä after Z.
  Library sv = buildLibrary({source("1", "1.mp3", "f", "P", tags("Äpple", "A", "A")),
                             source("2", "2.mp3", "f", "P", tags("Zon", "A", "A"))},
                            "sv");
  // Swedish collation puts Ä after Z, the opposite of pt-BR.
  EXPECT_EQ(titlesOf(sv), (std::vector<std::string>{"Zon", "Äpple"}));
  // An unusable language tag still sorts like Portuguese.
  Library bad = buildLibrary(src, "%%");
  // The unusable tag falls back to Portuguese and gives the same order.
  EXPECT_EQ(titlesOf(bad), titlesOf(lib));
}

TEST(MusicLibrary, ArtistAlbumsNewestFirst) {
  std::vector<SongSource> src = {
      source("1", "1.mp3", "f", "P", tags("a", "Ana", "Antigo", "", 1, 1990)),
      source("2", "2.mp3", "f", "P", tags("b", "Ana", "Novo", "", 1, 2020)),
      source("3", "3.mp3", "f", "P", tags("c", "Ana", "Sem ano")),
      source("4", "4.mp3", "f", "P", tags("d", "Ana", "Meio", "", 1, 2020)),
  };
  Library lib = buildLibrary(src, "pt-BR");
  ASSERT_EQ(lib.artists.size(), 1u);
  std::vector<std::string> titles;
  for (const std::string& key : lib.artists[0].albums)
    for (const Album& a : lib.albums)
      if (a.key == key) titles.push_back(a.title);
  // "Meio" and "Novo" share 2020 and keep title order. "Sem ano" has year 0 and comes last.
  EXPECT_EQ(titles, (std::vector<std::string>{"Meio", "Novo", "Antigo", "Sem ano"}));
}

TEST(MusicLibrary, ScannedTagsFromTheReader) {
  // A real ID3 tag: its texts win, the track falls back to the file name.
  Bytes body = cat({id3Frame("TIT2", utf8Text("Canção"), 4), id3Frame("TPE1", utf8Text("Ana"), 4)});
  // An ID3 header (magic, version bytes and syncsafe body size) around title and artist frames
  // only, with no track or duration frame.
  Bytes file = cat({str("ID3"), {4, 0, 0}, syncsafe(uint32_t(body.size())), body});
  formats::TagRecord rec = formats::readTags(file, file.size());
  ScannedTags t = scannedTags(rec, "05 - x.mp3", TelegramAudio{"Outro", "Outra", 61});
  EXPECT_EQ(t.title, "Canção");
  EXPECT_EQ(t.artist, "Ana");
  EXPECT_EQ(t.track, 5);
  EXPECT_EQ(t.duration, 61);  // no duration in the file: Telegram's

  // A file that is not audio at all but named .mp3: an empty record, then
  // Telegram's attributes, then the name in the library.
  Bytes junk = str("<html><body>not found</body></html>");
  formats::TagRecord none = formats::readTags(junk, junk.size());
  ScannedTags bare = scannedTags(none, "08 - Banda - Faixa.mp3");
  // Only the track, 8 from the file name, reaches the entry.
  EXPECT_EQ(bare, (ScannedTags{"", "", "", "", 8, 0, 0, "", 0}));
  Library lib = buildLibrary({source("j", "08 - Banda - Faixa.mp3", "f", "Músicas", bare)}, "pt-BR");
  EXPECT_EQ(lib.songs[0].title, "Faixa");
  EXPECT_EQ(lib.songs[0].artist, "Banda");
  // "Músicas" is a generic folder, so the album is the no-album label. known is true because tags
  // exist, however empty.
  EXPECT_EQ(lib.songs[0].album, "Sem álbum");
  EXPECT_TRUE(lib.songs[0].known);
  ScannedTags withTelegram = scannedTags(none, "x.mp3", TelegramAudio{"  Título  ", "Intérprete", 200});
  // Telegram's title is trimmed before it is used.
  EXPECT_EQ(withTelegram.title, "Título");
  EXPECT_EQ(withTelegram.artist, "Intérprete");
  EXPECT_EQ(withTelegram.duration, 200);

  // Rounding, and durations no one could mean.
  formats::TagRecord timed;
  for (auto [seconds, whole] : std::vector<std::pair<double, int>>{
           {179.5, 180}, {0.4, 0}, {-3, 0}, {1e300, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}}) {
    timed.duration = seconds;
    EXPECT_EQ(scannedTags(timed, "x.mp3").duration, whole) << seconds;
  }
}

TEST(MusicLibrary, EmptyAndBrokenRecords) {
  EXPECT_TRUE(buildLibrary({}, "pt-BR").songs.empty());
  // Negative numbers and blank texts from another device's copy mean unknown.
  ScannedTags odd = tags("  ", "\t", " ", "", -4, -1, -2);
  odd.duration = -9;
  // A source with an empty name and an empty folder still gives one song.
  Library lib = buildLibrary({source("o", "", "f", "")}, "pt-BR");
  ASSERT_EQ(lib.songs.size(), 1u);
  // Blank texts trim to empty and negative numbers clamp to 0. Title and track therefore come from
  // "04 Tema.mp3", and the other fields fall to labels or 0.
  Library lib2 = buildLibrary({source("o", "04 Tema.mp3", "f", "", odd)}, "pt-BR");
  const Song& s = lib2.songs[0];
  EXPECT_EQ(s.title, "Tema");
  EXPECT_EQ(s.artist, "Artista desconhecido");
  EXPECT_EQ(s.album, "Sem álbum");
  EXPECT_EQ(s.track, 4);
  EXPECT_EQ(s.year, 0);
  EXPECT_EQ(s.disc, 0);
  EXPECT_EQ(s.duration, 0);
  // When every song's year is 0, the album's year stays 0.
  EXPECT_EQ(lib2.albums[0].year, 0);
}

TEST(MusicLibrary, GenreIcons) {
  // Matches are substrings of the folded text: "Sertanejo Universitário" hits "sertanej" and
  // "Música Cristã" hits "crista". "Chorinho" matches no word and gives an empty icon.
  const std::pair<const char*, const char*> cases[] = {
      {"Rock", "guitar"},          {"Pop Rock", "guitar"},  // the first listed word wins
      {"Axé", "drum"},             {"Forró", "wheat"},        {"Sertanejo Universitário", "wheat"},
      {"Música Cristã", "church"}, {"R&B", "speaker"},        {"Eletrônica", "waveform"},
      {"Bossa Nova", "piano"},     {"Reggae", "sun"},         {"MPB", "mic"},
      {"Infantil", "party"},       {"Rádio", "radio"},        {"", ""},
      {"Chorinho", ""},
  };
  for (auto [genre, icon] : cases) EXPECT_EQ(genreIcon(genre), icon) << genre;
}

}  // namespace
}  // namespace vantor::media
