/*
 * Turns encoded picture bytes or a picture file into small 8-bit RGB pixel arrays with libvips,
 * and encodes a square crop of such pixels back to JPEG. Both decode paths first read the loader
 * and header, refusing SVG loaders and pictures over kPictureMaxPixels. They then let vips
 * thumbnail shrink, orient and bound the longest side. pixelsOf then flattens alpha onto white,
 * converts to sRGB uchar and copies the bytes out. Without VANTOR_ENGINE_VIPS every entry point
 * reports failure.
 */
#include "engine/transfer/picture_pixels.h"

#include <cctype>
#include <string>
#include <mutex>

#include "engine/transfer/thumbnail.h"

#include "base/os_file.h"

#ifdef VANTOR_ENGINE_VIPS
#include "engine/transfer/vips_support.h"
#endif

namespace vantor::engine {

#ifdef VANTOR_ENGINE_VIPS
namespace {

using vips::Image;
using vips::ready;
using vips::Ref;

// `small` is already oriented and at its final size.
std::optional<PicturePixels> pixelsOf(Image& small) {
  // A null image gets its pending libvips error cleared before the failure is returned.
  if (!small.p) {
    vips_error_clear();
    return std::nullopt;
  }
  Image flat, srgb, bytes;
  // Transparent areas are flattened onto white, so they read as a white background.
  if (vips_image_hasalpha(small.p)) {
    double white[] = {255, 255, 255};
    VipsArrayDouble* background = vips_array_double_new(white, 3);
    const int rc = vips_flatten(small.p, &flat.p, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (rc != 0) {
      vips_error_clear();
      return std::nullopt;
    }
  } else {
    // flat shares small's image and takes its own reference, so each holder can release one.
    flat.p = small.p;
    g_object_ref(flat.p);
  }
  // Grey, CMYK and 16-bit pictures all end as three 8-bit bands.
  if (vips_colourspace(flat.p, &srgb.p, VIPS_INTERPRETATION_sRGB, nullptr) != 0 ||
      vips_cast_uchar(srgb.p, &bytes.p, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  PicturePixels out;
  out.width = vips_image_get_width(bytes.p);
  out.height = vips_image_get_height(bytes.p);
  // A picture that does not end with three bands, or that has an empty size, is refused.
  if (out.width <= 0 || out.height <= 0 || vips_image_get_bands(bytes.p) != 3) return std::nullopt;
  // One thread: callers decode on a worker pool, a picture per worker, and
  // libvips's own threads for each picture only added work (a fifth more
  // CPU time for the text reading of small pictures).
  vips_image_set_int(bytes.p, VIPS_META_CONCURRENCY, 1);
  size_t size = 0;
  void* memory = vips_image_write_to_memory(bytes.p, &size);
  if (!memory) {
    vips_error_clear();
    return std::nullopt;
  }
  // Example: a 4×3 result must write exactly 36 bytes. Any other size leaves rgb empty, and the
  // call returns nullopt.
  if (size == static_cast<size_t>(out.width) * out.height * 3) {
    const auto* first = static_cast<const uint8_t*>(memory);
    out.rgb.assign(first, first + size);
  }
  // The libvips buffer is freed whether or not it was copied.
  g_free(memory);
  if (out.rgb.empty()) return std::nullopt;
  return out;
}

// The loader of a vector drawing (VipsForeignLoadSvgBuffer, …).
bool drawing(const char* loader) {
  // Matched case-insensitively anywhere in the loader name, so the buffer and source variants of
  // an SVG loader both count.
  std::string name(loader);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("svg") != std::string::npos;
}

bool pictureBytes(std::string_view bytes) {
  // The byte limit is inclusive: a buffer of exactly kThumbnailImageLimit bytes passes.
  return !bytes.empty() && static_cast<int64_t>(bytes.size()) <= kThumbnailImageLimit;
}

}  // namespace

bool picturePixelsAvailable() { return ready(); }

std::variant<PicturePixels, std::string> decodePictureOrReason(std::string_view bytes, int longestSide) {
  // Each reason is user-facing text. The checks run cheapest first: decoder present, empty input,
  // then size and side.
  if (!ready()) return std::string("sem decodificador de imagens");
  if (bytes.empty()) return std::string("imagem vazia");
  if (!pictureBytes(bytes) || longestSide <= 0) return std::string("imagem grande demais");
  // The loader is found by sniffing the bytes, without decoding them.
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  // An SVG is a drawing to render, not a picture to analyse.
  if (!loader || drawing(loader)) {
    vips_error_clear();
    return std::string("imagem ilegível");
  }
  {
    // The header alone tells the size.
    Image header;
    header.p = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!header.p) {
      vips_error_clear();
      return std::string("imagem ilegível");
    }
    // The product is taken in int64, so two large int dimensions cannot overflow before the
    // compare. 70000 × 70000 is 4.9e9.
    if (int64_t{vips_image_get_width(header.p)} * vips_image_get_height(header.p) > kPictureMaxPixels)
      return std::string("imagem grande demais");
  }
  Image small;
  // Shrinks on load (JPEG, WebP, HEIF), turns by the EXIF orientation and
  // never enlarges.
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &small.p, longestSide, "height",
                            longestSide, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    vips_error_clear();
    return std::string("imagem ilegível");
  }
  auto pixels = pixelsOf(small);
  if (!pixels) return std::string("imagem ilegível");
  return std::move(*pixels);
}

std::optional<PicturePixels> decodePicture(std::string_view bytes, int longestSide) {
  auto result = decodePictureOrReason(bytes, longestSide);
  // The reason text is dropped here. Callers that need it call decodePictureOrReason.
  if (auto* pixels = std::get_if<PicturePixels>(&result)) return std::move(*pixels);
  return std::nullopt;
}

std::optional<PicturePixels> decodePictureFile(const std::filesystem::path& path, int longestSide) {
  if (longestSide <= 0 || !ready()) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The file size is checked before opening, with the same bound as for buffers.
  if (ec || size == 0 || size > static_cast<uintmax_t>(kThumbnailImageLimit)) return std::nullopt;
  const int fd = os::openForReading(path);
  if (fd < 0) return std::nullopt;
  Ref<VipsSource> stream;
  stream.p = vips_source_new_from_descriptor(fd);
  os::closeFile(fd);  // the source keeps a duplicate
  if (!stream.p) {
    vips_error_clear();
    return std::nullopt;
  }
  // One stream serves three reads: loader sniff, header and thumbnail.
  const char* loader = vips_foreign_find_load_source(stream.p);
  if (!loader || drawing(loader)) {
    vips_error_clear();
    return std::nullopt;
  }
  {
    Image header;
    header.p = vips_image_new_from_source(stream.p, "", nullptr);
    if (!header.p) {
      vips_error_clear();
      return std::nullopt;
    }
    // Unlike the buffer path, this path gives no reason; every failure is just nullopt.
    if (int64_t{vips_image_get_width(header.p)} * vips_image_get_height(header.p) > kPictureMaxPixels)
      return std::nullopt;
  }
  Image small;
  if (vips_thumbnail_source(stream.p, &small.p, longestSide, "height", longestSide, "size", VIPS_SIZE_DOWN,
                            nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  return pixelsOf(small);
}

std::optional<std::string> encodeSquareJpeg(const uint8_t* rgb, int width, int height, int left, int top, int side,
                                            int outSide, int quality) {
  // The square must fit inside the picture: left > width − side keeps left + side ≤ width without
  // overflow. With width 100 and side 40, left may be 0 to 60.
  if (!rgb || width <= 0 || height <= 0 || side <= 0 || outSide <= 0 || left < 0 || top < 0 ||
      left > width - side || top > height - side || !ready())
    return std::nullopt;
  Image image, square, scaled;
  // libvips wraps this memory without copying, so rgb must outlive the encode below.
  image.p = vips_image_new_from_memory(rgb, static_cast<size_t>(width) * height * 3, width, height, 3,
                                       VIPS_FORMAT_UCHAR);
  if (!image.p || vips_extract_area(image.p, &square.p, left, top, side, side, nullptr) != 0 ||
      vips_resize(square.p, &scaled.p, double(outSide) / side, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  void* buffer = nullptr;
  size_t size = 0;
  // Q sets the JPEG quality, and strip leaves metadata out of the output.
  if (vips_jpegsave_buffer(scaled.p, &buffer, &size, "Q", quality, "strip", TRUE, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::string jpeg(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return jpeg;
}

#else

// Without libvips, the reason variant gives the no-decoder text and the other functions give
// nullopt.
bool picturePixelsAvailable() { return false; }
std::variant<PicturePixels, std::string> decodePictureOrReason(std::string_view, int) {
  return std::string("sem decodificador de imagens");
}
std::optional<std::string> encodeSquareJpeg(const uint8_t*, int, int, int, int, int, int, int) { return std::nullopt; }
std::optional<PicturePixels> decodePicture(std::string_view, int) { return std::nullopt; }
std::optional<PicturePixels> decodePictureFile(const std::filesystem::path&, int) { return std::nullopt; }

#endif

}  // namespace vantor::engine
