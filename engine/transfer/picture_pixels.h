// Pictures decoded to pixels for analysis (text recognition, faces): the
// EXIF orientation applied, the longer side at most `longestSide` pixels
// (scaled down on load where the format allows, never enlarged), transparent
// areas laid on white, 8-bit sRGB with three bytes a pixel, rows packed.
//
// Any failure (bytes that do not decode, an SVG, a picture too large to
// read, one of more than kPictureMaxPixels, a build without libvips) yields
// nothing, or with decodePictureOrReason a worded reason.
//
// Thread-safe: CPU-heavy, so callers run it on a worker pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantor::engine {

// 250 megapixels, above any camera's: larger pictures (a 30,000 × 30,000
// PNG) are refused from their header, before any pixel is decoded.
inline constexpr int64_t kPictureMaxPixels = 250'000'000;

struct PicturePixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width × height × 3 bytes
};

// Whether this build can decode pictures.
bool picturePixelsAvailable();

std::optional<PicturePixels> decodePicture(std::string_view bytes, int longestSide);
// The same, or why the picture was refused: "imagem ilegível", "imagem
// grande demais", "imagem vazia", "sem decodificador de imagens".
std::variant<PicturePixels, std::string> decodePictureOrReason(std::string_view bytes, int longestSide);
// The same for a local file, opened as a plain file (its name is never
// parsed for loader options).
std::optional<PicturePixels> decodePictureFile(const std::filesystem::path& path, int longestSide);

// The square (left, top, side) of packed RGB pixels drawn into outSide ×
// outSide and encoded as JPEG at `quality` (1..100); nothing when the square
// leaves the picture or encoding fails.
std::optional<std::string> encodeSquareJpeg(const uint8_t* rgb, int width, int height, int left, int top, int side,
                                            int outSide, int quality);

}  // namespace vantor::engine
