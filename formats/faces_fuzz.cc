// Stored face lists come from other devices. Decoding must never crash, and
// once a decoded list has been written back (which clamps a stray -128 to
// -127), it must decode and encode to exactly the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/faces.h"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto faces = decodeFaces(text);
  if (!faces) return 0;
  std::string written = encodeFaces(*faces);
  auto again = decodeFaces(written);
  if (!again || again->size() != faces->size() || encodeFaces(*again) != written) __builtin_trap();
  return 0;
}
