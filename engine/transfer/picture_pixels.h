// Pictures decoded to pixels for analysis (text recognition, faces): the
// EXIF orientation applied, the longer side at most `longestSide` pixels
// (scaled down on load where the format allows, never enlarged), transparent
// areas laid on white, 8-bit sRGB with three bytes a pixel, rows packed.
//
// Any failure (bytes that do not decode, an SVG, a picture too large to
// read, a build without libvips) yields nothing.
//
// Thread-safe: CPU-heavy, so callers run it on a worker pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantor::engine {

struct PicturePixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width × height × 3 bytes
};

// Whether this build can decode pictures.
bool picturePixelsAvailable();

std::optional<PicturePixels> decodePicture(std::string_view bytes, int longestSide);
// The same for a local file, opened as a plain file (its name is never
// parsed for loader options).
std::optional<PicturePixels> decodePictureFile(const std::filesystem::path& path, int longestSide);

}  // namespace vantor::engine
