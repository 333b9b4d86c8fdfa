/*
 * Turns song candidates into a sorted library. Each source's scanned tags are overlaid with the
 * user's edits and cleaned, missing fields are filled from the file name and the folder, and each
 * song gets an album key and an artist key. Songs are sorted by locale sort keys, then grouped in
 * that order into albums (ordered inside by disc, track and file name) and artists (with their
 * albums newest first). Parallel vectors of name keys and main-artist names stay indexed like
 * lib.songs and are permuted with it. scannedTags merges a file's tag record with Telegram's
 * attributes, and genreIcon maps a genre to an icon.
 */
#include "media/music/library.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_set>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/log.h"
#include "base/text.h"

namespace vantor::media {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips ASCII whitespace only. An all-blank text becomes empty, which every caller reads as
// unknown.
std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Lowers ASCII letters only, so UTF-8 multibyte letters pass through unchanged and match only by
// exact bytes.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Whole seconds of a read duration; absurd or broken values count as unknown.
int wholeSeconds(std::optional<double> seconds) {
  // lround rounds halves away from zero: 179.5 gives 180, and 0.4 gives 0, which then means
  // unknown. Non-finite values, non-positive values and values at or above INT_MAX become 0 before
  // the cast, because converting an out-of-range double to int is undefined.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return 0;
  if (*seconds >= static_cast<double>(INT_MAX)) return 0;
  return static_cast<int>(std::lround(*seconds));
}

// Orders texts the way the interface language does. Sort keys are computed
// once per text: comparing keys is a byte comparison.
class TextOrder {
 public:
  explicit TextOrder(std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::forLanguageTag(std::string(locale), status);
    // A tag that ICU cannot parse, or one with no language part such as "%%", falls back to
    // Portuguese, so a bad tag still sorts like pt-BR.
    if (U_FAILURE(status) || loc.isBogus() || std::string_view(loc.getLanguage()).empty()) loc = icu::Locale("pt");
    status = U_ZERO_ERROR;
    m_collator.reset(icu::Collator::createInstance(loc, status));
    // Without a collator, key() returns the text itself, and the ordering becomes byte order.
    if (U_FAILURE(status)) m_collator.reset();
    if (!m_collator) logWarn("music", "no collator for the interface language; texts sort by code point");
  }

  std::string key(std::string_view text) const {
    if (!m_collator) return std::string(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The first call, with no buffer, returns the key length. The second call fills a buffer of
    // that length.
    int32_t n = m_collator->getSortKey(s, nullptr, 0);
    std::string out(static_cast<size_t>(n), '\0');
    m_collator->getSortKey(s, reinterpret_cast<uint8_t*>(out.data()), n);
    // ICU sort keys end with a zero byte. Dropping it leaves only the comparison bytes in the
    // string.
    if (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
  }

 private:
  std::unique_ptr<icu::Collator> m_collator;
};

// The song's tag fields after the user's edits.
struct Tuple {
  std::string title, artist, album, albumArtist, genre;
  int track = 0, year = 0, disc = 0, duration = 0;
};

Tuple tupleOf(const SongSource& s) {
  Tuple t;
  if (s.tags) {
    t.title = s.tags->title;
    t.artist = s.tags->artist;
    t.album = s.tags->album;
    t.albumArtist = s.tags->albumArtist;
    t.genre = s.tags->genre;
    t.track = s.tags->track;
    t.year = s.tags->year;
    t.disc = s.tags->disc;
    t.duration = s.tags->duration;
  }
  // A present edit field replaces the tag even when it is empty. An edited empty album trims to
  // empty, so buildLibrary falls back to the folder. Duration has no edit field and always comes
  // from the tags.
  if (const auto& e = s.edit) {
    if (e->title) t.title = *e->title;
    if (e->artist) t.artist = *e->artist;
    if (e->album) t.album = *e->album;
    if (e->albumArtist) t.albumArtist = *e->albumArtist;
    if (e->genre) t.genre = *e->genre;
    if (e->track) t.track = *e->track;
    if (e->year) t.year = *e->year;
    if (e->disc) t.disc = *e->disc;
  }
  // Texts from other devices are trusted no more than tags: blank is unknown,
  // and numbers below 1 mean unknown.
  for (std::string* f : {&t.title, &t.artist, &t.album, &t.albumArtist, &t.genre}) *f = trimmed(*f);
  // Clamping turns negative values such as -4 into 0, the unknown value.
  for (int* n : {&t.track, &t.year, &t.disc, &t.duration}) *n = std::max(*n, 0);
  return t;
}

}  // namespace

ScannedTags scannedTags(const formats::TagRecord& record, std::string_view fileName,
                        const std::optional<TelegramAudio>& telegram) {
  ScannedTags t;
  // The record's value wins even when it is an empty string. Telegram's title and performer,
  // trimmed, are used only when the record lacks the field entirely.
  t.title = record.title.value_or(telegram ? trimmed(telegram->title) : std::string());
  t.artist = record.artist.value_or(telegram ? trimmed(telegram->performer) : std::string());
  t.album = record.album.value_or("");
  t.albumArtist = record.albumArtist.value_or("");
  // With no track in the tag, the number guessed from the file name is used: "05 - x.mp3" gives 5.
  t.track = record.track.value_or(formats::nameFallback(fileName).track.value_or(0));
  t.year = record.year.value_or(0);
  t.duration = wholeSeconds(record.duration);
  // Telegram's duration fills in only when the file gave no usable one, and negative values become
  // 0.
  if (t.duration == 0 && telegram) t.duration = std::max(telegram->duration, 0);
  t.genre = record.genre.value_or("");
  t.disc = record.disc.value_or(0);
  return t;
}

// Looks the id up in byItem and returns nullptr for an unknown id. For duplicate ids, byItem holds
// the first index, because emplace keeps an existing entry.
const Song* Library::song(std::string_view itemId) const {
  auto it = byItem.find(std::string(itemId));
  return it == byItem.end() ? nullptr : &songs[it->second];
}

std::string mainArtist(std::string_view albumArtist, std::string_view artist) {
  std::string whole = trimmed(albumArtist);
  if (whole.empty()) whole = trimmed(artist);
  // The separators ";" and "/" set the cut first. The loop then looks for feat words only before
  // that cut.
  size_t cut = whole.find_first_of(";/");
  static constexpr std::string_view kWords[] = {"feat.", "feat", "ft.", "ft"};
  // A feat word counts only with a space before it at i and another space after it at end, inside
  // the string. In "X feat. Y" the space is at 1, "feat." spans 2 to 6 and a space sits at 7, so
  // cut becomes 1. "X feat" has no trailing space and is kept whole.
  for (size_t i = 0; i < whole.size() && i < cut; ++i) {
    if (!isSpace(whole[i])) continue;
    for (std::string_view w : kWords) {
      size_t end = i + 1 + w.size();
      if (end < whole.size() && isSpace(whole[end]) && equalsIgnoreCase(std::string_view(whole).substr(i + 1, w.size()), w)) {
        cut = i;
        break;
      }
    }
  }
  // cut may be npos, hence the min. When nothing is left before the cut, as with "; Y", the result
  // is the unknown-artist label.
  std::string main = trimmed(std::string_view(whole).substr(0, std::min(cut, whole.size())));
  return main.empty() ? std::string(kUnknownArtist) : main;
}

Library buildLibrary(const std::vector<SongSource>& sources, std::string_view locale) {
  TextOrder order(locale);
  Library lib;
  lib.songs.reserve(sources.size());
  std::vector<std::string> titleKeys, nameKeys;
  std::vector<std::string> mainArtists;

  for (const SongSource& s : sources) {
    Tuple t = tupleOf(s);
    formats::NameGuess guess = formats::nameFallback(s.name);
    Song song;
    song.itemId = s.itemId;
    song.name = s.name;
    // Empty cleaned fields fall back on what nameFallback guesses from the file name. An artist
    // that neither the tags nor the name give becomes the unknown-artist label.
    song.title = !t.title.empty() ? t.title : guess.title;
    song.artist = !t.artist.empty() ? t.artist : guess.artist.value_or(std::string(kUnknownArtist));
    song.albumArtist = t.albumArtist;
    bool albumFromTags = !t.album.empty();
    if (albumFromTags) {
      song.album = t.album;
    } else {
      std::string folder = trimmed(s.folderName);
      // An untagged album is named after the trimmed folder, unless isGenericFolder rejects that
      // folder.
      song.album = !folder.empty() && !formats::isGenericFolder(folder) ? folder : std::string(kNoAlbum);
    }
    song.track = t.track > 0 ? t.track : guess.track.value_or(0);
    song.year = t.year;
    song.duration = t.duration;
    song.genre = t.genre;
    song.disc = t.disc;
    // known follows whether scanned tags exist, even empty ones from a file that was not audio.
    song.known = s.tags.has_value();
    std::string main = mainArtist(song.albumArtist, song.artist);
    song.artistKey = foldText(main);
    // Untagged songs form one album per folder; tagged albums of different
    // artists stay apart.
    song.albumKey = foldText(song.album) + "|" +
                    (!song.albumArtist.empty() ? foldText(song.albumArtist)
                     : albumFromTags           ? song.artistKey
                                               : s.folderId);
    // Sort keys are computed once per song. titleKeys serves only the sort below, while nameKeys
    // and mainArtists are used later and must follow the songs' new order.
    titleKeys.push_back(order.key(song.title));
    nameKeys.push_back(order.key(song.name));
    mainArtists.push_back(std::move(main));
    lib.songs.push_back(std::move(song));
  }

  // Songs by title; equal titles keep a stable order by file name and id.
  std::vector<size_t> idx(lib.songs.size());
  std::iota(idx.begin(), idx.end(), size_t{0});
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    if (titleKeys[a] != titleKeys[b]) return titleKeys[a] < titleKeys[b];
    if (nameKeys[a] != nameKeys[b]) return nameKeys[a] < nameKeys[b];
    // The item id breaks full ties, so the result does not depend on std::sort, which is not
    // stable.
    return lib.songs[a].itemId < lib.songs[b].itemId;
  });
  {
    std::vector<Song> sorted;
    std::vector<std::string> sortedNames, sortedMain;
    sorted.reserve(idx.size());
    for (size_t i : idx) {
      sorted.push_back(std::move(lib.songs[i]));
      sortedNames.push_back(std::move(nameKeys[i]));
      sortedMain.push_back(std::move(mainArtists[i]));
    }
    lib.songs = std::move(sorted);
    nameKeys = std::move(sortedNames);
    mainArtists = std::move(sortedMain);
  }
  // byItem is built after the reorder, so its indexes point into the sorted songs.
  for (size_t i = 0; i < lib.songs.size(); ++i) lib.byItem.emplace(lib.songs[i].itemId, i);

  // Albums, grouped in song order.
  std::unordered_map<std::string, size_t> albumAt;
  std::vector<std::vector<size_t>> albumSongs;
  for (size_t i = 0; i < lib.songs.size(); ++i) {
    const Song& s = lib.songs[i];
    // Albums are created in song (title) order, so the first song seen sets an album's title and
    // artist.
    auto [it, added] = albumAt.emplace(s.albumKey, lib.albums.size());
    if (added) {
      Album a;
      a.key = s.albumKey;
      a.title = s.album;
      a.artist = !s.albumArtist.empty() ? s.albumArtist : s.artist;
      lib.albums.push_back(std::move(a));
      albumSongs.emplace_back();
    }
    Album& a = lib.albums[it->second];
    // An album's year is the smallest positive year of its songs, and songs with year 0 are
    // skipped: years 2001, 1999 and 0 give 1999.
    if (s.year > 0 && (a.year == 0 || s.year < a.year)) a.year = s.year;
    a.duration += s.duration;
    albumSongs[it->second].push_back(i);
  }
  for (size_t k = 0; k < lib.albums.size(); ++k) {
    std::vector<size_t>& members = albumSongs[k];
    // Every album has at least one member, so members.front() below is valid. The stable sort
    // orders by disc, then track, then file-name key, so an unknown disc or track (0) comes first.
    std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
      const Song& x = lib.songs[a];
      const Song& y = lib.songs[b];
      if (x.disc != y.disc) return x.disc < y.disc;
      if (x.track != y.track) return x.track < y.track;
      return nameKeys[a] < nameKeys[b];
    });
    Album& album = lib.albums[k];
    std::unordered_set<std::string_view> artistKeys;
    for (size_t i : members) {
      album.tracks.push_back(lib.songs[i].itemId);
      artistKeys.insert(lib.songs[i].artistKey);
    }
    // Without an album artist, more than two distinct artist keys show the various-artists label.
    // With two, the first song's artist stays.
    if (lib.songs[members.front()].albumArtist.empty() && artistKeys.size() > 2)
      album.artist = std::string(kVariousArtists);
  }
  std::vector<std::string> albumTitleKeys;
  albumTitleKeys.reserve(lib.albums.size());
  for (const Album& a : lib.albums) albumTitleKeys.push_back(order.key(a.title));
  {
    std::vector<size_t> ai(lib.albums.size());
    std::iota(ai.begin(), ai.end(), size_t{0});
    // The sort is stable, so albums with equal title keys keep the order in which their first
    // songs appeared.
    std::stable_sort(ai.begin(), ai.end(), [&](size_t a, size_t b) { return albumTitleKeys[a] < albumTitleKeys[b]; });
    std::vector<Album> sorted;
    std::vector<std::string> sortedKeys;
    for (size_t i : ai) {
      sorted.push_back(std::move(lib.albums[i]));
      sortedKeys.push_back(std::move(albumTitleKeys[i]));
    }
    lib.albums = std::move(sorted);
    albumTitleKeys = std::move(sortedKeys);
  }
  // albumIndex holds views of the album keys. lib.albums is not changed after this point, so the
  // views stay valid.
  std::unordered_map<std::string_view, size_t> albumIndex;
  for (size_t i = 0; i < lib.albums.size(); ++i) albumIndex.emplace(lib.albums[i].key, i);

  // Artists, grouped in song order.
  std::unordered_map<std::string, size_t> artistAt;
  for (size_t i = 0; i < lib.songs.size(); ++i) {
    const Song& s = lib.songs[i];
    // Artists are grouped by artistKey and named after the main artist of their first song in
    // title order.
    auto [it, added] = artistAt.emplace(s.artistKey, lib.artists.size());
    if (added) {
      Artist a;
      a.key = s.artistKey;
      a.name = mainArtists[i];
      lib.artists.push_back(std::move(a));
    }
    Artist& a = lib.artists[it->second];
    a.tracks.push_back(s.itemId);
    // The linear search keeps each album key only once per artist, in first-seen order until the
    // sort below.
    if (std::find(a.albums.begin(), a.albums.end(), s.albumKey) == a.albums.end()) a.albums.push_back(s.albumKey);
  }
  for (Artist& a : lib.artists) {
    std::stable_sort(a.albums.begin(), a.albums.end(), [&](const std::string& x, const std::string& y) {
      size_t i = albumIndex.at(x), j = albumIndex.at(y);
      // Newest year first, and year 0 sorts after every known year. Equal years fall back on album
      // position, which is title order: two 2020 albums "Meio" and "Novo" list as Meio, then Novo.
      if (lib.albums[i].year != lib.albums[j].year) return lib.albums[i].year > lib.albums[j].year;
      return i < j;  // albums are already in title order
    });
  }
  std::vector<std::string> artistKeys;
  for (const Artist& a : lib.artists) artistKeys.push_back(order.key(a.name));
  std::vector<size_t> ri(lib.artists.size());
  std::iota(ri.begin(), ri.end(), size_t{0});
  std::stable_sort(ri.begin(), ri.end(), [&](size_t a, size_t b) {
    // The unknown-artist label always sorts last, whatever its collation key. The check compares
    // display names, not keys.
    bool ua = lib.artists[a].name == kUnknownArtist, ub = lib.artists[b].name == kUnknownArtist;
    if (ua != ub) return ub;
    return artistKeys[a] < artistKeys[b];
  });
  std::vector<Artist> sortedArtists;
  for (size_t i : ri) sortedArtists.push_back(std::move(lib.artists[i]));
  lib.artists = std::move(sortedArtists);
  return lib;
}

std::string_view genreIcon(std::string_view genre) {
  struct Group {
    std::string_view icon;
    std::vector<std::string_view> words;
  };
  // Groups are tried in this order, and each word is a substring test on the folded genre, so the
  // first matching group wins. "Pop Rock" hits "rock" in the guitar group before "pop" in the mic
  // group.
  static const Group kGroups[] = {
      {"guitar", {"rock", "metal", "punk", "grunge", "indie"}},
      {"drum", {"samba", "pagode", "axe", "percuss"}},
      {"wheat", {"sertanej", "country", "caipira", "moda de viola", "forro", "xote", "baiao", "arrocha"}},
      {"church", {"gospel", "religios", "louvor", "worship", "crista", "catolic", "christian"}},
      {"speaker", {"funk", "hip hop", "hiphop", "rap", "trap", "r&b", "soul"}},
      {"waveform", {"eletron", "electro", "house", "techno", "trance", "edm", "dance"}},
      {"piano", {"classic", "classical", "piano", "jazz", "blues", "bossa"}},
      {"sun", {"reggae", "ska"}},
      {"mic", {"mpb", "pop", "brasileir", "romant"}},
      {"party", {"infantil", "kids", "children"}},
      {"radio", {"podcast", "radio", "talk"}},
  };
  std::string folded = foldText(genre);
  for (const Group& g : kGroups)
    for (std::string_view w : g.words)
      if (folded.find(w) != std::string::npos) return g.icon;
  // No match, including an empty genre, gives an empty view.
  return {};
}

}  // namespace vantor::media
