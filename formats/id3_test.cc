/*
 * Tests writeId3: version choice, frame order, absent, empty and set fields, old-tag edges,
 * unsynchronised and 2.2 input, corrupted input and the size limit. Each output is checked by
 * parse, a separate reading of header, frames, padding and audio, and often by readTags too.
 * Inputs are built with the helpers from audio_tags_test_util.
 */
#include "formats/id3.h"
#include "base/error.h"

#include <gtest/gtest.h>

#include "formats/audio_tags.h"
#include "formats/audio_tags_internal.h"
#include "formats/audio_tags_test_util.h"

namespace vantor::formats {
namespace {

using namespace vantor::formats::testing;

// Passes the buffer's own length as the file size, so readTags treats the whole file as present.
TagRecord readAll(const Bytes& b) { return readTags(b, b.size()); }

// Equality covers id, both flag bytes and body, so a carried-over frame must match byte for byte.
struct ParsedFrame {
  std::string id;
  uint8_t flags[2];
  Bytes body;
  bool operator==(const ParsedFrame& o) const {
    return id == o.id && flags[0] == o.flags[0] && flags[1] == o.flags[1] && body == o.body;
  }
};

struct Parsed {
  int version = 0;
  uint8_t flags = 0;
  std::vector<ParsedFrame> frames;
  size_t padding = 0;  // zero bytes after the last frame
  Bytes audio;
};

// An independent reading of what writeId3 produced.
Parsed parse(const Bytes& b) {
  Parsed p;
  EXPECT_GE(b.size(), 10u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "ID3");
  p.version = b[3];
  EXPECT_EQ(b[4], 0);
  p.flags = b[5];
  // Syncsafe decoding: 00 00 08 0A gives 1034.
  size_t size = size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | b[9];
  size_t end = 10 + size;
  size_t pos = 10;
  // The first zero byte is taken as the start of padding, matching the zero padding writeId3
  // appends.
  while (pos + 10 <= end && b[pos] != 0) {
    ParsedFrame f{
        std::string(b.begin() + long(pos), b.begin() + long(pos) + 4), {b[pos + 8], b[pos + 9]}, {}};
    // Frame sizes are syncsafe in version 4 and plain in version 3, read independently of
    // walkFrames.
    size_t n =
        p.version == 4
            ? (size_t(b[pos + 4]) << 21 | size_t(b[pos + 5]) << 14 | size_t(b[pos + 6]) << 7 | b[pos + 7])
            : (size_t(b[pos + 4]) << 24 | size_t(b[pos + 5]) << 16 | size_t(b[pos + 6]) << 8 | b[pos + 7]);
    f.body.assign(b.begin() + long(pos) + 10, b.begin() + long(pos + 10 + n));
    p.frames.push_back(f);
    pos += 10 + n;
  }
  p.padding = end - pos;
  // Every byte between the last frame and the tag end must be zero.
  for (size_t i = pos; i < end; ++i) EXPECT_EQ(b[i], 0) << "padding byte " << i;
  // Everything after the tag counts as audio, so a leftover ID3v1 trailer or footer would show up
  // here.
  p.audio.assign(b.begin() + long(end), b.end());
  return p;
}

std::vector<std::string> ids(const Parsed& p) {
  std::vector<std::string> out;
  for (const auto& f : p.frames) out.push_back(f.id);
  return out;
}

// 128 bytes starting "TAG", the trailer shape writeId3Limited removes from the end.
Bytes id3v1() {
  Bytes t = str("TAG");
  t.resize(128, 'x');
  return t;
}

TEST(WriteId3, FileWithoutTagGetsVersion3InFieldOrder) {
  Bytes audio = mpegFrames(3);
  Id3Fields f{.title = "Título",
              .artist = "Artista",
              .album = "Álbum",
              .albumArtist = "Vários",
              .track = 3,
              .disc = 1,
              .year = 1998,
              .genre = "Samba"};
  // The ID3v1 trailer is appended so the test can show it is removed.
  Parsed p = parse(writeId3(cat({audio, id3v1()}), f));
  EXPECT_EQ(p.version, 3);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(ids(p),
            (std::vector<std::string>{"TIT2", "TPE1", "TALB", "TPE2", "TRCK", "TPOS", "TYER", "TCON"}));
  // Version 3 text is UTF-16LE after the BOM, so "í" becomes ED 00.
  EXPECT_EQ(p.frames[0].body, (Bytes{1, 0xFF, 0xFE, 'T', 0, 0xED, 0, 't', 0, 'u', 0, 'l', 0, 'o', 0}));
  EXPECT_EQ(p.frames[4].body, (Bytes{1, 0xFF, 0xFE, '3', 0}));
  EXPECT_EQ(p.padding, 1024u);
  EXPECT_EQ(p.audio, audio);  // ID3v1 dropped, audio untouched
}

// Frames not named by a field keep their order and come first. album "" removes TALB. A year
// replaces both TDRC and TYER with a single TDRC, because the tag is 2.4.
TEST(WriteId3, Version4TagKeepsItsVersionAndUntouchedFrames) {
  Bytes comment = id3Frame("COMM", cat({{3}, str("por"), {0}, str("nota")}), 4, 0x00);
  Bytes picture = id3Frame("APIC", cat({{0}, str("image/png"), {0, 3, 0}, {0x89, 'P', 'N', 'G'}}), 4);
  Bytes flagged = id3Frame("TXXX", cat({{3}, str("k"), {0}, str("v")}), 4, 0x40);
  Bytes old =
      cat({id3Frame("TIT2", utf8Text("Velho"), 4), comment, id3Frame("TALB", utf8Text("Antigo"), 4), picture,
           flagged, id3Frame("TDRC", utf8Text("2001"), 4), id3Frame("TYER", utf8Text("2001"), 4)});
  Bytes audio = mpegFrames(2);
  Bytes file = cat({id3Tag(4, old, 300), audio});

  Parsed p = parse(writeId3(file, {.title = "Novo", .album = "", .year = 2020}));
  EXPECT_EQ(p.version, 4);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"COMM", "APIC", "TXXX", "TIT2", "TDRC"}));
  Parsed before = parse(file);
  EXPECT_EQ(p.frames[0], before.frames[1]);
  EXPECT_EQ(p.frames[1], before.frames[3]);
  // TXXX was built with flag byte 0x40, which must come through unchanged.
  EXPECT_EQ(p.frames[2], before.frames[4]);  // flag bytes carried over
  EXPECT_EQ(p.frames[3].body, cat({{3}, str("Novo")}));
  EXPECT_EQ(p.frames[4].body, cat({{3}, str("2020")}));
  EXPECT_EQ(p.padding, 1024u);
  EXPECT_EQ(p.audio, audio);
}

TEST(WriteId3, AbsentEmptyAndSetFields) {
  Bytes old = cat({id3Frame("TIT2", latin1Text("T"), 3), id3Frame("TPE1", latin1Text("A"), 3),
                   id3Frame("TALB", latin1Text("B"), 3), id3Frame("TPE2", latin1Text("C"), 3),
                   id3Frame("TRCK", latin1Text("1"), 3), id3Frame("TPOS", latin1Text("1"), 3),
                   id3Frame("TYER", latin1Text("1990"), 3), id3Frame("TDRC", latin1Text("1990"), 3),
                   id3Frame("TCON", latin1Text("Pop"), 3)});
  Bytes file = cat({id3Tag(3, old), mpegFrames(1)});
  // "all emptied" sets every field positionally, in declaration order. "genre set moves to the
  // end" and "track replaced" show that a rewritten frame is appended after the kept ones.
  struct Case {
    const char* name;
    Id3Fields fields;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing given", {}, {"TIT2", "TPE1", "TALB", "TPE2", "TRCK", "TPOS", "TYER", "TDRC", "TCON"}},
      {"all emptied", {"", "", "", "", 0, 0, 0, ""}, {}},
      {"album emptied", {.album = ""}, {"TIT2", "TPE1", "TPE2", "TRCK", "TPOS", "TYER", "TDRC", "TCON"}},
      {"year 0 removes both year frames",
       {.year = 0},
       {"TIT2", "TPE1", "TALB", "TPE2", "TRCK", "TPOS", "TCON"}},
      {"genre set moves to the end",
       {.genre = "Rock"},
       {"TIT2", "TPE1", "TALB", "TPE2", "TRCK", "TPOS", "TYER", "TDRC", "TCON"}},
      {"track replaced",
       {.track = 9},
       {"TIT2", "TPE1", "TALB", "TPE2", "TPOS", "TYER", "TDRC", "TCON", "TRCK"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(parse(writeId3(file, c.fields))), c.want) << c.name;
}

// Round trip through readTags, starting from no tag (UTF-16 with a surrogate pair for the emoji)
// and from a 2.4 tag (UTF-8).
TEST(WriteId3, WhatIsWrittenReadsBack) {
  Id3Fields f{.title = "Coração 💙",
              .artist = "José",
              .album = "Mar",
              .albumArtist = "Vários",
              .track = 12,
              .disc = 2,
              .year = 1977,
              .genre = "MPB"};
  for (Bytes start : {Bytes{}, id3Tag(4, id3Frame("TIT2", utf8Text("x"), 4))}) {
    Bytes file = cat({start, mpegFrames(50)});
    TagRecord r = readAll(writeId3(file, f));
    EXPECT_EQ(r.title, f.title);
    EXPECT_EQ(r.artist, f.artist);
    EXPECT_EQ(r.album, f.album);
    EXPECT_EQ(r.albumArtist, f.albumArtist);
    EXPECT_EQ(r.track, 12);
    EXPECT_EQ(r.disc, 2);
    EXPECT_EQ(r.year, 1977);
    EXPECT_EQ(r.genre, "MPB");
    // No TLEN frame is written, so the duration comes from the MPEG frames after the tag.
    EXPECT_NEAR(*r.duration, 50 * 417 * 8 / 128000.0, 1e-9);
  }
}

// Cases: a footer flag skips 10 more bytes. "TAG1" is kept because it is shorter than 128 bytes.
// An exact ID3v1 tail leaves no audio. A 5000-byte claim clamps to the file. Three bytes alone are
// all audio. Version 5 is skipped whole.
TEST(WriteId3, OldTagBoundaries) {
  Bytes audio = mpegFrames(1);
  Bytes footer = cat({str("3DI"), {4, 0, 0x10}, syncsafe(0)});
  struct Case {
    const char* name;
    Bytes file;
    Bytes audio;
  } cases[] = {
      {"footer skipped", cat({id3Tag(4, id3Frame("TIT2", utf8Text("a"), 4), 0, 0x10), footer, audio}), audio},
      {"short audio keeps a TAG-looking tail",
       cat({id3Tag(3, id3Frame("TIT2", latin1Text("a"), 3)), str("TAG1")}), str("TAG1")},
      {"exactly an ID3v1 tag", cat({id3Tag(3, id3Frame("TIT2", latin1Text("a"), 3)), id3v1()}), {}},
      {"tag longer than the file",
       cat({str("ID3"), {3, 0, 0}, syncsafe(5000), id3Frame("TIT2", latin1Text("a"), 3)}),
       {}},
      {"only the letters ID3", str("ID3"), str("ID3")},
      {"unknown version", cat({id3Tag(5, Bytes(20, 1)), audio}), audio},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(writeId3(c.file, {.title = "b"})).audio, c.audio) << c.name;
}

// Unsynchronised 2.3 and 2.4 tags and 2.2 tags keep their frames in the
// rewritten tag, stored plainly.
TEST(WriteId3, UnsynchronisedAndOlderTagsKeepTheirFrames) {
  Bytes pic{0xFF, 0xD8, 0xFF, 0xE0};
  Bytes pic23Body = cat({{0}, str("image/jpeg"), {0, 3, 0}, pic});
  // Adds a zero after FF when the next byte is >= E0, is zero, or is missing. resync undoes this.
  auto unsync = [](const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
      out.push_back(in[i]);
      if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
  };
  Bytes v23 = cat({id3Frame("TALB", latin1Text("Mantido"), 3), id3Frame("APIC", pic23Body, 3)});
  Bytes v23u = unsync(v23);
  // 2.3 style: the whole frame area is unsynchronised, with header flag 0x80.
  Bytes file23 = cat({str("ID3"), {3, 0, 0x80}, syncsafe(uint32_t(v23u.size())), v23u, mpegFrames(1)});

  Bytes apic24 = unsync(pic23Body);
  // 2.4 style: only the APIC body is unsynchronised, marked by frame flag 0x02.
  Bytes v24u = cat({id3Frame("TALB", utf8Text("Mantido"), 4), id3Frame("APIC", apic24, 4, 0x02)});
  Bytes file24 = cat({str("ID3"), {4, 0, 0x80}, syncsafe(uint32_t(v24u.size())), v24u, mpegFrames(1)});

  auto frame22 = [](const std::string& id, const Bytes& body) {
    uint32_t n = uint32_t(body.size());
    return cat({str(id), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, body});
  };
  // XYZ has no 2.3 name and must vanish. PIC's "JPG" must become image/jpeg.
  Bytes v22 = cat({frame22("TAL", latin1Text("Mantido")), frame22("PIC", cat({{0}, str("JPG"), {3, 0}, pic})),
                   frame22("XYZ", {1, 2, 3})});
  Bytes file22 = cat({str("ID3"), {2, 0, 0}, syncsafe(uint32_t(v22.size())), v22, mpegFrames(1)});

  for (const Bytes& file : {file23, file24, file22}) {
    Bytes out = writeId3(file, {.title = "Novo"});
    Parsed p = parse(out);
    // The rewritten tag is always stored plain, so no header flag remains.
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(ids(p), (std::vector<std::string>{"TALB", "APIC", "TIT2"}));
    TagRecord r = readAll(out);
    EXPECT_EQ(r.album, "Mantido");
    EXPECT_EQ(r.title, "Novo");
    EXPECT_EQ(r.cover, (Cover{"image/jpeg", pic}));
    EXPECT_EQ(p.audio, mpegFrames(1));
  }
}

// Corrupts each of the first 80 bytes in turn, including flags and sizes, and also writes every
// seventh prefix. Writing must succeed, and the new title must read back.
TEST(WriteId3, GarbageNeverCrashes) {
  Bytes base =
      cat({id3Tag(4, cat({id3Frame("TIT2", utf8Text("a"), 4), id3Frame("APIC", Bytes(40, 0xFF), 4, 0x02)}),
                  10, 0x80 | 0x40),
           mpegFrames(1)});
  for (size_t i = 0; i < 80; ++i) {
    Bytes b = base;
    b[i] ^= 0xA5;
    Bytes out = writeId3(b, {.title = "t"});
    EXPECT_EQ(readAll(out).title, "t");
    for (size_t n = 0; n < 60; n += 7) writeId3(std::span(b).first(n), {.album = ""});
  }
}

// The tag size field holds 28 bits: near that limit the padding gives way,
// and past it writing is refused instead of wrapping the size (which would
// make readers take the audio for tag bytes).
TEST(WriteId3, TagsNearTheSizeLimit) {
  const Bytes audio = mpegFrames(1);
  const Bytes kept = id3Frame("PRIV", Bytes(80, 7), 3);  // 90 bytes
  const Bytes file = cat({id3Tag(3, kept), audio});
  auto sizeOf = [](const Bytes& out) {
    return uint32_t(out[6]) << 21 | uint32_t(out[7]) << 14 | uint32_t(out[8]) << 7 | out[9];
  };
  // Far from the limit: the usual 1,024 bytes of padding.
  Bytes out = detail::writeId3Limited(file, {}, 100'000);
  // Only the kept 90-byte frame plus 1024 bytes of padding.
  EXPECT_EQ(sizeOf(out), kept.size() + 1024);
  // Close to it: the padding gives way, frames and audio stay whole.
  out = detail::writeId3Limited(file, {.title = "x"}, 200);
  // With a limit of 200, frames of 90 + 15 leave 95 bytes of padding. A 200-character title needs
  // a 413-byte frame, which is over the limit, so the write throws.
  EXPECT_EQ(sizeOf(out), 200u);
  EXPECT_EQ(parse(out).frames.size(), 2u);
  EXPECT_EQ(parse(out).audio, audio);
  // Past it: refused rather than a wrapped size field.
  EXPECT_THROW(detail::writeId3Limited(file, {.title = std::string(200, 'a')}, 200), Error);
}

}  // namespace
}  // namespace vantor::formats
