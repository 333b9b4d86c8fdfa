/*
 * Makes JPEG thumbnails with libvips when the build includes it, and otherwise gives stubs that
 * always yield nothing. A picture is loaded from memory or from a file descriptor. It is then
 * auto-rotated, shrunk so its longer side fits kThumbnailSide, and flattened onto white if it has
 * alpha. Finally it is encoded through a falling quality ladder that stops once the JPEG is below
 * kThumbnailTarget. Every libvips failure clears the libvips error state and returns nothing.
 */
#include "engine/transfer/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/os_file.h"

#ifdef VANTOR_ENGINE_VIPS
#include "engine/transfer/vips_support.h"
#endif

namespace vantor::engine {

// Worked examples: 1000×500 gives scale 0.32 and 320×160; 100×80 keeps scale 1 and stays 100×80;
// 2000×1 gives 320 by lround(0.16)=0, which max raises to 1.
std::pair<int, int> thumbnailBox(int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  const double scale = std::min(1.0, double(kThumbnailSide) / double(std::max(width, height)));
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

#ifdef VANTOR_ENGINE_VIPS
namespace {

using vips::Image;
using vips::ready;
using vips::Ref;

// Any image/ type is accepted except those starting with image/svg.
bool pictureType(std::string_view mime) { return mime.starts_with("image/") && !mime.starts_with("image/svg"); }

// The quality ladder over a picture already at its final size.
std::optional<std::string> encode(VipsImage* image) {
  std::string jpeg;
  for (int quality : {80, 65, 50, 35}) {
    void* buffer = nullptr;
    size_t size = 0;
    // "strip" drops metadata from the output. An encoder error ends the whole ladder with nothing,
    // rather than keeping an earlier, larger result.
    if (vips_jpegsave_buffer(image, &buffer, &size, "Q", quality, "strip", TRUE, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
    jpeg.assign(static_cast<const char*>(buffer), size);
    g_free(buffer);
    // If no quality gets below the target, the loop ends with the quality-35 bytes, which are
    // returned even though they are too large.
    if (jpeg.size() < kThumbnailTarget) break;
  }
  return jpeg;
}

// Takes the reference in `source`.
std::optional<Thumbnail> thumbnailOf(Image& source) {
  Image rotated, small, flat;
  // A failed load arrives here with a null pointer, so the callers' load failures and autorot
  // failures share this single exit.
  if (!source.p || vips_autorot(source.p, &rotated.p, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  Thumbnail out;
  // Width and height are read after auto-rotation, so they report the picture as shown; they
  // describe the full picture, not the shrunken one.
  out.width = vips_image_get_width(rotated.p);
  out.height = vips_image_get_height(rotated.p);
  if (out.width <= 0 || out.height <= 0) return std::nullopt;
  const double scale = std::min(1.0, double(kThumbnailSide) / double(std::max(out.width, out.height)));
  if (scale < 1) {
    if (vips_resize(rotated.p, &small.p, scale, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
  } else {
    small.p = rotated.p;
    // The extra reference lets `small` hold its own reference whichever branch ran, just as it
    // does when vips_resize makes a new image.
    g_object_ref(small.p);
  }
  if (vips_image_hasalpha(small.p)) {
    double white[] = {255, 255, 255};
    // The white background goes to vips_flatten as a libvips array, and its own reference is
    // released once the call returns.
    VipsArrayDouble* background = vips_array_double_new(white, 3);
    const int rc = vips_flatten(small.p, &flat.p, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (rc != 0) {
      vips_error_clear();
      return std::nullopt;
    }
  } else {
    flat.p = small.p;
    g_object_ref(flat.p);
  }
  auto jpeg = encode(flat.p);
  if (!jpeg) return std::nullopt;
  out.jpeg = std::move(*jpeg);
  return out;
}

}  // namespace

bool thumbnailsAvailable() { return ready(); }

std::optional<Thumbnail> imageThumbnail(std::string_view bytes, std::string_view mime) {
  if (!pictureType(mime)) return std::nullopt;
  // The size limit is checked on the bytes in memory, before any decoding is attempted.
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kThumbnailImageLimit || !ready()) return std::nullopt;
  Image source;
  // The empty option string passes no loader options, so libvips chooses the loader from the bytes
  // themselves.
  source.p = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!source.p) vips_error_clear();
  return thumbnailOf(source);
}

std::optional<Thumbnail> imageThumbnailFile(const std::filesystem::path& path, std::string_view mime) {
  if (!pictureType(mime) || !ready()) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A missing or unreadable file gives an error code here instead of an exception; that case, an
  // empty file, and a file over the limit all give nothing.
  if (ec || size == 0 || size > static_cast<uintmax_t>(kThumbnailImageLimit)) return std::nullopt;
  // A descriptor, not a file name: libvips would read "[…]" in a name as
  // loader options.
  const int fd = os::openForReading(path);
  if (fd < 0) return std::nullopt;
  Ref<VipsSource> stream;
  stream.p = vips_source_new_from_descriptor(fd);
  os::closeFile(fd);  // the source keeps a duplicate
  if (!stream.p) {
    vips_error_clear();
    return std::nullopt;
  }
  Image source;
  source.p = vips_image_new_from_source(stream.p, "", nullptr);
  if (!source.p) vips_error_clear();
  return thumbnailOf(source);
}

std::optional<std::string> encodeThumbnail(const uint8_t* rgb, int width, int height) {
  if (!rgb || width <= 0 || height <= 0 || !ready()) return std::nullopt;
  Image image;
  // libvips wraps this memory without copying it, so `rgb` must stay valid until encode finishes,
  // which it does within this call. The byte count is widened to size_t before it is multiplied.
  image.p = vips_image_new_from_memory(rgb, static_cast<size_t>(width) * height * 3, width, height, 3,
                                       VIPS_FORMAT_UCHAR);
  if (!image.p) {
    vips_error_clear();
    return std::nullopt;
  }
  return encode(image.p);
}

#else

// Builds without libvips report no support, and each entry point returns nothing.
bool thumbnailsAvailable() { return false; }
std::optional<Thumbnail> imageThumbnail(std::string_view, std::string_view) { return std::nullopt; }
std::optional<Thumbnail> imageThumbnailFile(const std::filesystem::path&, std::string_view) { return std::nullopt; }
std::optional<std::string> encodeThumbnail(const uint8_t*, int, int) { return std::nullopt; }

#endif

}  // namespace vantor::engine
