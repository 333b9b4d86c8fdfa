// Thumbnails of pictures for the documents of the storage channel: the
// longer side at most 320 pixels (never enlarged), JPEG at quality 0.8,
// 0.65, 0.5 and 0.35 in turn, keeping the first one under 20,000 bytes (else
// the last), the EXIF orientation applied. Transparent areas become white.
//
// Any failure (an SVG, an image too large, bytes that do not decode, a
// build without libvips) yields no thumbnail: the upload then simply goes
// without one.
//
// Thread-safe: CPU-heavy, so callers run it on a worker pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::engine {

inline constexpr int kThumbnailSide = 320;
inline constexpr size_t kThumbnailTarget = 20'000;
inline constexpr int64_t kThumbnailImageLimit = 80 * 1024 * 1024;
inline constexpr int64_t kThumbnailReadLimit = 40 * 1024 * 1024;  // largest picture read into memory

struct Thumbnail {
  std::string jpeg;
  int width = 0;  // of the full picture, as shown (orientation applied)
  int height = 0;
};

// Whether this build can make thumbnails.
bool thumbnailsAvailable();

// The thumbnail of a picture of media type `mime` (image/…, not SVG).
std::optional<Thumbnail> imageThumbnail(std::string_view bytes, std::string_view mime);

}  // namespace vantor::engine
