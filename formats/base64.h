// Base64 in the two alphabets the stored formats use.
//
// The standard alphabet with padding is what records written for other
// devices hold (vault salt, IV and wrapped key); the URL-safe alphabet
// without padding names encrypted items and carries face descriptors.
//
// Decoding follows the forgiving rules browsers apply (ASCII whitespace is
// ignored, padding may be left off, a length of 4n+1 is refused, unused low
// bits of the last character are dropped), because the other builds of the
// product decode with those rules and we must accept what they accept. Any
// character outside the alphabet makes the text invalid. Pure functions, safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// Standard alphabet (+ /), padded with '='.
std::string base64Encode(std::string_view bytes);
// URL-safe alphabet (- _), no padding.
std::string base64UrlEncode(std::string_view bytes);

// std::nullopt when `text` is not base64 of the given alphabet.
std::optional<std::string> base64Decode(std::string_view text);
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace vantor
