/*
 * Runs the drive's search over a DriveSnapshot: a parsed query and a set of filters (type groups,
 * date, size bucket, starred, offline, here, trash) become a list of scored hits, and the same
 * scoring gives a short suggestion list with up to two people and two places. searchResults and
 * suggest both call prepareNames before reading folded(i), then score each candidate with
 * scoreName, and searchResults also checks matchesFilters. Filters pass to and from JSON through
 * filtersFromJson and toJson, and size buckets are named through kBuckets. The recent-searches
 * list treats entries as equal when their trimmed, foldText forms are equal.
 */
#include "engine/view/search.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace vantor::engine {
namespace {

// Milliseconds per day, so a "days" date filter compares against context.now, which is also in
// milliseconds.
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMiB = 1024 * 1024;

struct BucketInfo {
  std::string_view name;
  std::string_view label;
  int64_t low;
  int64_t high;  // exclusive; 0 = no upper bound
};

// Indexed by the SizeBucket value, so the order here must match that enum. Bounds are inclusive
// below and exclusive above: exactly 10 MiB (10485760 bytes) falls in "m", not "s".
constexpr std::array<BucketInfo, 4> kBuckets{{
    {"s", "Até 10 MB", 0, 10 * kMiB},
    {"m", "10 MB a 100 MB", 10 * kMiB, 100 * kMiB},
    {"l", "100 MB a 1 GB", 100 * kMiB, 1024 * kMiB},
    {"xl", "Mais de 1 GB", 1024 * kMiB, 0},
}};

// The search folder is an ancestor of the item (the folder itself is not
// "inside" itself).
bool below(const DriveSnapshot& s, ItemIndex i, std::string_view folderId) {
  // Every item is below the root, so no parent walk is needed for it.
  if (folderId == kRootId) return true;
  auto p = s.parent(i);
  // The walk stops after kMaxDepth levels, so a deeper ancestor chain gives false instead of
  // running on.
  for (int level = 0; level < kMaxDepth && p; ++level) {
    if (s.item(*p).id == folderId) return true;
    p = s.parent(*p);
  }
  return false;
}

// Prefix match on whole folded words: "-draft" drops "drafts" but not "redraft".
bool excludedByWords(const FoldedName& name, const SearchQuery& query) {
  for (const auto& word : name.words)
    for (const auto& excluded : query.exclude)
      if (word.compare(0, excluded.size(), excluded) == 0) return true;
  return false;
}

std::string trimmed(std::string_view text) { return trimText(text); }

}  // namespace

std::string_view sizeBucketName(SizeBucket bucket) { return kBuckets[static_cast<size_t>(bucket)].name; }
std::string_view sizeBucketLabel(SizeBucket bucket) { return kBuckets[static_cast<size_t>(bucket)].label; }

std::optional<SizeBucket> sizeBucketFromName(std::string_view name) {
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (kBuckets[i].name == name) return static_cast<SizeBucket>(i);
  return std::nullopt;
}

bool inBucket(int64_t size, SizeBucket bucket) {
  const auto& b = kBuckets[static_cast<size_t>(bucket)];
  return size >= b.low && (b.high == 0 || size < b.high);
}

// Each selected type group counts separately; "here" is never counted.
int SearchFilters::activeCount() const {
  return static_cast<int>(types.size()) + (date ? 1 : 0) + (size ? 1 : 0) + (starred ? 1 : 0) + (offline ? 1 : 0) +
         (trash ? 1 : 0);
}

// Anything malformed falls back to the default: a non-object gives empty filters, and unknown or
// repeated type names are skipped.
SearchFilters filtersFromJson(const Json& json) {
  SearchFilters f;
  if (!json.is_object()) return f;
  auto flag = [&](const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
  };
  if (auto it = json.find("types"); it != json.end() && it->is_array()) {
    for (const auto& t : *it) {
      if (!t.is_string()) continue;
      auto g = groupFromName(t.get<std::string>());
      if (g && std::find(f.types.begin(), f.types.end(), *g) == f.types.end()) f.types.push_back(*g);
    }
  }
  if (auto it = json.find("date"); it != json.end() && it->is_object()) {
    const Json& d = *it;
    // A positive "days" wins over from/to and is truncated to an int.
    if (d.contains("days") && d["days"].is_number() && d["days"].get<double>() > 0) {
      f.date = DateFilter{static_cast<int>(d["days"].get<double>()), 0, 0};
    } else if (d.contains("from") && d.contains("to") && d["from"].is_number() && d["to"].is_number()) {
      f.date = DateFilter{0, d["from"].get<int64_t>(), d["to"].get<int64_t>()};
    }
  }
  // An unknown bucket name leaves size unset, because sizeBucketFromName returns nullopt.
  if (auto it = json.find("size"); it != json.end() && it->is_string()) f.size = sizeBucketFromName(it->get<std::string>());
  f.here = flag("here");
  f.starred = flag("starred");
  f.offline = flag("offline");
  f.trash = flag("trash");
  return f;
}

Json toJson(const SearchFilters& f) {
  Json types = Json::array();
  for (TypeGroup g : f.types) types.push_back(groupName(g));
  Json date = nullptr;
  // The date is written in the same form filtersFromJson reads back: days when positive, otherwise
  // the from/to pair; a missing date or size becomes null.
  if (f.date) date = f.date->days > 0 ? Json{{"days", f.date->days}} : Json{{"from", f.date->from}, {"to", f.date->to}};
  return Json{{"types", types},
              {"date", date},
              {"size", f.size ? Json(sizeBucketName(*f.size)) : Json(nullptr)},
              {"here", f.here},
              {"starred", f.starred},
              {"offline", f.offline},
              {"trash", f.trash}};
}

bool matchesFilters(const DriveSnapshot& s, ItemIndex i, const SearchFilters& f, std::string_view searchFolder,
                    const ViewContext& context) {
  const DriveItem& it = s.item(i);
  if (!f.types.empty() && std::find(f.types.begin(), f.types.end(), typeGroup(s.kind(i))) == f.types.end())
    return false;
  if (f.date) {
    if (f.date->days > 0) {
      // A "days" window is relative: the item must be modified at or after now minus days×kDayMs.
      // A from/to range includes both ends.
      if (it.modified < context.now - f.date->days * kDayMs) return false;
    } else if (it.modified < f.date->from || it.modified > f.date->to) {
      return false;
    }
  }
  if (f.size && !inBucket(s.effectiveSize(i), *f.size)) return false;
  if (f.starred && !it.starred) return false;
  if (f.offline) {
    // Without offline state in the context, the offline filter matches nothing. Otherwise the item
    // must be held or pinned.
    if (!context.offline) return false;
    if (!context.offline->held.count(it.id) && !context.offline->pinned.count(it.id)) return false;
  }
  if (f.here && !below(s, i, searchFolder)) return false;
  return true;
}

std::vector<SearchHit> searchResults(const DriveSnapshot& s, const SearchQuery& query, const SearchFilters& f,
                                     SortKey sort, std::string_view searchFolder, const ViewContext& context) {
  std::vector<SearchHit> hits;
  const bool text = query.nonEmpty();
  // Exclusions, offline, here or trash alone do not start a search; they need text or a type,
  // date, size or starred filter alongside them.
  if (!text && f.types.empty() && !f.date && !f.size && !f.starred) return hits;
  // The folded names read through s.folded(i) must be prepared first.
  s.prepareNames();
  const auto n = static_cast<ItemIndex>(s.size());
  for (ItemIndex i = 0; i < n; ++i) {
    // In trash mode only trashed items outside the vault are candidates. Otherwise only visible
    // items are.
    const bool candidate = f.trash ? (s.item(i).trashed() && !s.inVault(i)) : s.visible(i);
    if (!candidate) continue;
    // Filter-only searches give every hit score 1, so Relevance ties all of them and falls back to
    // newest modified.
    double score = 1;
    if (text) {
      score = scoreName(s.folded(i), query);
    } else if (!query.exclude.empty() && excludedByWords(s.folded(i), query)) {
      // "-draft" with a filter still leaves drafts out.
      score = 0;
    }
    if (score <= 0) continue;
    if (!matchesFilters(s, i, f, searchFolder, context)) continue;
    hits.push_back({i, score});
  }
  // Folders always come before files whatever the sort key. The sort is stable, so equal hits keep
  // their index order.
  std::stable_sort(hits.begin(), hits.end(), [&](const SearchHit& a, const SearchHit& b) {
    const DriveItem& x = s.item(a.item);
    const DriveItem& y = s.item(b.item);
    if (x.isFolder() != y.isFolder()) return x.isFolder();
    switch (sort) {
      case SortKey::Name: return s.compareNames(a.item, b.item) < 0;
      case SortKey::Modified: return x.modified > y.modified;
      case SortKey::Size: return s.effectiveSize(a.item) > s.effectiveSize(b.item);
      case SortKey::Relevance:
        if (a.score != b.score) return a.score > b.score;
        return x.modified > y.modified;
    }
    return false;
  });
  return hits;
}

Suggestions suggest(const DriveSnapshot& s, const SearchQuery& query, const std::vector<NamedEntry>& people,
                    const std::vector<NamedEntry>& places) {
  Suggestions out;
  if (!query.nonEmpty()) return out;
  s.prepareNames();
  constexpr size_t kItems = 6;
  // Score, then folders first, then item index. The last step makes the order total, so the
  // partial_sort below gives the same best six on every run.
  auto better = [&](const SearchHit& a, const SearchHit& b) {
    if (a.score != b.score) return a.score > b.score;
    const bool fa = s.item(a.item).isFolder(), fb = s.item(b.item).isFolder();
    if (fa != fb) return fa;
    return a.item < b.item;
  };
  // Keep the list short while scanning: cut back to the best few whenever it
  // grows past ten times that.
  std::vector<SearchHit>& hits = out.items;
  const auto n = static_cast<ItemIndex>(s.size());
  for (ItemIndex i = 0; i < n; ++i) {
    if (!s.visible(i)) continue;
    const double score = scoreName(s.folded(i), query);
    if (score <= 0) continue;
    hits.push_back({i, score});
    // Past 60 hits, only the best six are kept. Because the order is total, a hit dropped here
    // could never have been in the final six.
    if (hits.size() > kItems * 10) {
      std::partial_sort(hits.begin(), hits.begin() + kItems, hits.end(), better);
      hits.resize(kItems);
    }
  }
  // The final sort also covers a scan that ended with 60 or fewer hits still unsorted.
  std::sort(hits.begin(), hits.end(), better);
  if (hits.size() > kItems) hits.resize(kItems);

  // People and places are only scored for queries with words, not for ones made only of phrases or
  // extensions.
  if (!query.terms.empty()) {
    auto best = [&](const std::vector<NamedEntry>& list) {
      std::vector<std::pair<double, size_t>> scored;
      for (size_t k = 0; k < list.size(); ++k) {
        const double score = scoreName(list[k].name, query);
        if (score > 0) scored.emplace_back(score, k);
      }
      // Stable, so equal scores keep their list order. At most two indices into the list are
      // returned.
      std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
      std::vector<size_t> picked;
      for (size_t k = 0; k < scored.size() && k < 2; ++k) picked.push_back(scored[k].second);
      return picked;
    };
    out.people = best(people);
    out.places = best(places);
  }
  return out;
}

std::vector<std::string> rememberSearch(std::vector<std::string> list, std::string_view text) {
  std::string entry = trimmed(text);
  if (entry.empty()) return list;
  // Older copies are removed before inserting, so the list holds each search once, the newest
  // first, capped at kMaxRecentSearches.
  list = forgetSearch(std::move(list), entry);
  list.insert(list.begin(), std::move(entry));
  if (list.size() > kMaxRecentSearches) list.resize(kMaxRecentSearches);
  return list;
}

std::vector<std::string> forgetSearch(std::vector<std::string> list, std::string_view text) {
  const std::string folded = foldText(trimmed(text));
  // Entries are compared by their trimmed, foldText form, not by the raw text.
  std::erase_if(list, [&](const std::string& e) { return foldText(trimmed(e)) == folded; });
  return list;
}

std::vector<std::string> recentSearchesFromJson(std::string_view stored) {
  std::vector<std::string> list;
  auto json = parseJson(stored);
  // Unparsable or non-array storage gives an empty list.
  if (!json || !json->is_array()) return list;
  for (const auto& e : *json) {
    if (!e.is_string()) continue;
    std::string text = e.get<std::string>();
    // Keep the list's promise even if another writer broke it.
    const std::string folded = foldText(trimmed(text));
    bool seen = std::any_of(list.begin(), list.end(), [&](const std::string& x) { return foldText(trimmed(x)) == folded; });
    // The first occurrence wins and is kept untrimmed. Blank entries and later equivalents are
    // dropped, and reading stops once the cap is reached.
    if (!seen && !folded.empty()) list.push_back(std::move(text));
    if (list.size() == kMaxRecentSearches) break;
  }
  return list;
}

std::string recentSearchesToJson(const std::vector<std::string>& list) { return Json(list).dump(); }

}  // namespace vantor::engine
