/*
 * Tests AllowedFolders and isWithin on a temporary tree. It has sibling folders whose names share
 * a prefix, plus a folder link and a file link inside Fotos that both lead to Outra.
 */
#include "host/guard/folder_guard.h"

#include <gtest/gtest.h>

#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class FolderGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "Fotos/2024");
    fs::create_directories(dir / "Fotos2");
    fs::create_directories(dir / "Outra");
    writeFile(dir / "Fotos/2024/a.jpg", "x");
    writeFile(dir / "Fotos2/b.jpg", "x");
    writeFile(dir / "Outra/segredo.txt", "x");
    fs::create_directory_symlink(dir / "Outra", dir / "Fotos/atalho");
    fs::create_symlink(dir / "Outra/segredo.txt", dir / "Fotos/link.txt");
  }
  TempDir dir;
};

TEST_F(FolderGuardTest, AllowsOnlyInsideChosenFolders) {
  // The profile folder does not exist yet; allow's save creates it.
  AllowedFolders allowed(dir / "profile/allowed-folders.json");
  ASSERT_TRUE(allowed.allow(dir / "Fotos"));
  fs::path root = fs::canonical(dir.path());
  struct Case {
    std::string path;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {"Fotos", nullptr},
      {"Fotos/2024/a.jpg", nullptr},
      {"Fotos/../Fotos", nullptr},
      {"Fotos2", kNotAllowedText},
      {"Fotos2/b.jpg", kNotAllowedText},
      {"Fotos/../Outra/segredo.txt", kNotAllowedText},
      {"Fotos/atalho/segredo.txt", kNotAllowedText},  // a link out of the folder
      {"Fotos/link.txt", kNotAllowedText},
      {"Fotos/nada.jpg", kNotFoundText},
      {"Nada", kNotFoundText},
  };
  for (const auto& c : cases) {
    auto r = allowed.guard(dir / c.path);
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().text(), c.error) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message();
      // guard answers the resolved path, so ".." segments are gone from the result.
      EXPECT_EQ(r.value(), fs::canonical(dir / c.path));
    }
  }
}

TEST(IsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(isWithin("/home/x/Fotos", "/home/x/Fotos"));
  EXPECT_TRUE(isWithin("/home/x/Fotos/2024/a.jpg", "/home/x/Fotos"));
  EXPECT_FALSE(isWithin("/home/x/Fotos2", "/home/x/Fotos"));
  EXPECT_FALSE(isWithin("/home/x", "/home/x/Fotos"));
  // A trailing "/" on the folder ends in an empty component, which counts as a match.
  EXPECT_TRUE(isWithin("/home/x/Fotos/a", "/home/x/Fotos/"));
  EXPECT_TRUE(isWithin("/anything", "/"));
}

TEST_F(FolderGuardTest, AllowingPersistsCompactJsonAndRefusesFiles) {
  fs::path file = dir / "profile/allowed-folders.json";
  {
    AllowedFolders allowed(file);
    // A file and a missing path are both refused.
    EXPECT_FALSE(allowed.allow(dir / "Fotos/2024/a.jpg"));
    EXPECT_FALSE(allowed.allow(dir / "Nada"));
    EXPECT_EQ(allowed.allow(dir / "Fotos/../Fotos"), fs::canonical(dir / "Fotos"));
    EXPECT_TRUE(allowed.allow(dir / "Fotos"));         // again: no duplicate
    // The link is stored as Outra, its target, which makes the second entry.
    EXPECT_TRUE(allowed.allow(dir / "Fotos/atalho"));  // stored as where the link leads
    EXPECT_EQ(allowed.list().size(), 2u);
  }
  // Compact JSON with no spaces, in the order the folders were added.
  std::string expected =
      "[\"" + fs::canonical(dir / "Fotos").string() + "\",\"" + fs::canonical(dir / "Outra").string() + "\"]";
  EXPECT_EQ(readFile(file), expected);
  AllowedFolders reloaded(file);
  EXPECT_EQ(reloaded.list().size(), 2u);
  // The reloaded list allows Outra because it was stored through the link.
  EXPECT_TRUE(reloaded.guard(dir / "Outra/segredo.txt"));
}

TEST_F(FolderGuardTest, BadFilesLoadAsEmpty) {
  // In order: empty, cut short, an object, an array with a number, and a bare string.
  for (const char* content : {"", "{", "{\"a\":1}", "[\"/x\",2]", "\"/x\""}) {
    writeFile(dir / "allowed.json", content);
    AllowedFolders allowed(dir / "allowed.json");
    EXPECT_TRUE(allowed.list().empty()) << content;
  }
  writeFile(dir / "allowed.json", "[\"/x\",\"/y\"]");
  EXPECT_EQ(AllowedFolders(dir / "allowed.json").list().size(), 2u);
  EXPECT_TRUE(AllowedFolders(std::nullopt).list().empty());
}

TEST_F(FolderGuardTest, MigrateTakesTheFirstFiftyOnlyOnce) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    fs::create_directories(dir / ("m/" + std::to_string(i)));
    paths.push_back((dir / ("m/" + std::to_string(i))).string());
  }
  // This makes 61 paths. The bad one sits inside the first 50, so only 49 folders are allowed.
  paths.insert(paths.begin() + 3, (dir / "nao-existe").string());  // skipped, still counts
  fs::path file = dir / "profile/allowed-folders.json";
  AllowedFolders allowed(file);
  allowed.migrate(paths);
  EXPECT_EQ(allowed.list().size(), 49u);
  EXPECT_TRUE(fs::exists(file));
  AllowedFolders again(file);
  // The file now exists, so migrate returns at once and Fotos stays refused.
  again.migrate({(dir / "Fotos").string()});
  EXPECT_EQ(again.list().size(), 49u);
  EXPECT_FALSE(again.guard(dir / "Fotos"));
}

}  // namespace
}  // namespace vantor::host
