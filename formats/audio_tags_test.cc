/*
 * Exercises the tag reader end to end on byte layouts built with the helpers of
 * audio_tags_test_util.h. Inputs cover ID3 frames in every text encoding and their value rules,
 * pictures, extended headers, MPEG duration estimates, MP4 boxes and FLAC blocks. Several tests
 * read a cut prefix, or a buffer with holes, and check the need and next hints. One test drives
 * the whole scan loop through AssembledFile, tagFollowUp and coverFollowUp. The rest cover
 * AssembledFile's range bookkeeping, file-name guessing, generic-folder names, and a sweep of
 * truncated and corrupted inputs that must simply return.
 */
#include "formats/audio_tags.h"

#include <gtest/gtest.h>

#include "formats/audio_tags_test_util.h"

namespace vantor::formats {
namespace {

using namespace vantor::formats::testing;

// Treats the buffer as the complete file with no availability test, so every byte counts as real.
TagRecord readAll(const Bytes& b) { return readTags(b, b.size()); }

// Every case writes the same nine frames; 2.4 keeps the date in TDRC and 2.3 in TYER. "7/12" gives
// track 7, "2019-04-02" gives year 2019, "(17)" gives genre 17, "Rock", and a TLEN of 183500 ms
// gives 183.5 seconds.
TEST(ReadTags, Id3TextFramesInEveryEncoding) {
  struct Case {
    const char* name;
    int version;
    Bytes (*text)(const std::string&);
  } cases[] = {
      {"2.3 Latin-1", 3, [](const std::string& s) { return latin1Text(s); }},
      {"2.3 UTF-16 LE", 3,
       [](const std::string& s) { return utf16Text(std::u16string(s.begin(), s.end()), false); }},
      {"2.3 UTF-16 BE", 3,
       [](const std::string& s) { return utf16Text(std::u16string(s.begin(), s.end()), true); }},
      {"2.4 UTF-8", 4, [](const std::string& s) { return utf8Text(s); }},
      {"2.4 UTF-16 BE no BOM", 4,
       [](const std::string& s) {
         // Encoding byte 2, then each ASCII character as the big-endian unit 00 xx, with no byte
         // order mark.
         Bytes b{2};
         for (char c : s) append(b, {0, uint8_t(c)});
         return b;
       }},
  };
  for (const auto& c : cases) {
    Bytes frames =
        cat({id3Frame("TIT2", c.text("  Vento Sul "), c.version),
             id3Frame("TPE1", c.text("Banda Aurora"), c.version),
             id3Frame("TPE2", c.text("Various"), c.version), id3Frame("TALB", c.text("Mar"), c.version),
             id3Frame("TRCK", c.text("7/12"), c.version), id3Frame("TPOS", c.text("2"), c.version),
             id3Frame(c.version == 4 ? "TDRC" : "TYER", c.text("2019-04-02"), c.version),
             id3Frame("TCON", c.text("(17)"), c.version), id3Frame("TLEN", c.text("183500"), c.version)});
    // 64 bytes of padding end the tag and three MPEG frames follow; with the whole file present,
    // no hint is expected.
    TagRecord r = readAll(cat({id3Tag(c.version, frames, 64), mpegFrames(3)}));
    EXPECT_EQ(r.title, "Vento Sul") << c.name;
    EXPECT_EQ(r.artist, "Banda Aurora") << c.name;
    EXPECT_EQ(r.albumArtist, "Various") << c.name;
    EXPECT_EQ(r.album, "Mar") << c.name;
    EXPECT_EQ(r.track, 7) << c.name;
    EXPECT_EQ(r.disc, 2) << c.name;
    EXPECT_EQ(r.year, 2019) << c.name;
    EXPECT_EQ(r.genre, "Rock") << c.name;
    EXPECT_EQ(r.duration, 183.5) << c.name;  // TLEN wins over the frame scan
    EXPECT_FALSE(r.need) << c.name;
    EXPECT_FALSE(r.next) << c.name;
  }
}

// Each case is one UTF-8 frame in a 2.4 tag. Genre numbers 0–79, bare or in parentheses, map to
// names, while out-of-range numbers and trailing text keep the raw value. Titles are cut at the
// first NUL and trimmed, and an empty result means no title. Track and year take the leading
// positive integer, so "0", "-2", "A1" and "0000" give nothing and "20" is kept.
TEST(ReadTags, Id3ValueRules) {
  struct Case {
    const char* id;
    std::string value;
    std::optional<std::string> text;  // title or genre
    std::optional<int> number;        // track or year
  } cases[] = {
      {"TCON", "(17)", "Rock", {}},
      {"TCON", "17", "Rock", {}},
      {"TCON", "0", "Blues", {}},
      {"TCON", "(79)", "Hard Rock", {}},
      {"TCON", "(80)", "(80)", {}},
      {"TCON", "(200)", "(200)", {}},
      {"TCON", "(17)Rock", "(17)Rock", {}},
      {"TCON", "Forró", "Forró", {}},
      {"TIT2", std::string("Nome\0Outro", 10), "Nome", {}},
      {"TIT2", std::string("  Só espaços \0\0", 15), "Só espaços", {}},
      {"TIT2", std::string("\0Escondido", 10), {}, {}},
      {"TIT2", "   ", {}, {}},
      {"TRCK", "7/12", {}, 7},
      {"TRCK", " 3", {}, 3},
      {"TRCK", "0", {}, {}},
      {"TRCK", "-2", {}, {}},
      {"TRCK", "A1", {}, {}},
      {"TYER", "1999", {}, 1999},
      {"TYER", "20", {}, 20},
      {"TYER", "0000", {}, {}},
  };
  for (const auto& c : cases) {
    std::string id = c.id;
    // Encoding byte 3 (UTF-8), then the value with its embedded NULs.
    Bytes text = cat({{3}, str(c.value)});
    TagRecord r = readAll(id3Tag(4, id3Frame(id, text, 4)));
    if (id == "TCON") {
      EXPECT_EQ(r.genre, c.text) << c.value;
    }
    if (id == "TIT2") {
      EXPECT_EQ(r.title, c.text) << c.value;
    }
    if (id == "TRCK") {
      EXPECT_EQ(r.track, c.number) << c.value;
    }
    if (id == "TYER") {
      EXPECT_EQ(r.year, c.number) << c.value;
    }
  }
}

// An APIC body is the encoding byte, a NUL-ended MIME type, a picture-type byte, a description
// ended as its encoding requires, then the picture. An empty MIME with these JPEG bytes, or a bare
// "PNG", still yields a full image type. A body with no picture bytes, or one cut inside the MIME,
// yields no cover.
TEST(ReadTags, ApicFirstPictureOnly) {
  Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  Bytes png{0x89, 'P', 'N', 'G', 0, 0, 1};
  struct Case {
    const char* name;
    Bytes body;
    std::optional<Cover> want;
  } cases[] = {
      {"latin-1 description", cat({{0}, str("image/png"), {0, 3}, str("capa"), {0}, png}),
       Cover{"image/png", png}},
      {"empty mime", cat({{0}, {0}, {3}, {0}, jpeg}), Cover{"image/jpeg", jpeg}},
      {"bare mime", cat({{0}, str("PNG"), {0, 3, 0}, png}), Cover{"image/png", png}},
      // "ab" in UTF-16: the terminator is a whole NUL unit, not the 00 00
      // formed by the end of "b" and the start of the terminator.
      {"utf-16 description", cat({{1}, str("image/jpeg"), {0, 3}, {0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0}, jpeg}),
       Cover{"image/jpeg", jpeg}},
      {"no picture bytes", cat({{0}, str("image/png"), {0, 3}, str("x"), {0}}), std::nullopt},
      {"cut in the mime", cat({{0}, str("image/png")}), std::nullopt},
  };
  for (const auto& c : cases) {
    TagRecord r = readAll(id3Tag(3, id3Frame("APIC", c.body, 3)));
    EXPECT_EQ(r.cover, c.want) << c.name;
  }
  // Of two pictures, only the first is kept.
  Bytes two = cat({id3Frame("APIC", cat({{0}, str("image/png"), {0, 3, 0}, png}), 3),
                   id3Frame("APIC", cat({{0}, str("image/jpeg"), {0, 4, 0}, jpeg}), 3)});
  EXPECT_EQ(readAll(id3Tag(3, two)).cover, (Cover{"image/png", png}));
}

TEST(ReadTags, Id3ExtendedHeaderAndBadTags) {
  Bytes title = id3Frame("TIT2", latin1Text("Depois"), 3);
  // Version 2.3 with extended-header flag 0x40: a 4-byte size of 6 that excludes itself, then six
  // bytes, so the header spans 10 and the tag size is 10 plus the frame.
  Bytes v3 =
      cat({str("ID3"), {3, 0, 0x40}, syncsafe(uint32_t(10 + title.size())), be32(6), Bytes(6, 0), title});
  EXPECT_EQ(readAll(v3).title, "Depois");
  Bytes title4 = id3Frame("TIT2", utf8Text("Depois"), 4);
  // In 2.4 the extended-header size is syncsafe and includes itself: four size bytes plus the two
  // bytes {1, 0} make 6.
  Bytes v4 =
      cat({str("ID3"), {4, 0, 0x40}, syncsafe(uint32_t(6 + title4.size())), syncsafe(6), {1, 0}, title4});
  EXPECT_EQ(readAll(v4).title, "Depois");

  // A tag of declared size 0 gives an empty record, without even a duration from the frames after
  // it.
  Bytes zero = cat({str("ID3"), {3, 0, 0}, syncsafe(0), mpegFrames(2)});
  EXPECT_EQ(readAll(zero), TagRecord{});
  // A declared size of 31,457,281 bytes, one byte over 30 MiB, gives an empty record although the
  // file is large enough to hold it.
  Bytes huge = cat({str("ID3"), {3, 0, 0}, syncsafe(31'457'281), title});
  EXPECT_EQ(readTags(huge, 40'000'000), TagRecord{});
  // A frame id out of A–Z/0–9 or a size past the tag end stops the walk.
  Bytes badId = id3Tag(3, cat({id3Frame("TIT2", latin1Text("Um"), 3), id3Frame("tal", latin1Text("x"), 3),
                               id3Frame("TALB", latin1Text("Nunca"), 3)}));
  EXPECT_EQ(readAll(badId).title, "Um");
  EXPECT_FALSE(readAll(badId).album);
  // TALB claims 1000 bytes, past the end of the tag, so the walk stops after the title.
  Bytes oversize =
      id3Tag(3, cat({id3Frame("TIT2", latin1Text("Um"), 3), str("TALB"), be32(1000), {0, 0, 0, 'x'}}));
  EXPECT_EQ(readAll(oversize).title, "Um");
  EXPECT_FALSE(readAll(oversize).album);
}

// Durations from a frame count are frames × 1152 / 44100; constant-rate estimates are bytes × 8
// divided by the bit rate.
TEST(ReadTags, MpegDurationEstimates) {
  Bytes tag = id3Tag(3, id3Frame("TIT2", latin1Text("x"), 3), 100);
  // A 417-byte frame with the same first three header bytes as the test's 44.1 kHz frames. VBRI
  // sits 36 bytes in with a frame count of 500, so 500 × 1152 / 44100 ≈ 13.06 s.
  Bytes vbri(417, 0);
  append(vbri, {});
  vbri[0] = 0xFF, vbri[1] = 0xFB, vbri[2] = 0x90;
  Bytes v = cat({str("VBRI"), {0, 1, 0, 0, 0, 0}, be32(0), be32(500)});
  std::copy(v.begin(), v.end(), vbri.begin() + 36);
  Bytes mpeg2(300, 0);
  mpeg2[0] = 0xFF, mpeg2[1] = 0xF3, mpeg2[2] = 0x80, mpeg2[3] = 0xC0;  // MPEG-2, 64 kbit/s, 22.05 kHz, mono
  // A mono frame: the Xing tag starts after the 4-byte header and 17 bytes of side information and
  // carries a count of 441 frames, so 441 × 1152 / 44100 = 11.52 s.
  Bytes xingMono(417, 0);
  xingMono[0] = 0xFF, xingMono[1] = 0xFB, xingMono[2] = 0x90, xingMono[3] = 0xC0;
  Bytes xm = cat({str("Xing"), be32(3), be32(441)});
  std::copy(xm.begin(), xm.end(), xingMono.begin() + 4 + 17);
  Bytes badHeaders = {0xFF, 0xFF, 0x90, 0x00,   // layer I
                      0xFF, 0xEB, 0x90, 0x00,   // reserved version
                      0xFF, 0xFB, 0xF0, 0x00,   // bit-rate index 15
                      0xFF, 0xFB, 0x0C, 0x00};  // sample-rate index 3
  // "cbr after tag": 100 frames of 417 bytes at 128 kbit/s give 100 × 417 × 8 / 128000 = 2.60625
  // s, with the tag and its padding not counted. "xing without frames" holds a zero count and
  // falls back to the bit rate over its own frame plus the one after it. Invalid headers alone, or
  // 5000 bytes of 0x11, give no estimate.
  struct Case {
    const char* name;
    Bytes file;
    std::optional<double> want;
  } cases[] = {
      {"cbr after tag", cat({tag, mpegFrames(100)}), 100 * 417 * 8 / 128000.0},
      {"cbr, junk first", cat({Bytes{1, 2, 3, 0xFF, 0x00}, mpegFrames(10)}), (10 * 417 + 0) * 8 / 128000.0},
      {"xing", cat({tag, xingFrame(1000), mpegFrames(5)}), 1000 * 1152 / 44100.0},
      {"info", cat({xingFrame(441, "Info"), mpegFrames(5)}), 441 * 1152 / 44100.0},
      {"xing mono side info", cat({xingMono, mpegFrames(2)}), 441 * 1152 / 44100.0},
      {"xing without frames", cat({xingFrame(0), mpegFrames(1)}), 2 * 417 * 8 / 128000.0},
      {"vbri", cat({vbri, mpegFrames(1)}), 500 * 1152 / 44100.0},
      {"mpeg-2", mpeg2, 300 * 8 / 64000.0},
      {"only bad headers", badHeaders, std::nullopt},
      {"nothing", Bytes(5000, 0x11), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.file).duration;
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.name;
    }
  }
  // The frame search gives up 64 KiB after its start.
  Bytes far = cat({Bytes(65'536, 0), mpegFrames(1)});
  // From offset 0 the frame lies exactly 65,536 bytes away, outside the window; from offset 1 it
  // is 65,535 bytes in and is found.
  EXPECT_FALSE(mpegDuration(far, 0, far.size()));
  EXPECT_TRUE(mpegDuration(far, 1, far.size()));
}

// A 20 MiB picture: title and album come from the first 64 KiB, the duration
// from the 16 KiB fetched after the tag, and the cover would need more than
// the 6 MiB the cover reader is willing to fetch.
TEST(ReadTags, HintsLeadTheScanAroundAHugePicture) {
  const uint32_t pictureSize = 20 * 1024 * 1024;
  // The APIC header declares 20 MiB, but only its two flag bytes are present, so the picture body
  // would start past the 64 KiB head.
  Bytes head = cat({id3Frame("TIT2", latin1Text("Longa"), 3),
                    id3Frame("TALB", latin1Text("Grande"), 3),
                    str("APIC"),
                    be32(pictureSize),
                    {0, 0}});
  // Only the ranges the scan fetches are built: the head and the audio after the tag.
  Bytes start = cat({str("ID3"), {3, 0, 0}, syncsafe(uint32_t(head.size() + pictureSize + 200)), head});
  // Pads the head out to 64 KiB; these filler bytes lie inside the declared picture.
  start.resize(65'536, 0xAB);
  // The 10-byte tag header, the frames, the picture and 200 bytes of padding.
  uint64_t tagEnd = 10 + head.size() + pictureSize + 200;
  Bytes audio = mpegFrames(300);
  uint64_t fileSize = tagEnd + audio.size();

  AssembledFile buffer;
  // The first fetch places the head only.
  buffer.place(0, start);
  TagRecord first = buffer.read(fileSize);
  EXPECT_EQ(first.title, "Longa");
  EXPECT_EQ(first.album, "Grande");
  EXPECT_FALSE(first.duration);
  EXPECT_FALSE(first.cover);
  // need is the tag end plus 4 KiB and next is the first 16 KiB after the tag; that need exceeds
  // kCoverMaxNeed.
  EXPECT_EQ(first.need, tagEnd + 4096);
  EXPECT_GT(*first.need, 6'291'456u);
  ASSERT_TRUE(first.next);
  EXPECT_EQ(*first.next, (ByteRange{tagEnd, 16'384}));
  EXPECT_EQ(tagFollowUp(first, fileSize), first.next);
  EXPECT_FALSE(coverFollowUp(first));  // more than 6 MiB: the cover is never fetched

  // Placing 16 KiB some 20 MiB in grows the buffer without filling the hole. The duration is still
  // 300 × 417 × 8 / 128000 = 7.81875 s, the bit rate applied to all the bytes after the tag,
  // although only part of them is present.
  buffer.place(first.next->offset, std::span(audio).first(first.next->length));
  TagRecord second = buffer.read(fileSize);
  EXPECT_EQ(second.title, "Longa");
  ASSERT_TRUE(second.duration);
  EXPECT_NEAR(*second.duration, 300 * 417 * 8 / 128000.0, 1e-9);
  EXPECT_FALSE(tagFollowUp(second, fileSize));  // title, album and duration known
}

TEST(ReadTags, FollowUpRules) {
  TagRecord hinted{.next = ByteRange{1000, 65'536}};
  EXPECT_EQ(tagFollowUp(hinted, 5000), (ByteRange{1000, 4000}));  // capped at the file's end
  EXPECT_FALSE(tagFollowUp(hinted, 1000));                        // starts past the file
  EXPECT_FALSE(tagFollowUp(TagRecord{}, 5000));
  TagRecord partial = hinted;
  partial.title = "t";
  partial.duration = 1;
  EXPECT_TRUE(tagFollowUp(partial, 5000));  // album still missing
  partial.album = "a";
  EXPECT_FALSE(tagFollowUp(partial, 5000));

  // Cover needs at or below 262,144 (kCoverHead) or above 6,291,456 (kCoverMaxNeed) give nothing;
  // those in between are returned unchanged.
  struct Case {
    std::optional<uint64_t> need, want;
  } cases[] = {{{}, {}}, {262'144, {}}, {262'145, 262'145}, {6'291'456, 6'291'456}, {6'291'457, {}}};
  for (const auto& c : cases) EXPECT_EQ(coverFollowUp(TagRecord{.need = c.need}), c.want);
}

TEST(ReadTags, Id3HintsForMissingBytes) {
  // TIT2 starts at offset 10 and is 12 bytes long. TALB therefore starts at 22, and its 3000-byte
  // body cannot fit in a 40-byte prefix.
  Bytes frames =
      cat({id3Frame("TIT2", latin1Text("A"), 4), id3Frame("TALB", utf8Text(std::string(3000, 'b')), 4),
           id3Frame("TPE1", utf8Text("C"), 4)});
  Bytes file = cat({id3Tag(4, frames, 500), mpegFrames(20)});
  uint64_t tagEnd = 10 + frames.size() + 500;
  // TPE1 is the last frame: 10 header bytes plus the encoding byte and "C".
  uint64_t thirdFrame = 10 + frames.size() - 12;
  // Cut inside the album body: the album is skipped, the header after it is
  // missing, and the tag's end plus 4 KiB would be enough.
  TagRecord cut = readTags(std::span(file).first(40), file.size());
  EXPECT_EQ(cut.title, "A");
  EXPECT_FALSE(cut.album);
  EXPECT_EQ(cut.need, tagEnd + 4096);
  EXPECT_EQ(cut.next, (ByteRange{tagEnd, 16'384}));
  // Whole tag, but the caller marks the third frame's header as a hole.
  Availability holes = [&](uint64_t offset, uint64_t length) {
    return offset + length <= thirdFrame || offset >= tagEnd;
  };
  // The album is read in full, while the artist's frame lies in the hole. next points at that
  // frame with a 64 KiB length, not the 16 KiB used after a tag. The audio after the tag is
  // available, so the duration is 20 × 417 × 8 / 128000 = 0.52125 s.
  TagRecord holed = readTags(file, file.size(), holes);
  EXPECT_EQ(holed.album, std::string(3000, 'b'));
  EXPECT_FALSE(holed.artist);
  EXPECT_EQ(holed.next, (ByteRange{thirdFrame, 65'536}));
  EXPECT_NEAR(*holed.duration, 20 * 417 * 8 / 128000.0, 1e-9);
  // A tag that fills the whole file: nothing after it to measure.
  Bytes tagOnly = id3Tag(3, id3Frame("TIT2", latin1Text("So tag"), 3));
  EXPECT_EQ(readAll(tagOnly), (TagRecord{.title = "So tag"}));
}

// Builds ftyp, then a moov holding the given movie header, one track and udta/meta/ilst, then a
// 1000-byte mdat. Items use data type 1 for text and 0 for the binary track and disc pairs.
Bytes sampleMp4(const Bytes& mvhd, bool withCover = true) {
  Bytes png{0x89, 'P', 'N', 'G'};
  // Names such as "\xA9" "ART" are split into two literals because A, a and d are hex digits that
  // would extend the \xA9 escape. trkn 0,0,0,5,0,12 is track 5 of 12 and disk 0,0,0,1,0,2 is disc
  // 1 of 2. covr holds two data boxes, and only the first, of type 14, becomes the cover.
  Bytes ilst =
      cat({box("\xA9nam", dataBox(1, str(" Canção "))),
           box("\xA9"
               "ART",
               dataBox(1, str("Artista"))),
           box("aART", dataBox(1, str("Vários"))),
           box("\xA9"
               "alb",
               dataBox(1, str("Disco"))),
           box("\xA9"
               "day",
               dataBox(1, str("2015-03-04T00:00:00Z"))),
           box("\xA9gen", dataBox(1, str("MPB"))), box("trkn", dataBox(0, {0, 0, 0, 5, 0, 12, 0, 0})),
           box("disk", dataBox(0, {0, 0, 0, 1, 0, 2})),
           withCover ? box("covr", cat({dataBox(14, png), dataBox(13, {0xFF, 0xD8})})) : Bytes{}});
  // meta begins with four bytes of version and flags before its children.
  Bytes meta = box("meta", cat({{0, 0, 0, 0}, box("hdlr", Bytes(25, 0)), box("ilst", ilst)}));
  return cat({box("ftyp", str(std::string("M4A \0\0\0\0isom", 12))),
              box("moov", cat({mvhd, box("trak", box("tkhd", Bytes(84, 0))), box("udta", meta)})),
              box("mdat", Bytes(1000, 0x55))});
}

TEST(ReadTags, Mp4ItemList) {
  // A version 1 movie header: time scale 1000 at byte 20 and a 64-bit duration of 61,500 at byte
  // 24, giving 61.5 s. The version 0 header uses 44,100 and 44,100 × 61 + 22,050, which is also
  // 61.5 s.
  Bytes v1(112, 0);
  v1[0] = 1;
  Bytes s = be32(1000), d = cat({be32(0), be32(61'500)});
  std::copy(s.begin(), s.end(), v1.begin() + 20);
  std::copy(d.begin(), d.end(), v1.begin() + 24);
  for (const Bytes& mvhd : {mvhd0(44'100, 44'100 * 61 + 22'050), box("mvhd", v1)}) {
    TagRecord r = readAll(sampleMp4(mvhd));
    EXPECT_EQ(r.title, "Canção");
    EXPECT_EQ(r.artist, "Artista");
    EXPECT_EQ(r.albumArtist, "Vários");
    EXPECT_EQ(r.album, "Disco");
    EXPECT_EQ(r.year, 2015);
    EXPECT_EQ(r.genre, "MPB");
    EXPECT_EQ(r.track, 5);
    EXPECT_EQ(r.disc, 1);
    EXPECT_EQ(r.duration, 61.5);
    EXPECT_EQ(r.cover, (Cover{"image/png", {0x89, 'P', 'N', 'G'}}));
    EXPECT_FALSE(r.need);
    EXPECT_FALSE(r.next);
  }
}

TEST(ReadTags, Mp4BoxSizesAndHints) {
  Bytes file = sampleMp4(mvhd0(1000, 2000), false);
  // ftyp is an 8-byte box header plus a 12-byte body, so moov starts at 20.
  size_t moovAt = 8 + 12;
  size_t moovSize =
      (size_t(file[moovAt]) << 24) | (file[moovAt + 1] << 16) | (file[moovAt + 2] << 8) | file[moovAt + 3];

  // moov cut short: the need covers it, the next fetch starts at it.
  TagRecord cut = readTags(std::span(file).first(moovAt + 200), file.size());
  EXPECT_EQ(cut.need, moovAt + moovSize + 1024);
  EXPECT_EQ(cut.next, (ByteRange{moovAt, moovSize}));
  EXPECT_EQ(cut.duration, 2.0);  // the movie header lies in the part read

  // mdat first: fetch what follows it, and only once.
  Bytes ftyp = box("ftyp", str(std::string("M4A \0\0\0\0isom", 12)));
  Bytes moov(file.begin() + std::ptrdiff_t(moovAt), file.begin() + std::ptrdiff_t(moovAt + moovSize));
  // mdat is an 8-byte header plus 100,000 bytes. next therefore begins right after it, at
  // ftyp.size() + 100,008, with a 256 KiB length, and reading the full file still finds the title.
  Bytes mdatFirst = cat({ftyp, box("mdat", Bytes(100'000, 0)), box("free", Bytes(100'000, 0)), moov});
  TagRecord head = readTags(std::span(mdatFirst).first(65'536), mdatFirst.size());
  EXPECT_EQ(head.next, (ByteRange{ftyp.size() + 100'008, 262'144}));
  EXPECT_EQ(readAll(mdatFirst).title, "Canção");

  // A 64-bit size box and a size-0 box that runs to the end of the file.
  Bytes large = cat({be32(1), str("mdat"), be32(0), be32(16 + 10), Bytes(10, 0)});
  // A size-0 box that reuses moov's type and contents and extends to the end of the file.
  Bytes lastBox = cat({ftyp, large, be32(0), Bytes(moov.begin() + 4, moov.end())});
  TagRecord r = readAll(lastBox);
  EXPECT_EQ(r.title, "Canção");
  EXPECT_EQ(r.duration, 2.0);

  // Sizes under 8 stop the walk instead of looping.
  Bytes tiny = cat({ftyp, be32(4), str("moov"), moov});
  // The size-4 box ends the walk, so the real moov after it is never reached.
  EXPECT_EQ(readAll(tiny), TagRecord{});
}

TEST(ReadTags, Mp4DeepNestingIsBounded) {
  // 100,000 moov boxes, each the only child of the one before.
  const size_t depth = 100'000;
  // Each header's size is the byte count left from its own start, so every box holds all the later
  // ones; the read must still finish and return an empty record.
  Bytes inner(depth * 8);
  for (size_t i = 0; i < depth; ++i) {
    Bytes header = cat({be32(uint32_t(inner.size() - i * 8)), str("moov")});
    std::copy(header.begin(), header.end(), inner.begin() + std::ptrdiff_t(i * 8));
  }
  Bytes file = cat({box("ftyp", str("M4A ")), inner});
  EXPECT_EQ(readAll(file), TagRecord{});
}

TEST(ReadTags, FlacBlocks) {
  Bytes png{0x89, 'P', 'N', 'G'};
  // Keys match regardless of case and the first ARTIST wins. "04/10" gives track 4, and COMMENT
  // and the line without '=' are ignored.
  Bytes comments = vorbisComment({"title= Rio ", "ARTIST=Primeira", "artist=Segunda", "ALBUMARTIST=Grupo",
                                  "Album=Águas", "TRACKNUMBER=04/10", "DISCNUMBER=2", "DATE=2011-02-03",
                                  "GENRE=Choro", "COMMENT=ignored", "NOEQUALS"});
  // STREAMINFO of 48,000 Hz and 9,624,000 samples gives 200.5 s. The PNG picture comes first and
  // is kept. The padding block carries the last-block flag, and 0xFF bytes follow it.
  Bytes file = cat({str("fLaC"), flacBlock(0, streamInfo(48'000, 48'000ull * 200 + 24'000), false),
                    flacBlock(4, comments, false), flacBlock(6, flacPicture("image/png", png), false),
                    flacBlock(6, flacPicture("image/jpeg", {0xFF, 0xD8}), false),
                    flacBlock(1, Bytes(64, 0), true), Bytes(100, 0xFF)});
  TagRecord r = readAll(file);
  EXPECT_EQ(r.title, "Rio");
  EXPECT_EQ(r.artist, "Primeira");
  EXPECT_EQ(r.albumArtist, "Grupo");
  EXPECT_EQ(r.album, "Águas");
  EXPECT_EQ(r.track, 4);
  EXPECT_EQ(r.disc, 2);
  EXPECT_EQ(r.year, 2011);
  EXPECT_EQ(r.genre, "Choro");
  EXPECT_EQ(r.duration, 200.5);
  EXPECT_EQ(r.cover, (Cover{"image/png", png}));
  EXPECT_FALSE(r.need);
  EXPECT_FALSE(r.next);
}

TEST(ReadTags, FlacHints) {
  // 44,100 samples at 44,100 Hz: one second.
  Bytes info = flacBlock(0, streamInfo(44'100, 44'100), false);
  Bytes picture = flacBlock(6, flacPicture("image/jpeg", Bytes(50'000, 1)), false);
  Bytes comments = flacBlock(4, vorbisComment({"TITLE=Depois da foto"}), true);
  Bytes file = cat({str("fLaC"), info, picture, comments});
  uint64_t pictureEnd = 4 + info.size() + picture.size();
  uint64_t commentsAt = pictureEnd;

  // The picture's body is missing: skipped, with a need for it; the header after it is missing too.
  TagRecord head = readTags(std::span(file).first(1000), file.size());
  EXPECT_EQ(head.duration, 1.0);
  // The picture block ends at pictureEnd and need adds 1024 bytes to that; next asks for 64 KiB
  // from the comment block's header.
  EXPECT_EQ(head.need, pictureEnd + 1024);
  EXPECT_EQ(head.next, (ByteRange{commentsAt, 65'536}));
  // With a hole where the picture was, the comments after it are read.
  Availability hole = [&](uint64_t o, uint64_t l) { return o + l <= 1000 || o >= commentsAt; };
  TagRecord holed = readTags(file, file.size(), hole);
  EXPECT_EQ(holed.title, "Depois da foto");
  EXPECT_FALSE(holed.cover);
  // need still reports the missing picture, but nothing is left to fetch.
  EXPECT_EQ(holed.need, pictureEnd + 1024);
  EXPECT_FALSE(holed.next);

  // Comments cut: need and next cover that block, header included.
  Bytes commentsFirst =
      cat({str("fLaC"), flacBlock(4, vorbisComment({"TITLE=" + std::string(5000, 't')}), true)});
  // len is the block body: the file minus the 4-byte magic and the 4-byte block header. next
  // starts at that header (offset 4), and its end, 4 + len + 1028, equals need, 8 + len + 1024.
  uint64_t len = commentsFirst.size() - 8;
  TagRecord cut = readTags(std::span(commentsFirst).first(100), commentsFirst.size());
  EXPECT_FALSE(cut.title);
  EXPECT_EQ(cut.need, 8 + len + 1024);
  EXPECT_EQ(cut.next, (ByteRange{4, len + 1028}));
}

TEST(ReadTags, EveryPrefixAndCorruptionIsSafe) {
  Bytes png{0x89, 'P', 'N', 'G'};
  std::vector<Bytes> files = {
      cat({id3Tag(3, cat({id3Frame("TIT2", utf16Text(u"Título", false), 3),
                          id3Frame("APIC",
                                   cat({{1}, str("image/png"), {0, 3, 0xFF, 0xFE, 'd', 0, 0, 0}, png}), 3)})),
           xingFrame(10), mpegFrames(3)}),
      sampleMp4(mvhd0(1000, 5000)),
      cat({str("fLaC"), flacBlock(0, streamInfo(8000, 8000), false),
           flacBlock(4, vorbisComment({"TITLE=t"}), false),
           flacBlock(6, flacPicture("image/png", png), true)}),
  };
  for (const Bytes& f : files) {
    TagRecord whole = readAll(f);
    EXPECT_TRUE(whole.title);
    // Every prefix is read against the full file size. Then each byte in turn is inverted and read
    // with the true size and with size 0. Only the whole-file read is checked for a result.
    for (size_t n = 0; n < f.size(); ++n) readTags(std::span(f).first(n), f.size());
    for (size_t i = 0; i < f.size(); ++i) {
      Bytes broken = f;
      broken[i] ^= 0xFF;
      readTags(broken, broken.size());
      readTags(broken, 0);
    }
  }
}

TEST(AssembledFile, MergesRangesAndReportsHoles) {
  AssembledFile f;
  // Ranges at 0 and 30 leave a 20-byte hole; (5, 10) crosses it and (30, 11) runs past the end.
  Bytes a(10, 1), b(10, 2);
  f.place(0, a);
  f.place(30, b);
  EXPECT_EQ(f.bytes().size(), 40u);
  EXPECT_TRUE(f.available(0, 10));
  EXPECT_FALSE(f.available(5, 10));
  EXPECT_TRUE(f.available(30, 10));
  EXPECT_FALSE(f.available(30, 11));
  f.place(10, Bytes(20, 3));  // fills the hole: one range 0–40
  EXPECT_TRUE(f.available(0, 40));
  EXPECT_EQ(f.bytes()[15], 3);
  EXPECT_EQ(f.bytes()[35], 2);
  // A write inside a known range changes its bytes without splitting the range.
  f.place(5, Bytes(2, 9));
  EXPECT_TRUE(f.available(0, 40));
  EXPECT_EQ(f.bytes()[5], 9);

  // Far into a large file: earlier ranges survive the move, the hole reads as zeros.
  const uint64_t far = 300ull * 1024 * 1024;
  // Growing to 300 MiB + 4 copies only the 40 known bytes; everything else reads as zero, and (40,
  // 1) is still a hole.
  f.place(far, Bytes(4, 7));
  EXPECT_EQ(f.bytes().size(), far + 4);
  EXPECT_EQ(f.bytes()[5], 9);
  EXPECT_EQ(f.bytes()[35], 2);
  EXPECT_EQ(f.bytes()[far / 2], 0);
  EXPECT_EQ(f.bytes()[far + 3], 7);
  EXPECT_TRUE(f.available(far, 4));
  EXPECT_FALSE(f.available(40, 1));
  // A move carries both the buffer and the ranges.
  AssembledFile moved = std::move(f);
  EXPECT_EQ(moved.bytes()[far], 7);
}

// The cases cover a track of one to three digits with its separators and an "Artist - Title" split
// on a spaced hyphen. They also cover a four-digit number kept in the title, unspaced hyphens, a
// bare number, and an empty remainder that falls back to the whole name. Outer spaces are trimmed
// once the extension is dropped.
TEST(NameFallback, FileNames) {
  struct Case {
    const char* name;
    NameGuess want;
  } cases[] = {
      {"03 - Banda Aurora - Vento Sul.mp3", {3, "Banda Aurora", "Vento Sul"}},
      {"Banda Aurora - Vento Sul.mp3", {{}, "Banda Aurora", "Vento Sul"}},
      {"07. Intro.flac", {7, {}, "Intro"}},
      {"12)Abertura.mp3", {12, {}, "Abertura"}},
      {"01_-_Artista_-_Faixa.mp3", {1, "Artista", "Faixa"}},
      {"2024 Retrospectiva.mp3", {{}, {}, "2024 Retrospectiva"}},
      {"Intro.mp3", {{}, {}, "Intro"}},
      {"Hífen-sem-espaço.mp3", {{}, {}, "Hífen-sem-espaço"}},
      {"05 .mp3", {{}, {}, "05"}},
      {"1 - .mp3", {1, {}, "1 -"}},
      {"  Espaços  .ogg", {{}, {}, "Espaços"}},
      {"sem extensão", {{}, {}, "sem extensão"}},
      {"100 - Cem.mp3", {100, {}, "Cem"}},
  };
  for (const auto& c : cases) EXPECT_EQ(nameFallback(c.name), c.want) << c.name;
}

// Matches ignore case and outer spaces; accented and unaccented spellings both match only because
// both are listed. Partial names, a plural not in the list and the empty name do not match.
TEST(IsGenericFolder, Names) {
  for (const char* name :
       {"Músicas", "MÚSICA", "musicas", "Music", " Downloads ", "download", "Audio", "áudios", "ÁUDIO",
        "Recebidos no Telegram", "meu drive", "WhatsApp Audio", "Telegram Audio"})
    EXPECT_TRUE(isGenericFolder(name)) << name;
  for (const char* name : {"Rock", "Música brasileira", "Musics", "", "Minhas músicas"})
    EXPECT_FALSE(isGenericFolder(name)) << name;
}

}  // namespace
}  // namespace vantor::formats
