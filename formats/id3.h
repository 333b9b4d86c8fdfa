// Writing song information into an MP3 file as an ID3v2 tag.
//
// The song editor's values replace the matching text frames; every other
// frame of an existing ID3v2.3/2.4 tag is carried over untouched, an ID3v1
// tag at the end is dropped, and the audio bytes are copied as they are.
// Pure and thread-safe; never throws on bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantor::formats {

// Each field may be absent (left as it is in the file), empty (its frames are
// removed: "" for texts, 0 for numbers) or set.
struct Id3Fields {
  std::optional<std::string> title;        // TIT2
  std::optional<std::string> artist;       // TPE1
  std::optional<std::string> album;        // TALB
  std::optional<std::string> albumArtist;  // TPE2
  std::optional<int> track;                // TRCK
  std::optional<int> disc;                 // TPOS
  std::optional<int> year;                 // TYER (2.3) or TDRC (2.4)
  std::optional<std::string> genre;        // TCON
};

// The MP3 bytes with `fields` written into a new ID3v2 tag (version of the old
// tag when it was 2.3 or 2.4, else 2.3) followed by 1,024 bytes of padding
// (less when the tag would otherwise pass the 256 MiB limit of its size
// field). Throws vantor::Error when the frames alone pass that limit.
std::vector<uint8_t> writeId3(std::span<const uint8_t> mp3, const Id3Fields& fields);

}  // namespace vantor::formats
