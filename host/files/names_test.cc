/*
 * Table-driven tests pin the naming rules: sanitizeName's replacements, trimming, fallback name,
 * device prefixes and 180-character cap; where numberedName puts " (n)"; and how fitNameBytes cuts
 * to a byte budget. Each row prints its input or label on failure, so a failing case names itself.
 */
#include "host/files/names.h"

#include <gtest/gtest.h>

namespace vantor::host {
namespace {

TEST(SanitizeName, CleansNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"x\\y*z\"<>|.doc", "x_y_z____.doc"},
      {"   ", "arquivo"},
      {"...", "arquivo"},
      {"", "arquivo"},
      {"..", "arquivo"},
      {"  foto.jpg.. ", "foto.jpg"},
      {"relatório. . ", "relatório"},  // no trailing space is left for Windows to drop
      {"a.\u3000.", "a"},
      {"tab\there", "tab_here"},
      {"\u00a0nbsp\u3000", "nbsp"},
      {"con.txt", "_con.txt"},
      {"COM1", "_COM1"},
      {"lpt9.tar.gz", "_lpt9.tar.gz"},
      {"COM10.txt", "COM10.txt"},
      {"Con .log", "_Con .log"},
      {"nul", "_nul"},
      {"console.txt", "console.txt"},
      {"relatório ção.pdf", "relatório ção.pdf"},
  };
  // "Con .log" expects "_Con .log": the check trims the part before the dot, but the name written
  // keeps its space.
  for (const auto& c : cases) EXPECT_EQ(sanitizeName(c.in), c.out) << c.in;
}

TEST(SanitizeName, KeepsAtMost180Characters) {
  // 196 "a" plus ".txt" makes 200 code points. The first 180 are all letters, so the extension is
  // lost and nothing at the end needs trimming.
  std::string name(196, 'a');
  name += ".txt";  // 200 characters: the extension is cut off
  EXPECT_EQ(sanitizeName(name), std::string(180, 'a'));
  // Counted in characters, not bytes.
  std::string accented;
  // Each "é" is one code point of two bytes, so 200 of them are 400 bytes and the expected 180 are
  // 360 bytes.
  for (int i = 0; i < 200; ++i) accented += "é";
  std::string expected;
  for (int i = 0; i < 180; ++i) expected += "é";
  EXPECT_EQ(sanitizeName(accented), expected);
  // A cut that ends on spaces or dots drops them as the whole name would.
  EXPECT_EQ(sanitizeName(std::string(178, 'b') + " . x"), std::string(178, 'b'));
}

TEST(NumberedName, NumbersBeforeTheLastExtension) {
  EXPECT_EQ(numberedName("foto.jpg", 1), "foto (1).jpg");
  EXPECT_EQ(numberedName("foto.jpg", 2), "foto (2).jpg");
  EXPECT_EQ(numberedName("arquivo.tar.gz", 1), "arquivo.tar (1).gz");
  EXPECT_EQ(numberedName(".bashrc", 1), ".bashrc (1)");
  // A name without a dot gets the number appended at its end.
  EXPECT_EQ(numberedName("LEIAME", 3), "LEIAME (3)");
}

TEST(FitNameBytes, CutsAtCharacterBoundariesKeepingTheExtension) {
  // With two-byte characters, any odd byte budget for a stem falls inside a character.
  const std::string e = "\xc3\xa9";  // é: two bytes
  std::string e100;
  for (int i = 0; i < 100; ++i) e100 += e;
  // The "dot file" row has its only dot at 0, so nothing counts as an extension and the whole name
  // is cut to 10 bytes. The "stem cut" row sits exactly on the 16-byte rule: 4 + 16 = 20.
  struct Case {
    const char* what;
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"fits", "foto.jpg", 20, "foto.jpg"},
      {"no limit", e100 + ".jpg", 0, e100 + ".jpg"},
      {"stem cut, extension kept", std::string(30, 'a') + ".jpg", 20, std::string(16, 'a') + ".jpg"},
      {"never inside a character", e100 + ".pdf", 25, e100.substr(0, 20) + ".pdf"},
      {"odd budget rounds down to a whole character", e100 + ".pdf", 26, e100.substr(0, 22) + ".pdf"},
      {"no extension", e100, 11, e100.substr(0, 10)},
      {"a long extension is cut with the rest", "a." + std::string(40, 'x'), 20, "a." + std::string(18, 'x')},
      {"a cut stem loses its trailing space", "abcdefghijklmno zzzz.txt", 20, "abcdefghijklmno.txt"},
      {"dot file", "." + std::string(30, 'b'), 10, "." + std::string(9, 'b')},
  };
  // The odd budget of 26 leaves 22 bytes for the stem, which is even, so 11 whole "é" fit. A
  // budget of 25 leaves 21 bytes, which round down to 20.
  for (const Case& c : cases) {
    const std::string out = fitNameBytes(c.in, c.max);
    EXPECT_EQ(out, c.out) << c.what;
    // Apart from matching the expected output exactly, every limited result is also checked
    // against the limit itself.
    if (c.max) EXPECT_LE(out.size(), c.max) << c.what;
  }
}

}  // namespace
}  // namespace vantor::host
