/*
 * Decides whether a photo is worth sending to text reading, from its stored classifier labels, its
 * file name and its folder. parseThingLabels turns a stored "class:score,…" string into labels,
 * textLikely checks them against a sorted class table and a score threshold, and textCandidate
 * adds the screenshot rule and the .png suffix as alternatives.
 */
#include "photos/ocr/text_candidates.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "photos/library/photo_library.h"

namespace vantor::photos {

namespace {

// Single classes and ranges (first, last) of the classes whose pictures
// often carry writing: documents, screens, signs, packages, menus, …
constexpr int kTextLikely[] = {409, 418, 446, 478, 480, 487, 508, 527, 530, 539, 549, 553, 563,
                               590, 591, 611, 620, 623, 637, 664, 681, 685, 692, 700, 707, 709,
                               720, 741, 748, 767, 769, 781, 782, 798, 810, 851, 868, 878, 886,
                               893, 905, 916, 917, 918, 919, 921, 922, 999};
// Inclusive lower bound: a score of 2 never counts, 3 does.
constexpr int kTextLikelyScore = 3;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts only a whole decimal int: "2.5", "+4", " 7", "" and values past int's range all give
// nullopt, since from_chars must consume every character and succeed.
std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<ThingLabel> parseThingLabels(std::string_view labels) {
  std::vector<ThingLabel> out;
  while (!labels.empty()) {
    const size_t comma = labels.find(',');
    const std::string_view pair = labels.substr(0, comma);
    // npos means this was the last pair; a trailing comma leaves an empty rest that simply ends
    // the loop.
    labels = comma == std::string_view::npos ? std::string_view() : labels.substr(comma + 1);
    const size_t colon = pair.find(':');
    if (colon == std::string_view::npos) continue;
    const auto cls = number(pair.substr(0, colon));
    const auto score = number(pair.substr(colon + 1));
    if (cls && score) out.push_back({*cls, *score});
  }
  return out;
}

// binary_search needs kTextLikely sorted ascending; a class inserted out of order may not be
// found.
bool textLikelyClass(int cls) { return std::binary_search(std::begin(kTextLikely), std::end(kTextLikely), cls); }

bool textLikely(const std::vector<ThingLabel>& labels) {
  return std::any_of(labels.begin(), labels.end(),
                     [](const ThingLabel& l) { return l.score >= kTextLikelyScore && textLikelyClass(l.cls); });
}

bool textCandidate(const std::vector<ThingLabel>& labels, std::string_view name, std::string_view folder) {
  // lower folds ASCII letters only, so ".PNG" and ".png" both match.
  return textLikely(labels) || looksLikeScreenshot(name, folder) || lower(name).ends_with(".png");
}

}  // namespace vantor::photos
