// FLAC metadata blocks: STREAMINFO duration, Vorbis comments, first picture.
#include <cctype>

#include "formats/audio_tags.h"
#include "formats/audio_tags_internal.h"

namespace vantor::formats::detail {
namespace {

// Bounds the walk at 64 metadata blocks.
constexpr int kMaxBlocks = 64;

void streamInfo(const Source& src, uint64_t at, uint32_t length, TagRecord& r) {
  if (length < 18) return;
  // Bytes 10–12 hold a 20-bit sample rate, and byte 13's low nibble with bytes 14–17 holds a
  // 36-bit sample count, all within 18 bytes; 441,000 samples at 44,100 Hz give 10.0 s, and rate 0
  // leaves duration unset.
  uint32_t rate = uint32_t(src.u8(at + 10)) << 12 | uint32_t(src.u8(at + 11)) << 4 | src.u8(at + 12) >> 4;
  uint64_t samples = uint64_t(src.u8(at + 13) & 0x0F) << 32 | src.u32be(at + 14);
  if (rate) r.duration = double(samples) / rate;
}

void vorbisComment(const Source& src, uint64_t at, uint32_t length, TagRecord& r) {
  uint64_t end = at + length;
  uint64_t p = at;
  // Compares against the bytes left instead of adding to p, so a huge length cannot overflow.
  auto fits = [&](uint64_t n) { return p <= end && n <= end - p; };
  if (!fits(4)) return;
  uint64_t vendor = src.u32le(p);
  p += 4;
  if (!fits(vendor)) return;
  p += vendor;
  if (!fits(4)) return;
  uint32_t count = src.u32le(p);
  p += 4;
  for (uint32_t i = 0; i < count && fits(4); ++i) {
    uint64_t len = src.u32le(p);
    p += 4;
    if (!fits(len)) return;
    std::string entry = decodeUtf8(src.slice(p, len));
    p += len;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    // Keys are upper-cased, so "artist" matches. Later entries overwrite earlier ones, except
    // ARTIST, where the first one is kept.
    for (char& c : key) c = char(std::toupper(uint8_t(c)));
    std::string value = trimText(std::string_view(entry).substr(eq + 1));
    if (value.empty()) continue;
    if (key == "TITLE") {
      r.title = value;
    } else if (key == "ARTIST") {
      if (!r.artist) r.artist = value;
    } else if (key == "ALBUMARTIST") {
      r.albumArtist = value;
    } else if (key == "ALBUM") {
      r.album = value;
    } else if (key == "TRACKNUMBER") {
      if (auto n = positiveInt(value)) r.track = n;
    } else if (key == "DISCNUMBER") {
      if (auto n = positiveInt(value)) r.disc = n;
    } else if (key == "DATE" || key == "YEAR") {
      if (auto n = positiveInt(firstChars(value, 4))) r.year = n;
    } else if (key == "GENRE") {
      r.genre = value;
    }
  }
}

void picture(const Source& src, uint64_t at, uint32_t length, TagRecord& r) {
  uint64_t end = at + length;
  // After the 4-byte picture type come a length-prefixed MIME type, a length-prefixed description,
  // 16 skipped bytes and the length-prefixed data; field reads each big-endian length and checks
  // it fits in the rest of the block.
  uint64_t p = at + 4;  // picture type
  auto field = [&](uint64_t& out) {
    if (p + 4 > end) return false;
    out = src.u32be(p);
    p += 4;
    return out <= end - p;
  };
  uint64_t mimeLength, descriptionLength, dataLength;
  if (!field(mimeLength)) return;
  std::string mime = decodeLatin1(src.slice(p, mimeLength));
  p += mimeLength;
  if (!field(descriptionLength)) return;
  p += descriptionLength + 16;
  if (p > end || !field(dataLength) || dataLength == 0) return;
  auto data = src.slice(p, dataLength);
  r.cover = Cover{mime.empty() ? "image/jpeg" : mime, {data.begin(), data.end()}};
}

}  // namespace

TagRecord readFlac(const Source& src) {
  TagRecord r;
  // Blocks start after the 4-byte stream marker. Each header is one byte, with the top bit marking
  // the last block and the low 7 bits the type, followed by a 24-bit big-endian body length.
  uint64_t pos = 4;
  for (int i = 0; i < kMaxBlocks; ++i) {
    if (!src.available(pos, 4)) {
      // Not even a block header lies within the bytes given; next records a 65,536-byte range from
      // here.
      r.next = ByteRange{pos, 65'536};
      break;
    }
    uint8_t header = src.u8(pos);
    bool last = header & 0x80;
    int type = header & 0x7F;
    uint32_t length = src.u24be(pos + 1);
    uint64_t body = pos + 4;
    if (!src.available(body, length)) {
      // Type 6 or type 1 blocks that do not fit are stepped over so later blocks can still be
      // read; for the first such picture, need records its end plus 1,024 bytes.
      if (type == 6 || type == 1) {
        if (type == 6 && !r.need) r.need = body + length + 1024;
        if (last) break;
        pos = body + length;
        continue;
      }
      r.need = body + length + 1024;
      // Any other block that does not fit ends the walk; the range covers its 4-byte header, its
      // body and 1,024 further bytes.
      r.next = ByteRange{pos, uint64_t(length) + 1028};
      break;
    }
    if (type == 0) {
      streamInfo(src, body, length, r);
    } else if (type == 4) {
      vorbisComment(src, body, length, r);
    } else if (type == 6 && !r.cover) {
      picture(src, body, length, r);
    }
    if (last) break;
    pos = body + length;
  }
  return r;
}

}  // namespace vantor::formats::detail
