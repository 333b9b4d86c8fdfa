/*
 * Tests the session layer that turns a JSON listing request into a ViewRequest and a DriveView
 * snapshot into JSON pages. viewRequestFromJson is checked to round-trip through toJson, and to
 * reject each malformed field with one fixed message whose single argument names that field.
 * DriveView receives snapshots through setSnapshot together with a version number. page() is then
 * asked for an offset and a count, and its rows, total, version and folder path are compared.
 * Later tests check the per-row vault and offline marks taken from a ViewContext, search
 * highlights, the parsed query parts and suggestions.
 */
#include "engine/view/view_session.h"

#include <gtest/gtest.h>

#include <map>

namespace vantor::engine {
namespace {

// Folders get size 0 and no parts, and files get size 100 and one part. The expected totalSize of
// 100 for folder d further down is therefore exactly one file's size.
DriveItem node(std::string id, bool isFolder, std::string name, std::string parent = "root") {
  DriveItem d;
  d.id = std::move(id);
  d.kind = isFolder ? ItemKind::Folder : ItemKind::File;
  d.name = std::move(name);
  d.parentId = std::move(parent);
  d.size = isFolder ? 0 : 100;
  d.totalParts = isFolder ? 0 : 1;
  return d;
}

// Keeps the rows' ids in page order, so comparisons check the order as well as which rows are
// present.
std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const auto& r : page["rows"]) out.push_back(r["id"].get<std::string>());
  return out;
}

TEST(ViewRequest, FromJsonChecksEveryField) {
  // Sets every field at once, including chips.type "doc*", which the parser maps to
  // TypeChip::Docs.
  auto ok = viewRequestFromJson(parseJson(R"({"section":"search","query":"rel -x","searchSort":"name",
      "searchFolder":"abc","filters":{"types":["pdf"]},"sort":{"key":"size","ascending":false},
      "chips":{"type":"doc*","days":7}})").value());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().section, Section::Search);
  EXPECT_EQ(ok.value().searchSort, SortKey::Name);
  EXPECT_EQ(ok.value().sort.key, SortKey::Size);
  EXPECT_EQ(ok.value().chips.type, TypeChip::Docs);
  EXPECT_EQ(ok.value().filters.types.size(), 1u);
  // Serialising and parsing again must give identical JSON, so any field dropped or altered by
  // toJson or the parser fails here.
  auto again = viewRequestFromJson(toJson(ok.value()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(toJson(again.value()), toJson(ok.value()));

  // Each pair is a bad input and the field name expected as the error's only argument. The message
  // text is the same for all of them. An array instead of an object reports "request", and
  // "relevance" is refused as a folder sort key.
  const char* bad[][2] = {
      {R"({"section":"photos"})", "section"},
      {R"({"folderId":""})", "folderId"},
      {R"({"sort":{"key":"relevance"}})", "sort"},
      {R"({"sort":{"ascending":"yes"}})", "sort"},
      {R"({"chips":{"type":"nope"}})", "chips"},
      {R"({"chips":{"days":-1}})", "chips"},
      {R"({"query":5})", "query"},
      {R"({"searchSort":"random"})", "searchSort"},
      {R"([1,2])", "request"},
  };
  for (const auto& [text, field] : bad) {
    auto r = viewRequestFromJson(parseJson(text).value());
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().text(), "Pedido de listagem inválido: {0}");
    EXPECT_EQ(r.error().args(), (std::vector<std::string>{field}));
  }
  // Defaults: the folder view of the top level by name.
  auto empty = viewRequestFromJson(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().folderId, "root");
}

// The top level holds d plus f1 to f25, which gives 26 rows; "in" sits inside d. Folders come
// first and names sort numerically, so row 0 is d and row k is fk for k from 1 to 25.
TEST(DriveView, PagesFollowTheOrderAndNewSnapshotsReorder) {
  std::vector<DriveItem> items{node("d", true, "Docs")};
  for (int k = 1; k <= 25; ++k) items.push_back(node("f" + std::to_string(k), false, "file " + std::to_string(k)));
  items.push_back(node("in", false, "inner", "d"));
  DriveView view;
  view.setSnapshot(DriveSnapshot::build(items, "pt"), 1);
  ViewRequest top;
  ViewContext ctx;
  auto first = view.page(top, ctx, 0, 3);
  EXPECT_EQ(first["total"], 26);
  EXPECT_EQ(first["version"], 1);
  EXPECT_EQ(ids(first), (std::vector<std::string>{"d", "f1", "f2"}));
  // The folder row carries totals over the files below it: one file of 100.
  EXPECT_EQ(first["rows"][0]["totalSize"], 100);
  EXPECT_EQ(first["rows"][0]["fileCount"], 1);
  // A top-level file shows the drive's root name as its location, and a name without an extension
  // is classed as "other".
  EXPECT_EQ(first["rows"][1]["location"], "Meu Drive");
  EXPECT_EQ(first["rows"][1]["fileKind"], "other");
  // Offset 24 with count 10 reaches past the end and returns only the last two rows, f24 and f25.
  // An offset beyond the total returns an empty rows array rather than an error.
  EXPECT_EQ(ids(view.page(top, ctx, 24, 10)), (std::vector<std::string>{"f24", "f25"}));
  EXPECT_TRUE(view.page(top, ctx, 40, 10)["rows"].empty());

  // The top level has an empty path. Folder d's path lists d itself with its name, and an unknown
  // folder id yields exists false instead of failing.
  EXPECT_EQ(first["folder"]["exists"], true);
  EXPECT_TRUE(first["folder"]["path"].empty());
  ViewRequest inner;
  inner.folderId = "d";
  auto docs = view.page(inner, ctx, 0, 10);
  EXPECT_EQ(ids(docs), (std::vector<std::string>{"in"}));
  EXPECT_EQ(docs["folder"]["path"], Json::parse(R"([{"id":"d","name":"Docs"}])"));
  inner.folderId = "gone";
  EXPECT_EQ(view.page(inner, ctx, 0, 10)["folder"]["exists"], false);

  // The new snapshot is built with the previous one passed in. f0 sorts before f1, so the second
  // row on the first page changes, and the version reported is the new one.
  items.push_back(node("f0", false, "file 0"));
  view.setSnapshot(DriveSnapshot::build(items, "pt", view.snapshot().get()), 2);
  auto after = view.page(top, ctx, 0, 2);
  EXPECT_EQ(after["version"], 2);
  EXPECT_EQ(ids(after), (std::vector<std::string>{"d", "f0"}));
}

// v is marked as the vault and s lies inside it. Item p is both pinned and held, while h is only
// held. vaultUnlocked must be set for v's children to appear in its page.
TEST(DriveView, RowsCarryVaultAndOfflineMarks) {
  DriveItem vault = node("v", true, "Cofre");
  vault.special = "vault";
  DriveView view;
  view.setSnapshot(DriveSnapshot::build({vault, node("s", false, "segredo.txt", "v"), node("p", false, "pinned.txt"),
                                         node("h", false, "held.txt"), node("n", false, "plain.txt")},
                                        "pt"),
                   1);
  ViewRequest top;
  OfflineMarks marks;
  marks.pinned = {"p"};
  marks.held = {"p", "h"};
  ViewContext ctx;
  ctx.offline = &marks;
  ctx.vaultUnlocked = true;
  std::map<std::string, Json> rows;
  const Json topPage = view.page(top, ctx, 0, 10);
  // Rows from both pages are merged into one map keyed by id, so each case below can look its item
  // up.
  for (const auto& r : topPage["rows"]) rows[r["id"]] = r;
  ViewRequest inVault;
  inVault.folderId = "v";
  const Json vaultPage = view.page(inVault, ctx, 0, 10);
  for (const auto& r : vaultPage["rows"]) rows[r["id"]] = r;
  // The top level does not list the vault folder; its row is made the same way.
  rows["v"] = view.row(*view.snapshot()->find("v"));

  // Only v and s, the items in or under the vault, report inVault.
  const struct {
    const char* id;
    bool vault, pinned, held;
  } cases[] = {
      {"v", true, false, false}, {"s", true, false, false}, {"p", false, true, true},
      {"h", false, false, true}, {"n", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(rows.count(c.id));
    const Json& r = rows[c.id];
    EXPECT_EQ(r.value("inVault", false), c.vault);
    EXPECT_EQ(r.value("pinned", false), c.pinned);
    EXPECT_EQ(r.value("held", false), c.held);
    // Left out when false, so rows stay small.
    EXPECT_EQ(r.contains("pinned"), c.pinned);
  }
  // Without marks in the context nothing is claimed about the device.
  EXPECT_FALSE(view.page(top, ViewContext{}, 0, 10)["rows"][1].contains("held"));
}

// The query has a plain term, a quoted word, an excluded word and a ".pdf" extension. Only r
// matches, because folder d has no pdf extension.
TEST(DriveView, SearchRowsCarryHighlightsAndTheParsedQuery) {
  DriveView view;
  view.setSnapshot(DriveSnapshot::build({node("d", true, "Relatórios"), node("r", false, "Relatório anual.pdf", "d"),
                                         node("o", false, "outro.txt")},
                                        "pt"),
                   7);
  ViewRequest req;
  req.section = Section::Search;
  req.query = "relatorio \"anual\" -rascunho .pdf";
  auto page = view.page(req, ViewContext{}, 0, 10);
  ASSERT_EQ(ids(page), (std::vector<std::string>{"r"}));
  // Offsets count characters, not UTF-8 bytes: "Relatório" spans 0 to 9 even though "ó" takes two
  // bytes, and "anual" spans 10 to 15.
  EXPECT_EQ(page["rows"][0]["highlight"], Json::parse("[[0,9],[10,15]]"));
  EXPECT_EQ(page["rows"][0]["location"], "Relatórios");
  // The quoted word and the extension are reported apart from terms, which lists only the plain
  // word.
  EXPECT_EQ(page["query"]["terms"], Json::parse(R"(["relatorio"])"));
  EXPECT_EQ(page["query"]["not"], Json::parse(R"(["rascunho"])"));
  EXPECT_EQ(page["query"]["exts"], Json::parse(R"(["pdf"])"));

  // The second argument supplies people entries, each with an id, a name and a number. The prefix
  // "relat" matches both the folder d and file r with equal scores. The folder comes first, and
  // [0,5] highlights the matched prefix. An empty prefix yields no items.
  auto sug = view.suggestions("relat", {{"p", "Relator Silva", 3}});
  ASSERT_EQ(sug["items"].size(), 2u);
  EXPECT_EQ(sug["items"][0]["id"], "d");  // folders first on equal scores
  EXPECT_EQ(sug["items"][0]["highlight"], Json::parse("[[0,5]]"));
  ASSERT_EQ(sug["people"].size(), 1u);
  EXPECT_EQ(sug["people"][0]["name"], "Relator Silva");
  EXPECT_TRUE(view.suggestions("")["items"].empty());
}

}  // namespace
}  // namespace vantor::engine
