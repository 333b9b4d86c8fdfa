/*
 * Tests the listing layer below the session. DriveSnapshot::build indexes a flat list of
 * DriveItems under a locale, and then answers visibility, vault membership, trash tops, folder
 * totals and children. viewItems turns a snapshot plus a section, folder id, sort, chips and
 * ViewContext into ordered item indices. The helpers folder, file, kNow and kDay come from
 * test_items, and context() fixes the current time at kNow so date-based rules give the same
 * answer on every run. The tests cover cycles and the depth limit, locale-aware name order, sort
 * clicks, the recent cap, chips, starred and offline membership, name reuse across snapshots,
 * independence from input order, and concurrent first use of prepared names.
 */
#include "engine/view/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/view/search.h"

#include "engine/view/test_items.h"

namespace vantor::engine {
namespace {

using namespace test;


template <typename T>
T with(T item, void (*edit)(T&)) {
  edit(item);
  return item;
}

// Both helpers map row indices back through s.item, so expectations can be written as ids or
// names.
std::vector<std::string> ids(const DriveSnapshot& s, const std::vector<ItemIndex>& rows) {
  std::vector<std::string> out;
  for (ItemIndex i : rows) out.push_back(s.item(i).id);
  return out;
}

std::vector<std::string> names(const DriveSnapshot& s, const std::vector<ItemIndex>& rows) {
  std::vector<std::string> out;
  for (ItemIndex i : rows) out.push_back(s.item(i).name);
  return out;
}

// A fixed now makes the day counts in chips and trash dates deterministic.
ViewContext context() {
  ViewContext c;
  c.now = kNow;
  return c;
}

// A small drive with every case of visibility in it.
std::vector<DriveItem> sampleDrive() {
  std::vector<DriveItem> items;
  items.push_back(folder("docs", "Documentos"));
  items.push_back(file("a", "a.txt", "docs", 10));
  items.push_back(folder("sub", "Sub", "docs"));
  items.push_back(file("b", "b.pdf", "sub", 20));
  // "old" is trashed itself. Its child c is not trashed, yet it is hidden and is not a trash top.
  auto trashed = folder("old", "Antigo");
  trashed.trashedAt = kNow - 2 * kDay;
  items.push_back(trashed);
  items.push_back(file("c", "c.txt", "old", 30));  // inside a trashed folder
  // d is trashed inside the visible folder docs. It counts as a trash top, and it is left out of
  // the totals for docs.
  auto gone = file("d", "d.txt", "docs", 40);
  gone.trashedAt = kNow - kDay;
  items.push_back(gone);
  // The parent id "missing" names no item, so orphan is never reachable and is not visible.
  items.push_back(file("orphan", "orphan.txt", "missing"));
  // A cycle: neither is reachable from the top.
  items.push_back(folder("x", "X", "y"));
  items.push_back(folder("y", "Y", "x"));
  // Every item in or under the vault reports inVault and is not visible in ordinary listings.
  // secret2 is trashed there but is not reported as a trash top.
  auto vault = folder("vault", "Cofre");
  vault.special = "vault";
  items.push_back(vault);
  items.push_back(file("secret", "secret.txt", "vault", 50));
  auto secretTrash = file("secret2", "s2.txt", "vault");
  secretTrash.trashedAt = kNow;
  items.push_back(secretTrash);
  return items;
}

TEST(DriveSnapshot, Visibility) {
  auto s = DriveSnapshot::build(sampleDrive(), "pt-BR");
  struct Case {
    const char* id;
    bool visible, inVault, trashTop;
  };
  const Case cases[] = {
      {"docs", true, false, false}, {"a", true, false, false},      {"b", true, false, false},
      {"old", false, false, true},  {"c", false, false, false},     {"d", false, false, true},
      {"orphan", false, false, false}, {"x", false, false, false},  {"y", false, false, false},
      {"vault", false, true, false}, {"secret", false, true, false}, {"secret2", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto i = s->find(c.id);
    ASSERT_TRUE(i);
    EXPECT_EQ(s->visible(*i), c.visible);
    EXPECT_EQ(s->inVault(*i), c.inVault);
    EXPECT_EQ(s->trashTop(*i), c.trashTop);
  }
}

// The chain has kMaxDepth + 1 nested folders. The test expects f64 visible and f65 not, so the
// folder one level beyond the limit is treated as broken.
TEST(DriveSnapshot, ChainsDeeperThanTheLimitAreBroken) {
  std::vector<DriveItem> items;
  std::string parent = "root";
  for (int level = 1; level <= kMaxDepth + 1; ++level) {
    std::string id = "f" + std::to_string(level);
    items.push_back(folder(id, id, parent));
    parent = id;
  }
  // A folder that is its own parent never reaches the top, so it and the file under it are hidden.
  items.push_back(folder("self", "Self", "self"));  // its own parent
  items.push_back(file("under", "u.txt", "self"));
  auto s = DriveSnapshot::build(items, "pt");
  EXPECT_TRUE(s->visible(*s->find("f64")));
  EXPECT_FALSE(s->visible(*s->find("f65")));
  EXPECT_FALSE(s->visible(*s->find("self")));
  EXPECT_FALSE(s->visible(*s->find("under")));
  // Totals stop after the same number of levels instead of looping.
  EXPECT_EQ(s->fileCount(*s->find("self")), 1);
}

// A folder's effectiveSize and fileCount cover untrashed files at every depth below it: sub's 20
// is included in docs. A file's effectiveSize is its own size and its fileCount is 0.
TEST(DriveSnapshot, FolderTotalsCountUntrashedFilesBelow) {
  auto s = DriveSnapshot::build(sampleDrive(), "pt");
  auto docs = *s->find("docs");
  EXPECT_EQ(s->effectiveSize(docs), 30);  // a (10) + b (20); d is trashed
  EXPECT_EQ(s->fileCount(docs), 2);
  EXPECT_EQ(s->effectiveSize(*s->find("sub")), 20);
  EXPECT_EQ(s->effectiveSize(*s->find("a")), 10);
  EXPECT_EQ(s->fileCount(*s->find("a")), 0);
}

TEST(FolderView, ListsVisibleChildrenFoldersFirst) {
  auto s = DriveSnapshot::build(sampleDrive(), "pt");
  // Folder sub comes before file a regardless of name, and the trashed d is missing. An unknown
  // folder id gives an empty list.
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "docs", {}, {}, context())), (std::vector<std::string>{"sub", "a"}));
  // The vault and trashed folders never show in the top level.
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "root", {}, {}, context())), (std::vector<std::string>{"docs"}));
  EXPECT_TRUE(viewItems(*s, Section::Folder, "nope", {}, {}, context()).empty());
}

// The vault lists nothing until vaultUnlocked is set. Once it is set, the trashed secret2 is still
// left out.
TEST(FolderView, VaultListsOnlyWhileUnlocked) {
  auto s = DriveSnapshot::build(sampleDrive(), "pt");
  ViewContext c = context();
  EXPECT_TRUE(viewItems(*s, Section::Folder, "vault", {}, {}, c).empty());
  c.vaultUnlocked = true;
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "vault", {}, {}, c)), (std::vector<std::string>{"secret"}));
}

// With the default context all four top-level folders are listed. b and p carry no special mark,
// but they are hidden together with r once showSpecialInRoot is false, so the top-level rule also
// looks at names. s is marked but lies below n, so it is still listed.
TEST(FolderView, AutomaticFoldersInTheTopLevelFollowTheSetting) {
  std::vector<DriveItem> items{folder("b", "backup do CELULAR"), folder("p", "Pastas do computador"),
                               folder("r", "Recebidos no Telegram"), folder("n", "Notas"),
                               folder("s", "Sync", "n")};
  items[2].special = "pc-folder";
  items[4].special = "pc-folder";  // below the top: always listed
  auto s = DriveSnapshot::build(items, "pt");
  ViewContext c = context();
  EXPECT_EQ(names(*s, viewItems(*s, Section::Folder, "root", {}, {}, c)).size(), 4u);
  c.showSpecialInRoot = false;
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "root", {}, {}, c)), (std::vector<std::string>{"n"}));
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "n", {}, {}, c)), (std::vector<std::string>{"s"}));
}

// One locale, names in scrambled order, and the ascending order expected for those names.
struct OrderCase {
  const char* locale;
  std::vector<std::string> input;
  std::vector<std::string> ascending;
};

// Each case adds "zz folder", which would sort last by name but must lead in both directions. The
// cases show "track 10" after "track 2", case ignored in "File1", "Óculos" between "abacaxi" and
// "Ontem", and "árvore" before "Casa".
TEST(FolderView, NameOrderIsNumericAndIgnoresCaseAndAccents) {
  const OrderCase cases[] = {
      {"pt-BR", {"track 10", "Track 2", "track 1"}, {"track 1", "Track 2", "track 10"}},
      {"en", {"file10.txt", "file9.txt", "File1.txt"}, {"File1.txt", "file9.txt", "file10.txt"}},
      {"pt-BR", {"Óculos", "ovo", "Ontem", "abacaxi"}, {"abacaxi", "Óculos", "Ontem", "ovo"}},
      // Spanish sorts ñ as a letter of its own after n; English as an n.
      {"es", {"ñu", "nube", "oso"}, {"nube", "ñu", "oso"}},
      {"en", {"nube", "ñu", "oso"}, {"ñu", "nube", "oso"}},
      {"pt-BR", {"Zebra", "árvore", "Casa"}, {"árvore", "Casa", "Zebra"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::vector<DriveItem> items;
    for (size_t k = 0; k < c.input.size(); ++k) items.push_back(file("i" + std::to_string(k), c.input[k]));
    items.push_back(folder("zz", "zz folder"));
    auto s = DriveSnapshot::build(items, c.locale);
    auto asc = names(*s, viewItems(*s, Section::Folder, "root", {SortKey::Name, true}, {}, context()));
    std::vector<std::string> want{"zz folder"};
    want.insert(want.end(), c.ascending.begin(), c.ascending.end());
    EXPECT_EQ(asc, want);
    // Descending reverses the files but keeps folders on top.
    auto desc = names(*s, viewItems(*s, Section::Folder, "root", {SortKey::Name, false}, {}, context()));
    std::vector<std::string> wantDesc{"zz folder"};
    wantDesc.insert(wantDesc.end(), c.ascending.rbegin(), c.ascending.rend());
    EXPECT_EQ(desc, wantDesc);
  }
}

// b and B tie at 200, and English puts the lower-case name first. Folder f leads in both orders,
// even though it holds 1000 below it. Modified descending then runs small (1 day), B (2), big (3),
// b (4).
TEST(FolderView, SizeAndModifiedOrders) {
  std::vector<DriveItem> items{file("big", "big", "root", 300, kNow - 3 * kDay),
                               file("small", "small", "root", 100, kNow - 1 * kDay),
                               file("B", "B", "root", 200, kNow - 2 * kDay),
                               file("b", "b", "root", 200, kNow - 4 * kDay),
                               folder("f", "f"), file("in", "in", "f", 1000)};
  auto s = DriveSnapshot::build(items, "en");
  // Size ties fall back to plain locale order (lower case first in English).
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "root", {SortKey::Size, true}, {}, context())),
            (std::vector<std::string>{"f", "small", "b", "B", "big"}));
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Folder, "root", {SortKey::Modified, false}, {}, context())),
            (std::vector<std::string>{"f", "small", "B", "big", "b"}));
}

// Folder f leads. The files follow newest trash time first, x at kNow - 3 before y at kNow - 4,
// even though y has the newer modified time. "in" was trashed inside a trashed folder and is not
// listed.
TEST(FolderView, TrashOrdersByTrashTimeAndListsTops) {
  std::vector<DriveItem> items{folder("f", "f"), file("in", "in", "f"), file("x", "x"), file("y", "y")};
  items[0].trashedAt = kNow - 5;
  items[1].trashedAt = kNow - 1;  // trashed inside a trashed folder: not a top
  items[2].trashedAt = kNow - 3;
  items[2].modified = kNow - 9 * kDay;
  items[3].trashedAt = kNow - 4;
  items[3].modified = kNow;
  auto s = DriveSnapshot::build(items, "pt");
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Trash, "", {SortKey::Modified, false}, {}, context())),
            (std::vector<std::string>{"f", "x", "y"}));
}

// Default is Name ascending: clicking Name flips it to descending. Clicking a different key starts
// Modified and Size descending but Name ascending, and clicking the current key flips the
// direction. cycled steps Name, then Modified, then Size, then back to Name.
TEST(FolderSort, ClicksAndCycle) {
  FolderSort s;
  EXPECT_EQ(s.clicked(SortKey::Name).ascending, false);
  FolderSort m = s.clicked(SortKey::Modified);
  EXPECT_EQ(m.key, SortKey::Modified);
  EXPECT_FALSE(m.ascending);
  EXPECT_TRUE(m.clicked(SortKey::Modified).ascending);
  EXPECT_FALSE(m.clicked(SortKey::Size).ascending);
  EXPECT_TRUE(m.clicked(SortKey::Name).ascending);
  EXPECT_EQ(s.cycled().key, SortKey::Modified);
  EXPECT_EQ(s.cycled().cycled().key, SortKey::Size);
  EXPECT_EQ(s.cycled().cycled().cycled().key, SortKey::Name);
}

// 150 files, with file i{k} modified k * 1000 before kNow. The newest item is a folder and is
// skipped. The result is cut to 100, from i0, the newest, down to i99.
TEST(RecentView, FilesOnlyNewestFirstAtMostHundred) {
  std::vector<DriveItem> items;
  items.push_back(folder("f", "newest folder"));
  items.back().modified = kNow;
  for (int k = 0; k < 150; ++k) items.push_back(file("i" + std::to_string(k), "n", "f", 1, kNow - k * 1000));
  auto s = DriveSnapshot::build(items, "pt");
  auto rows = viewItems(*s, Section::Recent, "", {}, {}, context());
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(s->item(rows.front()).id, "i0");
  EXPECT_EQ(s->item(rows.back()).id, "i99");
}

// The Docs chip keeps docx, txt and pptx but not pdf, js or the folder. The 7-day chip drops
// "old", modified 8 days ago, and also leaves out folder f.
TEST(ViewChips, TypeAndDate) {
  std::vector<DriveItem> items{file("doc", "a.docx"),  file("txt", "b.txt"), file("ppt", "c.pptx"),
                               file("pdf", "d.pdf"),  file("js", "e.js"),   folder("f", "f"),
                               file("old", "f.txt", "root", 1, kNow - 8 * kDay)};
  auto s = DriveSnapshot::build(items, "pt");
  auto docs = ids(*s, viewItems(*s, Section::Folder, "root", {}, {TypeChip::Docs, 0}, context()));
  EXPECT_EQ(docs, (std::vector<std::string>{"doc", "txt", "ppt", "old"}));
  auto week = ids(*s, viewItems(*s, Section::Folder, "root", {}, {TypeChip::None, 7}, context()));
  EXPECT_EQ(week, (std::vector<std::string>{"doc", "txt", "ppt", "pdf", "js"}));
  auto folders = ids(*s, viewItems(*s, Section::Folder, "root", {}, {TypeChip::Folder, 0}, context()));
  EXPECT_EQ(folders, (std::vector<std::string>{"f"}));
}

// Starred lists the starred folder and the starred file, folder first. Offline lists nothing
// without marks. With marks it lists pinned f and held "held", while heldIn is omitted because its
// folder is pinned.
TEST(StarredAndOfflineViews, Membership) {
  std::vector<DriveItem> items{folder("f", "f"), file("in", "in", "f"), file("held", "held"),
                               file("star", "star"), file("heldIn", "heldIn", "f")};
  items[3].starred = true;
  items[0].starred = true;
  auto s = DriveSnapshot::build(items, "pt");
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Starred, "", {}, {}, context())), (std::vector<std::string>{"f", "star"}));
  OfflineMarks marks;
  marks.pinned = {"f"};
  marks.held = {"held", "heldIn"};  // heldIn is covered by its pinned folder
  ViewContext c = context();
  EXPECT_TRUE(viewItems(*s, Section::Offline, "", {}, {}, c).empty());
  c.offline = &marks;
  EXPECT_EQ(ids(*s, viewItems(*s, Section::Offline, "", {}, {}, c)), (std::vector<std::string>{"f", "held"}));
}

// The second snapshot is built from the first, which is then destroyed. Renamed z must be folded
// from its new name, "abelha", and a search for its old name finds nothing. The order z, c, a, b
// is Abelha, Novo 1, Relatório 2, relatorio 10: accents and case are ignored and numbers compare
// numerically.
TEST(DriveSnapshot, ReusesNamesFromThePreviousSnapshot) {
  auto first = DriveSnapshot::build({file("a", "Relatório 2"), file("b", "relatorio 10"), file("z", "Zebra")}, "pt");
  // Every name prepared in the first snapshot, then one renamed.
  (void)viewItems(*first, Section::Folder, "root", {}, {}, context());
  first->prepareNames();
  auto second = DriveSnapshot::build(
      {file("a", "Relatório 2"), file("b", "relatorio 10"), file("z", "Abelha"), file("c", "Novo 1")}, "pt",
      first.get());
  // The names outlive the snapshot that made them.
  first.reset();
  auto rows = viewItems(*second, Section::Folder, "root", {}, {}, context());
  EXPECT_EQ(ids(*second, rows), (std::vector<std::string>{"z", "c", "a", "b"}));
  EXPECT_EQ(toUtf8(second->folded(*second->find("a")).joined), "relatorio 2");
  EXPECT_EQ(toUtf8(second->folded(*second->find("z")).joined), "abelha");
  EXPECT_EQ(searchResults(*second, parseQuery("zebra"), {}, SortKey::Relevance, "root", context()).size(), 0u);
}

// inside-file's parent is a file, so its 7 is not counted in docs. The duplicate "a" carries 99,
// and the first "a" keeps its name and size. Reversing all but the last element tests parents
// listed after their contents while keeping the duplicate second.
TEST(DriveSnapshot, AnswersDoNotDependOnTheListOrder) {
  // Parents after what they hold, a file named as a parent, an id twice.
  std::vector<DriveItem> items = sampleDrive();
  items.push_back(file("inside-file", "x.txt", "a", 7));
  items.push_back(file("a", "again.txt", "root", 99));  // the first "a" wins
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "parents listed last" : "parents listed first");
    std::vector<DriveItem> list = items;
    if (reversed) std::reverse(list.begin(), list.end() - 1);  // keep the duplicate last
    auto s = DriveSnapshot::build(list, "pt");
    EXPECT_EQ(s->item(*s->find("a")).name, "a.txt");
    EXPECT_EQ(s->effectiveSize(*s->find("docs")), 30);  // a (10) + b (20), not x.txt through a file
    EXPECT_EQ(s->fileCount(*s->find("docs")), 2);
    EXPECT_EQ(s->effectiveSize(*s->find("a")), 10);
    EXPECT_TRUE(s->visible(*s->find("b")));
    EXPECT_TRUE(s->inVault(*s->find("secret")));
    std::vector<std::string> docs;
    for (ItemIndex i : s->children("docs")) docs.push_back(s->item(i).id);
    std::sort(docs.begin(), docs.end());
    EXPECT_EQ(docs, (std::vector<std::string>{"a", "sub"}));
    EXPECT_TRUE(s->children("missing").empty());
  }
}

// 25,000 files share 5,000 names, each used five times. Odd threads list the folder first, so
// names are first prepared from different entry points at the same time. All four answers must
// agree item for item, and the top hit is the exact name.
TEST(DriveSnapshot, NamesPreparedOnFirstUseAgreeAcrossThreads) {
  // Enough names for the parallel preparation to kick in.
  std::vector<DriveItem> items;
  for (int k = 0; k < 25'000; ++k) items.push_back(file("i" + std::to_string(k), "Relatório " + std::to_string(k % 5000)));
  auto s = DriveSnapshot::build(items, "pt");
  const SearchQuery q = parseQuery("relatorio 42");
  std::vector<std::vector<SearchHit>> answers(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      if (t % 2) (void)viewItems(*s, Section::Folder, "root", {}, {}, context());
      answers[t] = searchResults(*s, q, {}, SortKey::Relevance, "root", context());
    });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(answers[0].empty());
  for (int t = 1; t < 4; ++t) {
    ASSERT_EQ(answers[t].size(), answers[0].size());
    for (size_t k = 0; k < answers[0].size(); ++k) EXPECT_EQ(answers[t][k].item, answers[0][k].item);
  }
  EXPECT_EQ(s->item(answers[0][0].item).name, "Relatório 42");
}

}  // namespace
}  // namespace vantor::engine
