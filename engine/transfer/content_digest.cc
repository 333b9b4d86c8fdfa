/*
 * Computes the fingerprint and the content digest with OpenSSL SHA-256. ContentTally reserves one
 * hash slot per 512 KiB block and one buffer per sample range up front, and copies into them as
 * bytes arrive, so blocks can be added in any order. fingerprint() needs the count of added bytes
 * to equal the size, digest() needs every block seen whole on the grid, and anything outside the
 * content spoils both. contentDigestOf and readDigests feed a tally block by block from offset
 * zero and then take its values.
 */
#include "engine/transfer/content_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/error.h"
#include "base/random.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {
namespace {

using Sha = std::array<unsigned char, 32>;

// The length written to n is not checked; SHA-256 produces 32 bytes, the size of Sha.
Sha sha256(std::string_view bytes) {
  Sha out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::string hexOf(const unsigned char* bytes, size_t n) {
  return toHex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// The byte ranges the fingerprint samples, in the order they are hashed.
std::vector<std::pair<int64_t, int64_t>> sampleRanges(int64_t size) {
  std::vector<std::pair<int64_t, int64_t>> out;
  // Head sample: the first 256 KiB, or the whole content when smaller; for size 0 the range is
  // empty.
  out.emplace_back(0, std::min(size, kFingerprintSample));
  // A middle sample exists only above 768 KiB so it cannot overlap head or tail: at 1 MiB it spans
  // 512 KiB to 768 KiB and the tail starts at 768 KiB.
  if (size > 3 * kFingerprintSample) out.emplace_back(size / 2, std::min(size, size / 2 + kFingerprintSample));
  // A tail exists only above 256 KiB, so a small content is hashed once, as its head.
  if (size > kFingerprintSample) out.emplace_back(size - std::min(size, kFingerprintSample), size);
  return out;
}

}  // namespace

std::string fingerprintOfSamples(int64_t size, const std::vector<std::string_view>& samples) {
  // The unique_ptr frees the context on every return path.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  // The size goes into the hash as decimal text before the samples, so contents with equal samples
  // but different sizes get different fingerprints.
  const std::string decimal = std::to_string(size);
  EVP_DigestUpdate(ctx.get(), decimal.data(), decimal.size());
  for (std::string_view s : samples) EVP_DigestUpdate(ctx.get(), s.data(), s.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  // Keeps only the first 12 bytes of the digest, giving 24 hex digits.
  return hexOf(digest, 12);
}

// A negative size is clamped to 0.
ContentTally::ContentTally(int64_t size) : m_size(std::max<int64_t>(0, size)) {
  // Rounds up: 512 KiB + 5 bytes needs 2 blocks, while size 0 needs none, so its digest is known
  // at once.
  const size_t blocks = static_cast<size_t>((m_size + kDigestBlock - 1) / kDigestBlock);
  m_blocks.resize(blocks);
  m_seen.assign(blocks, false);
  m_missing = blocks;
  // Each sample buffer is allocated at full length here and filled in as add() delivers
  // overlapping bytes.
  for (auto [from, to] : sampleRanges(m_size)) m_samples.push_back({from, std::string(size_t(to - from), '\0')});
}

void ContentTally::sample(int64_t offset, std::string_view bytes) {
  const int64_t end = offset + int64_t(bytes.size());
  for (Sample& s : m_samples) {
    const int64_t from = std::max(offset, s.start);
    const int64_t to = std::min(end, s.start + int64_t(s.bytes.size()));
    // Copies only the overlap of the added range and this sample, translating the offsets into
    // both buffers.
    if (from < to) std::copy_n(bytes.data() + (from - offset), to - from, s.bytes.data() + (from - s.start));
  }
}

void ContentTally::add(int64_t offset, std::string_view bytes) {
  // A range starting before 0 or ending past the size spoils both values and records nothing.
  if (offset < 0 || offset + int64_t(bytes.size()) > m_size) {
    m_outside = true;
    return;
  }
  // Counted before the grid check, so off-grid bytes still advance the fingerprint's byte count.
  m_added += int64_t(bytes.size());
  sample(offset, bytes);
  // A whole block starts on a 512 KiB boundary and reaches the next boundary or the end: for a 600
  // KiB content, block 1 starts at 512 KiB and is 88 KiB long.
  const bool whole = offset % kDigestBlock == 0 &&
                     int64_t(bytes.size()) == std::min(kDigestBlock, m_size - offset) && !bytes.empty();
  if (!whole) {
    m_offGrid = true;
    return;
  }
  const size_t block = static_cast<size_t>(offset / kDigestBlock);
  m_blocks[block] = sha256(bytes);
  // m_seen keeps a block added twice from lowering m_missing twice.
  if (!m_seen[block]) {
    m_seen[block] = true;
    --m_missing;
  }
}

std::optional<std::string> ContentTally::fingerprint() const {
  if (m_outside || m_added != m_size) return std::nullopt;
  std::vector<std::string_view> samples;
  for (const Sample& s : m_samples) samples.push_back(s.bytes);
  return fingerprintOfSamples(m_size, samples);
}

std::optional<std::string> ContentTally::digest() const {
  if (m_outside || m_offGrid || m_missing != 0) return std::nullopt;
  std::string list;
  list.reserve(m_blocks.size() * 32);
  // Block hashes are joined in block order, whatever their arrival order, as 32 raw bytes each,
  // then hashed once more.
  for (const Sha& b : m_blocks) list.append(reinterpret_cast<const char*>(b.data()), b.size());
  const Sha top = sha256(list);
  return hexOf(top.data(), top.size());
}

std::optional<ContentDigests> ContentTally::result() const {
  auto f = fingerprint();
  auto d = digest();
  if (!f || !d) return std::nullopt;
  return ContentDigests{std::move(*f), std::move(*d)};
}

std::string contentDigestOf(std::string_view bytes) {
  ContentTally tally(int64_t(bytes.size()));
  for (size_t at = 0; at < bytes.size(); at += size_t(kDigestBlock))
    tally.add(int64_t(at), bytes.substr(at, size_t(kDigestBlock)));
  // Every block is added whole from offset 0, so the digest is always present; empty input hashes
  // an empty list.
  return *tally.digest();
}

Task<ContentDigests> readDigests(UploadSource& source) {
  ContentTally tally(source.size);
  for (int64_t at = 0; at < source.size; at += kDigestBlock) {
    const int64_t end = std::min(source.size, at + kDigestBlock);
    std::string bytes = co_await source.read(at, end);
    // Fewer bytes than requested means the source no longer matches its size; the resize then
    // trims any extra so the tally never sees bytes past the end.
    if (int64_t(bytes.size()) < end - at) throw Error(kSourceChangedText);
    bytes.resize(size_t(end - at));
    tally.add(at, bytes);
  }
  // Every byte was added on the grid, so both values are present.
  co_return *tally.result();
}

}  // namespace vantor::engine
