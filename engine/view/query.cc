/*
 * Folds text the way the page's search does: NFD decomposition, dropping combining marks, and
 * lower-casing. parseQuery splits a typed query in passes (phrases, then extensions, then
 * exclusions, then plain terms), and each pass removes what it consumed before the next one runs.
 * foldName prepares a name's folded text, its words and its words joined. scoreName first filters
 * by extension, phrases and exclusions, then sums scoreTerm for each term, using withinEdits for
 * typos. highlightRanges maps matches found in folded text back to ranges of the shown text.
 */
#include "engine/view/query.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace vantor::engine {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Copies the UnicodeString's UTF-16 buffer, whose length is given explicitly, into a
// std::u16string.
std::u16string toU16(const icu::UnicodeString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

// Fetches the NFD normalizer once. On failure it stays null, and foldUnicode then lower-cases
// without decomposing.
const icu::Normalizer2* nfd() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return U_FAILURE(status) ? nullptr : n;
  }();
  return instance;
}

// Decomposes, drops every combining mark and lower-cases, like the page's
// normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().
icu::UnicodeString foldUnicode(const icu::UnicodeString& text) {
  // Starts from a copy, so a failed normalize still leaves text to filter and lower-case.
  icu::UnicodeString decomposed = text;
  if (const icu::Normalizer2* n = nfd()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString d = n->normalize(text, status);
    if (U_SUCCESS(status)) decomposed = std::move(d);
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    // Keeps each code point outside the mark categories. For example, "é" decomposes to "e" plus a
    // combining acute, and only the "e" is kept.
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
    i += U16_LENGTH(c);
  }
  // The root locale avoids language-specific case rules, so every name folds the same way whatever
  // the user's language.
  kept.toLower(icu::Locale::getRoot());
  return kept;
}

// The white space of the page's regular expressions (\s) and String.trim().
bool isSpace(char16_t c) {
  switch (c) {
    case u'\t': case u'\n': case u'\v': case u'\f': case u'\r': case u' ':
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Only letters and numbers build words, so punctuation, spaces and marks split them.
bool isWordChar(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// Steps through code points with U16_NEXT and keeps `at`, the start of the current one, so words
// are cut on whole characters. For example, "relatorio-final 2" gives relatorio, final and 2.
std::vector<std::u16string> wordsOf(std::u16string_view s) {
  std::vector<std::u16string> words;
  size_t start = 0;
  bool inWord = false;
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    size_t at = i;
    U16_NEXT(s.data(), i, s.size(), c);
    bool w = isWordChar(c);
    if (w && !inWord) {
      start = at;
      inWord = true;
    } else if (!w && inWord) {
      words.emplace_back(s.substr(start, at - start));
      inWord = false;
    }
  }
  if (inWord) words.emplace_back(s.substr(start));
  return words;
}

std::u16string joinWords(const std::vector<std::u16string>& words) {
  std::u16string out;
  for (const auto& w : words) {
    if (!out.empty()) out += u' ';
    out += w;
  }
  return out;
}

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A token starts at the beginning of the text or right after white space.
bool atTokenStart(std::u16string_view s, size_t i) { return i == 0 || isSpace(s[i - 1]); }

// Only ASCII lower-case letters and digits are allowed, since the query is already folded.
bool isExtChar(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); }

bool startsWith(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool contains(std::u16string_view s, std::u16string_view part) { return s.find(part) != std::u16string_view::npos; }

std::vector<std::string> utf8List(const std::vector<std::u16string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(toUtf8(s));
  return out;
}

// Takes the best score over the name's words: 4 for an exact word (which stops the search), 3 for
// a prefix, 2 for a substring when the term has 3 or more units, then a typo match when the term
// has 4 or more units and shares the first or second unit. A typo against the word's start scores
// 1.2, and against the whole word 1.0. Tolerance is 2 edits from 7 units up. For example,
// "relatrio" against "relatorio" matches the first 9 units with one edit, which scores 1.2.
double scoreTerm(const FoldedName& name, std::u16string_view term) {
  const int tolerance = term.size() >= 7 ? 2 : 1;
  double best = 0;
  for (const auto& word : name.words) {
    if (word == term) {
      best = 4;
      break;
    }
    if (startsWith(word, term)) {
      best = std::max(best, 3.0);
    } else if (term.size() >= 3 && contains(word, term)) {
      best = std::max(best, 2.0);
    } else if (best < 1.2 && term.size() >= 4 &&
               (term[0] == word[0] || (word.size() > 1 && term[1] == word[1]))) {
      std::u16string_view w(word);
      if (withinEdits(term, w.substr(0, term.size()), tolerance) ||
          withinEdits(term, w.substr(0, term.size() + 1), tolerance)) {
        best = std::max(best, 1.2);
      } else if (withinEdits(term, w, tolerance)) {
        best = std::max(best, 1.0);
      }
    }
  }
  // A fallback for terms that span word boundaries, such as "of" inside "of-1" folded as a whole:
  // it is used only when no word matched.
  if (best == 0 && term.size() >= 2 && contains(name.folded, term)) best = 1.5;
  return best;
}

}  // namespace

// The (false, buffer, length) constructor makes a read-only alias of the input, so the text is not
// copied before conversion.
std::string toUtf8(std::u16string_view text) {
  icu::UnicodeString s(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::u16string toUtf16(std::string_view text) { return toU16(fromUtf8(text)); }

// Trims with the same white-space set as the query parser.
std::string trimText(std::string_view text) { return toUtf8(trim(toUtf16(text))); }

std::u16string foldSearch(std::string_view text) { return toU16(foldUnicode(fromUtf8(text))); }

std::vector<std::string> SearchQuery::termsUtf8() const { return utf8List(terms); }
std::vector<std::string> SearchQuery::phrasesUtf8() const { return utf8List(phrases); }
std::vector<std::string> SearchQuery::excludeUtf8() const { return utf8List(exclude); }
std::vector<std::string> SearchQuery::extsUtf8() const { return utf8List(exts); }

SearchQuery parseQuery(std::string_view text) {
  SearchQuery q;
  q.raw = std::string(text);
  const std::u16string folded = foldSearch(text);
  std::u16string_view s = trim(folded);

  // Phrases: "…" with the closing quote optional; each becomes one space.
  std::u16string rest;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != u'"') {
      rest += s[i++];
      continue;
    }
    // An unclosed quote takes the rest of the text as the phrase.
    size_t close = s.find(u'"', i + 1);
    size_t end = close == std::u16string_view::npos ? s.size() : close;
    // The phrase's words are joined with single spaces so that they match FoldedName::joined. For
    // example, `"Relatório  Final` becomes "relatorio final".
    auto words = wordsOf(s.substr(i + 1, end - i - 1));
    if (!words.empty()) q.phrases.push_back(joinWords(words));
    // A space is left in place of the phrase so that the text on either side does not merge into
    // one word.
    rest += u' ';
    i = close == std::u16string_view::npos ? s.size() : close + 1;
  }

  // Extensions: ext:xyz or .xyz as a whole token.
  std::u16string afterExts;
  for (size_t i = 0; i < rest.size();) {
    if (atTokenStart(rest, i)) {
      size_t body = std::u16string::npos;
      if (startsWith(std::u16string_view(rest).substr(i), u"ext:")) body = i + 4;
      else if (rest[i] == u'.') body = i + 1;
      if (body != std::u16string::npos) {
        size_t end = body;
        while (end < rest.size() && isExtChar(rest[end])) ++end;
        size_t n = end - body;
        // Takes 1 to 8 characters ending at white space or the end of the text. ".pdf" gives
        // "pdf"; "ext:tar.gz" stops at the dot, is not taken as an extension, and stays in the
        // text as words.
        if (n >= 1 && n <= 8 && (end == rest.size() || isSpace(rest[end]))) {
          q.exts.push_back(rest.substr(body, n));
          i = end;
          continue;
        }
      }
    }
    afterExts += rest[i++];
  }

  // Exclusions: a token starting with "-" excludes every word in it.
  std::u16string remaining;
  for (size_t i = 0; i < afterExts.size();) {
    // A "-" counts only at the start of a token. "-rasc" excludes "rasc", and "-a-b" excludes both
    // "a" and "b".
    if (afterExts[i] == u'-' && atTokenStart(afterExts, i)) {
      size_t end = i + 1;
      while (end < afterExts.size() && !isSpace(afterExts[end])) ++end;
      for (auto& w : wordsOf(std::u16string_view(afterExts).substr(i + 1, end - i - 1)))
        q.exclude.push_back(std::move(w));
      i = end;
      continue;
    }
    remaining += afterExts[i++];
  }

  // Whatever the earlier passes left behind becomes the plain terms.
  q.terms = wordsOf(remaining);
  return q;
}

FoldedName foldName(std::string_view name) {
  FoldedName f;
  // Plain ASCII names (most file names) fold to their lower case and split at
  // anything that is not a letter or digit; skip ICU for them.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    f.folded.reserve(name.size());
    for (char c : name) f.folded += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    size_t start = 0;
    bool inWord = false;
    // Runs one step past the end with a space sentinel so that the last word is flushed. Like
    // isWordChar, only letters and digits build words here.
    for (size_t i = 0; i <= f.folded.size(); ++i) {
      const char16_t c = i < f.folded.size() ? f.folded[i] : u' ';
      const bool w = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
      if (w && !inWord) start = i;
      if (!w && inWord) f.words.emplace_back(f.folded, start, i - start);
      inWord = w;
    }
    f.joined = joinWords(f.words);
    return f;
  }
  f.folded = foldSearch(name);
  f.words = wordsOf(f.folded);
  f.joined = joinWords(f.words);
  return f;
}

// Checks whether the edit distance is at most `tolerance`, counting an adjacent swap as one edit
// (so "ab" and "ba" are 1 apart). It returns early when the lengths differ by more than the
// tolerance, and when every cell of a row is above it.
bool withinEdits(std::u16string_view a, std::u16string_view b, int tolerance) {
  const size_t la = a.size(), lb = b.size();
  if ((la > lb ? la - lb : lb - la) > static_cast<size_t>(tolerance)) return false;
  // Against an empty string, the distance is just the other length.
  if (la == 0 || lb == 0) return static_cast<int>(std::max(la, lb)) <= tolerance;
  // Three rolling rows: the transposition looks two rows back.
  thread_local std::vector<int> rows;
  rows.assign(3 * (lb + 1), 0);
  int* before = rows.data();
  int* prev = before + (lb + 1);
  int* cur = prev + (lb + 1);
  for (size_t j = 0; j <= lb; ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= la; ++i) {
    cur[0] = static_cast<int>(i);
    int rowMin = cur[0];
    for (size_t j = 1; j <= lb; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // An adjacent swap reads the row two back, which is why three rows are kept.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, before[j - 2] + 1);
      cur[j] = v;
      rowMin = std::min(rowMin, v);
    }
    if (rowMin > tolerance) return false;
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  // After the final swap, `prev` holds the last row, and its last cell is the full distance.
  return prev[lb] <= tolerance;
}

// Any filter failure gives 0. Scoring starts at 4 per phrase, plus 1 when there are no terms, so a
// query of phrases or extensions only still scores above 0. For example, "rel fin" against
// "Relatório Final.pdf": both terms are prefixes (3 + 3), and "rel fin" is not in the folded name,
// so the score is 6.
double scoreName(const FoldedName& name, const SearchQuery& query) {
  if (!query.nonEmpty()) return 0;
  if (!query.exts.empty()) {
    // The extension is whatever follows the last dot of the folded name, and it must equal one of
    // the query's extensions exactly.
    size_t dot = name.folded.rfind(u'.');
    if (dot == std::u16string::npos) return 0;
    std::u16string_view ext = std::u16string_view(name.folded).substr(dot + 1);
    if (std::find(query.exts.begin(), query.exts.end(), ext) == query.exts.end()) return 0;
  }
  for (const auto& phrase : query.phrases)
    if (!contains(name.joined, phrase)) return 0;
  // Exclusions match by word prefix, so "-rasc" excludes a name holding "rascunho".
  for (const auto& word : name.words)
    for (const auto& excluded : query.exclude)
      if (startsWith(word, excluded)) return 0;

  double score = 4.0 * static_cast<double>(query.phrases.size()) + (query.terms.empty() ? 1 : 0);
  for (const auto& term : query.terms) {
    double best = scoreTerm(name, term);
    // Every term must match somewhere, or the name is left out.
    if (best == 0) return 0;
    score += best;
  }
  // Adds 2 when the terms appear next to each other and in order in the name, such as "relatorio
  // final".
  if (query.terms.size() > 1 && contains(name.folded, joinWords(query.terms))) score += 2;
  return score;
}

double scoreName(std::string_view name, const SearchQuery& query) { return scoreName(foldName(name), query); }

// Returns ranges in UTF-16 units of the shown text. `origin` maps each folded unit to the [start,
// end) range of the character it came from, so a match on folded text marks whole shown
// characters.
std::vector<TextRange> highlightRanges(std::string_view text, const SearchQuery& query) {
  const icu::UnicodeString shown = fromUtf8(text);
  // Folded text with, per folded unit, the shown character it came from.
  std::u16string folded;
  std::vector<TextRange> origin;
  for (int32_t i = 0; i < shown.length();) {
    UChar32 c = shown.char32At(i);
    int32_t len = U16_LENGTH(c);
    icu::UnicodeString one = foldUnicode(icu::UnicodeString(c));
    // A character that folds to nothing (a combining accent) joins the mark
    // of the letter before it, so a mark never splits a letter from its accent.
    if (one.isEmpty() && !origin.empty() && origin.back().second == static_cast<size_t>(i))
      origin.back().second = static_cast<size_t>(i + len);
    for (int32_t k = 0; k < one.length(); ++k) {
      folded += static_cast<char16_t>(one.charAt(k));
      origin.emplace_back(static_cast<size_t>(i), static_cast<size_t>(i + len));
    }
    i += len;
  }
  std::vector<TextRange> marks;
  auto mark = [&](const std::u16string& needle) {
    // Needles shorter than 2 units are not marked.
    if (needle.size() < 2) return;
    // Searches past the end of each match, so occurrences of one needle do not overlap.
    for (size_t at = folded.find(needle); at != std::u16string::npos; at = folded.find(needle, at + needle.size()))
      marks.emplace_back(origin[at].first, origin[at + needle.size() - 1].second);
  };
  for (const auto& t : query.terms) mark(t);
  for (const auto& p : query.phrases) mark(p);
  std::sort(marks.begin(), marks.end());
  std::vector<TextRange> merged;
  // Sorted ranges that overlap or touch are merged. For example, (0,3) and (3,5) become (0,5).
  for (const auto& r : marks) {
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  return merged;
}

const FoldedName& NameFoldCache::get(std::string_view name) {
  auto it = m_names.find(std::string(name));
  if (it != m_names.end()) return it->second;
  // When the cache reaches kMaxEntries, every entry is dropped at once rather than evicting one at
  // a time.
  if (m_names.size() >= kMaxEntries) m_names.clear();
  return m_names.emplace(std::string(name), foldName(name)).first->second;
}

}  // namespace vantor::engine
