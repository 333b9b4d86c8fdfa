// Search over a DriveSnapshot: filters, ordered results, suggestions under
// the search box, and the recent-search history.
//
// Pure functions over an immutable snapshot; any thread. The history lives in
// the local store under `drive.recent` as a JSON list of strings; the
// functions here only transform the list, the caller reads and writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/model/file_kind.h"
#include "engine/view/query.h"
#include "engine/view/view.h"

namespace vantor::engine {

inline constexpr std::string_view kRecentSearchesKey = "drive.recent";

// Size buckets, lower bound inclusive, upper exclusive: s < 10 MiB ≤ m <
// 100 MiB ≤ l < 1 GiB ≤ xl.
enum class SizeBucket { S, M, L, XL };

std::string_view sizeBucketName(SizeBucket bucket);
std::optional<SizeBucket> sizeBucketFromName(std::string_view name);
std::string_view sizeBucketLabel(SizeBucket bucket);
bool inBucket(int64_t size, SizeBucket bucket);

struct DateFilter {
  int days = 0;     // > 0: modified within the last `days` days
  int64_t from = 0;  // otherwise: from ≤ modified ≤ to (epoch ms)
  int64_t to = 0;
};

struct SearchFilters {
  std::vector<TypeGroup> types;  // any of them matches; empty = any type
  std::optional<DateFilter> date;
  std::optional<SizeBucket> size;
  bool here = false;  // only inside the search folder
  bool starred = false;
  bool offline = false;
  bool trash = false;

  // What "Filtros ({0})" counts: each type, plus one for each of date, size,
  // starred, offline and trash (`here` is not counted).
  int activeCount() const;
};

// The filter record to and from its JSON form: {"types": ["doc", …],
// "date": null | {"days": n} | {"from": ms, "to": ms}, "size": null | "s" |
// "m" | "l" | "xl", "here", "starred", "offline", "trash": booleans}.
// Unknown type names and malformed parts are ignored (they come from the page).
SearchFilters filtersFromJson(const Json& json);
Json toJson(const SearchFilters& filters);

// Whether item `i` passes every filter. `searchFolder` is the folder a search
// was started from (kRootId: everything is inside).
bool matchesFilters(const DriveSnapshot& snapshot, ItemIndex i, const SearchFilters& filters,
                    std::string_view searchFolder, const ViewContext& context);

struct SearchHit {
  ItemIndex item;
  double score;
};

// The ordered results of `query` under `filters`, sorted by `sort` (Name,
// Modified = newest first, Size = largest first, Relevance = best first then
// newest), folders before files. Empty when the query is empty and none of
// types, date, size or starred is set.
std::vector<SearchHit> searchResults(const DriveSnapshot& snapshot, const SearchQuery& query,
                                     const SearchFilters& filters, SortKey sort, std::string_view searchFolder,
                                     const ViewContext& context);

// Something other than a drive item that a suggestion can point at (a named
// person, a place): its id, display name and how many photos it has.
struct NamedEntry {
  std::string id;
  std::string name;
  int64_t count = 0;
};

struct Suggestions {
  std::vector<SearchHit> items;      // up to 6, best first, folders first on ties
  std::vector<size_t> people;        // positions in the given people list, up to 2
  std::vector<size_t> places;        // positions in the given places list, up to 2
};

// Suggestions for the text typed so far: visible items by name score, and,
// when the query has terms, named people and places whose names score.
Suggestions suggest(const DriveSnapshot& snapshot, const SearchQuery& query,
                    const std::vector<NamedEntry>& people = {}, const std::vector<NamedEntry>& places = {});

// Recent searches, newest first, at most kMaxRecentSearches, no two folding
// to the same text.
inline constexpr size_t kMaxRecentSearches = 8;

// `text` trimmed and put first; entries folding to the same text go.
// Blank text leaves the list as it is.
std::vector<std::string> rememberSearch(std::vector<std::string> list, std::string_view text);
// Removes every entry folding to the same text as `text`.
std::vector<std::string> forgetSearch(std::vector<std::string> list, std::string_view text);
// The stored value read back; anything unreadable is an empty list.
std::vector<std::string> recentSearchesFromJson(std::string_view stored);
std::string recentSearchesToJson(const std::vector<std::string>& list);

}  // namespace vantor::engine
