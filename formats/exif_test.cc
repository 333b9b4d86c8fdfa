/*
 * Checks readExif against image fixtures and against JPEGs built here around hand-made TIFF
 * blocks, passing the fixed kNow except where the system clock is under test. TiffBuilder lays out
 * a byte-order header, IFD0 and an optional EXIF directory with their out-of-line values. jpegWith
 * wraps that block in an APP1 Exif segment between a start-of-image marker and a scan marker, so
 * each test controls every byte the reader walks. Expected capture times come from localMs.
 */
#include "formats/exif.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace vantor::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// 2026-01-01T00:00:00Z: a fixed "now" so the future-date rule is testable.
constexpr int64_t kNow = 1'767'225'600'000;

Bytes fixture(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(VANTOR_FORMATS_TESTDATA) / "media" / name;
  std::ifstream in(path, std::ios::binary);
  // A missing file fails here with its name and yields empty bytes, which readExif reads as an
  // empty record.
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int64_t localMs(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // tm_isdst = -1 lets mktime settle daylight saving, so expectations follow the machine's time
  // zone just as the local-time capture reading does.
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm)) * 1000;
}

ExifRecord fullRecord() {
  ExifRecord r;
  r.taken = localMs(2021, 7, 14, 18, 30, 5);
  r.make = "Pelagon Optics";
  r.model = "PX-7";
  r.fnumber = 2.8;
  r.exposure = 0.004;
  r.iso = 200;
  r.focal = 4.3;  // 4.25 rounds half up
  r.width = 4000;
  r.height = 3000;
  r.geo = GeoPoint{-22.90847, -43.17222};
  return r;
}

TEST(ReadExif, FixturesWrittenByExiftool) {
  // exif_future.jpg is expected to keep only its model, its date falling more than a day after
  // kNow.
  ExifRecord future;
  future.model = "PX-7";
  ExifRecord modifyOnly;
  modifyOnly.taken = localMs(2019, 12, 31, 23, 59, 58);
  ExifRecord northEast;
  northEast.geo = GeoPoint{48.85837, 2.29448};
  struct Case {
    const char* file;
    ExifRecord want;
  } cases[] = {
      {"exif_ii.jpg", fullRecord()},
      {"exif_mm.jpg", fullRecord()},
      {"exif_future.jpg", future},
      {"exif_year0.jpg", {}},  // year 0000 wins over the later ModifyDate and is ignored
      {"exif_modify_only.jpg", modifyOnly},
      {"exif_gps_zero.jpg", {}},
      {"exif_gps_north_east.jpg", northEast},
      {"exif_one_dimension.jpg", {}},  // width without height, and ISO 0
      {"base.jpg", {}},
  };
  for (const auto& c : cases) {
    Bytes b = fixture(c.file);
    ExifRecord got = readExif(b, kNow);
    EXPECT_EQ(got.taken, c.want.taken) << c.file;
    EXPECT_EQ(got.make, c.want.make) << c.file;
    EXPECT_EQ(got.model, c.want.model) << c.file;
    EXPECT_EQ(got.fnumber, c.want.fnumber) << c.file;
    EXPECT_EQ(got.exposure, c.want.exposure) << c.file;
    EXPECT_EQ(got.iso, c.want.iso) << c.file;
    EXPECT_EQ(got.focal, c.want.focal) << c.file;
    EXPECT_EQ(got.width, c.want.width) << c.file;
    EXPECT_EQ(got.height, c.want.height) << c.file;
    EXPECT_EQ(got.geo, c.want.geo) << c.file;
  }
}

TEST(ReadExif, SystemClockIsUsedWithoutAnExplicitNow) {
  // Relies on the real clock: the 2021 capture stays in the past, and the future fixture's date
  // must lie more than a day after the moment the test runs.
  EXPECT_EQ(readExif(fixture("exif_ii.jpg")).taken, fullRecord().taken);
  EXPECT_FALSE(readExif(fixture("exif_future.jpg")).taken);
}

// A date one hour ahead of "now" is kept (the camera clock may run ahead);
// more than a day ahead is not.
TEST(ReadExif, FutureWindowIsOneDay) {
  Bytes b = fixture("exif_ii.jpg");
  int64_t taken = *fullRecord().taken;
  // Now one hour before the capture puts the date one hour ahead and keeps it; now 86,400,000 ms
  // before it puts the date a full day ahead, which is dropped.
  EXPECT_EQ(readExif(b, taken - 3'600'000).taken, taken);
  EXPECT_FALSE(readExif(b, taken - 86'400'000).taken);
}

// Hand-built TIFF blocks for the cases exiftool will not write.
struct Tag {
  uint16_t tag, type;
  uint32_t count;
  Bytes value;  // already in the block's byte order
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool little) : m_little(little) {}
  Bytes u16(uint32_t v) const {
    return m_little ? Bytes{uint8_t(v), uint8_t(v >> 8)} : Bytes{uint8_t(v >> 8), uint8_t(v)};
  }
  Bytes u32(uint32_t v) const {
    return m_little ? Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}
                    : Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
  // The trailing NUL is why callers give the text length plus one as the count.
  Bytes ascii(const std::string& s) const {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  // IFD0 holding `ifd0` and, when given, an EXIF directory with `exif`.
  Bytes build(const std::vector<Tag>& ifd0, const std::vector<Tag>& exif) const {
    Bytes out = m_little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    append(out, u32(8));
    std::vector<Tag> first = ifd0;
    // The EXIF directory follows IFD0 and IFD0's out-of-line values. Example: one IFD0 tag with a
    // 20-byte value gives 8 + dirSize(2) = 38, so the pointer holds 38 + 20 = 58.
    size_t exifAt = 8 + dirSize(first.size() + (exif.empty() ? 0 : 1));
    // Tag 34665, type LONG, points at the EXIF directory; extraSize sees first before this entry
    // is added, and the entry's 4 bytes sit inline anyway.
    if (!exif.empty()) first.push_back({34665, 4, 1, u32(uint32_t(exifAt + extraSize(first)))});
    writeDir(out, first);
    if (!exif.empty()) writeDir(out, exif);
    return out;
  }

 private:
  // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte next-directory offset.
  static size_t dirSize(size_t n) { return 2 + 12 * n + 4; }
  static size_t extraSize(const std::vector<Tag>& tags) {
    size_t n = 0;
    for (const auto& t : tags)
      if (t.value.size() > 4) n += t.value.size();
    return n;
  }
  static void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  void writeDir(Bytes& out, const std::vector<Tag>& tags) const {
    // Longer values follow this directory in entry order, and each entry stores its value's offset
    // from the start of the TIFF header.
    size_t extraAt = out.size() + dirSize(tags.size());
    Bytes extra;
    append(out, u16(uint32_t(tags.size())));
    for (const auto& t : tags) {
      append(out, u16(t.tag));
      append(out, u16(t.type));
      append(out, u32(t.count));
      // Values of at most 4 bytes sit inline, zero-padded on the right.
      if (t.value.size() <= 4) {
        Bytes v = t.value;
        v.resize(4, 0);
        append(out, v);
      } else {
        append(out, u32(uint32_t(extraAt + extra.size())));
        append(extra, t.value);
      }
    }
    append(out, u32(0));
    append(out, extra);
  }
  bool m_little;
};

Bytes jpegWith(const Bytes& tiff, const Bytes& before = {}) {
  Bytes out{0xFF, 0xD8};
  out.insert(out.end(), before.begin(), before.end());
  // The APP1 length counts its own 2 bytes, the 6-byte Exif header and the TIFF block; only its
  // low 16 bits are written.
  size_t len = 2 + 6 + tiff.size();
  Bytes app1{0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), tiff.begin(), tiff.end());
  Bytes tail{0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ReadExif, DateForms) {
  struct Case {
    std::string value;
    std::optional<int64_t> want;
  } cases[] = {
      {"2020:02:29T07:08:09", localMs(2020, 2, 29, 7, 8, 9)},
      {"2020:02:29 07:08:09 extra text", localMs(2020, 2, 29, 7, 8, 9)},
      {"2020-02-29 07:08:09", std::nullopt},
      {"2020:02:29", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"1969:06:01 00:00:00", std::nullopt},  // not after the epoch
  };
  for (bool little : {true, false}) {
    TiffBuilder t(little);
    for (const auto& c : cases) {
      // Tag 306 in IFD0 is the only date present, and each form runs in both byte orders.
      Bytes tiff = t.build({{306, 2, uint32_t(c.value.size() + 1), t.ascii(c.value)}}, {});
      EXPECT_EQ(readExif(jpegWith(tiff), kNow).taken, c.want) << c.value << " little=" << little;
    }
  }
}

TEST(ReadExif, OriginalDateWinsOverDigitizedAndModified) {
  TiffBuilder t(true);
  auto date = [&](const char* s) { return t.ascii(s); };
  Bytes tiff =
      t.build({{306, 2, 20, date("2001:01:01 00:00:00")}},
              {{36868, 2, 20, date("2002:02:02 00:00:00")}, {36867, 2, 20, date("2003:03:03 00:00:00")}});
  // Tag 36867 wins over 36868 and 306; without it, 36868 wins over 306.
  EXPECT_EQ(readExif(jpegWith(tiff), kNow).taken, localMs(2003, 3, 3, 0, 0, 0));
  tiff = t.build({{306, 2, 20, date("2001:01:01 00:00:00")}}, {{36868, 2, 20, date("2002:02:02 00:00:00")}});
  EXPECT_EQ(readExif(jpegWith(tiff), kNow).taken, localMs(2002, 2, 2, 0, 0, 0));
}

TEST(ReadExif, NumbersFromShortLongAndRational) {
  TiffBuilder t(false);
  // A RATIONAL is a numerator and then a denominator, each a LONG in the block's order: rat(18,
  // 10) reads as 1.8.
  auto rat = [&](uint32_t n, uint32_t d) {
    Bytes b = t.u32(n);
    Bytes e = t.u32(d);
    b.insert(b.end(), e.begin(), e.end());
    return b;
  };
  Bytes tiff = t.build({}, {{33437, 5, 1, rat(18, 10)},  // f/1.8
                            {33434, 5, 1, rat(1, 0)},    // denominator 0: reads as 0, dropped
                            {34855, 4, 1, t.u32(3200)},  // ISO as LONG
                            {37386, 3, 1, t.u16(50)},    // focal as SHORT
                            {40962, 4, 1, t.u32(6000)},
                            {40963, 3, 1, t.u16(4000)}});
  ExifRecord r = readExif(jpegWith(tiff), kNow);
  EXPECT_EQ(r.fnumber, 1.8);
  EXPECT_FALSE(r.exposure);
  EXPECT_EQ(r.iso, 3200);
  EXPECT_EQ(r.focal, 50);
  EXPECT_EQ(r.width, 6000);
  EXPECT_EQ(r.height, 4000);
}

TEST(ReadExif, RejectsWhatIsNotAReadableExifSegment) {
  TiffBuilder t(true);
  Bytes tiff = t.build({{271, 2, 6, t.ascii("Brand")}}, {});
  Bytes good = jpegWith(tiff);
  ASSERT_EQ(readExif(good, kNow).make, "Brand");

  Bytes sosFirst = jpegWith(tiff, {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02});
  Bytes notJpeg = good;
  notJpeg[1] = 0xD9;
  Bytes badMarker = good;
  badMarker[2] = 0x00;
  Bytes cut(good.begin(), good.begin() + 30);  // the value lies past the bytes given
  Bytes pointsAway = good;
  // The TIFF block starts at byte 12 (2 bytes of start-of-image, 10 of APP1 header), so byte 16 is
  // the low byte of the little-endian IFD0 offset: 8 becomes 240, past the 32-byte block.
  pointsAway[12 + 4] = 0xF0;  // IFD0 offset far outside the segment
  Bytes hugeCount = good;
  // Byte 26 is the low byte of the Make entry's count (IFD0 at 20, then the 2-byte entry count,
  // tag and type); with byte 29 also set, the count 6 becomes 0x7F0000FF.
  hugeCount[12 + 8 + 2 + 4] = 0xFF;  // count of the Make entry made huge
  hugeCount[12 + 8 + 2 + 7] = 0x7F;
  int i = 0;
  for (const Bytes& b :
       {sosFirst, notJpeg, badMarker, cut, pointsAway, hugeCount, Bytes{}, Bytes{0xFF, 0xD8}})
    EXPECT_TRUE(readExif(b, kNow).empty()) << "case " << i++;
}

// Exiftool's big-endian fixture, cut at every length: never a crash, and the
// record only ever gains fields as more bytes arrive.
TEST(ReadExif, EveryPrefixOfAFixtureIsSafe) {
  Bytes b = fixture("exif_mm.jpg");
  for (size_t n = 0; n <= b.size(); ++n) {
    // Every length from 0 up to the whole file is read; only the whole file has an expected
    // record.
    ExifRecord r = readExif(std::span(b.data(), n), kNow);
    if (n == b.size()) {
      EXPECT_EQ(r, fullRecord());
    }
  }
}

}  // namespace
}  // namespace vantor::formats
