/*
 * Turns picture bytes into a small JPEG through libvips, or into nothing in a build without it.
 * The pipeline decodes the bytes, applies the orientation, shrinks the picture so its longer side
 * fits kThumbnailSide, flattens alpha onto white, then encodes at falling qualities until the
 * result is under kThumbnailTarget. Each stage's image is owned by an Image, so any early return
 * releases whatever was made so far.
 */
#include "engine/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#ifdef VANTOR_ENGINE_VIPS
#include <vips/vips.h>
#endif

namespace vantor::engine {

#ifdef VANTOR_ENGINE_VIPS
namespace {

// vips_init runs once per process. Later calls reuse its result, so a failed init is never
// retried.
bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = vips_init("vantor") == 0; });
  return ok;
}

// Owns one VipsImage reference.
struct Image {
  VipsImage* p = nullptr;
  ~Image() {
    if (p) g_object_unref(p);
  }
};

}  // namespace

bool thumbnailsAvailable() { return ready(); }

std::optional<Thumbnail> imageThumbnail(std::string_view bytes, std::string_view mime) {
  if (!mime.starts_with("image/") || mime.starts_with("image/svg")) return std::nullopt;
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kThumbnailImageLimit || !ready()) return std::nullopt;
  // Destroyed in reverse order on every return path, each one dropping its own reference.
  Image source, rotated, small, flat;
  source.p = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!source.p || vips_autorot(source.p, &rotated.p, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  Thumbnail out;
  out.width = vips_image_get_width(rotated.p);
  out.height = vips_image_get_height(rotated.p);
  if (out.width <= 0 || out.height <= 0) return std::nullopt;
  // A 4000×3000 picture gives 320/4000 = 0.08. A 200×100 one gives min(1, 1.6) = 1, so it is never
  // enlarged.
  const double scale = std::min(1.0, double(kThumbnailSide) / double(std::max(out.width, out.height)));
  if (scale < 1) {
    if (vips_resize(rotated.p, &small.p, scale, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
  } else {
    // Shares the rotated image; the extra reference lets both holders unref once.
    small.p = rotated.p;
    g_object_ref(small.p);
  }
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
    flat.p = small.p;
    g_object_ref(flat.p);
  }
  // When no quality gets under the target, the JPEG from quality 35 is what remains in out.jpeg.
  for (int quality : {80, 65, 50, 35}) {
    void* buffer = nullptr;
    size_t size = 0;
    if (vips_jpegsave_buffer(flat.p, &buffer, &size, "Q", quality, "strip", TRUE, nullptr) != 0) {
      vips_error_clear();
      return std::nullopt;
    }
    out.jpeg.assign(static_cast<const char*>(buffer), size);
    g_free(buffer);
    if (out.jpeg.size() < kThumbnailTarget) break;
  }
  return out;
}

#else

bool thumbnailsAvailable() { return false; }
std::optional<Thumbnail> imageThumbnail(std::string_view, std::string_view) { return std::nullopt; }

#endif

}  // namespace vantor::engine
