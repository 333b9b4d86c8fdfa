// Which photos are worth reading for text: reading takes a second or more a
// picture, so only photos that look like documents or screenshots go to it.
//
// A photo is a candidate when one of its classifier labels is a text-likely
// class (documents, screens, signs, packages, …) with a score of 3 or more,
// or when it looks like a screenshot: its name holds "screenshot" (or
// "screen shot"), "captura" or "scrnsht", or its folder's name holds
// "screenshot" or "captura" (any case), or its name ends in ".png".
//
// Pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace vantor::photos {

// A classifier label as the things entry stores it: the class index (0–999,
// ImageNet order without the background class) and its score in percent.
struct ThingLabel {
  int cls = 0;
  int score = 0;
  bool operator==(const ThingLabel&) const = default;
};

// The labels of a things entry ("class:score,class:score"); malformed pairs
// are left out.
std::vector<ThingLabel> parseThingLabels(std::string_view labels);

bool textLikelyClass(int cls);
// Any label of a text-likely class with a score of 3 or more.
bool textLikely(const std::vector<ThingLabel>& labels);
// `name` is the photo's file name, `folder` its parent folder's name (the
// screenshot rule is the Screenshots view's, photos/library/photo_library.h).
bool textCandidate(const std::vector<ThingLabel>& labels, std::string_view name, std::string_view folder);

}  // namespace vantor::photos
