/*
 * Pulls the capture date, camera make and model, exposure settings, pixel size and GPS position
 * out of a JPEG's EXIF block. readExif walks the JPEG segments to the APP1 segment tagged Exif and
 * wraps its TIFF data in a bounds-checked Tiff view. readTiff then reads IFD0 and the EXIF and GPS
 * directories it points to, looks up tags by number and fills only the fields whose values pass
 * its checks. Malformed input gives an empty or partial record.
 */
#include "formats/exif.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace vantor::formats {
namespace {

constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagExposure = 33434;
constexpr uint16_t kTagFNumber = 33437;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagIso = 34855;
constexpr uint16_t kTagDateOriginal = 36867;
constexpr uint16_t kTagDateDigitized = 36868;
constexpr uint16_t kTagFocal = 37386;
constexpr uint16_t kTagWidth = 40962;
constexpr uint16_t kTagHeight = 40963;
constexpr uint16_t kTagGpsLatRef = 1;
constexpr uint16_t kTagGpsLat = 2;
constexpr uint16_t kTagGpsLonRef = 3;
constexpr uint16_t kTagGpsLon = 4;

// Rounds half up, like the rounding the stored values have always used.
double roundTo(double v, double scale) { return std::floor(v * scale + 0.5) / scale; }

// The TIFF block inside the EXIF segment. Offsets are relative to its header;
// `m_end` is where the segment (or the bytes given) stops.
class Tiff {
 public:
  // Byte order comes from the first header byte: 'I' means little-endian and anything else means
  // big-endian.
  Tiff(std::span<const uint8_t> bytes, size_t start, size_t end)
      : m_bytes(bytes), m_start(start), m_end(end) {
    m_little = start < end && bytes[start] == 'I';
  }

  // Checks that offset and offset+length lie inside the block without adding them, so large
  // offsets from the file cannot wrap. The subtractions require m_start <= m_end.
  bool has(uint64_t offset, uint64_t length) const {
    return offset <= m_end - m_start && length <= m_end - m_start - offset;
  }
  std::optional<uint32_t> u16(uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    const uint8_t* p = m_bytes.data() + m_start + offset;
    return m_little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
  }
  std::optional<uint32_t> u32(uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    const uint8_t* p = m_bytes.data() + m_start + offset;
    return m_little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                    : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  const uint8_t* at(uint64_t offset) const { return m_bytes.data() + m_start + offset; }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_start;
  size_t m_end;
  bool m_little;
};

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t valueOffset = 0;  // where the value starts, TIFF-relative
};

// Byte size of one value of a TIFF field type: SHORT is 2, LONG and SLONG are 4, RATIONAL and
// SRATIONAL are 8.
uint32_t typeSize(uint16_t type) {
  switch (type) {
    case 3:
      return 2;
    case 4:
    case 9:
      return 4;
    case 5:
    case 10:
      return 8;
    default:
      return 1;  // 1, 2, 7 and unknown types
  }
}

// The entries of the directory at `offset`; an entry outside the readable
// region ends the directory.
std::vector<Entry> readDirectory(const Tiff& tiff, uint64_t offset) {
  std::vector<Entry> entries;
  auto count = tiff.u16(offset);
  if (!count) return entries;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entries are 12 bytes each after the 2-byte count: tag, type, count, then either the value
    // itself or its offset.
    uint64_t at = offset + 2 + uint64_t(i) * 12;
    if (!tiff.has(at, 12)) break;
    Entry e;
    e.tag = uint16_t(*tiff.u16(at));
    e.type = uint16_t(*tiff.u16(at + 2));
    e.count = *tiff.u32(at + 4);
    uint64_t size = uint64_t(typeSize(e.type)) * e.count;
    // Values of up to 4 bytes sit inline in the entry. For example, one SHORT is read at at+8,
    // while one RATIONAL (8 bytes) is read at the offset stored there.
    e.valueOffset = size <= 4 ? at + 8 : *tiff.u32(at + 8);
    // The first entry whose value does not fit ends the directory, so later entries are lost too.
    // This check lets ascii() and number() read without further checks.
    if (!tiff.has(e.valueOffset, size)) break;
    entries.push_back(e);
  }
  return entries;
}

const Entry* find(const std::vector<Entry>& dir, uint16_t tag) {
  for (const auto& e : dir)
    if (e.tag == tag) return &e;
  return nullptr;
}

// ASCII value with trailing NULs removed.
std::string ascii(const Tiff& tiff, const Entry* e) {
  if (!e) return {};
  // count bytes always fit, because readDirectory checked count times a type size of at least 1.
  std::string s(reinterpret_cast<const char*>(tiff.at(e->valueOffset)), e->count);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string trim(std::string s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::optional<double> rational(const Tiff& tiff, uint64_t offset, bool isSigned) {
  auto num = tiff.u32(offset);
  auto den = tiff.u32(offset + 4);
  if (!num || !den) return std::nullopt;
  double n = isSigned ? double(int32_t(*num)) : double(*num);
  double d = isSigned ? double(int32_t(*den)) : double(*den);
  // A zero denominator reads as 0 instead of infinity or NaN.
  return d == 0 ? 0.0 : n / d;
}

// SHORT, LONG or the first RATIONAL of an entry.
std::optional<double> number(const Tiff& tiff, const Entry* e) {
  if (!e || e->count == 0) return std::nullopt;
  switch (e->type) {
    case 3:
      return double(*tiff.u16(e->valueOffset));
    case 4:
      return double(*tiff.u32(e->valueOffset));
    case 9:
      return double(int32_t(*tiff.u32(e->valueOffset)));
    case 5:
      return rational(tiff, e->valueOffset, false);
    case 10:
      return rational(tiff, e->valueOffset, true);
    default:
      return std::nullopt;
  }
}

std::optional<double> degrees(const Tiff& tiff, const Entry* e) {
  if (!e || (e->type != 5 && e->type != 10) || e->count < 3) return std::nullopt;
  bool s = e->type == 10;
  auto d = rational(tiff, e->valueOffset, s);
  auto m = rational(tiff, e->valueOffset + 8, s);
  auto sec = rational(tiff, e->valueOffset + 16, s);
  if (!d || !m || !sec) return std::nullopt;
  // Degrees, minutes and seconds are three rationals; 51/1, 30/1 and 36/1 give 51 + 0.5 + 0.01 =
  // 51.51.
  return *d + *m / 60 + *sec / 3600;
}

bool digits(const std::string& s, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
int num(const std::string& s, size_t at, size_t n) { return std::stoi(s.substr(at, n)); }

// "YYYY:MM:DD HH:MM:SS" (or with a T) at the start of the text, read as local time.
std::optional<int64_t> parseDate(const std::string& s) {
  // Only the first 19 characters are read, and any suffix is ignored.
  if (s.size() < 19) return std::nullopt;
  if (!digits(s, 0, 4) || s[4] != ':' || !digits(s, 5, 2) || s[7] != ':' || !digits(s, 8, 2) ||
      (s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2))
    return std::nullopt;
  int year = num(s, 0, 4);
  if (year == 0) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = num(s, 5, 2) - 1;
  tm.tm_mday = num(s, 8, 2);
  tm.tm_hour = num(s, 11, 2);
  tm.tm_min = num(s, 14, 2);
  tm.tm_sec = num(s, 17, 2);
  // -1 lets mktime decide daylight saving for the local zone. mktime normalises out-of-range
  // fields such as month 13 rather than refusing them.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime returns -1 both on failure and for a real time one second before the epoch, so a -1
  // result dated 1969-12-31 is not treated as a failure.
  if (t == std::time_t(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return std::nullopt;
  return int64_t(t) * 1000;
}

ExifRecord readTiff(const Tiff& tiff, int64_t nowMs) {
  ExifRecord r;
  auto ifd0Offset = tiff.u32(4);
  if (!ifd0Offset) return r;
  std::vector<Entry> ifd0 = readDirectory(tiff, *ifd0Offset);
  std::vector<Entry> exif, gps;
  // When the EXIF or GPS pointer is missing or unreadable, that directory stays empty and all of
  // its lookups find nothing.
  if (const Entry* e = find(ifd0, kTagExifIfd); e && e->count > 0)
    if (auto off = tiff.u32(e->valueOffset)) exif = readDirectory(tiff, *off);
  if (const Entry* e = find(ifd0, kTagGpsIfd); e && e->count > 0)
    if (auto off = tiff.u32(e->valueOffset)) gps = readDirectory(tiff, *off);

  // Prefers the original capture time, then the digitised time, then IFD0's date.
  std::string date = ascii(tiff, find(exif, kTagDateOriginal));
  if (date.empty()) date = ascii(tiff, find(exif, kTagDateDigitized));
  if (date.empty()) date = ascii(tiff, find(ifd0, kTagDateTime));
  // Dates at or before the epoch, or a day or more after nowMs, are dropped.
  if (auto t = parseDate(date); t && *t > 0 && *t < nowMs + 86'400'000) r.taken = *t;

  if (std::string s = trim(ascii(tiff, find(ifd0, kTagMake))); !s.empty()) r.make = s;
  if (std::string s = trim(ascii(tiff, find(ifd0, kTagModel))); !s.empty()) r.model = s;

  // Keeps a value only when it is present, nonzero and not NaN; negative values pass.
  auto positive = [](std::optional<double> v) { return v && *v != 0 && !std::isnan(*v) ? v : std::nullopt; };
  // Rounds half up to one decimal; for example, 4.25 becomes floor(42.5 + 0.5) / 10 = 4.3.
  if (auto v = positive(number(tiff, find(exif, kTagFNumber)))) r.fnumber = roundTo(*v, 10);
  if (auto v = positive(number(tiff, find(exif, kTagExposure)))) r.exposure = *v;
  if (auto v = positive(number(tiff, find(exif, kTagIso)))) r.iso = int64_t(*v);
  if (auto v = positive(number(tiff, find(exif, kTagFocal)))) r.focal = roundTo(*v, 10);
  auto w = positive(number(tiff, find(exif, kTagWidth)));
  auto h = positive(number(tiff, find(exif, kTagHeight)));
  if (w && h) {
    r.width = int64_t(*w);
    r.height = int64_t(*h);
  }

  auto lat = degrees(tiff, find(gps, kTagGpsLat));
  auto lon = degrees(tiff, find(gps, kTagGpsLon));
  if (lat && lon) {
    // Only the exact refs "S" and "W" flip the sign; any other value leaves the coordinate
    // positive.
    if (ascii(tiff, find(gps, kTagGpsLatRef)) == "S") *lat = -*lat;
    if (ascii(tiff, find(gps, kTagGpsLonRef)) == "W") *lon = -*lon;
    // Drops (0, 0) and out-of-range points; kept coordinates are rounded to five decimals.
    if (!(*lat == 0 && *lon == 0) && std::abs(*lat) <= 90 && std::abs(*lon) <= 180)
      r.geo = GeoPoint{roundTo(*lat, 1e5), roundTo(*lon, 1e5)};
  }
  return r;
}

int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ExifRecord readExif(std::span<const uint8_t> bytes, std::optional<int64_t> nowMs) {
  try {
    // Requires the JPEG start-of-image marker FF D8.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return {};
    size_t offset = 2;
    // Each segment is FF, a marker byte, and a big-endian length that counts itself but not the
    // marker, so the next segment starts 2 + length further on.
    while (offset + 4 < bytes.size()) {
      if (bytes[offset] != 0xFF) return {};
      uint8_t marker = bytes[offset + 1];
      size_t length = size_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
      // Scanning stops at start-of-scan or end-of-image, so no EXIF segment is looked for past
      // them.
      if (marker == 0xDA || marker == 0xD9) return {};
      if (marker == 0xE1 && offset + 8 <= bytes.size() && bytes[offset + 4] == 'E' &&
          bytes[offset + 5] == 'x' && bytes[offset + 6] == 'i' && bytes[offset + 7] == 'f') {
        // TIFF data starts after the marker, the length and six header bytes beginning with Exif;
        // a segment at offset 2 gives start 12.
        size_t start = offset + 10;
        // Clamping to the buffer lets a length that runs past the file still read the bytes that
        // are there.
        size_t end = std::min(bytes.size(), offset + 2 + length);
        if (start >= end) return {};
        return readTiff(Tiff(bytes, start, end), nowMs ? *nowMs : systemNowMs());
      }
      offset += 2 + length;
    }
    return {};
  } catch (...) {
    return {};
  }
}

}  // namespace vantor::formats
