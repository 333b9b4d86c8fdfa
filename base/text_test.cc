/*
 * Checks foldText, textWords and toNfc on fixed inputs. The cases cover precomposed and already
 * decomposed accents, final sigma, and a mark outside U+0300–U+036F under both folding modes.
 * Empty and punctuation-only text are covered too.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(FoldText, DecomposesDropsMarksAndLowers) {
  struct Case {
    const char* in;
    MarkFolding marks;
    const char* want;
  } cases[] = {
      {"Músicas", MarkFolding::Basic, "musicas"},
      {"AÇÃO Ñandú", MarkFolding::Basic, "acao nandu"},
      {"Backup do Celular", MarkFolding::Basic, "backup do celular"},
      {"Cafe\xCC\x81", MarkFolding::Basic, "cafe"},  // already decomposed
      {"ΣΊΣΥΦΟΣ", MarkFolding::Basic, "σισυφος"},  // final sigma, as toLowerCase()
      // U+0951 (Devanagari stress sign) is a mark outside U+0300–U+036F.
      {"a\xE0\xA5\x91", MarkFolding::Basic, "a\xE0\xA5\x91"},
      {"a\xE0\xA5\x91", MarkFolding::All, "a"},
      {"", MarkFolding::Basic, ""},
  };
  // Streaming the input names the failing case.
  for (const auto& c : cases) EXPECT_EQ(foldText(c.in, c.marks), c.want) << c.in;
}

TEST(TextWords, RunsOfLettersAndDigits) {
  // The hyphen, underscore, spaces, parentheses and dot split words, while the accented ó stays
  // inside relatório.
  EXPECT_EQ(textWords("relatório-2024_final (v2).pdf"),
            (std::vector<std::string>{"relatório", "2024", "final", "v2", "pdf"}));
  EXPECT_TRUE(textWords(" -- ").empty());
}

TEST(Nfc, ComposesDecomposedAccents) { EXPECT_EQ(toNfc("e\xCC\x81"), "é"); }

}  // namespace
}  // namespace vantor
