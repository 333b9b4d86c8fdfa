/*
 * Tests SaveTable end to end in a temporary folder. The cases cover ids and the partial file,
 * numbering of taken names, byte-limited names with room for the part suffix, concurrent saves of
 * one name, protocol errors, abort, system error texts, and the referrer attributes set on finish.
 * The save helper runs begin, one append and finish with a fixed referrer, and answers the final
 * path.
 */
#include "host/files/saving.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "host/files/cache.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class SavingTest : public ::testing::Test {
 protected:
  AppFolders folders() const {
    // None of these folders exist until begin creates the one it needs.
    return {dir / "Downloads/Pelagon", dir / "Downloads/Vantor", dir / "cache/Vantor/open"};
  }

  // A whole save of `bytes` under `name`, answering the final path.
  fs::path save(const std::string& name, const std::string& bytes,
                const std::optional<std::string>& key = std::nullopt) {
    auto begun = table.begin(folders(), name, key);
    EXPECT_TRUE(begun) << begun.error().message();
    EXPECT_TRUE(table.append(begun.value().first, bytes));
    auto done = table.finish(begun.value().first, "https://exemplo.test/", granted);
    EXPECT_TRUE(done) << done.error().message();
    return done.value();
  }

  TempDir dir;
  SaveTable table;
  GrantedFiles granted;
};

TEST_F(SavingTest, WritesThroughAPartFileAndIssuesIdsInOrder) {
  auto begun = table.begin(folders(), "a/b:c?.txt", std::nullopt);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun.value().first, "w1");
  fs::path final = dir / "Downloads/Pelagon/a_b_c_.txt";
  EXPECT_EQ(begun.value().second, final);
  // Right after begin, the part file exists and the final name does not.
  EXPECT_TRUE(fs::exists(dir / "Downloads/Pelagon/a_b_c_.txt.vantor-part"));
  EXPECT_FALSE(fs::exists(final));
  ASSERT_TRUE(table.append("w1", "olá "));
  ASSERT_TRUE(table.append("w1", "mundo"));
  auto done = table.finish("w1", "https://exemplo.test/", granted);
  ASSERT_TRUE(done);
  EXPECT_EQ(readFile(final), "olá mundo");
  EXPECT_FALSE(fs::exists(dir / "Downloads/Pelagon/a_b_c_.txt.vantor-part"));
  EXPECT_TRUE(granted.contains(fs::canonical(final)));
  // Adding owner_exec leaves the permissions unchanged only when the bit is already set, so this
  // asserts that the saved file is not executable.
  EXPECT_FALSE(fs::status(final).permissions() == (fs::status(final).permissions() | fs::perms::owner_exec));

  auto next = table.begin(folders(), "x", std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_EQ(next.value().first, "w2");
}

TEST_F(SavingTest, NumbersTakenNames) {
  EXPECT_EQ(save("foto.jpg", "1").filename(), "foto.jpg");
  // The second save finds foto.jpg on disk and takes n = 1.
  EXPECT_EQ(save("foto.jpg", "2").filename(), "foto (1).jpg");
  EXPECT_EQ(save("foto.jpg", "3").filename(), "foto (2).jpg");
  EXPECT_EQ(save("arquivo.tar.gz", "1").filename(), "arquivo.tar.gz");
  // Only the last extension is split off, so ".tar" stays in the stem.
  EXPECT_EQ(save("arquivo.tar.gz", "2").filename(), "arquivo.tar (1).gz");
  fs::create_directories(dir / "Downloads/Pelagon/pasta");
  // An existing directory also makes a name taken.
  EXPECT_EQ(save("pasta", "x").filename(), "pasta (1)");
  EXPECT_EQ(readFile(dir / "Downloads/Pelagon/foto (1).jpg"), "2");
}

TEST_F(SavingTest, LongNamesFitTheFileSystemWithTheirPartFile) {
  // 164 characters (within the 180 kept), of two or three bytes each: far
  // past 255 bytes.
  std::string name;
  // Each repeat adds two characters in five bytes, so the name has 164 characters in 404 bytes.
  for (int i = 0; i < 80; ++i) name += "\xc3\xa7\xe2\x82\xac";  // ç€
  name += ".pdf";
  AppFolders limited = folders();
  limited.nameMaxBytes = 255;
  std::vector<std::string> ids;
  std::vector<fs::path> finals;
  // Both saves begin before either finishes, so only finalInUse makes the second one numbered.
  for (int i = 0; i < 2; ++i) {
    auto begun = table.begin(limited, name, std::nullopt);
    ASSERT_TRUE(begun) << begun.error().message();  // ENAMETOOLONG without the cut
    ids.push_back(begun.value().first);
    finals.push_back(begun.value().second);
  }
  auto cached = table.begin(limited, name, std::string("item1"));
  ASSERT_TRUE(cached) << cached.error().message();
  for (const auto& final : finals) {
    // The limit covers the part file's name, so the final name leaves room for the suffix.
    EXPECT_LE(final.filename().string().size() + std::string_view(kPartSuffix).size(), 255u);
    EXPECT_EQ(final.extension(), ".pdf");
  }
  EXPECT_NE(finals[0], finals[1]);
  // The number is added after the cut, so it survives.
  EXPECT_NE(finals[1].filename().string().find(" (1).pdf"), std::string::npos) << "the number survives the cut";
  for (const auto& id : ids) ASSERT_TRUE(table.finish(id, "https://exemplo.test/", granted));
  EXPECT_TRUE(fs::exists(finals[0]) && fs::exists(finals[1]));

  // The open-with cache finds the copy it wrote under the same cut name.
  ASSERT_TRUE(table.append(cached.value().first, "abc"));
  auto done = table.finish(cached.value().first, "https://exemplo.test/", granted);
  ASSERT_TRUE(done);
  // findCached, given the same key, name and limit, must arrive at the path that finish returned.
  EXPECT_EQ(findCached(limited.cacheRoot, "item1", name, 3, limited.nameMaxBytes), done.value());
}

TEST_F(SavingTest, ConcurrentSavesOfOneNameStayApart) {
  auto a = table.begin(folders(), "foto.jpg", std::nullopt);
  // b begins while a is pending and nothing is on disk yet, so only the pending check keeps them
  // apart.
  auto b = table.begin(folders(), "foto.jpg", std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value().second, b.value().second);

  // Into the cache both saves target one path; each has its own part file and
  // the last to finish wins.
  auto c = table.begin(folders(), "doc.pdf", std::string("item1"));
  auto d = table.begin(folders(), "doc.pdf", std::string("item1"));
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c.value().second, d.value().second);
  ASSERT_TRUE(table.append(c.value().first, "primeiro"));
  ASSERT_TRUE(table.append(d.value().first, "segundo"));
  ASSERT_TRUE(table.finish(c.value().first, "https://exemplo.test/", granted));
  EXPECT_EQ(readFile(c.value().second), "primeiro");
  ASSERT_TRUE(table.finish(d.value().first, "https://exemplo.test/", granted));
  // Whichever save finishes last replaces the earlier file.
  EXPECT_EQ(readFile(c.value().second), "segundo");
  EXPECT_EQ(c.value().second, dir / "cache/Vantor/open/item1/doc.pdf");
}

TEST_F(SavingTest, ProtocolErrors) {
  auto begun = table.begin(folders(), "a.txt", std::nullopt);
  ASSERT_TRUE(begun);
  std::string id = begun.value().first;
  // Finishing with no append still produces a file, which is empty.
  ASSERT_TRUE(table.finish(id, "https://exemplo.test/", granted));
  auto late = table.append(id, "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), kNotOpenText);
  auto twice = table.finish(id, "https://exemplo.test/", granted);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), kNotOpenText);
  EXPECT_FALSE(table.append("w999", "x"));
  table.abort("w999");  // unknown: silently fine
  EXPECT_EQ(table.pending(), 0u);
}

TEST_F(SavingTest, AbortRemovesThePartFile) {
  auto begun = table.begin(folders(), "grande.bin", std::nullopt);
  ASSERT_TRUE(begun);
  ASSERT_TRUE(table.append(begun.value().first, "parte"));
  table.abort(begun.value().first);
  EXPECT_TRUE(fs::is_empty(dir / "Downloads/Pelagon"));
  EXPECT_FALSE(table.append(begun.value().first, "x"));
}

TEST_F(SavingTest, FailuresCarryTheSystemText) {
  // The Downloads folder cannot be created where a file stands.
  writeFile(dir / "Downloads/Pelagon", "not a folder");
  auto r = table.begin(folders(), "a.txt", std::nullopt);
  ASSERT_FALSE(r);
  // The system's reason, in the program's words (translated by the page).
  EXPECT_EQ(r.error().text(), "Parte do caminho não é uma pasta.");
  // The part file cannot be created where a folder stands.
  fs::create_directories(dir / "cache/Vantor/open/k/b.txt.vantor-part");
  auto c = table.begin(folders(), "b.txt", std::string("k"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "Não foi possível criar o arquivo: {0}");
  EXPECT_EQ(table.pending(), 0u);
  // A failed begin does not use up a write id.
  fs::remove(dir / "Downloads/Pelagon");
  // Neither failed begin used up an id.
  EXPECT_EQ(table.begin(folders(), "a.txt", std::nullopt).value().first, "w1");
}

TEST_F(SavingTest, FinishedFilesCarryTheWebMark) {
  fs::path final = save("nota.pdf", "pdf");
  char value[256] = {};
  ssize_t n = ::getxattr(final.c_str(), "user.xdg.referrer.url", value, sizeof value);
  // getxattr returns the value's length, or -1 with errno set; ENOTSUP means the file system has
  // no user attributes, so the test is skipped.
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(value, n), "https://exemplo.test/");
  // The origin attribute also holds the referrer passed to finish.
  n = ::getxattr(final.c_str(), "user.xdg.origin.url", value, sizeof value);
  EXPECT_EQ(std::string(value, n), "https://exemplo.test/");
}

}  // namespace
}  // namespace vantor::host
