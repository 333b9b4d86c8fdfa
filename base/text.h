// Unicode text helpers over UTF-8 strings (ICU underneath).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

enum class MarkFolding {
  Basic,  // remove only U+0300–U+036F (names compared for collisions)
  All,    // remove every combining mark of category M (search)
};

// NFD decomposition, combining marks removed, then lower case. Two drive
// names are the same name when their folded forms are equal.
std::string foldText(std::string_view text, MarkFolding marks = MarkFolding::Basic);

// The maximal runs of Unicode letters and digits of `text`, in order.
std::vector<std::string> textWords(std::string_view text);

// NFC normalisation (passwords, names written to other devices).
std::string toNfc(std::string_view text);

// Length in UTF-16 code units, as a JavaScript string's length.
size_t utf16Length(std::string_view text);

// The longest prefix of `text` that is at most `units` UTF-16 code units and
// does not split a character.
std::string utf16Prefix(std::string_view text, size_t units);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

}  // namespace vantor
