// What proves two uploads hold the same bytes, computed from the bytes an
// upload actually sends.
//
// Two values describe a file's content in its caption:
//   - the fingerprint (`h`, 24 hex digits): SHA-256 of the size in decimal,
//     the first 256 KiB, the 256 KiB from the middle (files above 768 KiB)
//     and the last 256 KiB (files above 256 KiB), cut to 12 bytes. Cheap to
//     compute before an upload, but blind to a change outside its samples:
//     it only finds candidates.
//   - the content digest (`hf`, 64 hex digits): SHA-256 over the SHA-256 of
//     each successive 512 KiB block of the whole content (the last block may
//     be shorter). Blocks hash independently, so the parts that are in
//     flight together and the pieces sent last to first need no ordering.
//     Deduplication trusts only this.
//
// ContentTally gathers both while an upload reads its blocks, in any order.
// Not thread-safe: one upload, on the engine's loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"

namespace vantor::engine {

struct UploadSource;

inline constexpr int64_t kDigestBlock = 512 * 1024;
inline constexpr int64_t kFingerprintSample = 256 * 1024;

// What an upload fails with when its source changed while it was read.
inline constexpr const char* kSourceChangedText = "O arquivo mudou durante o envio. Tente de novo.";

struct ContentDigests {
  std::string fingerprint;  // 24 hex digits
  std::string digest;       // 64 hex digits
};

class ContentTally {
 public:
  explicit ContentTally(int64_t size);

  // The bytes at `offset`; each byte of the content is added once. A whole
  // block (an offset on the 512 KiB grid and 512 KiB long, or reaching the
  // end) counts towards the digest; bytes off that grid still feed the
  // fingerprint but leave the digest unknown.
  void add(int64_t offset, std::string_view bytes);

  // Once every byte was added: the fingerprint of what was added.
  std::optional<std::string> fingerprint() const;
  // Once every block was added on the grid: the digest.
  std::optional<std::string> digest() const;
  // Both, when both are known.
  std::optional<ContentDigests> result() const;

 private:
  void sample(int64_t offset, std::string_view bytes);

  int64_t m_size;
  int64_t m_added = 0;
  std::vector<std::array<unsigned char, 32>> m_blocks;
  std::vector<bool> m_seen;
  size_t m_missing;
  bool m_offGrid = false;
  bool m_outside = false;
  // The fingerprint's three samples: where each starts and its bytes.
  struct Sample {
    int64_t start = 0;
    std::string bytes;
  };
  std::vector<Sample> m_samples;
};

// The fingerprint of a content of `size` bytes from its samples (head, then
// middle and tail where the size has them).
std::string fingerprintOfSamples(int64_t size, const std::vector<std::string_view>& samples);

// The content digest of bytes in memory.
std::string contentDigestOf(std::string_view bytes);

// Reads the whole source block by block and answers both values. Fails with
// "O arquivo mudou durante o envio. Tente de novo." when the source answers
// fewer bytes than its size.
Task<ContentDigests> readDigests(UploadSource& source);

}  // namespace vantor::engine
