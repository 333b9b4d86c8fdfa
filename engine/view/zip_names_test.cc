/*
 * Tests sanitizeZipName against a table, uniqueZipPath's case-insensitive numbering and where it
 * places the number, and planZip on small snapshots. The node helper gives files a default size of
 * 10 and folders 0; totalSize sums the sizes of the planned entries.
 */
#include "engine/view/zip_names.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

DriveItem node(std::string id, bool isFolder, std::string name, std::string parent = "root", int64_t size = 10) {
  DriveItem d;
  d.id = std::move(id);
  d.kind = isFolder ? ItemKind::Folder : ItemKind::File;
  d.name = std::move(name);
  d.parentId = std::move(parent);
  d.size = isFolder ? 0 : size;
  return d;
}

std::vector<std::string> paths(const ZipPlan& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.path);
  return out;
}

TEST(SanitizeZipName, Table) {
  // Each pair is an input and its sanitized form. " . " trims to ".", which is all dots and so
  // becomes "_", and accented UTF-8 passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"x:y?.txt", "x_y_.txt"},
      {"a\\b/c*d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {std::string("tab\there\x01", 10), "tab_here__"},  // the last one is a NUL
      {"  spaced  ", "spaced"},
      {"...", "_"},
      {"", "_"},
      {"   ", "_"},
      {" . ", "_"},
      {"ação.pdf", "ação.pdf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeZipName(in), out) << in;
}

TEST(UniqueZipPath, CaseInsensitiveWithExtension) {
  // One set is shared across the calls, so each call sees every path chosen before it.
  std::unordered_set<std::string> used;
  EXPECT_EQ(uniqueZipPath("a.jpg", used), "a.jpg");
  EXPECT_EQ(uniqueZipPath("A.JPG", used), "A (1).JPG");
  EXPECT_EQ(uniqueZipPath("a.jpg", used), "a (2).jpg");
  EXPECT_EQ(uniqueZipPath("d/.env", used), "d/.env");
  EXPECT_EQ(uniqueZipPath("d/.env", used), "d/.env (1)");      // a leading dot is no extension
  EXPECT_EQ(uniqueZipPath("v1.0/readme", used), "v1.0/readme");
  EXPECT_EQ(uniqueZipPath("v1.0/readme", used), "v1.0/readme (1)");  // the dot is in a folder name
}

TEST(PlanZip, PrefixesOnlyForSeveralItems) {
  auto s = DriveSnapshot::build({node("first", true, "First"), node("a1", false, "a.jpg", "first", 5),
                                 node("second", true, "Second"), node("a2", false, "a.jpg", "second", 7),
                                 node("deep", true, "x:y", "second"), node("b", false, "b.txt", "deep", 1)},
                                "pt");
  // Both folders hold "a.jpg" but the name prefixes keep the paths apart. "x:y" becomes "x_y", and
  // totalSize is 5 + 7 + 1 = 13.
  auto two = planZip(*s, {"first", "second"}, 2026, 3, 7);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(paths(two.value()), (std::vector<std::string>{"First/a.jpg", "Second/a.jpg", "Second/x_y/b.txt"}));
  EXPECT_EQ(two.value().archiveName, "Pelagon 2026-03-07.zip");
  EXPECT_EQ(two.value().totalSize, 13);

  // A single folder gets no prefix, and the archive takes the folder's own name.
  auto one = planZip(*s, {"second"}, 2026, 3, 7);
  EXPECT_EQ(paths(one.value()), (std::vector<std::string>{"a.jpg", "x_y/b.txt"}));
  EXPECT_EQ(one.value().archiveName, "Second.zip");
}

TEST(PlanZip, SameNamedFilesAndEmptyFolders) {
  auto s = DriveSnapshot::build({node("f1", false, "a.jpg"), node("d", true, "Pasta"), node("f2", false, "a.jpg", "d"),
                                 node("empty", true, "Vazia"), node("inner", true, "Dentro", "empty"),
                                 node("dots", true, "..."), node("t", false, "t.txt", "dots"),
                                 node("trashed", false, "old.txt", "empty")},
                                "pt");
  // Two selected files with the same name at the archive's top get "a.jpg" and "a (1).jpg" in
  // selection order.
  auto files = planZip(*s, {"f1", "f2"}, 2026, 1, 2);
  EXPECT_EQ(paths(files.value()), (std::vector<std::string>{"a.jpg", "a (1).jpg"}));
  // A folder holding only empty folders (and trashed files) has nothing.
  auto items = s->items();
  // The last item is old.txt inside "empty". Trashing it leaves "empty" holding only the folder
  // "inner", which has nothing below it.
  items.back().trashedAt = 1;
  auto s2 = DriveSnapshot::build(items, "pt");
  auto none = planZip(*s2, {"empty"}, 2026, 1, 2);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Não há arquivos para baixar.");
  EXPECT_FALSE(planZip(*s2, {}, 2026, 1, 2).ok());
  // A folder named "..." becomes "_".
  auto dots = planZip(*s2, {"dots", "f1"}, 2026, 1, 2);
  EXPECT_EQ(paths(dots.value()), (std::vector<std::string>{"_/t.txt", "a.jpg"}));
  EXPECT_EQ(planZip(*s2, {"dots"}, 2026, 1, 2).value().archiveName, "_.zip");
}

TEST(PlanZip, DisplayNamesAreUsed) {
  auto s = DriveSnapshot::build({node("m", true, "Músicas"), node("s", false, "s.mp3", "m")}, "pt");
  auto shown = [](const DriveItem& d) { return d.name == "Músicas" ? std::string("Music") : d.name; };
  // The display-name callback is used for the archive name as well as for entry paths, so the
  // folder's shown name "Music" names the zip.
  auto p = planZip(*s, {"m"}, 2026, 1, 2, shown);
  EXPECT_EQ(p.value().archiveName, "Music.zip");
}

}  // namespace
}  // namespace vantor::engine
