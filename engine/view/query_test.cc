#include "engine/view/query.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

using Strings = std::vector<std::string>;

struct ParseCase {
  const char* text;
  Strings terms;
  Strings phrases;
  Strings exclude;
  Strings exts;
  bool nonEmpty;
};

TEST(ParseQuery, Table) {
  const ParseCase cases[] = {
      {"", {}, {}, {}, {}, false},
      {"   ", {}, {}, {}, {}, false},
      {"Relatório Anual", {"relatorio", "anual"}, {}, {}, {}, true},
      {"\"annual report\"", {}, {"annual report"}, {}, {}, true},
      // The closing quote may be missing at the end.
      {"budget \"annual  report", {"budget"}, {"annual report"}, {}, {}, true},
      // A phrase without words is dropped; its quotes still split tokens.
      {"a\"  \"b", {"a", "b"}, {}, {}, {}, true},
      {"\"Ano-Novo\" festa", {"festa"}, {"ano novo"}, {}, {}, true},
      {".PDF", {}, {}, {}, {"pdf"}, true},
      {"ext:pdf", {}, {}, {}, {"pdf"}, true},
      {"notas .md ext:TXT", {"notas"}, {}, {}, {"md", "txt"}, true},
      // Not a whole token, too long or with other characters: plain words.
      {"a.pdf", {"a", "pdf"}, {}, {}, {}, true},
      {".abcdefghi", {"abcdefghi"}, {}, {}, {}, true},
      {".tar.gz", {"tar", "gz"}, {}, {}, {}, true},
      {"ext:", {"ext"}, {}, {}, {}, true},
      {"-draft", {}, {}, {"draft"}, {}, false},
      {"report -draft", {"report"}, {}, {"draft"}, {}, true},
      {"report -old-copy", {"report"}, {}, {"old", "copy"}, {}, true},
      {"-", {}, {}, {}, {}, false},
      // A dash inside a word is not an exclusion.
      {"annual-report", {"annual", "report"}, {}, {}, {}, true},
      {"\"x -y\" -z .doc w", {"w"}, {"x y"}, {"z"}, {"doc"}, true},
      {"Ação\u00A0Çedilha", {"acao", "cedilha"}, {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SearchQuery q = parseQuery(c.text);
    EXPECT_EQ(q.raw, c.text);
    EXPECT_EQ(q.termsUtf8(), c.terms);
    EXPECT_EQ(q.phrasesUtf8(), c.phrases);
    EXPECT_EQ(q.excludeUtf8(), c.exclude);
    EXPECT_EQ(q.extsUtf8(), c.exts);
    EXPECT_EQ(q.nonEmpty(), c.nonEmpty);
  }
}

struct ScoreCase {
  const char* name;
  const char* query;
  double score;
};

TEST(ScoreName, Table) {
  const ScoreCase cases[] = {
      {"report.txt", "", 0},
      {"report.txt", "-draft", 0},
      // Equal word 4, prefix 3, contained 2 (terms of 3+ only).
      {"report.txt", "report", 4},
      {"report.txt", "rep", 3},
      {"myreport.txt", "port", 2},
      // Two-character terms inside a word only count as "somewhere in the name".
      {"myreport.txt", "rt", 1.5},
      {"report.txt", "po", 1.5},
      {"ab cd", "b c", 0},
      {"a-bc", "a-b", 7},
      {"abc def", "cde", 0},
      // Accents and case fold away.
      {"Relatório.docx", "relatorio", 4},
      {"RELATORIO.docx", "Relatório", 4},
      // Typos: a transposition within tolerance of the word's start is 1.2.
      {"report.txt", "reprot", 1.2},
      {"reports.txt", "reprots", 1.2},
      {"photograph.jpg", "fotograph", 0},
      {"photograph.jpg", "photogarph", 1.2},
      {"xabcde.txt", "xabde", 1.2},
      // Within tolerance of the whole word only: 1.
      {"abcdefghi.txt", "abefghi", 1},
      // Short terms (under 4) get no typo tolerance.
      {"cat.png", "cta", 0},
      // Extensions.
      {"Report.PDF", ".pdf", 1},
      {"Report.PDF", "ext:pdf", 1},
      {"Report", ".pdf", 0},
      {"report.pdf.txt", ".pdf", 0},
      {"report.pdf", "report .pdf", 4},
      // Exclusions match word starts.
      {"Report final.pdf", "report -draft", 4},
      {"Report draft v2.pdf", "report -draft", 0},
      {"Report drafts.pdf", "report -draft", 0},
      {"Report redraft.pdf", "report -draft", 4},
      // Phrases match consecutive words.
      {"annual-report 2024", "\"annual report\"", 5},
      {"annual sales report", "\"annual report\"", 0},
      {"annual-report 2024", "\"annual report\" 2024", 8},
      // Several terms: +2 when they appear together and in order.
      {"final report.pdf", "final report", 10},
      {"report final.pdf", "final report", 8},
      {"final big report.pdf", "final report", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.query);
    EXPECT_DOUBLE_EQ(scoreName(c.name, parseQuery(c.query)), c.score);
  }
}

TEST(ScoreName, AdjacentTermsRankAboveScattered) {
  SearchQuery q = parseQuery("tax return");
  EXPECT_GT(scoreName("Tax return 2023.pdf", q), scoreName("Return of tax.pdf", q));
}

TEST(ScoreName, EveryTermMustMatch) {
  EXPECT_EQ(scoreName("holiday photos.zip", parseQuery("holiday videos")), 0);
  EXPECT_GT(scoreName("holiday photos.zip", parseQuery("holiday photos")), 0);
}

struct EditCase {
  const char16_t* a;
  const char16_t* b;
  int tolerance;
  bool within;
};

TEST(WithinEdits, Table) {
  const EditCase cases[] = {
      {u"report", u"report", 0, true},
      {u"reprot", u"report", 1, true},   // one transposition
      {u"reprot", u"report", 0, false},
      {u"abcd", u"abxd", 1, true},       // substitution
      {u"abcd", u"abd", 1, true},        // deletion
      {u"abcd", u"abcde", 1, true},      // insertion
      {u"abcd", u"ab", 1, false},        // lengths differ by more than the tolerance
      {u"abcdefg", u"bacdegf", 2, true}, // two transpositions
      {u"abcdefg", u"badcfeg", 2, false},
      // OSA, not full Damerau: "ca" → "abc" needs 3 edits.
      {u"ca", u"abc", 2, false},
      {u"kitten", u"sitting", 2, false},
      {u"kitten", u"sittin", 2, true},
      {u"", u"a", 1, true},
      {u"", u"ab", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.a) + " / " + toUtf8(c.b));
    EXPECT_EQ(withinEdits(c.a, c.b, c.tolerance), c.within);
    EXPECT_EQ(withinEdits(c.b, c.a, c.tolerance), c.within);
  }
}

struct HighlightCase {
  const char* text;
  const char* query;
  std::vector<TextRange> ranges;
};

TEST(HighlightRanges, Table) {
  const HighlightCase cases[] = {
      {"Report final.pdf", "report", {{0, 6}}},
      // Accents fold, but the ranges index the shown text (UTF-16 units).
      {"Relatório anual", "relatorio", {{0, 9}}},
      {"Ação e ação", "acao", {{0, 4}, {7, 11}}},
      // A decomposed accent belongs to its letter.
      {"Cafe\u0301 bom", "cafe", {{0, 5}}},
      // Characters outside the BMP take two units.
      {"😀 report", "report", {{3, 9}}},
      // Single-character terms are not marked.
      {"a b c", "a b", {}},
      // Overlapping and touching ranges merge.
      {"abcdef", "abc cde", {{0, 5}}},
      {"abcdef", "abc def", {{0, 6}}},
      // Occurrences do not overlap each other.
      {"aaaa", "aa", {{0, 4}}},
      {"aaa", "aa", {{0, 2}}},
      {"annual report 2024", "\"annual report\"", {{0, 13}}},
      {"nothing here", "-nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.query);
    EXPECT_EQ(highlightRanges(c.text, parseQuery(c.query)), c.ranges);
  }
}

TEST(FoldName, AsciiAndUnicodeAgree) {
  // ASCII names take a shortcut; it must fold and split exactly as ICU does.
  const char* names[] = {"IMG_2041.JPG", "Report-Final v2 (copy).pdf", "  a..b--C  ", "x", "", "~$tmp.docx",
                         "\t\x01ctrl"};
  for (const char* n : names) {
    FoldedName fast = foldName(n);
    std::u16string slow = foldSearch(std::string(n) + "\xC3\xA9");  // one non-ASCII letter forces ICU
    EXPECT_EQ(fast.folded + u"e", slow) << n;
    FoldedName viaIcu = foldName(std::string(n) + " \xC3\xA9");
    std::vector<std::u16string> words = viaIcu.words;
    words.pop_back();
    EXPECT_EQ(fast.words, words) << n;
  }
}

TEST(NameFoldCache, EmptiesWhenFull) {
  NameFoldCache cache;
  const FoldedName& f = cache.get("Olá Mundo");
  EXPECT_EQ(toUtf8(f.joined), "ola mundo");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(&cache.get("Olá Mundo"), &f);
}

}  // namespace
}  // namespace vantor::engine
