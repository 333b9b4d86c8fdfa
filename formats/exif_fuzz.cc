// libFuzzer entry: readExif over arbitrary bytes must neither crash nor read
// outside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Most inputs lack the JPEG start; give half of them one so the segment and
  // TIFF walks are reached.
  std::vector<uint8_t> bytes;
  if (size > 0 && (data[0] & 1)) {
    bytes = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((size + 7) >> 8), uint8_t(size + 7), 'E', 'x', 'i', 'f', 0, 0};
    bytes.insert(bytes.end(), data + 1, data + size);
  } else {
    bytes.assign(data, data + size);
  }
  vantor::formats::readExif(bytes, 1'767'225'600'000);
  return 0;
}
