// Shared pieces of the audio tag readers and the ID3 writer. Not a public
// interface: include audio_tags.h or id3.h instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/audio_tags.h"
#include "formats/id3.h"

namespace vantor::formats::detail {

// The buffer being read, with bounds-checked big- and little-endian reads.
// Reads outside the buffer give 0; callers test has()/available() first
// wherever the difference matters.
struct Source {
  std::span<const uint8_t> bytes;
  uint64_t fileSize = 0;
  const Availability* extra = nullptr;  // caller's availability test, may be null

  bool has(uint64_t offset, uint64_t length) const {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  }
  bool available(uint64_t offset, uint64_t length) const {
    return has(offset, length) && (!extra || !*extra || (*extra)(offset, length));
  }
  uint8_t u8(uint64_t at) const { return at < bytes.size() ? bytes[at] : 0; }
  uint32_t u16be(uint64_t at) const { return uint32_t(u8(at)) << 8 | u8(at + 1); }
  uint32_t u24be(uint64_t at) const { return uint32_t(u8(at)) << 16 | u16be(at + 1); }
  uint32_t u32be(uint64_t at) const { return uint32_t(u8(at)) << 24 | u24be(at + 1); }
  uint64_t u64be(uint64_t at) const { return uint64_t(u32be(at)) << 32 | u32be(at + 4); }
  uint32_t u32le(uint64_t at) const {
    return uint32_t(u8(at)) | uint32_t(u8(at + 1)) << 8 | uint32_t(u8(at + 2)) << 16 |
           uint32_t(u8(at + 3)) << 24;
  }
  uint32_t syncsafe(uint64_t at) const {
    return uint32_t(u8(at) & 0x7F) << 21 | uint32_t(u8(at + 1) & 0x7F) << 14 |
           uint32_t(u8(at + 2) & 0x7F) << 7 | (u8(at + 3) & 0x7F);
  }
  bool equals(uint64_t at, std::string_view text) const {
    if (!has(at, text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (bytes[at + i] != uint8_t(text[i])) return false;
    return true;
  }
  std::span<const uint8_t> slice(uint64_t offset, uint64_t length) const {
    if (!has(offset, length)) return {};
    return bytes.subspan(offset, length);
  }
};

// White space trimmed at both ends, Unicode spaces and the BOM included.
std::string trimText(std::string_view text);
// The integer at the start of the text after white space, with an optional
// sign ("3/12" is 3, " 7" is 7, "x" is nothing).
std::optional<long long> leadingInt(std::string_view text);
// The first `n` characters (code points) of UTF-8 text.
std::string firstChars(std::string_view text, size_t n);
// Positive leading integer of a text, as a field value.
std::optional<int> positiveInt(std::string_view text);

std::string decodeLatin1(std::span<const uint8_t> bytes);
// UTF-16 with an optional byte order mark (little-endian when there is none)
// or in the given order; bad surrogates become U+FFFD.
std::string decodeUtf16(std::span<const uint8_t> bytes, std::optional<bool> bigEndian);
std::string decodeUtf8(std::span<const uint8_t> bytes);
// Text of an ID3 frame of the given encoding byte: cut at the first NUL and trimmed.
std::string id3Text(uint8_t encoding, std::span<const uint8_t> bytes);

// Appends code point `c` as UTF-8.
void appendUtf8(std::string& out, uint32_t c);

TagRecord readId3(const Source& src);
TagRecord readMp4(const Source& src);
TagRecord readFlac(const Source& src);

// writeId3 with the tag size limit as a parameter (the ID3v2 field's is
// 0x0FFFFFFF), so the behaviour at the limit can be checked on small data.
std::vector<uint8_t> writeId3Limited(std::span<const uint8_t> mp3, const Id3Fields& fields, uint64_t maxTagSize);

}  // namespace vantor::formats::detail
