/*
 * Cuts a face avatar from a small thumbnail. The stored box, in thousandths, is scaled to
 * thumbnail pixels, and the same square rule as the analysis crops is applied. The square is then
 * encoded at the avatar side and quality.
 */
#include "photos/faces/face_avatar.h"

#include "engine/transfer/picture_pixels.h"
#include "photos/faces/face_analyzer.h"

namespace vantor::faces {

std::optional<std::string> faceAvatarFromThumbnail(std::string_view thumbnail, const FaceRecord& face) {
  // An empty box is rejected before any decoding is done.
  if (face.w <= 0 || face.h <= 0) return std::nullopt;
  // A thumbnail is at most 320 pixels: never reduced here.
  auto pixels = engine::decodePicture(thumbnail, 4096);
  if (!pixels) return std::nullopt;
  // For example, x = 625 on a 320-pixel-wide thumbnail gives 625 × 320 / 1000 = 200 pixels.
  const Box box{face.x * pixels->width / 1000.0, face.y * pixels->height / 1000.0, face.w * pixels->width / 1000.0,
                face.h * pixels->height / 1000.0};
  const CropSquare s = cropSquareOf(box, pixels->width, pixels->height);
  return engine::encodeSquareJpeg(pixels->rgb.data(), pixels->width, pixels->height, s.left, s.top, s.side,
                                  kAvatarSide, kAvatarQuality);
}

}  // namespace vantor::faces
