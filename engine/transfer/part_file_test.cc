/*
 * Exercises PartFile and sweepPartFiles on real files in a per-test temporary folder named from
 * the process id and the test name, so parallel test processes do not share a folder. names()
 * lists the folder sorted and read() returns a file's bytes. Together they let each test check
 * both the content at the target and that no part file is left beside it.
 */
#include "engine/transfer/part_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include "base/error.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

class PartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("part-file-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears whatever an earlier run under the same name left behind.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(m_dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path m_dir;
};

// Checks only the shape of UTF-8: the lead byte gives a length of 1 to 4, and each following byte
// must be 10xxxxxx.
bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // For example, (c >> 5) == 6 matches 110xxxxx, the lead of a two-byte character.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(PartFileName, StaysWithinTheLongestNameWithoutSplittingACharacter) {
  std::string accents;
  // Example with the 14-byte tag: fixed is 2 + 14 + 12 = 28, leaving 227 bytes for the name. Byte
  // 227 falls inside an é, so the name is cut back to 226 bytes (113 é).
  for (int i = 0; i < 120; ++i) accents += "é";  // 240 bytes
  const std::string tag = "abcdefghijklmn";
  struct Case {
    std::string name;
    bool whole;  // kept whole
  } cases[] = {
      {"relatório.pdf", true},
      {accents + ".txt", false},
      {std::string(255, 'a'), false},
      {std::string(200, 'b') + "€€€€€€€€€€€€€€€€€€€€", false},
  };
  for (const auto& c : cases) {
    const std::string part = partFileName(c.name, tag);
    EXPECT_LE(part.size(), kLongestFileName) << c.name;
    EXPECT_TRUE(validUtf8(part)) << c.name;
    EXPECT_EQ(part.substr(part.size() - kPartSuffix.size()), kPartSuffix);
    // The tag sits right before the suffix, with its dot at size − 12 − 14 − 1.
    EXPECT_EQ(part.find("." + tag + std::string(kPartSuffix)), part.size() - kPartSuffix.size() - tag.size() - 1);
    if (c.whole) {
      // A short name is kept whole, so the result only adds the leading dot, the tag and the
      // suffix.
      EXPECT_EQ(part, "." + c.name + "." + tag + std::string(kPartSuffix));
    }
  }
}

TEST_F(PartFileTest, CommitPutsTheBytesAtTheTargetAndLeavesNothingElse) {
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "é";
  // A 244-byte target forces a cut part file name, yet commit still renames it to the full target
  // name.
  const fs::path target = m_dir / (accents + ".txt");
  {
    PartFile part(target);
    EXPECT_EQ(part.path().parent_path(), m_dir);
    part.write("olá, ");
    part.write("mundo");
    part.commit();
  }
  EXPECT_EQ(read(target), "olá, mundo");
  // Only the target remains, because the part file was renamed, not copied.
  EXPECT_EQ(names(), std::vector<std::string>{target.filename().string()});
}

TEST_F(PartFileTest, AnUncommittedFileIsRemoved) {
  {
    PartFile part(m_dir / "a.bin");
    part.write("meio arquivo");
    EXPECT_TRUE(fs::exists(part.path()));
  }
  // Destruction without commit removed the part file, so the folder is empty.
  EXPECT_TRUE(names().empty());
}

TEST_F(PartFileTest, SweepRemovesOnlyPartFilesNobodyWrites) {
  // Left by a process that died: nobody holds it.
  std::ofstream(m_dir / ".velho.txt.abcdefghijklmn.vantor-part") << "resto";
  // Not ours, whatever they look like.
  std::ofstream(m_dir / "foto.jpg.vantor-part") << "x";
  std::ofstream(m_dir / "notas.txt") << "x";
  fs::create_directories(m_dir / ".pasta.vantor-part");
  // live holds its lock while the sweep runs.
  PartFile live(m_dir / "novo.bin");
  live.write("em andamento");

  // Only .velho… is taken. foto.jpg.vantor-part lacks the leading dot, notas.txt lacks the suffix,
  // and .pasta.vantor-part is a folder.
  EXPECT_EQ(sweepPartFiles(m_dir), 1);
  EXPECT_TRUE(fs::exists(live.path()));
  EXPECT_FALSE(fs::exists(m_dir / ".velho.txt.abcdefghijklmn.vantor-part"));
  EXPECT_TRUE(fs::exists(m_dir / "foto.jpg.vantor-part"));
  EXPECT_TRUE(fs::exists(m_dir / "notas.txt"));
  EXPECT_TRUE(fs::exists(m_dir / ".pasta.vantor-part"));
  live.commit();
  EXPECT_EQ(read(m_dir / "novo.bin"), "em andamento");
  // A missing folder answers 0 and does not throw, because the iterator's error ends the loop.
  EXPECT_EQ(sweepPartFiles(m_dir / "nao-existe"), 0);
}

TEST_F(PartFileTest, AFolderThatCannotBeWrittenFailsWithTheSaveText) {
  try {
    // The folder falta was never created, so creating the part file fails in the constructor.
    PartFile part(m_dir / "falta" / "a.bin");
    FAIL() << "no error";
  } catch (const Error& e) {
    // text() is compared here, the template with {0}, so the system's error wording does not
    // matter.
    EXPECT_EQ(e.text(), "Não foi possível salvar o arquivo: {0}");
  }
}

}  // namespace
}  // namespace vantor::engine
