/*
 * Tests the history against LocalPrefs kept in a temporary directory. Written lists survive
 * reopening, spellings folding to the same text collapse into one, a corrupted stored value reads
 * as empty, and clear drops the key.
 */
#include "engine/view/search_history.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/random.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

class SearchHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random id per run keeps leftover or concurrent test directories from sharing stored prefs.
    m_dir = fs::temp_directory_path() / ("vantor-history-test-" + newId());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing when removal fails.
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
};

TEST_F(SearchHistoryTest, SurvivesReopeningAndReadsGarbageAsEmpty) {
  {
    LocalPrefs prefs(m_dir);
    SearchHistory history(prefs);
    EXPECT_TRUE(history.recent().empty());
    history.remember("relatorio");
    history.remember("fotos");
    EXPECT_EQ(history.remember(" Relatório "), (std::vector<std::string>{"Relatório", "fotos"}));
  }
  {
    LocalPrefs prefs(m_dir);
    SearchHistory history(prefs);
    EXPECT_EQ(history.recent(), (std::vector<std::string>{"Relatório", "fotos"}));
    EXPECT_EQ(prefs.get("drive.recent"), R"(["Relatório","fotos"])");
    EXPECT_EQ(history.forget("FOTOS"), (std::vector<std::string>{"Relatório"}));
    prefs.set("drive.recent", "{broken");
    EXPECT_TRUE(history.recent().empty());
    history.remember("x");
    history.clear();
    EXPECT_FALSE(prefs.get("drive.recent"));
  }
  // Demo mode keeps its own history.
  LocalPrefs demo(m_dir, true);
  EXPECT_TRUE(SearchHistory(demo).recent().empty());
}

}  // namespace
}  // namespace vantor::engine
