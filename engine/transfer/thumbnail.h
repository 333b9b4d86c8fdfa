// Thumbnails of pictures for the documents of the storage channel: the
// longer side at most 320 pixels (never enlarged), JPEG at quality 0.8,
// 0.65, 0.5 and 0.35 in turn, keeping the first one under 20,000 bytes (else
// the last), the EXIF orientation applied. Transparent areas become white.
// Video frames (video_thumbnail.h) go through the same encoding.
//
// Any failure (an SVG, an image too large, bytes that do not decode, a
// build without libvips) yields no thumbnail: the upload then simply goes
// without one.
//
// Thread-safe: CPU-heavy, so callers run it on a worker pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::engine {

inline constexpr int kThumbnailSide = 320;
inline constexpr size_t kThumbnailTarget = 20'000;
// Larger pictures get no thumbnail at all.
inline constexpr int64_t kThumbnailImageLimit = 80 * 1024 * 1024;
// The largest content read into memory to make a thumbnail when the source
// is not a local file (a local file is decoded from the disk instead).
inline constexpr int64_t kThumbnailReadLimit = 40 * 1024 * 1024;
inline constexpr int64_t kVideoThumbnailReadLimit = 150 * 1024 * 1024;

struct Thumbnail {
  std::string jpeg;
  int width = 0;  // of the full picture, as shown (orientation applied)
  int height = 0;
  // Videos only: the duration in seconds (0 when the video reports none).
  std::optional<double> duration;
};

// Whether this build can make thumbnails.
bool thumbnailsAvailable();

// The thumbnail of a picture of media type `mime` (image/…, not SVG).
std::optional<Thumbnail> imageThumbnail(std::string_view bytes, std::string_view mime);
// The same for a picture in a local file, decoded from the disk (the file
// is opened as a plain file: its name is never parsed for options).
std::optional<Thumbnail> imageThumbnailFile(const std::filesystem::path& path, std::string_view mime);

// The thumbnail's size for a picture of `width` × `height`: the longer side
// at most 320, never enlarged, each side at least 1 (rounded).
std::pair<int, int> thumbnailBox(int width, int height);
// Packed 8-bit RGB pixels (already at thumbnail size) as a JPEG through the
// quality ladder; nothing when encoding fails.
std::optional<std::string> encodeThumbnail(const uint8_t* rgb, int width, int height);

}  // namespace vantor::engine
