#include "cli/drive_paths.h"

#include <gtest/gtest.h>

namespace vantor::cli {
namespace {

engine::DriveItem item(std::string id, std::string name, std::string parent, bool folder, int64_t trashedAt = 0) {
  engine::DriveItem i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.parentId = std::move(parent);
  i.kind = folder ? engine::ItemKind::Folder : engine::ItemKind::File;
  i.trashedAt = trashedAt;
  return i;
}

// /Fotos/2024/a.jpg, /Fotos/velho (trashed), /Docs and a trashed /Docs, a
// file named like a folder, and two live siblings of the same name.
const std::vector<engine::DriveItem> kItems = {
    item("f1", "Fotos", "root", true),
    item("f2", "2024", "f1", true),
    item("a1", "a.jpg", "f2", false),
    item("v1", "velho", "f1", true, 500),
    item("v2", "dentro.txt", "v1", false, 500),
    item("d1", "Docs", "root", true),
    item("d2", "Docs", "root", true, 900),
    item("x1", "Fotos", "d1", false),
    item("t1", "dup.txt", "d1", false),
    item("t2", "dup.txt", "d1", false),
};

TEST(DrivePaths, ResolvesPaths) {
  struct Case {
    std::string path;
    Scope scope;
    std::string want;  // id, "root", or "" for an error
  };
  const Case cases[] = {
      {"/", Scope::Live, "root"},
      {"", Scope::Live, "root"},
      {"/Fotos/2024/a.jpg", Scope::Live, "a1"},
      {"Fotos//2024/", Scope::Live, "f2"},
      {"/fotos", Scope::Live, ""},                // names match exactly
      {"/Fotos/velho", Scope::Live, ""},          // trashed: not live
      {"/Fotos/velho", Scope::Trash, "v1"},
      {"/Fotos/velho/dentro.txt", Scope::Trash, "v2"},
      {"/Docs", Scope::Live, "d1"},
      {"/Docs", Scope::Trash, "d2"},              // the trashed namesake wins
      {"/Docs/Fotos", Scope::Live, "x1"},
      {"/Docs/Fotos/2024", Scope::Live, ""},      // a file is no folder
      {"/Docs/dup.txt", Scope::Live, ""},         // ambiguous
      {"id:t2", Scope::Live, "t2"},
      {"id:v1", Scope::Live, ""},
      {"id:v1", Scope::Trash, "v1"},
      {"id:root", Scope::Live, "root"},
      {"id:nope", Scope::Trash, ""},
  };
  for (const Case& c : cases) {
    auto r = resolvePath(kItems, c.path, c.scope);
    if (c.want.empty()) {
      EXPECT_FALSE(r.ok()) << c.path;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
    EXPECT_EQ(r.value().id(), c.want) << c.path;
  }
}

TEST(DrivePaths, AmbiguityAndMissingItemsSayWhatToDo) {
  auto dup = resolvePath(kItems, "/Docs/dup.txt");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "Há mais de um item chamado “dup.txt”. Use id:ID.");
  auto missing = resolvePath(kItems, "/nada");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Item não encontrado: /nada");
}

TEST(DrivePaths, ListsChildrenAndTheTrash) {
  auto top = childrenOf(kItems, "root");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].id, "d1");
  EXPECT_EQ(top[1].id, "f1");
  auto docs = childrenOf(kItems, "d1");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].name, "Fotos");  // files sorted by name

  auto trash = trashTop(kItems);
  ASSERT_EQ(trash.size(), 2u);  // dentro.txt goes with its folder
  EXPECT_EQ(trash[0].id, "d2");  // newest first
  EXPECT_EQ(trash[1].id, "v1");
}

}  // namespace
}  // namespace vantor::cli
