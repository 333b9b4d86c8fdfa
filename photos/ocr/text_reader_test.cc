/*
 * Tests the word and line keeping rules on hand-built lines, and reads pictures made at test time
 * with known text, scoring recognition as a character accuracy over the words the rules could
 * keep. A fixture builds the pictures once per suite through a Python script, then skips, or under
 * CI fails, when they or the language data are missing. Concurrent reads run on a worker pool
 * through coroutines on an asio io_context.
 */
#include "photos/ocr/text_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/text.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

// Debian's interpreter directly: a version-manager shim in PATH costs seconds per call.
std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Only the exact value "true" counts; an unset or different CI value means a local run.
bool underCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::u32string codePointsOf(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
    // four; a stray continuation byte is taken as a two-byte lead.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the lead's payload bits: for "ç" (C3 A7) the lead gives 0x03, then (0x03 <<
    // 6) | 0x27 is 0xE7.
    char32_t v = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += v;
    i += n;
  }
  return out;
}

// The words a reading can keep (two consecutive letters or digits), joined by
// single spaces: what a perfect reading of `text` stores, lines aside.
std::string keptShape(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  // Splitting on whitespace also joins lines, so line breaks never count as errors.
  while (in >> word)
    if (ocrWordShape(word)) out += (out.empty() ? "" : " ") + word;
  return out;
}

// 1 − edit distance / length of `want`, over code points.
double characterAccuracy(const std::string& want, const std::string& got) {
  const auto a = codePointsOf(want), b = codePointsOf(got);
  // One row of the Levenshtein table is kept; row[j] is the distance from the first i code points
  // of want to the first j of got.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  // Example: want "abc" and got "abd" give distance 1 and 1 − 1/3 ≈ 0.667; a got far longer than
  // want can make the value negative.
  return 1.0 - double(row[b.size()]) / double(a.size());
}

// "R$" has one letter beside a sign, "12,00" holds two adjacent digits, "a.b.c" has no two
// adjacent letters, and "日本" shows that scripts beyond Latin count.
TEST(OcrWordShape, NeedsTwoConsecutiveLettersOrDigits) {
  struct Case {
    const char* word;
    bool kept;
  } cases[] = {
      {"R$", false}, {"12,00", true}, {"TOTAL", true}, {"é", false}, {"1.", false}, {"-", false}, {"", false},
      {"a1", true},  {"ção", true},   {"日本", true},   {"a.b.c", false}, {"(ok)", true}, {"nº", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ocrWordShape(c.word), c.kept) << c.word;
}

TEST(KeptOcrText, KeepsConfidentWordsAndLines) {
  using Lines = std::vector<OcrLine>;
  struct Case {
    const char* name;
    Lines lines;
    std::string want;
  } cases[] = {
      {"a price line drops R$ and keeps the rest",
       {{{"R$", 80}, {"12,00", 80}, {"TOTAL", 80}}, {{"Nota", 90}, {"fiscal", 90}}},
       "12,00 TOTAL\nNota fiscal"},
      {"three confident words read as no text", {{{"Bom", 95}, {"dia", 95}, {"Brasil", 95}}}, ""},
      {"confidence 70 is enough, below is not",
       {{{"cimento", 70}, {"areia", 69.9f}, {"tijolo", 70}}, {{"telha", 99}, {"prego", 99}}},
       "cimento tijolo\ntelha prego"},
      {"a line keeps when half of its words are kept",
       {{{"nota", 90}, {"xx", 10}, {"fiscal", 90}, {"yy", 10}}, {{"um", 90}, {"qq", 5}, {"zz", 5}}, {{"dois", 90}, {"tres", 90}}},
       "nota fiscal\ndois tres"},
      {"empty lines and lines of marks are skipped",
       {{}, {{"--", 99}, {"|", 99}}, {{"recibo", 88}, {"de", 88}, {"pagamento", 88}, {"2024", 88}}},
       "recibo de pagamento 2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(keptOcrText(c.lines), c.want) << c.name;
}

TEST(KeptOcrText, CutsAt2000Utf16UnitsWithoutSplittingACharacter) {
  // "ação😀" is 6 UTF-16 units (the emoji, outside the BMP, is 2): 285 words
  // and their spaces are 1,995 units, "ação" of the next brings 1,999, and
  // its emoji would pass 2,000, so it is left out whole.
  OcrLine line(600, OcrWord{"ação😀", 95});
  const std::string text = keptOcrText({line});
  EXPECT_EQ(utf16Length(text), 1999u);
  EXPECT_TRUE(text.ends_with("😀 ação")) << text.substr(text.size() - 20);
  // Under the limit nothing is cut.
  EXPECT_EQ(keptOcrText({OcrLine(4, OcrWord{"ação😀", 95})}), "ação😀 ação😀 ação😀 ação😀");
}

TEST(TextReader, MissingLanguageDataTurnsReadingOffWithTheReason) {
  TextReader reader({"/nonexistent/tessdata", "por"});
  EXPECT_FALSE(reader.available());
  EXPECT_FALSE(reader.unavailableReason().empty());
  // Not even decoding is tried: the result is Failed with the same reason, not Undecodable.
  const auto result = reader.readPicture("whatever");
  EXPECT_EQ(result.kind, OcrResult::Kind::Failed);
  EXPECT_EQ(result.error, reader.unavailableReason());
}

// Pictures with known text, made at test time with ImageMagick.
class TextReaderPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A per-process folder keeps parallel test runs apart; it is a heap pointer so it outlives the
    // tests and is freed in TearDownTestSuite.
    s_dir = new fs::path(fs::temp_directory_path() / ("text_reader_test_" + std::to_string(::getpid())));
    const std::string command = python() + " " VANTOR_PHOTOS_SOURCE "/ocr/testdata/make_pictures.py '" +
                                s_dir->string() + "' >&2";
    // Any non-zero exit marks the pictures as missing for every test in the suite.
    s_made = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*s_dir);
    delete s_dir;
  }
  void SetUp() override {
    const bool ready = s_made && m_reader.available();
    if (ready) return;
    const std::string why = !s_made ? "ImageMagick or the DejaVu fonts are missing"
                                    : "text reading is unavailable: " + m_reader.unavailableReason();
    // scripts/bootstrap installs all of it: under CI a gap is a failure.
    if (underCi()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  std::string picture(const std::string& name) { return readFile(*s_dir / name); }
  std::string expected(const std::string& name) {
    // Parses expected.json on every call; a name missing from it throws from at().
    return Json::parse(readFile(*s_dir / "expected.json")).at(name).get<std::string>();
  }

  static inline fs::path* s_dir = nullptr;
  static inline bool s_made = false;
  TextReader m_reader;
};

TEST_F(TextReaderPictures, ReadsPortugueseTextWithAccents) {
  // A clean page, a photographed receipt (turned 2.5°, noisy, blurred, JPEG)
  // and a 3,900-pixel-wide page read at 1,800, each on a worker pool at the
  // same time (separate engine instances).
  struct Case {
    const char* name;
    double minAccuracy;
  } cases[] = {{"page.png", 0.97}, {"receipt.jpg", 0.90}, {"wide.png", 0.97}};
  // Three threads, so the three reads can run at once, each on its own engine instance.
  WorkerPool pool(3);
  // Sized before spawning so the references handed to each coroutine stay valid.
  std::vector<OcrResult> results(std::size(cases));
  asio::io_context io;
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto one = [](TextReader& reader, WorkerPool& pool, std::string bytes, OcrResult& out) -> Task<void> {
      out = co_await reader.read(pool, std::move(bytes));
    };
    // Each coroutine writes its result straight into results[i]; nothing runs until io.run().
    asio::co_spawn(io, one(m_reader, pool, picture(cases[i].name), results[i]), asio::detached);
  }
  io.run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_EQ(results[i].kind, OcrResult::Kind::Text) << c.name << ": " << results[i].error;
    // Both sides go through keptShape, so line layout is not compared.
    const std::string want = keptShape(expected(c.name));
    const std::string got = keptShape(results[i].text);
    const double accuracy = characterAccuracy(want, got);
    std::fprintf(stderr, "%s: character accuracy %.4f\n", c.name, accuracy);
    EXPECT_GE(accuracy, c.minAccuracy) << c.name << "\nwant: " << want << "\ngot:  " << got;
    // Each kept text must span more than one line.
    EXPECT_NE(results[i].text.find('\n'), std::string::npos) << c.name << ": lines are kept apart";
  }
}

TEST_F(TextReaderPictures, ThreeConfidentWordsReadAsNoText) {
  const auto result = m_reader.readPicture(picture("three_words.png"));
  EXPECT_EQ(result.kind, OcrResult::Kind::Text);
  // Decoding succeeded, so the kind is Text; the empty text comes from the four-word minimum.
  EXPECT_EQ(result.text, "");
  // The engine did see them: only the keeping rule leaves them out.
  auto pixels = engine::decodePicture(picture("three_words.png"), kOcrLongestSide);
  ASSERT_TRUE(pixels);
  std::string error;
  // recognise bypasses the keeping rules, to show that each of the three words would pass them
  // singly.
  const auto lines = m_reader.recognise(*pixels, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 3u);
  for (const auto& word : lines[0]) {
    EXPECT_GE(word.confidence, kOcrWordConfidence) << word.text;
    EXPECT_TRUE(ocrWordShape(word.text)) << word.text;
  }
}

TEST_F(TextReaderPictures, AnUndecodablePictureReadsAsNoTextAndTheReaderGoesOn) {
  const std::string page = picture("page.png");
  // Empty bytes, bytes that are not a picture, the first 60 bytes of a real PNG, and 4096 zero
  // bytes must each be Undecodable.
  for (const std::string& bytes : {std::string(), std::string("\xff\xd8\xff\xe0 not really a JPEG"),
                                   page.substr(0, 60), std::string(4096, '\0')}) {
    const auto result = m_reader.readPicture(bytes);
    EXPECT_EQ(result.kind, OcrResult::Kind::Undecodable) << bytes.size();
    EXPECT_EQ(result.text, "");
  }
  EXPECT_EQ(m_reader.readPictureFile(*s_dir / "no_such_picture.png").kind, OcrResult::Kind::Undecodable);
  // After stop() the next read starts an engine again.
  m_reader.stop();
  const auto again = m_reader.readPictureFile(*s_dir / "page.png");
  EXPECT_EQ(again.kind, OcrResult::Kind::Text);
  // One known word of the page, with its accents, must survive the restart.
  EXPECT_NE(again.text.find("manutenção"), std::string::npos) << again.text;
}

}  // namespace
}  // namespace vantor::photos
