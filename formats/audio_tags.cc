/*
 * Implements the shared text helpers of the tag readers, the public readTags entry point, the
 * AssembledFile buffer, the follow-up policies and the name heuristics. The text helpers scan
 * UTF-8, trim, parse integers and decode ID3 text in Latin-1, UTF-16 or UTF-8. readTags picks a
 * reader by the magic bytes at the start of the buffer and wraps the buffer in a Source. It
 * returns the reader's TagRecord, or an empty one if anything throws. The caller turns the
 * record's hints into a range with tagFollowUp, places the fetched bytes into an AssembledFile and
 * reads again through that file's availability test.
 */
#include "formats/audio_tags.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text.h"
#include "formats/audio_tags_internal.h"

namespace vantor::formats {
namespace detail {
namespace {

// Decodes one UTF-8 sequence at `i` of valid UTF-8 (sanitised text).
uint32_t codePointAt(std::string_view s, size_t i, size_t* length) {
  uint8_t b = uint8_t(s[i]);
  // The lead byte picks the sequence length: under 0x80 one byte, under 0xE0 two, under 0xF0
  // three, else four. For "é" (C3 A9), n is 2 and c becomes (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence that would run past the end is taken as a single byte, so the loop below never
  // reads beyond s.
  if (i + n > s.size()) n = 1;
  uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) c = c << 6 | (uint8_t(s[i + k]) & 0x3F);
  *length = n;
  return c;
}

// Covers ASCII white space, the no-break space, the Unicode space separators, the line and
// paragraph separators, and U+FEFF. A byte order mark left at the start of decoded text is
// therefore trimmed like a space.
bool isSpace(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

// Picks one to four bytes by magnitude: 0xE9 becomes C3 A9, and code points of 0x10000 and above
// take the four-byte form.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Makes two forward passes: skip the leading spaces, then walk the rest keeping end just past the
// last non-space code point, so each step stays on a sequence boundary. For "  Vento Sul " begin
// is 2 and end falls after the "l". All-space or empty input gives begin == end and an empty
// string.
std::string trimText(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n;
    if (!isSpace(codePointAt(text, begin, &n))) break;
    begin += n;
  }
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t n;
    uint32_t c = codePointAt(text, i, &n);
    i += n;
    if (!isSpace(c)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<long long> leadingInt(std::string_view text) {
  std::string t = trimText(text);
  size_t i = 0;
  bool negative = false;
  // At most one sign is taken; a "+" or "-" with no digit after it still yields nothing below.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  size_t digitsStart = i;
  long long v = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    // Once v reaches 10^12, further digits are consumed but not added, so v stays below 10^13 and
    // cannot overflow. positiveInt then rejects such values.
    if (v < 1'000'000'000'000LL) v = v * 10 + (t[i] - '0');
    ++i;
  }
  // No digit right after the optional sign, as in "A1" or "x", gives nothing.
  if (i == digitsStart) return std::nullopt;
  return negative ? -v : v;
}

std::optional<int> positiveInt(std::string_view text) {
  auto v = leadingInt(text);
  // Zero, negatives and values above 2,000,000,000 are rejected, so the result fits an int; "0000"
  // and "-2" both give nothing.
  if (!v || *v <= 0 || *v > 2'000'000'000) return std::nullopt;
  return int(*v);
}

// Advances one code point at a time, so the cut never splits a multibyte sequence; an n larger
// than the text returns all of it.
std::string firstChars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    size_t len;
    codePointAt(text, i, &len);
    i += len;
  }
  return std::string(text.substr(0, i));
}

std::string decodeLatin1(std::span<const uint8_t> bytes) {
  std::string out;
  // Each byte is the code point of the same value; bytes of 0x80 and up take two UTF-8 bytes, so
  // the reserve is only a lower bound.
  out.reserve(bytes.size());
  for (uint8_t b : bytes) appendUtf8(out, b);
  return out;
}

std::string decodeUtf16(std::span<const uint8_t> bytes, std::optional<bool> bigEndian) {
  size_t i = 0;
  bool be = bigEndian.value_or(false);
  // Without an explicit order, a leading FF FE or FE FF picks the order and is skipped; with no
  // mark, the text is read as little-endian.
  if (!bigEndian && bytes.size() >= 2) {
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      i = 2;
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
      be = true;
      i = 2;
    }
  }
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t at) {
    return be ? uint32_t(bytes[at]) << 8 | bytes[at + 1] : uint32_t(bytes[at + 1]) << 8 | bytes[at];
  };
  // Steps one 16-bit unit at a time; a trailing odd byte is ignored.
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 < bytes.size()) {
        uint32_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          // Skips the low unit consumed above.
          i += 2;
          continue;
        }
      }
      // A high surrogate with no low unit after it becomes U+FFFD, and the unit after it is then
      // decoded on its own.
      c = 0xFFFD;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A low surrogate with no high unit before it also becomes U+FFFD.
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string decodeUtf8(std::span<const uint8_t> bytes) {
  // The raw bytes pass through sanitizeUtf8, which is the form of input the code-point helpers
  // here expect.
  return sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string id3Text(uint8_t encoding, std::span<const uint8_t> bytes) {
  std::string s;
  // Encoding byte 1 is UTF-16 with a byte order mark, 2 is UTF-16 big-endian and 3 is UTF-8; 0 and
  // every other value are read as Latin-1.
  switch (encoding) {
    case 1:
      s = decodeUtf16(bytes, std::nullopt);
      break;
    case 2:
      s = decodeUtf16(bytes, true);
      break;
    case 3:
      s = decodeUtf8(bytes);
      break;
    default:
      s = decodeLatin1(bytes);
      break;
  }
  // The cut happens after decoding, so a UTF-16 NUL unit has already become one zero byte. Only
  // the first string of a frame survives: "Nome\0Outro" gives "Nome", and "\0Escondido" gives an
  // empty string.
  if (size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return trimText(s);
}

}  // namespace detail

namespace {

// The 80 ID3v1 genre names in their numbered order. id3v1Genre indexes this array directly, so
// entries must not be reordered or removed.
constexpr std::array<std::string_view, 80> kGenres = {"Blues",
                                                      "Classic Rock",
                                                      "Country",
                                                      "Dance",
                                                      "Disco",
                                                      "Funk",
                                                      "Grunge",
                                                      "Hip-Hop",
                                                      "Jazz",
                                                      "Metal",
                                                      "New Age",
                                                      "Oldies",
                                                      "Other",
                                                      "Pop",
                                                      "R&B",
                                                      "Rap",
                                                      "Reggae",
                                                      "Rock",
                                                      "Techno",
                                                      "Industrial",
                                                      "Alternative",
                                                      "Ska",
                                                      "Death Metal",
                                                      "Pranks",
                                                      "Soundtrack",
                                                      "Euro-Techno",
                                                      "Ambient",
                                                      "Trip-Hop",
                                                      "Vocal",
                                                      "Jazz+Funk",
                                                      "Fusion",
                                                      "Trance",
                                                      "Classical",
                                                      "Instrumental",
                                                      "Acid",
                                                      "House",
                                                      "Game",
                                                      "Sound Clip",
                                                      "Gospel",
                                                      "Noise",
                                                      "AlternRock",
                                                      "Bass",
                                                      "Soul",
                                                      "Punk",
                                                      "Space",
                                                      "Meditative",
                                                      "Instrumental Pop",
                                                      "Instrumental Rock",
                                                      "Ethnic",
                                                      "Gothic",
                                                      "Darkwave",
                                                      "Techno-Industrial",
                                                      "Electronic",
                                                      "Pop-Folk",
                                                      "Eurodance",
                                                      "Dream",
                                                      "Southern Rock",
                                                      "Comedy",
                                                      "Cult",
                                                      "Gangsta",
                                                      "Top 40",
                                                      "Christian Rap",
                                                      "Pop/Funk",
                                                      "Jungle",
                                                      "Native American",
                                                      "Cabaret",
                                                      "New Wave",
                                                      "Psychadelic",
                                                      "Rave",
                                                      "Showtunes",
                                                      "Trailer",
                                                      "Lo-Fi",
                                                      "Tribal",
                                                      "Acid Punk",
                                                      "Acid Jazz",
                                                      "Polka",
                                                      "Retro",
                                                      "Musical",
                                                      "Rock & Roll",
                                                      "Hard Rock"};

// Lowercases through ICU with the root locale, so the result does not depend on the process
// locale: "MÚSICA" becomes "música".
std::string lowerCase(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// These tests look at single chars and accept ASCII only, so no byte of a multibyte UTF-8 sequence
// matches.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<std::string_view> id3v1Genre(int number) {
  // Numbers outside 0–79 give nothing, so "(80)" or "(200)" in a genre frame stays as raw text.
  if (number < 0 || number >= int(kGenres.size())) return std::nullopt;
  return kGenres[size_t(number)];
}

TagRecord readTags(std::span<const uint8_t> bytes, uint64_t fileSize, const Availability& available) {
  // Any exception from the readers, allocation failures included, becomes an empty record here,
  // which is why readTags never throws.
  try {
    // The Source keeps a pointer to available, valid only for this call.
    detail::Source src{bytes, fileSize, &available};
    // The checks run in this order: "ID3" at 0 with room for the 10-byte header, "ftyp" at 4 with
    // at least 12 bytes, then "fLaC" at 0. Anything else is scanned from offset 0 as raw MPEG
    // audio, for a duration only.
    if (bytes.size() >= 10 && src.equals(0, "ID3")) return detail::readId3(src);
    if (bytes.size() >= 12 && src.equals(4, "ftyp")) return detail::readMp4(src);
    if (src.equals(0, "fLaC")) return detail::readFlac(src);
    TagRecord r;
    r.duration = mpegDuration(bytes, 0, fileSize);
    return r;
  } catch (...) {
    return {};
  }
}

// The buffer comes from calloc, so it is released with free, not delete.
void AssembledFile::Free::operator()(uint8_t* p) const { std::free(p); }

void AssembledFile::place(uint64_t offset, std::span<const uint8_t> data) {
  // Empty data changes nothing and never records a zero-length range.
  if (data.empty()) return;
  // Checks that offset + size fits in size_t before the sum is formed; a buffer that could not be
  // addressed is reported as bad_alloc.
  if (offset > SIZE_MAX - data.size()) throw std::bad_alloc();
  size_t end = size_t(offset) + data.size();
  // The buffer only grows; a placement inside it leaves m_size unchanged.
  if (end > m_size) {
    // calloc hands out fresh zero pages for large blocks without writing
    // them, so only the known ranges copied below (and the new one) are
    // backed by memory.
    auto* grown = static_cast<uint8_t*>(std::calloc(end, 1));
    if (!grown) throw std::bad_alloc();
    // Only the known ranges are copied, not the whole old block, so the holes in the new block
    // stay zero as calloc left them.
    for (const ByteRange& r : m_known) std::memcpy(grown + r.offset, m_data.get() + r.offset, r.length);
    m_data.reset(grown);
    m_size = end;
  }
  // Later data overwrites earlier bytes at the same offsets.
  std::memcpy(m_data.get() + offset, data.data(), data.size());
  ByteRange added{offset, data.size()};
  std::vector<ByteRange> merged;
  // Every known range that overlaps the new one, or merely touches it, is folded into it; the
  // strict comparisons make a range ending exactly at the new start merge too. Known ranges {0,10}
  // and {30,10} plus a new {10,20} fold into the single range {0,40}.
  for (const ByteRange& r : m_known) {
    if (r.offset + r.length < added.offset || added.offset + added.length < r.offset) {
      merged.push_back(r);
      continue;
    }
    uint64_t start = std::min(r.offset, added.offset);
    uint64_t end = std::max(r.offset + r.length, added.offset + added.length);
    added = {start, end - start};
  }
  merged.push_back(added);
  // Restores offset order, since the merged range was appended last.
  std::sort(merged.begin(), merged.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  m_known = std::move(merged);
}

// True only when one known range holds the whole query. Because ranges never touch, a query
// spanning two of them always covers a hole. The test uses subtractions so that offset + length
// cannot overflow. With {0,10} and {30,10}, the query (5,10) fails because 10 > 10 - 5.
bool AssembledFile::available(uint64_t offset, uint64_t length) const {
  for (const ByteRange& r : m_known)
    if (offset >= r.offset && offset - r.offset <= r.length && length <= r.length - (offset - r.offset))
      return true;
  return false;
}

Availability AssembledFile::availability() const {
  // Captures this rather than a copy of the ranges, so placements made later are seen through it.
  return [this](uint64_t offset, uint64_t length) { return available(offset, length); };
}

std::optional<ByteRange> tagFollowUp(const TagRecord& record, uint64_t fileSize) {
  // No hint, or a hint starting at or past the end of the file, means there is nothing to fetch.
  if (!record.next || record.next->offset >= fileSize) return std::nullopt;
  // A record with title, album and duration is done even when a hint remains.
  if (record.title && record.album && record.duration) return std::nullopt;
  // The length is clipped to the file: {1000, 65536} in a 5000-byte file becomes {1000, 4000}.
  return ByteRange{record.next->offset, std::min(record.next->length, fileSize - record.next->offset)};
}

std::optional<uint64_t> coverFollowUp(const TagRecord& record) {
  // A need no larger than kCoverHead was already covered by the first fetch, and one above
  // kCoverMaxNeed is refused. So 262,144 gives nothing, 262,145 and 6,291,456 are returned
  // unchanged, and 6,291,457 gives nothing.
  if (!record.need || *record.need <= kCoverHead || *record.need > kCoverMaxNeed) return std::nullopt;
  return record.need;
}

NameGuess nameFallback(std::string_view fileName) {
  std::string name(fileName);
  // Drops the text from the last dot on, unless that dot is the first character.
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  // Underscores become spaces first, so "01_-_Artista_-_Faixa" parses like "01 - Artista - Faixa".
  std::replace(name.begin(), name.end(), '_', ' ');
  name = detail::trimText(name);

  NameGuess g;
  std::string rest = name;
  size_t digits = 0;
  while (digits < name.size() && isDigit(name[digits])) ++digits;
  // One to three leading digits followed by more text may be a track number. "2024 Retrospectiva"
  // has four digits and stays whole, and "05" is all digits and becomes the title.
  if (digits >= 1 && digits <= 3 && digits < name.size()) {
    size_t sep = digits;
    while (sep < name.size() &&
           (isAsciiSpace(name[sep]) || name[sep] == '.' || name[sep] == '-' || name[sep] == ')'))
      ++sep;
    // The digits count only when a run of spaces, dots, hyphens or ')' follows them; stoi cannot
    // overflow on at most three digits.
    if (sep > digits) {
      int track = std::stoi(name.substr(0, digits));
      // A track of 0 is not kept, but the prefix is still removed.
      if (track > 0) g.track = track;
      rest = detail::trimText(name.substr(sep));
    }
  }
  // "Artist - Title": the first hyphen with white space on both sides.
  for (size_t i = 1; i + 1 < rest.size(); ++i) {
    // Starting at 1 and stopping one short of the end keeps i - 1 and i + 1 inside rest.
    if (rest[i] != '-' || !isAsciiSpace(rest[i - 1]) || !isAsciiSpace(rest[i + 1])) continue;
    std::string artist = detail::trimText(rest.substr(0, i));
    std::string title = detail::trimText(rest.substr(i + 1));
    if (!artist.empty()) g.artist = artist;
    // When nothing follows the hyphen, the whole name is the title.
    g.title = title.empty() ? name : title;
    return g;
  }
  // For "1 - " the rest is empty once the prefix is stripped, so the title falls back to the name
  // "1 -" while track 1 is kept.
  g.title = rest.empty() ? name : rest;
  return g;
}

bool isGenericFolder(std::string_view folderName) {
  // The entries are trimmed and lowercase, because the folded input is compared to them byte for
  // byte.
  static const std::array<std::string_view, 15> kGeneric = {
      "músicas",   "música",         "musicas",       "musica", "music",  "download",
      "downloads", "audio",          "audios",        "áudio",  "áudios", "recebidos no telegram",
      "meu drive", "whatsapp audio", "telegram audio"};
  // The name is trimmed, passed through toNfc and lowercased. " Downloads " and "ÁUDIO" then
  // match, while "Musics" and "Minhas músicas" do not, because the comparison is exact rather than
  // a prefix or substring match.
  std::string folded = lowerCase(toNfc(detail::trimText(folderName)));
  return std::find(kGeneric.begin(), kGeneric.end(), folded) != kGeneric.end();
}

}  // namespace vantor::formats
