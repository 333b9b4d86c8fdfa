/*
 * Implements the ICU-backed helpers of text.h. Each one converts UTF-8 to an ICU string, works
 * code point by code point or through an ICU normaliser, and converts back. foldText and toNfc
 * return the input unchanged whenever ICU reports a failure.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantor {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Basic drops only the Combining Diacritical Marks block; All drops any code point whose general
// category is a mark.
bool isFoldedMark(UChar32 c, MarkFolding marks) {
  if (marks == MarkFolding::Basic) return c >= 0x300 && c <= 0x36F;
  return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

}  // namespace

std::string foldText(std::string_view text, MarkFolding marks) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  // Decomposing splits é into e plus U+0301, so the mark can then be dropped on its own.
  icu::UnicodeString decomposed = nfd->normalize(fromUtf8(text), status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (!isFoldedMark(c, marks)) kept.append(c);
    // Steps one or two UTF-16 units, so a surrogate pair is handled as one code point.
    i += U16_LENGTH(c);
  }
  // The root locale's full lower-casing, as a browser's toLowerCase().
  kept.toLower(icu::Locale::getRoot());
  return toUtf8(kept);
}

std::vector<std::string> textWords(std::string_view text) {
  std::vector<std::string> words;
  icu::UnicodeString s = fromUtf8(text);
  icu::UnicodeString current;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    // "v2).pdf" yields "v2" and "pdf": the ')' and '.' each end a word.
    if (u_isalpha(c) || u_isdigit(c) || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK))) {
      current.append(c);
    } else if (!current.isEmpty()) {
      words.push_back(toUtf8(current));
      current.remove();
    }
    i += U16_LENGTH(c);
  }
  // Flushes a word that runs to the end of the text.
  if (!current.isEmpty()) words.push_back(toUtf8(current));
  return words;
}

std::string toNfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString out = nfc->normalize(fromUtf8(text), status);
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(out);
}

}  // namespace vantor
