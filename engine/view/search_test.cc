/*
 * Exercises search over a small fixed drive. A table of queries and filters is checked against the
 * ordered ids that searchResults returns, alongside the here and offline filters, size bucket
 * bounds, the filter JSON round trip and count, suggestions, and the recent-search list helpers.
 * Every search runs with the clock fixed at kNow, so date filters give the same result on each
 * run.
 */
#include "engine/view/search.h"

#include <gtest/gtest.h>

#include "engine/view/test_items.h"

namespace vantor::engine {
namespace {

using namespace test;
constexpr int64_t kGiB = 1024 * kMiB;

// Fixing now at kNow makes the date filters count days from the same instant the item dates were
// built from.
ViewContext context() {
  ViewContext c;
  c.now = kNow;
  return c;
}

std::vector<std::string> ids(const DriveSnapshot& s, const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(s.item(h.item).id);
  return out;
}

// Two folders at the top; pdfs of 5 and 50 MiB inside Trabalho; a 2 GiB video inside Reports; a
// 200 MiB docx and two 10-byte report files at the top.
std::shared_ptr<const DriveSnapshot> drive() {
  std::vector<DriveItem> items{
      folder("work", "Trabalho"),
      file("final", "Report final.pdf", "work", 5 * kMiB, kNow - 2 * kDay),
      file("draft", "Report draft v2.pdf", "work", 50 * kMiB, kNow - 1 * kDay),
      folder("reports", "Reports"),
      file("big", "filme.mkv", "reports", 2 * kGiB, kNow - 40 * kDay),
      file("rel", "Relatório.docx", "root", 200 * kMiB, kNow - 3 * kDay),
      file("typo", "report.txt", "root", 10, kNow - 5 * kDay),
      file("nodot", "report", "root", 10, kNow - 6 * kDay),
  };
  // A trashed file inside Trabalho: it is found only when the trash filter is set.
  auto gone = file("gone", "report old.txt", "work");
  gone.trashedAt = kNow;
  items.push_back(gone);
  // A folder with the vault role. The file inside it matches "report" by name, yet no expected
  // result contains it.
  auto vault = folder("vault", "Cofre");
  vault.special = "vault";
  items.push_back(vault);
  items.push_back(file("secret", "report secret.txt", "vault"));
  return DriveSnapshot::build(items, "pt-BR");
}

struct SearchCase {
  const char* query;
  SearchFilters filters;
  SortKey sort;
  std::vector<std::string> ids;
};

SearchFilters types(std::vector<TypeGroup> t) {
  SearchFilters f;
  f.types = std::move(t);
  return f;
}

TEST(SearchResults, Table) {
  auto s = drive();
  SearchFilters none;
  SearchFilters trash;
  trash.trash = true;
  SearchFilters xl;
  xl.size = SizeBucket::XL;
  SearchFilters here;
  here.here = true;
  SearchFilters week;
  week.date = DateFilter{7, 0, 0};
  SearchFilters range;
  range.date = DateFilter{0, kNow - 3 * kDay, kNow - 2 * kDay};
  SearchFilters starred;
  starred.starred = true;
  // Traces: xl finds Reports because a folder's size is the 2 GiB of filme.mkv below it. The week
  // filter keeps files 1 to 6 days old and drops Reports, which is dated ten days back; under
  // Size, the two 10-byte files keep typo before nodot. The range from 3 to 2 days ago, both ends
  // inclusive, admits final and rel, but rel does not match "report". Doc keeps the docx and the
  // .txt, but not the name without an extension.
  const SearchCase cases[] = {
      // Exclusions alone find nothing; with a term they drop names.
      {"-draft", none, SortKey::Relevance, {}},
      {"report -draft", none, SortKey::Relevance, {"reports", "final", "typo", "nodot"}},
      // Relevance: equal word 4 (newest first on ties) over prefix 3 (the
      // folder "Reports" leads as a folder anyway).
      {"report", none, SortKey::Relevance, {"reports", "draft", "final", "typo", "nodot"}},
      {".PDF", none, SortKey::Name, {"draft", "final"}},
      {"ext:pdf", none, SortKey::Modified, {"draft", "final"}},
      {"relatorio", none, SortKey::Relevance, {"rel"}},
            // A transposed typo still finds every "report" word, at 1.2.
      {"reprot", none, SortKey::Relevance, {"reports", "draft", "final", "typo", "nodot"}},
      // Filters without text.
      {"", xl, SortKey::Relevance, {"reports", "big"}},
      {"", trash, SortKey::Relevance, {}},
      {"", none, SortKey::Relevance, {}},
      {"", starred, SortKey::Relevance, {}},
      {"", types({TypeGroup::Doc}), SortKey::Name, {"rel", "typo"}},
      // "-draft" beside a filter still leaves drafts out.
      {"-draft", types({TypeGroup::Pdf}), SortKey::Name, {"final"}},
      // Trash searches every trashed item outside the vault.
      {"report", trash, SortKey::Relevance, {"gone"}},
      {"report", week, SortKey::Size, {"draft", "final", "typo", "nodot"}},
      {"report", range, SortKey::Relevance, {"final"}},
      {"report", types({TypeGroup::Folder, TypeGroup::Pdf}), SortKey::Name, {"reports", "draft", "final"}},
  };
  // SCOPED_TRACE labels a failure with its query, since table rows carry no name. Every case
  // searches from the top.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto hits = searchResults(*s, parseQuery(c.query), c.filters, c.sort, "root", context());
    EXPECT_EQ(ids(*s, hits), c.ids);
  }
}

TEST(SearchResults, HereLimitsToTheSearchFolder) {
  auto s = drive();
  SearchFilters here;
  here.here = true;
  auto q = parseQuery("report");
  // Searching from work with here keeps only its two pdfs, in name order.
  EXPECT_EQ(ids(*s, searchResults(*s, q, here, SortKey::Name, "work", context())),
            (std::vector<std::string>{"draft", "final"}));
  // From the top, "here" is everywhere.
  EXPECT_EQ(searchResults(*s, q, here, SortKey::Name, "root", context()).size(), 5u);
  // Only "here" and no text: nothing.
  EXPECT_TRUE(searchResults(*s, parseQuery(""), here, SortKey::Name, "work", context()).empty());
}

// The filter reads the marks through context.offline. typo is held and reports is pinned, so only
// these two of the five report hits remain, with the folder first.
TEST(SearchResults, OfflineFilter) {
  auto s = drive();
  SearchFilters offline;
  offline.offline = true;
  OfflineMarks marks;
  marks.held = {"typo"};
  marks.pinned = {"reports"};
  ViewContext c = context();
  c.offline = &marks;
  EXPECT_EQ(ids(*s, searchResults(*s, parseQuery("report"), offline, SortKey::Name, "root", c)),
            (std::vector<std::string>{"reports", "typo"}));
}

// Each bound is checked from both sides: exactly 10 MiB leaves S for M, and exactly 1 GiB leaves L
// for XL, because lower bounds are inclusive.
TEST(SizeBuckets, Bounds) {
  struct Case {
    int64_t size;
    SizeBucket bucket;
    bool in;
  };
  const Case cases[] = {
      {0, SizeBucket::S, true},          {10 * kMiB - 1, SizeBucket::S, true}, {10 * kMiB, SizeBucket::S, false},
      {10 * kMiB, SizeBucket::M, true},  {100 * kMiB, SizeBucket::L, true},    {kGiB - 1, SizeBucket::L, true},
      {kGiB, SizeBucket::XL, true},      {kGiB, SizeBucket::L, false},
  };
  for (const auto& c : cases) EXPECT_EQ(inBucket(c.size, c.bucket), c.in) << c.size;
}

// bogus is dropped and the repeated doc is kept once. That makes the count 2 types plus date,
// size, starred and trash, with offline false. A size name that is not a bucket leaves size unset,
// and a bare string sets nothing.
TEST(SearchFilters, JsonAndCount) {
  auto f = filtersFromJson(parseJson(R"({"types":["doc","image","bogus","doc"],"date":{"days":7},"size":"xl",
                                          "here":true,"starred":true,"offline":false,"trash":true})")
                               .value());
  EXPECT_EQ(f.types, (std::vector<TypeGroup>{TypeGroup::Doc, TypeGroup::Image}));
  ASSERT_TRUE(f.date);
  EXPECT_EQ(f.date->days, 7);
  EXPECT_EQ(f.size, SizeBucket::XL);
  EXPECT_EQ(f.activeCount(), 2 + 1 + 1 + 1 + 1);  // `here` is not counted
  EXPECT_EQ(filtersFromJson(toJson(f)).activeCount(), f.activeCount());
  auto range = filtersFromJson(parseJson(R"({"date":{"from":5,"to":9},"size":"huge"})").value());
  ASSERT_TRUE(range.date);
  EXPECT_EQ(range.date->from, 5);
  EXPECT_EQ(range.date->to, 9);
  EXPECT_FALSE(range.size);
  EXPECT_EQ(filtersFromJson(Json("nonsense")).activeCount(), 0);
}

// Suggestions stay capped at six items even when over a hundred names match, and an empty query
// suggests no items.
TEST(Suggestions, BestSixFoldersFirstOnTies) {
  std::vector<DriveItem> items;
  for (int k = 0; k < 100; ++k) items.push_back(file("f" + std::to_string(k), "plano " + std::to_string(k) + ".txt"));
  items.push_back(folder("dir", "Plano"));
  items.push_back(file("exact", "plano.txt"));
  auto s = DriveSnapshot::build(items, "pt");
  std::vector<NamedEntry> people{{"p1", "Ana Plano", 3}, {"p2", "Bruno", 1}, {"p3", "Planolândia", 2},
                                 {"p4", "plano", 9}};
  auto sug = suggest(*s, parseQuery("plano"), people, {{"x", "Plano Alto", 4}});
  ASSERT_EQ(sug.items.size(), 6u);
  EXPECT_EQ(s->item(sug.items[0].item).id, "dir");
  EXPECT_EQ(s->item(sug.items[1].item).id, "f0");
  EXPECT_EQ(sug.people, (std::vector<size_t>{0, 3}));  // both 4, in list order
  EXPECT_EQ(sug.places, (std::vector<size_t>{0}));
  // Only an extension: items, but no people or places.
  auto ext = suggest(*s, parseQuery(".txt"), people);
  EXPECT_EQ(ext.items.size(), 6u);
  EXPECT_TRUE(ext.people.empty());
  EXPECT_TRUE(suggest(*s, parseQuery(""), people).items.empty());
}

// "relatorio" and "Relatório" fold together, so the newer accented spelling replaces the older one
// at the front. After ten more searches, the cap of eight leaves q9 down to q2. forgetSearch then
// matches Q9 regardless of case.
TEST(RecentSearches, RememberForgetAndRead) {
  std::vector<std::string> list;
  list = rememberSearch(list, "relatorio");
  list = rememberSearch(list, "  fotos  ");
  list = rememberSearch(list, "Relatório");
  EXPECT_EQ(list, (std::vector<std::string>{"Relatório", "fotos"}));
  list = rememberSearch(list, "   ");
  EXPECT_EQ(list.size(), 2u);
  for (int k = 0; k < 10; ++k) list = rememberSearch(list, "q" + std::to_string(k));
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(list.front(), "q9");
  list = forgetSearch(list, "Q9");
  EXPECT_EQ(list.front(), "q8");

  EXPECT_EQ(recentSearchesFromJson(recentSearchesToJson({"a", "b"})), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(recentSearchesFromJson("{not json").empty());
  EXPECT_TRUE(recentSearchesFromJson(R"({"a":1})").empty());
  // Non-string entries are skipped, and "X" drops as a later duplicate of "x", so the first
  // spelling in stored order stays.
  EXPECT_EQ(recentSearchesFromJson(R"(["x", 3, "X", "y"])"), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace vantor::engine
