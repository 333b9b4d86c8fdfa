// EXIF facts of a JPEG head: when and where a photo was taken, and the camera
// details shown in the photo information panel.
//
// Callers pass only the first bytes of the file (128 KiB on upload, 256 KiB in
// the viewer); an EXIF segment beyond them reads as absent. The reader works
// on untrusted bytes: every read is bounds-checked, it never throws and never
// allocates more than the strings it returns. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantor::formats {

struct GeoPoint {
  double latitude = 0;   // degrees, 5 decimals, south negative
  double longitude = 0;  // degrees, 5 decimals, west negative
  bool operator==(const GeoPoint&) const = default;
};

// Every field is optional: anything unreadable is simply absent.
struct ExifRecord {
  std::optional<int64_t> taken;  // capture time, ms since the epoch, read as local time
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<double> fnumber;   // one decimal
  std::optional<double> exposure;  // seconds
  std::optional<int64_t> iso;
  std::optional<double> focal;   // millimetres, one decimal
  std::optional<int64_t> width;  // width and height are both present or both absent
  std::optional<int64_t> height;
  std::optional<GeoPoint> geo;

  bool empty() const { return *this == ExifRecord{}; }
  bool operator==(const ExifRecord&) const = default;
};

// Reads the EXIF segment of a JPEG head. `nowMs` is the current time (ms since
// the epoch); a capture date more than one day after it is dropped as bogus.
// Without it the system clock is used.
ExifRecord readExif(std::span<const uint8_t> bytes, std::optional<int64_t> nowMs = std::nullopt);

}  // namespace vantor::formats
