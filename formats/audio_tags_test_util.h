// Builders of small audio files for the tag tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::formats::testing {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes syncsafe(uint32_t v) {
  return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

// One ID3v2 frame of the given version (3: plain size, 4: syncsafe).
inline Bytes id3Frame(const std::string& id, const Bytes& body, int version, uint8_t flags1 = 0) {
  return cat({str(id),
              version == 4 ? syncsafe(uint32_t(body.size())) : be32(uint32_t(body.size())),
              {0, flags1},
              body});
}
inline Bytes latin1Text(const std::string& s) { return cat({{0}, str(s)}); }
inline Bytes utf8Text(const std::string& s) { return cat({{3}, str(s)}); }
// UTF-16 text with a byte order mark, for ASCII and Latin-1 input given as code points.
inline Bytes utf16Text(const std::u16string& s, bool bigEndian) {
  Bytes b{1};
  if (bigEndian)
    append(b, {0xFE, 0xFF});
  else
    append(b, {0xFF, 0xFE});
  for (char16_t c : s) {
    if (bigEndian)
      append(b, {uint8_t(c >> 8), uint8_t(c)});
    else
      append(b, {uint8_t(c), uint8_t(c >> 8)});
  }
  return b;
}
// A tag holding `frames`, with `padding` zero bytes after them.
inline Bytes id3Tag(int version, const Bytes& frames, uint32_t padding = 0, uint8_t flags = 0) {
  Bytes t =
      cat({str("ID3"), {uint8_t(version), 0, flags}, syncsafe(uint32_t(frames.size() + padding)), frames});
  t.resize(t.size() + padding, 0);
  return t;
}

// `count` MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz, stereo (417 bytes each).
inline Bytes mpegFrames(size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    Bytes f(417, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    f[3] = 0x00;
    append(out, f);
  }
  return out;
}
// A first frame carrying a Xing (or Info) header that counts `frames`.
inline Bytes xingFrame(uint32_t frames, const std::string& magic = "Xing") {
  Bytes f(417, 0);
  f[0] = 0xFF;
  f[1] = 0xFB;
  f[2] = 0x90;
  f[3] = 0x00;
  Bytes x = cat({str(magic), be32(1), be32(frames)});
  std::copy(x.begin(), x.end(), f.begin() + 4 + 32);
  return f;
}

// MP4 box.
inline Bytes box(const std::string& type, const Bytes& payload) {
  return cat({be32(uint32_t(8 + payload.size())), str(type), payload});
}
inline Bytes dataBox(uint8_t typeByte, const Bytes& payload) {
  return box("data", cat({{0, 0, 0, typeByte}, be32(0), payload}));
}
inline Bytes mvhd0(uint32_t scale, uint32_t duration) {
  Bytes p(100, 0);
  Bytes s = be32(scale), d = be32(duration);
  std::copy(s.begin(), s.end(), p.begin() + 12);
  std::copy(d.begin(), d.end(), p.begin() + 16);
  return box("mvhd", p);
}

// FLAC metadata block.
inline Bytes flacBlock(int type, const Bytes& body, bool last) {
  uint32_t n = uint32_t(body.size());
  return cat({{uint8_t((last ? 0x80 : 0) | type), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, body});
}
inline Bytes streamInfo(uint32_t rate, uint64_t samples) {
  Bytes b(34, 0);
  b[10] = uint8_t(rate >> 12);
  b[11] = uint8_t(rate >> 4);
  b[12] = uint8_t((rate & 0xF) << 4 | 0x02);  // channels bits after the rate
  b[13] = uint8_t(0x70 | ((samples >> 32) & 0x0F));
  Bytes s = be32(uint32_t(samples));
  std::copy(s.begin(), s.end(), b.begin() + 14);
  return b;
}
inline Bytes vorbisComment(const std::vector<std::string>& entries) {
  Bytes b = cat({le32(6), str("vantor"), le32(uint32_t(entries.size()))});
  for (const auto& e : entries) append(b, cat({le32(uint32_t(e.size())), str(e)}));
  return b;
}
inline Bytes flacPicture(const std::string& mime, const Bytes& data) {
  return cat({be32(3), be32(uint32_t(mime.size())), str(mime), be32(5), str("front"), Bytes(16, 0),
              be32(uint32_t(data.size())), data});
}

}  // namespace vantor::formats::testing
