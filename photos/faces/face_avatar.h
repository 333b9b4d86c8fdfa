// Face avatars for photos whose face crop is not on this device (analysed
// on another device): the face's square cut from the photo's Telegram
// thumbnail. The box in thumbnail pixels is the stored box (thousandths) ×
// the thumbnail's size / 1000; the square is the crop's (1.5 × the longer
// side, at most the thumbnail's shorter side, shifted inside), drawn into
// 128 × 128 and encoded as JPEG at quality 88. Such avatars are not stored.
//
// Thread-safe; decodes a small JPEG, so cheap but not free: callers cache
// the result per face key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/faces.h"

namespace vantor::faces {

inline constexpr int kAvatarSide = 128;
inline constexpr int kAvatarQuality = 88;

// Nothing when the thumbnail does not decode or the box is empty.
std::optional<std::string> faceAvatarFromThumbnail(std::string_view thumbnail, const FaceRecord& face);

}  // namespace vantor::faces
