/*
 * Checks label parsing, the class-and-score rule, and the screenshot, folder and .png alternatives
 * of textCandidate, printing each failing case.
 */
#include "photos/ocr/text_candidates.h"

#include <gtest/gtest.h>

namespace vantor::photos {
namespace {

TEST(ThingLabels, ParsesTheStoredPairsAndSkipsBrokenOnes) {
  using L = std::vector<ThingLabel>;
  EXPECT_EQ(parseThingLabels(""), L{});
  EXPECT_EQ(parseThingLabels("916:25"), (L{{916, 25}}));
  // Order is kept, and labels whose class is outside the text-likely table still parse.
  EXPECT_EQ(parseThingLabels("446:61,151:10,0:3"), (L{{446, 61}, {151, 10}, {0, 3}}));
  // Only "12:7" survives: "x" is not a number, "916:" and ":4" have an empty side, "2.5" is not
  // whole, and "9" has no colon.
  EXPECT_EQ(parseThingLabels("x:1,916:,:4,12:7,5:2.5,9"), (L{{12, 7}}));
}

TEST(TextCandidates, TextLikelyLabelsNeedAScoreOfThree) {
  struct Case {
    std::vector<ThingLabel> labels;
    bool likely;
  } cases[] = {
      {{}, false},
      {{{916, 3}}, true},             // a web site at the threshold
      {{{916, 2}}, false},            // below it
      {{{151, 90}}, false},           // a dog
      {{{151, 90}, {999, 4}}, true},  // the last class of the list
      {{{409, 50}}, true},            // the first
      {{{920, 50}}, false},           // between two listed classes
      {{{917, 5}}, true},             // inside the 916–919 range
  };
  for (const auto& c : cases) {
    std::string shown;
    // Spells the labels out as "cls:score " so a failing case can be told apart from the others.
    for (const auto& l : c.labels) shown += std::to_string(l.cls) + ":" + std::to_string(l.score) + " ";
    EXPECT_EQ(textLikely(c.labels), c.likely) << shown;
  }
}

TEST(TextCandidates, ScreenshotsByNameAndFolderAndPngPictures) {
  struct Case {
    const char* name;
    const char* folder;
    bool screenshot;
  } cases[] = {
      {"Screenshot_20240312-101010.jpg", "DCIM", true},
      {"Screen Shot 2024-03-12 at 10.10.10.jpg", "Desktop", true},
      {"captura de tela 2024.jpg", "", true},
      {"CAPTURA.JPG", "", true},
      {"scrnsht1.jpg", "", true},
      {"IMG_0001.jpg", "Screenshots", true},
      {"IMG_0001.jpg", "Capturas de tela", true},
      {"IMG_0001.jpg", "Screen Shots", false},  // a folder counts without the space only
      {"grafico.png", "Fotos", true},
      {"GRAFICO.PNG", "Fotos", true},
      {"IMG_0001.jpg", "Camera", false},
      {"png_do_dia.jpg", "", false},
      {"screen_shot.jpg", "", false},
  };
  // No labels are given, so only the name and folder rules decide each case.
  for (const auto& c : cases) EXPECT_EQ(textCandidate({}, c.name, c.folder), c.screenshot) << c.name << " in " << c.folder;
  // A text-likely label or a screenshot name is enough on its own; a high-scoring label of an
  // unlisted class is not.
  EXPECT_TRUE(textCandidate({{446, 61}}, "IMG_0001.jpg", "Camera"));
  EXPECT_TRUE(textCandidate({}, "Screenshot.jpg", "Camera"));
  EXPECT_FALSE(textCandidate({{151, 90}}, "IMG_0001.jpg", "Camera"));
}

}  // namespace
}  // namespace vantor::photos
