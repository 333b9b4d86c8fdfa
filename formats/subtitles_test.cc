/*
 * Checks subtitle parsing, decoding, loading, cue lookup and file ranking against literal inputs:
 * mixed SRT and WebVTT texts, blocks that must be skipped, UTF-8 and Windows-1252 bytes, the size
 * limit and error texts, overlapping cues with delays, and sibling file names.
 */
#include "formats/subtitles.h"

#include <gtest/gtest.h>

namespace vantor::formats {
namespace {

// Byte vector for the functions that take a byte span.
std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ParseSubtitles, SrtAndVtt) {
  // The first cue's start has a one-digit fraction, 5, read as 500 ms; the second omits hours; the
  // third starts earliest and so sorts first.
  const char* srt =
      "1\r\n00:01:02,5 --> 00:01:04,000\r\n<i>Olá</i>, {\\an8}mundo\r\nsegunda linha\r\n\r\n"
      "2\r\n1:02.250 --> 1:03\r\nsem horas\r\n\r\n\r\n"
      "3\n00:00:01,000 --> 00:00:02,000\nAntes &amp; depois &lt;3&gt;&nbsp;\n";
  std::vector<SubtitleCue> want = {
      {1, 2, "Antes & depois <3>"},
      {62.25, 63, "sem horas"},
      {62.5, 64, "Olá, mundo\nsegunda linha"},
  };
  EXPECT_EQ(parseSubtitles(srt), want);

  // The NOTE block holds an arrow line with no start time, so it is skipped; settings after the
  // end time are dropped; the last cue has no text and is dropped.
  const char* vtt =
      "WEBVTT - título\n\nNOTE isto é um comentário\n--> não é fala\n\n"
      "STYLE\n::cue { color: red }\n\n"
      "intro\n00:00:05.000 --> 00:00:07.000 align:start position:10%\n<v Ana>Oi</v>\n\n"
      "00:00:08.000 --> 00:00:09.000\n\n\n";
  EXPECT_EQ(parseSubtitles(vtt), (std::vector<SubtitleCue>{{5, 7, "Oi"}}));
}

TEST(ParseSubtitles, SkippedBlocks) {
  struct Case {
    const char* block;
    bool kept;
  } cases[] = {
      {"00:00:01,000 --> 00:00:02,000\ntexto", true},
      {"00:00:02,000 --> 00:00:02,000\nfim igual ao início", false},
      {"00:00:03,000 --> 00:00:02,000\nfim antes", false},
      {"00:00:01,0000 --> 00:00:02,000\nquatro dígitos", false},
      {"00:00:01, --> 00:00:02,000\nsem dígitos", false},
      {"1 --> 2\nsó segundos", false},
      {"a:b --> c:d\nletras", false},
      {"00:00:01,000 --> \nsem fim", false},
      {"00:00:01,000 --> 00:00:02,000\n<b></b> {\\i1}", false},
      {"00:00:01,000 --> 00:00:02,000\n&nbsp;\u2003\u3000\uFEFF", false},
      {"00:00:01.5 --> 1:2:3\nhoras de um dígito", true},
      {"sem seta\ntexto", false},
  };
  // Each block is parsed alone: equal or reversed times, four fraction digits, a bare seconds
  // value, letters, a missing end time and text that is only markup or Unicode space all drop the
  // cue, while "1:2:3" reads as 3723 seconds.
  for (const auto& c : cases) EXPECT_EQ(parseSubtitles(c.block).size(), c.kept ? 1u : 0u) << c.block;
}

TEST(DecodeSubtitleText, Utf8Windows1252AndBom) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "1\nOlá",
       "1\nOlá"},
      {"Ol\xE1 a\xE7\xE3o \x80 \x93x\x94", "Olá ação € “x”"},
      {"\xC3\xA7"
       "a\xC3",
       "Ã§aÃ"},                        // cut sequence: not UTF-8
      {"\xC0\xAF", "À¯"},              // overlong form
      {"\xED\xA0\x80", "í\xC2\xA0€"},  // surrogate
      {"\xF0\x9F\x92\x99", "💙"},
      {"\x81\x8D", "\xC2\x81\xC2\x8D"},  // unassigned bytes map to C1 controls
  };
  // Valid UTF-8 passes unchanged; any invalid sequence, whether cut, overlong or a surrogate,
  // sends the whole input through Windows-1252 byte by byte.
  for (const auto& c : cases) EXPECT_EQ(decodeSubtitleText(bytesOf(c.bytes)), c.want) << c.bytes;
}

TEST(LoadSubtitles, LimitsAndTexts) {
  // The lone E1 byte is not UTF-8, so this text decodes as Windows-1252 and reads "Olá".
  std::string cue = "1\n00:00:01,000 --> 00:00:02,000\nOl\xE1\n";
  auto ok = loadSubtitles(bytesOf("\xEF\xBB\xBF" + cue));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value()[0].text, "Olá");

  std::string big = cue;
  // Padding to exactly kMaxSubtitleBytes still loads; one more byte is refused.
  big.resize(kMaxSubtitleBytes, ' ');
  EXPECT_TRUE(loadSubtitles(bytesOf(big)).ok());
  big += ' ';
  auto tooBig = loadSubtitles(bytesOf(big));
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().text(), "Arquivo grande demais para ser legenda.");

  auto none = loadSubtitles(bytesOf("WEBVTT\n\nnada aqui"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Não encontrei falas nesse arquivo (use .srt ou .vtt).");
}

TEST(CueAt, LookupWithDelayAndOverlaps) {
  std::vector<SubtitleCue> cues = {
      {0, 100, "longa"}, {10, 12, "a"}, {20, 22, "b"}, {30, 32, "c"}, {40, 42, "d"}, {50, 52, "e"},
  };
  struct Case {
    double time, delay;
    const char* want;
  } cases[] = {
      {11, 0, "a"},     {12, 0, "longa"},  // end is exclusive; the long cue still shows
      {-1, 0, nullptr}, {21, 0, "b"},     {31.5, 0, "c"},
      {33, 0, "longa"},  // three cues back is still checked
      {43, 0, nullptr},  // four cues back is not
      {12.5, 2, "a"},   {9, -2, "a"},     {52, 0, nullptr},
  };
  // The lookup time is time minus delay: 12.5 with delay 2 and 9 with delay -2 both land at 11,
  // inside cue "a".
  for (const auto& c : cases) {
    const SubtitleCue* got = cueAt(cues, c.time, c.delay);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.time;
    } else {
      ASSERT_NE(got, nullptr) << c.time;
      EXPECT_EQ(got->text, c.want) << c.time;
    }
  }
  EXPECT_EQ(cueAt({}, 5), nullptr);
}

TEST(SubtitleCandidates, RankingAndAutomaticChoice) {
  std::vector<std::string> siblings = {
      "Episode 02.en.srt", "Episode 02.pt-br.srt",  "Episode 02.srt", "Episode 02.mkv", "notas.txt",
      "Outro.SRT",         "Episode 02 extras.vtt", "Legenda_PT.vtt"};
  // Scores: exact base 100; ".pt-br" gives 80 plus 10; ".en" 80; the base followed by a space 40;
  // Legenda_PT only the 10 for its "_pt" suffix; Outro 0. Non-subtitle files are left out.
  std::vector<SubtitleCandidate> want = {{"Episode 02.srt", 100},   {"Episode 02.pt-br.srt", 90},
                                         {"Episode 02.en.srt", 80}, {"Episode 02 extras.vtt", 40},
                                         {"Legenda_PT.vtt", 10},    {"Outro.SRT", 0}};
  auto got = subtitleCandidates("Episode 02.mkv", siblings);
  EXPECT_EQ(got, want);
  EXPECT_EQ(automaticSubtitle("Episode 02.mkv", got), 0u);

  auto others = subtitleCandidates("Filme.mp4", {"Outro.srt", "Filme Português.srt"});
  // The base name is lower-cased with ICU, so "Português" matches the list: 40 for the prefix plus
  // 10.
  EXPECT_EQ(others, (std::vector<SubtitleCandidate>{{"Filme Português.srt", 50}, {"Outro.srt", 0}}));
  EXPECT_EQ(automaticSubtitle("Filme.mp4", others), 0u);
  // No candidate starts with the video's base, so nothing loads by itself.
  EXPECT_EQ(automaticSubtitle("Filme.mp4", subtitleCandidates("Filme.mp4", {"Outro.srt"})), std::nullopt);
}

}  // namespace
}  // namespace vantor::formats
