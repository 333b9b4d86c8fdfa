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
  for (const auto& c : cases) EXPECT_EQ(sanitizeName(c.in), c.out) << c.in;
}

TEST(SanitizeName, KeepsAtMost180Characters) {
  std::string name(196, 'a');
  name += ".txt";  // 200 characters: the extension is cut off
  EXPECT_EQ(sanitizeName(name), std::string(180, 'a'));
  // Counted in characters, not bytes.
  std::string accented;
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
  EXPECT_EQ(numberedName("LEIAME", 3), "LEIAME (3)");
}

}  // namespace
}  // namespace vantor::host
