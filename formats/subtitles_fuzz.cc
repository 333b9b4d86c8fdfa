// libFuzzer entry: decoding and parsing arbitrary subtitle bytes, then a cue
// lookup; parsed cues must be sorted, timed forwards and non-empty.
#include <cstddef>
#include <cstdint>

#include "formats/subtitles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor::formats;
  auto cues = parseSubtitles(decodeSubtitleText({data, size}));
  for (size_t i = 0; i < cues.size(); ++i) {
    if (!(cues[i].end > cues[i].start) || cues[i].text.empty()) __builtin_trap();
    if (i > 0 && cues[i].start < cues[i - 1].start) __builtin_trap();
  }
  if (!cues.empty()) cueAt(cues, cues[cues.size() / 2].start, size % 3);
  return 0;
}
