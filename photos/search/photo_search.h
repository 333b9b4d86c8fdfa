// The Photos search: the photos of the library whose searchable text holds
// every piece of the query.
//
// A photo's searchable text: its file name, its folder's name, the long
// name of the month it was taken (in the interface language), the year, the
// date as day/month/year without leading zeros, its place's city, region
// and country, the names of the people in it, and what its things entry
// says: the text read in it, and the "documents" subject (its label and
// search words) when that text has 12 words or more. Query and text are
// folded as the Drive search folds names; the query is split on whitespace
// and every piece must be found.
//
// Pure; any thread (the things document is read, not kept).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "photos/library/photo_library.h"

namespace vantor::photos {

enum class SearchKind { All, Photos, Videos, Favorites };
std::optional<SearchKind> searchKindFromName(std::string_view name);

// The long month name (month 0..11) in `locale` ("pt-BR" when unknown).
std::string longMonthName(int month, std::string_view locale);

// Names of the people shown in a photo (by item id).
using PeopleNames = std::function<std::vector<std::string>(const std::string& photoId)>;

std::string photoSearchText(const PhotoLibrary& library, engine::ItemIndex i, const Json& things,
                            const LocalOffset& offset, std::string_view locale, const PeopleNames& people = {});

// The matches, newest first (the photo set's order); an empty query matches
// nothing.
std::vector<engine::ItemIndex> searchPhotos(const PhotoLibrary& library, const Json& things, std::string_view query,
                                            SearchKind kind, const LocalOffset& offset, std::string_view locale,
                                            const PeopleNames& people = {});

}  // namespace vantor::photos
