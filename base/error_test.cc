/*
 * Tests placeholder filling, the cancellation error and Result's accessors that throw the held
 * Error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Each case gives a template, its arguments and the expected text. With one argument, {1} stays as
// written; {10} takes the eleventh argument; braces around non-digits or around nothing are left
// unchanged.
TEST(FillPlaceholders, ReplacesOnlyPlaceholdersThatHaveArguments) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"{0} de {1}", {"3"}, "3 de {1}"},
      {"{0} de {1}", {}, "{0} de {1}"},
      {"{1} antes de {0}", {"a", "b"}, "b antes de a"},
      {"{0}{0}", {"x"}, "xx"},
      {"{10}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, "k"},
      {"{a} {} {", {"x"}, "{a} {} {"},
      {"“{0}” ({1} arquivos)", {"Fotos", "12"}, "“Fotos” (12 arquivos)"},
  };
  // The streamed template names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(fillPlaceholders(c.text, c.args), c.want) << c.text;
}

TEST(Error, AbortIsNamedAndTextIsCancelado) {
  Error e = Error::aborted();
  EXPECT_TRUE(e.isAbort());
  EXPECT_EQ(e.text(), "Cancelado");
  EXPECT_EQ(e.name(), "AbortError");
  EXPECT_FALSE(Error("Falhou").isAbort());
}

TEST(Result, ValueThrowsTheHeldError) {
  Result<int> good = 4;
  // The Result holds an Error whose {0} is filled with "a.txt" only when message() is called.
  Result<int> bad = Error("Arquivo {0} sumiu", {"a.txt"});
  EXPECT_EQ(good.value(), 4);
  EXPECT_EQ(bad.valueOr(7), 7);
  try {
    (void)bad.value();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Arquivo a.txt sumiu");
  }
  // A default-constructed Result<void> holds no error, so it reports ok and value() does not
  // throw.
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = Error("x");
  EXPECT_THROW(failed.value(), Error);
}

}  // namespace
}  // namespace vantor
