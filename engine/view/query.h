// The drive's search language and name scoring.
//
// A query typed in the search box is parsed once (parseQuery) and then scored
// against every item name (scoreName) on each keystroke, so names are folded
// once into a FoldedName and kept by whoever owns the item list (DriveSnapshot
// keeps one per item; NameFoldCache memoises ad-hoc names).
//
// Text positions and lengths are UTF-16 code units throughout: that is how the
// page measures strings, so a term's length decides its edit tolerance the
// same way on both sides, and highlight ranges index the page's string as is.
//
// Everything here is pure and thread-compatible: a SearchQuery or FoldedName
// may be read from several threads at once. NameFoldCache is not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantor::engine {

struct SearchQuery {
  std::string raw;                   // the typed text, as typed
  std::vector<std::u16string> terms; // folded words
  std::vector<std::u16string> phrases;  // folded words joined by one space
  std::vector<std::u16string> exclude;  // folded excluded words (`not`)
  std::vector<std::u16string> exts;     // wanted extensions, lower case

  // At least one term, phrase or extension; exclusions alone do not count.
  bool nonEmpty() const { return !terms.empty() || !phrases.empty() || !exts.empty(); }
  // Term, phrase, exclusion and extension lists as UTF-8 (for the page).
  std::vector<std::string> termsUtf8() const;
  std::vector<std::string> phrasesUtf8() const;
  std::vector<std::string> excludeUtf8() const;
  std::vector<std::string> extsUtf8() const;
};

// Parses the search language: "exact phrase" (closing quote optional),
// ext:xyz or .xyz (1–8 of a–z, 0–9), -word to exclude; the remaining words are
// terms. Works on the folded, trimmed text. Never fails: any text is a query.
SearchQuery parseQuery(std::string_view text);

// A name prepared for scoring: folded (NFD, every combining mark removed,
// lower case), its words (maximal runs of letters and digits) and the words
// joined by single spaces.
struct FoldedName {
  std::u16string folded;
  std::vector<std::u16string> words;
  std::u16string joined;
};

FoldedName foldName(std::string_view name);

// Search folding of a UTF-8 text into UTF-16 (every mark of category M).
std::u16string foldSearch(std::string_view text);
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);
// `text` without leading and trailing white space (as the page's trim()).
std::string trimText(std::string_view text);

// The name's score for `query`; 0 means no match. Higher is better: 4 per
// phrase, and per term 4 (equal word), 3 (word prefix), 2 (contained, terms of
// 3+), 1.5 (contained across words), 1.2 (close to a word's start) or 1
// (close to a whole word); +2 when several terms appear together in order.
double scoreName(const FoldedName& name, const SearchQuery& query);
double scoreName(std::string_view name, const SearchQuery& query);

// Whether the optimal-string-alignment distance between `a` and `b`
// (insertions, deletions, substitutions, adjacent transpositions; each 1) is
// at most `tolerance`. Gives up early when the lengths differ by more than the
// tolerance or a whole row of the table exceeds it.
bool withinEdits(std::u16string_view a, std::u16string_view b, int tolerance);

// Half-open [begin, end) ranges of `text`, in UTF-16 code units, to mark for
// the query's terms and phrases of two or more units: sorted, merged when they
// overlap or touch.
using TextRange = std::pair<size_t, size_t>;
std::vector<TextRange> highlightRanges(std::string_view text, const SearchQuery& query);

// Memoises foldName for names scored outside a snapshot (suggestions over
// people and places, one-off checks). Emptied whole once it passes
// kMaxEntries, which bounds memory without bookkeeping per entry.
class NameFoldCache {
 public:
  static constexpr size_t kMaxEntries = 300'000;
  const FoldedName& get(std::string_view name);
  size_t size() const { return m_names.size(); }

 private:
  std::unordered_map<std::string, FoldedName> m_names;
};

}  // namespace vantor::engine
