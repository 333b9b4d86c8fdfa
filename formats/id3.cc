// ID3v2 reading (for readTags) and writing (writeId3).
#include "formats/id3.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "base/text.h"
#include "formats/audio_tags_internal.h"

namespace vantor::formats {
namespace detail {
namespace {

// Upper bound on the size a tag header may claim: 31,457,280 bytes, which is 30 MiB. readId3
// returns an empty record for a larger claimed size, and also for a size of zero.
constexpr uint32_t kMaxTagSize = 31'457'280;

// Only A–Z and 0–9 are accepted. A frame walk stops at any other byte, which is how the zero bytes
// of padding end it.
bool isFrameIdChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One frame header as walkFrames found it. The body is only located, by offset and size, and is
// never copied here.
struct Frame {
  uint64_t offset = 0;  // of the 10-byte header
  std::string id;
  // Body length without the 10-byte header. It is never zero when handed to a callback, and the
  // body never runs past the walk's end.
  uint32_t size = 0;
  // The two flag bytes exactly as stored, so framesOf can carry them into the rewritten tag.
  uint8_t flags[2] = {0, 0};
  // The header can be in the buffer while its body is not. Callers check this and skip such
  // frames.
  bool bodyAvailable = false;
};

// Walks the frames of a version 3 or 4 tag from `pos` to `end`. Returns the
// offset of a frame header that is not available, if the walk stopped there.
template <typename OnFrame>
std::optional<uint64_t> walkFrames(const Source& src, int version, uint64_t pos, uint64_t end,
                                   OnFrame&& onFrame) {
  while (pos + 10 <= end) {
    if (!src.available(pos, 10)) return pos;
    Frame f;
    f.offset = pos;
    for (int i = 0; i < 4; ++i) {
      uint8_t c = src.u8(pos + uint64_t(i));
      // A byte outside the frame-id set ends the walk with nullopt, the same as an impossible size
      // does. Only a header missing from the buffer returns an offset.
      if (!isFrameIdChar(c)) return std::nullopt;
      f.id += char(c);
    }
    // Version 4 stores frame sizes syncsafe, with 7 bits per byte. Version 3 stores them as a
    // plain big-endian 32-bit number.
    f.size = version == 4 ? src.syncsafe(pos + 4) : src.u32be(pos + 4);
    // The loop condition keeps pos + 10 <= end, so `end - pos - 10` cannot underflow.
    if (f.size == 0 || f.size > end - pos - 10) return std::nullopt;
    f.flags[0] = src.u8(pos + 8);
    f.flags[1] = src.u8(pos + 9);
    f.bodyAvailable = src.available(pos + 10, f.size);
    // The callback also runs for frames whose body is unavailable. It must check bodyAvailable
    // itself.
    onFrame(f);
    // For example, a frame header at 10 with size 20 moves pos to 40.
    pos += 10 + uint64_t(f.size);
  }
  return std::nullopt;
}

// Where the frames start: after the header and any extended header.
uint64_t framesStart(const Source& src, int version, uint8_t flags) {
  // Flag 0x40 marks an extended header. Without it, frames start right after the 10-byte tag
  // header.
  if (!(flags & 0x40)) return 10;
  // Version 4's extended-header size is syncsafe and counts its own size field. Version 3's is
  // plain and leaves out its own 4 bytes, hence the extra 4.
  return version == 4 ? 10 + uint64_t(src.syncsafe(10)) : 10 + uint64_t(src.u32be(10)) + 4;
}

// One pair of parentheses is stripped. Only 1 to 9 digits are looked up, so std::stoi always fits
// an int. "(17)" is looked up as 17, while "Rock", "(17)Rock" or a number with no name come back
// unchanged.
std::string genreName(const std::string& value) {
  std::string_view v = value;
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') v = v.substr(1, v.size() - 2);
  if (v.empty() || v.size() > 9 ||
      !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return value;
  auto name = id3v1Genre(std::stoi(std::string(v)));
  return name ? std::string(*name) : value;
}

// Parses an APIC body: an encoding byte, a NUL-ended Latin-1 MIME type, a picture-type byte, a
// NUL-ended description, then the image up to the end. Returns nothing if a terminator is missing
// or no image bytes remain.
std::optional<Cover> readApic(std::span<const uint8_t> body) {
  if (body.empty()) return std::nullopt;
  uint8_t encoding = body[0];
  size_t p = 1;
  size_t mimeEnd = p;
  while (mimeEnd < body.size() && body[mimeEnd] != 0) ++mimeEnd;
  if (mimeEnd >= body.size()) return std::nullopt;
  std::string mime = decodeLatin1(body.subspan(p, mimeEnd - p));
  p = mimeEnd + 1;
  if (p >= body.size()) return std::nullopt;
  // The picture-type byte is skipped, and its value is not used.
  ++p;  // picture type
  // Encodings 1 and 2 are UTF-16, so the description is scanned two bytes at a time. A lone zero
  // byte inside a character does not end it.
  if (encoding == 1 || encoding == 2) {
    // UTF-16 description: the terminator is a whole NUL code unit.
    while (p + 1 < body.size() && !(body[p] == 0 && body[p + 1] == 0)) p += 2;
    if (p + 1 >= body.size()) return std::nullopt;
    p += 2;
  } else {
    while (p < body.size() && body[p] != 0) ++p;
    if (p >= body.size()) return std::nullopt;
    p += 1;
  }
  if (p >= body.size()) return std::nullopt;
  Cover c;
  // An empty MIME type becomes image/jpeg. A bare word such as "PNG" becomes "image/png", and a
  // full type is kept as is.
  if (mime.empty()) {
    c.mime = "image/jpeg";
  } else if (mime.find('/') == std::string::npos) {
    std::transform(mime.begin(), mime.end(), mime.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; });
    c.mime = "image/" + mime;
  } else {
    c.mime = mime;
  }
  c.data.assign(body.begin() + std::ptrdiff_t(p), body.end());
  return c;
}

// Only an APIC frame and some T frames are used. A later text frame with the same id overwrites an
// earlier one, but the first APIC that parses is kept. TLEN goes to `tlen` rather than the record,
// so readId3 can choose it over an estimate.
void readFrame(TagRecord& r, std::optional<double>& tlen, const std::string& id,
               std::span<const uint8_t> body) {
  if (body.empty()) return;
  if (id == "APIC") {
    if (!r.cover) r.cover = readApic(body);
    return;
  }
  if (id[0] != 'T') return;
  // The first body byte names the text encoding. id3Text decodes the rest with it.
  std::string text = id3Text(body[0], body.subspan(1));
  // An empty value leaves any value set earlier in place.
  if (text.empty()) return;
  if (id == "TIT2") {
    r.title = text;
  } else if (id == "TPE1") {
    r.artist = text;
  } else if (id == "TPE2") {
    r.albumArtist = text;
  } else if (id == "TALB") {
    r.album = text;
  } else if (id == "TRCK") {
    if (auto n = positiveInt(text)) r.track = n;
  } else if (id == "TPOS") {
    if (auto n = positiveInt(text)) r.disc = n;
  } else if (id == "TYER" || id == "TDRC") {
    // Only the first four characters are used, so a TDRC of "2001-05-12" gives 2001.
    if (auto n = positiveInt(firstChars(text, 4))) r.year = n;
  } else if (id == "TCON") {
    r.genre = genreName(text);
  } else if (id == "TLEN") {
    // TLEN is in milliseconds: "215000" gives 215.0 seconds.
    if (auto ms = positiveInt(text)) tlen = *ms / 1000.0;
  }
}

}  // namespace

// The header gives the version at byte 3, the flags at byte 5 and a syncsafe size at bytes 6–9.
// When the buffer holds only part of the file, `need` and `next` tell the caller what to fetch.
TagRecord readId3(const Source& src) {
  TagRecord r;
  int version = src.u8(3);
  uint8_t flags = src.u8(5);
  uint32_t size = src.syncsafe(6);
  if (size == 0 || size > kMaxTagSize) return r;
  // The size field leaves out the 10-byte header, so a size of 1000 puts the end at 1010.
  uint64_t end = 10 + uint64_t(size);
  // Asks for the whole tag plus 4096 bytes, enough to start probing the audio that follows.
  if (src.bytes.size() < end) r.need = end + 4096;

  std::optional<double> tlen;
  // Other versions yield no frames; only the duration is still worked out.
  if (version == 3 || version == 4) {
    uint64_t start = framesStart(src, version, flags);
    auto missing = walkFrames(src, version, start, end, [&](const Frame& f) {
      // Bodies are read as stored; no resync happens on this path.
      if (f.bodyAvailable) readFrame(r, tlen, f.id, src.slice(f.offset + 10, f.size));
    });
    // The walk stopped at a frame header that is not in the buffer, so 64 KiB is requested from
    // there.
    if (missing) r.next = ByteRange{*missing, 65'536};
  }
  if (tlen) {
    r.duration = tlen;
  } else if (end < src.fileSize) {
    // Probes up to 4096 bytes of audio after the tag, or fewer when the file ends sooner. For
    // example, 1000 bytes left gives a probe of 1000.
    uint64_t probe = std::min<uint64_t>(4096, src.fileSize - end);
    if (src.available(end, probe)) {
      r.duration = mpegDuration(src.bytes, end, src.fileSize);
    } else {
      // This request replaces one made above for missing frames.
      r.next = ByteRange{end, 16'384};
    }
  }
  return r;
}

}  // namespace detail

namespace {

using detail::Source;

// A frame ready to be written. Its body no longer carries unsynchronisation.
struct KeptFrame {
  std::string id;
  uint8_t flags[2] = {0, 0};
  std::vector<uint8_t> body;
};

// Removes the unsynchronisation scheme's inserted zero bytes (FF 00 → FF).
std::vector<uint8_t> resync(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    // The FF is kept and one following 00 is skipped. For example, FF 00 E0 becomes FF E0, and FF
    // 00 00 becomes FF 00.
    if (in[i] == 0xFF && i + 1 < in.size() && in[i + 1] == 0x00) ++i;
  }
  return out;
}

// Frames of a version 3 or 4 tag whose bytes are `tag` (header included).
std::vector<KeptFrame> framesOf(std::span<const uint8_t> tag, int version, uint8_t flags) {
  std::vector<KeptFrame> frames;
  std::vector<uint8_t> resynced;
  // Header flag 0x80 marks unsynchronisation.
  bool unsync = flags & 0x80;
  if (unsync && version == 3) {
    // In 2.3 the whole tag after its header was unsynchronised at once.
    resynced.assign(tag.begin(), tag.begin() + std::ptrdiff_t(std::min<size_t>(10, tag.size())));
    if (tag.size() > 10) {
      auto body = resync(tag.subspan(10));
      resynced.insert(resynced.end(), body.begin(), body.end());
    }
    tag = resynced;
  }
  // The whole tag is in memory, so every read is available and the walk's missing-header result is
  // never needed.
  Source src{tag, tag.size(), nullptr};
  uint64_t start = detail::framesStart(src, version, flags);
  detail::walkFrames(src, version, start, tag.size(), [&](const detail::Frame& f) {
    if (!f.bodyAvailable) return;
    KeptFrame k{f.id, {f.flags[0], f.flags[1]}, {}};
    auto body = src.slice(f.offset + 10, f.size);
    if (unsync && version == 4) {
      // In 2.4 each frame is unsynchronised on its own; store it plain.
      k.body = resync(body);
      // Clears bit 0x02 of the second flag byte, the mark for an unsynchronised frame in 2.4,
      // because the body is now stored plain.
      k.flags[1] &= uint8_t(~0x02);
    } else {
      k.body.assign(body.begin(), body.end());
    }
    frames.push_back(std::move(k));
  });
  return frames;
}

// Frames of a 2.2 tag (three-letter ids) under their 2.3 names. Frames with no
// 2.3 counterpart are dropped.
std::vector<KeptFrame> framesOfV22(std::span<const uint8_t> tag, uint8_t flags) {
  // Pairs of a 2.2 id and its 2.3 id, searched in order for each frame.
  static const char* const kNames[][2] = {
      {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
      {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TYE", "TYER"}, {"TCO", "TCON"},
      {"TCM", "TCOM"}, {"TLE", "TLEN"}, {"TEN", "TENC"}, {"TBP", "TBPM"}, {"TCR", "TCOP"}, {"TPB", "TPUB"},
      {"TSS", "TSSE"}, {"TXT", "TEXT"}, {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TOL", "TOLY"}, {"TOR", "TORY"},
      {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TMT", "TMED"}, {"TRC", "TSRC"},
      {"TFT", "TFLT"}, {"TOF", "TOFN"}, {"TRD", "TRDA"}, {"TSI", "TSIZ"}, {"TXX", "TXXX"}, {"COM", "COMM"},
      {"ULT", "USLT"}, {"WXX", "WXXX"}, {"CNT", "PCNT"}, {"POP", "POPM"}, {"UFI", "UFID"}, {"PIC", "APIC"}};
  std::vector<KeptFrame> frames;
  if (flags & 0x40) return frames;  // 2.2 compression has no defined scheme
  std::vector<uint8_t> resynced;
  // As in 2.3, flag 0x80 means the whole tag after the header was unsynchronised.
  if ((flags & 0x80) && tag.size() > 10) {
    resynced.assign(tag.begin(), tag.begin() + 10);
    auto body = resync(tag.subspan(10));
    resynced.insert(resynced.end(), body.begin(), body.end());
    tag = resynced;
  }
  Source src{tag, tag.size(), nullptr};
  uint64_t pos = 10;
  // A 2.2 frame header is 6 bytes: a 3-character id and a 24-bit big-endian size, with no flags.
  while (pos + 6 <= tag.size()) {
    std::string id;
    for (int i = 0; i < 3; ++i) id += char(src.u8(pos + uint64_t(i)));
    if (!std::all_of(id.begin(), id.end(), [](char c) { return detail::isFrameIdChar(uint8_t(c)); })) break;
    uint32_t size = src.u24be(pos + 3);
    // The loop condition keeps `tag.size() - pos - 6` from underflowing.
    if (size == 0 || size > tag.size() - pos - 6) break;
    auto body = src.slice(pos + 6, size);
    // pos moves on before the id is filtered, so dropped frames are still stepped over.
    pos += 6 + uint64_t(size);
    const char* newId = nullptr;
    for (const auto& n : kNames)
      if (id == n[0]) newId = n[1];
    if (!newId) continue;
    KeptFrame k{newId, {0, 0}, {}};
    // 2.2 gives a 3-letter image format where APIC has a MIME type. "JPG" becomes image/jpeg and
    // "PNG" becomes image/png; the remaining bytes are copied from offset 4.
    if (id == "PIC") {
      // encoding, 3-letter image format, then as APIC: type, description, data
      if (body.size() < 5) continue;
      std::string format = detail::decodeLatin1(body.subspan(1, 3));
      std::transform(format.begin(), format.end(), format.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
      std::string mime = format == "jpg" ? "image/jpeg" : "image/" + format;
      k.body.push_back(body[0]);
      k.body.insert(k.body.end(), mime.begin(), mime.end());
      k.body.push_back(0);
      k.body.insert(k.body.end(), body.begin() + 4, body.end());
    } else {
      k.body.assign(body.begin(), body.end());
    }
    frames.push_back(std::move(k));
  }
  return frames;
}

// For 2.4 the body is encoding 3, UTF-8. Otherwise it is encoding 1, UTF-16 little-endian after
// the BOM FF FE, converted here from UTF-8.
std::vector<uint8_t> textBody(const std::string& value, int version) {
  std::string text = sanitizeUtf8(value);
  std::vector<uint8_t> body;
  if (version == 4) {
    body.push_back(3);
    body.insert(body.end(), text.begin(), text.end());
    return body;
  }
  body = {1, 0xFF, 0xFE};
  for (size_t i = 0; i < text.size();) {
    uint8_t b = uint8_t(text[i]);
    // The lead byte gives the sequence length. For "í" (C3 AD): n = 2, and c = 0x03 << 6 | 0x2D =
    // 0xED, which is written as ED 00.
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off at the end of the text uses only the bytes present.
    for (size_t k = 1; k < n && i + k < text.size(); ++k) c = c << 6 | (uint8_t(text[i + k]) & 0x3F);
    i += n;
    auto unit = [&](uint32_t u) {
      body.push_back(uint8_t(u));
      body.push_back(uint8_t(u >> 8));
    };
    // Characters above U+FFFF become a surrogate pair. U+1F499 gives c = 0xF499, then D83D and
    // DC99.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return body;
}

// Always writes four big-endian bytes. The syncsafe form keeps 7 bits per byte, so 1034 becomes 00
// 00 08 0A and only 28 bits fit.
void putSize(std::vector<uint8_t>& out, uint32_t size, bool syncsafe) {
  if (syncsafe) {
    out.push_back(uint8_t((size >> 21) & 0x7F));
    out.push_back(uint8_t((size >> 14) & 0x7F));
    out.push_back(uint8_t((size >> 7) & 0x7F));
    out.push_back(uint8_t(size & 0x7F));
  } else {
    out.push_back(uint8_t(size >> 24));
    out.push_back(uint8_t(size >> 16));
    out.push_back(uint8_t(size >> 8));
    out.push_back(uint8_t(size));
  }
}

}  // namespace

std::vector<uint8_t> writeId3(std::span<const uint8_t> mp3, const Id3Fields& fields) {
  // 0x0FFFFFFF is the largest value a 28-bit syncsafe size can hold.
  return detail::writeId3Limited(mp3, fields, 0x0FFFFFFF);
}

// Collects the old tag's frames, drops those replaced by given fields, then appends the new
// frames. The output is header, frames, zero padding and then the audio. maxTagSize lets tests
// reach the limit with small inputs.
std::vector<uint8_t> detail::writeId3Limited(std::span<const uint8_t> mp3, const Id3Fields& fields,
                                             uint64_t maxTagSize) {
  Source src{mp3, mp3.size(), nullptr};
  int version = 3;
  uint64_t audioStart = 0;
  std::vector<KeptFrame> frames;
  // An input of 10 bytes or less, or one not starting with "ID3", is all audio, and version 3 is
  // used.
  if (mp3.size() > 10 && src.equals(0, "ID3")) {
    int oldVersion = src.u8(3);
    uint8_t flags = src.u8(5);
    // Both ends are clamped to the input. A tag claiming more than the file leaves no audio.
    uint64_t tagEnd = std::min<uint64_t>(10 + uint64_t(src.syncsafe(6)), mp3.size());
    // Flag 0x10 marks a 10-byte footer, which is skipped as well.
    audioStart = std::min<uint64_t>(10 + uint64_t(src.syncsafe(6)) + ((flags & 0x10) ? 10 : 0), mp3.size());
    auto tag = mp3.subspan(0, tagEnd);
    if (oldVersion == 3 || oldVersion == 4) {
      version = oldVersion;
      // For any other version, the old tag is still skipped but none of its frames are kept.
      frames = framesOf(tag, oldVersion, flags);
    } else if (oldVersion == 2) {
      // 2.2 frames come back under 2.3 ids, and the output stays version 3.
      frames = framesOfV22(tag, flags);
    }
  }

  auto drop = [&](std::initializer_list<const char*> ids) {
    std::erase_if(frames, [&](const KeptFrame& f) {
      return std::any_of(ids.begin(), ids.end(), [&](const char* id) { return f.id == id; });
    });
  };
  // A field that is present, even empty or zero, drops every old frame with its id, duplicates
  // included. An absent field leaves them alone. A year drops both TYER and TDRC.
  if (fields.title) drop({"TIT2"});
  if (fields.artist) drop({"TPE1"});
  if (fields.album) drop({"TALB"});
  if (fields.albumArtist) drop({"TPE2"});
  if (fields.track) drop({"TRCK"});
  if (fields.disc) drop({"TPOS"});
  if (fields.year) drop({"TYER", "TDRC"});
  if (fields.genre) drop({"TCON"});

  // An empty text or a number <= 0 adds nothing, so the field is just cleared. New frames go after
  // the kept ones, in this fixed order.
  auto addText = [&](const char* id, const std::optional<std::string>& v) {
    if (v && !v->empty()) frames.push_back({id, {0, 0}, textBody(*v, version)});
  };
  auto addNumber = [&](const char* id, const std::optional<int>& v) {
    if (v && *v > 0) frames.push_back({id, {0, 0}, textBody(std::to_string(*v), version)});
  };
  addText("TIT2", fields.title);
  addText("TPE1", fields.artist);
  addText("TALB", fields.album);
  addText("TPE2", fields.albumArtist);
  addNumber("TRCK", fields.track);
  addNumber("TPOS", fields.disc);
  addNumber(version == 4 ? "TDRC" : "TYER", fields.year);
  addText("TCON", fields.genre);

  uint64_t audioEnd = mp3.size();
  // A 128-byte trailer starting "TAG" is treated as ID3v1 and left out. This happens only when at
  // least 128 audio bytes exist.
  if (audioEnd - audioStart >= 128 && src.equals(audioEnd - 128, "TAG")) audioEnd -= 128;

  // The tag's size field is syncsafe (28 bits): the padding gives way when
  // the frames come close to that, and frames beyond it cannot be written
  // (the size would wrap and the audio would be read as tag).
  uint64_t framesSize = 0;
  for (const auto& f : frames) framesSize += 10 + f.body.size();
  if (framesSize > maxTagSize) throw Error("As etiquetas não cabem no arquivo de música.");
  // Worked example with maxTagSize 200: a kept 90-byte frame plus a new 15-byte TIT2 gives 105, so
  // padding = min(1024, 95) = 95 and tagSize = 200.
  const uint32_t padding = uint32_t(std::min<uint64_t>(1024, maxTagSize - framesSize));
  uint32_t tagSize = uint32_t(framesSize + padding);
  std::vector<uint8_t> out;
  out.reserve(10 + tagSize + (audioEnd - audioStart));
  // Revision 0 and flags 0: no unsynchronisation, extended header or footer is written.
  for (uint8_t b : {uint8_t('I'), uint8_t('D'), uint8_t('3'), uint8_t(version), uint8_t(0), uint8_t(0)})
    out.push_back(b);
  putSize(out, tagSize, true);
  for (const auto& f : frames) {
    out.insert(out.end(), f.id.begin(), f.id.end());
    // Frame sizes are syncsafe only in version 4, matching walkFrames.
    putSize(out, uint32_t(f.body.size()), version == 4);
    out.push_back(f.flags[0]);
    out.push_back(f.flags[1]);
    out.insert(out.end(), f.body.begin(), f.body.end());
  }
  out.resize(out.size() + padding, 0);
  out.insert(out.end(), mp3.begin() + std::ptrdiff_t(audioStart), mp3.begin() + std::ptrdiff_t(audioEnd));
  return out;
}

}  // namespace vantor::formats
