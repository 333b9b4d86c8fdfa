// libFuzzer entry: readTags over arbitrary bytes (as ID3, MP4, FLAC or raw
// MPEG), with holes, and writeId3 followed by reading its output back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/audio_tags.h"
#include "formats/id3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor::formats;
  if (size < 2) return 0;
  // A format prefix chosen by the first byte steers inputs to every reader.
  static const std::vector<uint8_t> kPrefixes[] = {{},
                                                   {'I', 'D', '3', 3, 0, 0},
                                                   {'I', 'D', '3', 4, 0, 0x40},
                                                   {0, 0, 0, 0x18, 'f', 't', 'y', 'p'},
                                                   {'f', 'L', 'a', 'C'}};
  uint8_t mode = data[1];
  std::vector<uint8_t> bytes = kPrefixes[data[0] % 5];
  bytes.insert(bytes.end(), data + 2, data + size);

  uint64_t fileSize = (mode & 1) ? bytes.size() * 3 : bytes.size();
  // A hole in the middle third when asked for.
  uint64_t holeStart = bytes.size() / 3, holeEnd = 2 * bytes.size() / 3;
  Availability holes = [&](uint64_t o, uint64_t l) { return o + l <= holeStart || o >= holeEnd; };
  TagRecord r = readTags(bytes, fileSize, (mode & 2) ? holes : Availability{});
  if (r.next) (void)r.next->offset;

  if (mode & 4) {
    Id3Fields f{
        .title = "t", .album = (mode & 8) ? std::optional<std::string>("") : std::nullopt, .year = 2000};
    std::vector<uint8_t> out = writeId3(bytes, f);
    TagRecord back = readTags(out, out.size());
    if (back.title != "t") __builtin_trap();
  }
  if (mode & 16) nameFallback(std::string(bytes.begin(), bytes.end()));
  return 0;
}
