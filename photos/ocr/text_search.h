// The Drive search's photos by written text: the photos of the library whose
// text read in them contains every term of the query (both folded as the
// search folds names), newest first. Only for queries whose terms, joined,
// are at least 3 characters long: shorter ones would match most texts.
//
// Pure; any thread (the things document is read, not kept).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "photos/library/photo_library.h"

namespace vantor::photos {

inline constexpr size_t kTextMatchesShown = 12;

struct TextMatches {
  size_t count = 0;                  // every match
  std::vector<engine::ItemIndex> shown;  // the first `shown` of them
};

// `things` is the things document (its `photos` member maps a photo id to
// its entry, the text second).
TextMatches photosWithText(const PhotoLibrary& library, const Json& things, std::string_view query,
                           size_t shown = kTextMatchesShown);

}  // namespace vantor::photos
