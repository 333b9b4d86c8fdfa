// Song facts read from the head of an audio file: ID3v2 (MP3), the iTunes
// item list (MP4/M4A), FLAC metadata blocks, and an MPEG duration estimate.
//
// The music library fetches only small ranges of a file, so the reader works
// on a buffer that may hold just the head, or several ranges placed at their
// offsets with holes between them. It reports what it could read plus two
// hints: `need` (a head length that would be enough) and `next` (the range
// worth fetching next). The bytes come from outside: every read is
// bounds-checked and nothing here throws. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::formats {

struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct Cover {
  std::string mime;  // e.g. "image/jpeg"
  std::vector<uint8_t> data;
  bool operator==(const Cover&) const = default;
};

// One file's tags. Texts are trimmed and never empty; numbers are positive.
struct TagRecord {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> albumArtist;
  std::optional<std::string> album;
  std::optional<int> track;
  std::optional<int> disc;
  std::optional<int> year;
  std::optional<std::string> genre;
  std::optional<double> duration;  // seconds
  std::optional<Cover> cover;
  std::optional<uint64_t> need;   // this many leading bytes would be enough
  std::optional<ByteRange> next;  // worth fetching before reading again

  bool operator==(const TagRecord&) const = default;
};

// Whether [offset, offset + length) of the buffer holds real file data.
using Availability = std::function<bool(uint64_t offset, uint64_t length)>;

// Reads the tags of a file of `fileSize` bytes whose first bytes (or
// assembled ranges) are `bytes`. Without `available`, everything inside the
// buffer counts as real. Bytes outside the buffer are never read, whatever
// `available` says.
TagRecord readTags(std::span<const uint8_t> bytes, uint64_t fileSize, const Availability& available = {});

// The MPEG audio duration estimate from the first Layer III frame found within
// 64 KiB of `start`: Xing/Info or VBRI frame counts, else the bit rate over
// the rest of the file.
std::optional<double> mpegDuration(std::span<const uint8_t> bytes, uint64_t start, uint64_t fileSize);

// A file head assembled from ranges fetched at different offsets: the buffer
// grows as needed, reads as zero in its holes and remembers which ranges hold
// real data. A range placed far into a large file (the tags at the end of an
// MP4) costs memory only for the pages written, not for the hole before it.
// Movable, not copyable, not thread-safe.
class AssembledFile {
 public:
  // Throws std::bad_alloc when the buffer cannot grow to offset + size.
  void place(uint64_t offset, std::span<const uint8_t> data);
  bool available(uint64_t offset, uint64_t length) const;
  std::span<const uint8_t> bytes() const { return {m_data.get(), m_size}; }
  // Refers to this object: use it only while the object lives.
  Availability availability() const;
  TagRecord read(uint64_t fileSize) const { return readTags(bytes(), fileSize, availability()); }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> m_data;
  size_t m_size = 0;
  std::vector<ByteRange> m_known;  // sorted, disjoint, not touching
};

// How the music library reads a file from Telegram: the first
// kTagScanHead bytes (or the whole file), then up to kTagScanFollowUps ranges
// chosen by tagFollowUp, each placed into an AssembledFile and read again.
inline constexpr uint64_t kTagScanHead = 65'536;
inline constexpr int kTagScanFollowUps = 3;
// The range to fetch next, or nothing when the record is complete enough
// (title, album and duration known) or has no useful hint. The length is
// capped at the end of the file.
std::optional<ByteRange> tagFollowUp(const TagRecord& record, uint64_t fileSize);

// Covers are read from the first kCoverHead bytes; when the tag says more is
// needed, and no more than kCoverMaxNeed, that many bytes are fetched once.
inline constexpr uint64_t kCoverHead = 262'144;
inline constexpr uint64_t kCoverMaxNeed = 6'291'456;
std::optional<uint64_t> coverFollowUp(const TagRecord& record);

// What a file name alone says about a song: "03 - Artist - Title.mp3".
struct NameGuess {
  std::optional<int> track;
  std::optional<std::string> artist;
  std::string title;
  bool operator==(const NameGuess&) const = default;
};
NameGuess nameFallback(std::string_view fileName);

// Folder names that say nothing about an album ("Músicas", "Downloads", …).
bool isGenericFolder(std::string_view folderName);

// The ID3v1 genre of a number 0–79, or nothing.
std::optional<std::string_view> id3v1Genre(int number);

}  // namespace vantor::formats
