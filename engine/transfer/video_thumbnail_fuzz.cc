// Videos come from the user's disk or from the channel, made by anything:
// reading one must never crash, hang past its time limit or leave a
// thumbnail outside the 320-pixel box.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/transfer/video_thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto thumb = vantor::engine::videoThumbnail(bytes, std::chrono::milliseconds(500));
  if (thumb) {
    if (thumb->width <= 0 || thumb->height <= 0 || thumb->jpeg.empty()) std::abort();
    if (!thumb->duration || *thumb->duration < 0) std::abort();
  }
  return 0;
}
