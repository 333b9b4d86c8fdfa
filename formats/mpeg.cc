// MPEG audio (Layer III) duration estimate from the first valid frame.
#include <array>

#include "formats/audio_tags.h"
#include "formats/audio_tags_internal.h"

namespace vantor::formats {
namespace {

// Frame headers are sought only in the first 64 KiB after start, so a file with no sync there
// gives no estimate.
constexpr uint64_t kSearchWindow = 65'536;
// Bit rates in kbit/s indexed by the header's 4-bit index, for MPEG-1; indices 0 and 15 are
// rejected before lookup.
constexpr std::array<int, 15> kBitRatesV1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                             112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int, 15> kBitRatesV2 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

}  // namespace

std::optional<double> mpegDuration(std::span<const uint8_t> bytes, uint64_t start, uint64_t fileSize) {
  detail::Source src{bytes, fileSize, nullptr};
  if (start >= bytes.size()) return std::nullopt;
  uint64_t stop = start + kSearchWindow;
  // Scans byte by byte; has(i, 4) keeps the whole 4-byte header inside the data.
  for (uint64_t i = start; i < stop && src.has(i, 4); ++i) {
    if (bytes[i] != 0xFF || (bytes[i + 1] & 0xE0) != 0xE0) continue;
    int version = (bytes[i + 1] >> 3) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    int layer = (bytes[i + 1] >> 1) & 3;    // 1: Layer III
    int bitRateIndex = bytes[i + 2] >> 4;
    int sampleRateIndex = (bytes[i + 2] >> 2) & 3;
    // Rejects the reserved version, layers other than III, free-format and invalid bit rates and
    // the reserved sample rate, then keeps scanning.
    if (version == 1 || layer != 1 || bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3)
      continue;
    bool mpeg1 = version == 3;
    bool mono = (bytes[i + 3] >> 6) == 3;
    static constexpr int kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    double sampleRate = kRates[version][sampleRateIndex];
    double samplesPerFrame = mpeg1 ? 1152 : 576;
    int bitRate = mpeg1 ? kBitRatesV1[size_t(bitRateIndex)] : kBitRatesV2[size_t(bitRateIndex)];
    // Side information length follows version and channel mode, and a Xing or Info tag begins
    // right after it.
    uint64_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);

    uint64_t xing = i + 4 + sideInfo;
    if ((src.equals(xing, "Xing") || src.equals(xing, "Info")) && src.has(xing, 12) &&
        (src.u32be(xing + 4) & 1)) {
      // Worked: 1,000 frames of 1152 samples at 44100 Hz give about 26.12 seconds.
      if (uint32_t frames = src.u32be(xing + 8)) return frames * samplesPerFrame / sampleRate;
    }
    uint64_t vbri = i + 36;
    if (src.equals(vbri, "VBRI") && src.has(vbri, 18)) {
      if (uint32_t frames = src.u32be(vbri + 14)) return frames * samplesPerFrame / sampleRate;
    }
    if (fileSize <= i) return std::nullopt;
    // Without a frame count, assumes a constant bit rate: 4,000,000 bytes at 128 kbit/s give
    // 32,000,000 / 128,000 = 250 seconds.
    return double(fileSize - i) * 8 / (bitRate * 1000.0);
  }
  return std::nullopt;
}

}  // namespace vantor::formats
