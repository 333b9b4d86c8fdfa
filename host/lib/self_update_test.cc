/*
 * Tests selfUpdate with a fake target whose executable is a temp "bin/vantor" and whose restart
 * and quit only record calls. Refusals must leave the folder listing, the program's content and
 * the call counts unchanged. A success writes the body, keeps the old program as "vantor.old",
 * leaves no "vantor.new", sets owner execute, and restarts and quits once. Bodies start with this
 * test binary's first 64 bytes, so the image check accepts them.
 */
#include "host/lib/self_update.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// An executable of `size` bytes with this test program's own header, so it
// counts as built for this processor.
std::string elf(size_t size, char fill = 'n') {
  // Reads the running binary's first 64 bytes through Linux's /proc/self/exe.
  std::string own(64, '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(own.data(), 64);
  std::string bytes(size, fill);
  // For sizes under 64, replace widens the string to the 64 header bytes, which is all elf(8)
  // needs to read byte 4.
  bytes.replace(0, own.size(), own);
  return bytes;
}

// elf(600000) with `bytes` written at `at`.
std::string elfWith(size_t at, std::string_view bytes) {
  std::string e = elf(600000);
  // Overwrites in place, so the length stays 600000.
  e.replace(at, bytes.size(), bytes);
  return e;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted, so listings taken at different times compare equal.
  std::sort(names.begin(), names.end());
  return names;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir / "bin/vantor";
    writeFile(exe, "old program");
    // The lambdas capture `this`; the fixture outlives every selfUpdate call.
    target.executable = [this]() -> Result<fs::path> { return exe; };
    target.restart = [this](const fs::path& p) -> Result<void> {
      restarted.push_back(p);
      return {};
    };
    target.quit = [this] { ++quits; };
  }
  TempDir dir;
  fs::path exe;
  UpdateTarget target;
  std::vector<fs::path> restarted;
  int quits = 0;
};

TEST_F(SelfUpdateTest, RefusalsTouchNoFile) {
  struct Case {
    bool raw;
    std::string body;
    const char* text;
  } cases[] = {
      {false, elf(600000), "Dados de atualização inválidos."},
      {true, elf(400000), "O arquivo de atualização não é um programa válido."},
      {true, elf(kMinUpdateBytes - 1), "O arquivo de atualização não é um programa válido."},
      {true, std::string(600000, 'M'), "O arquivo de atualização não é um programa válido."},
      {true, "MZ" + std::string(600000, 0), "O arquivo de atualização não é um programa válido."},
      // An ELF program for another processor, or of the other word size.
      {true, elfWith(18, std::string_view("\x28\x00", 2)), "O arquivo de atualização não é um programa válido."},
      {true, elfWith(4, elf(8)[4] == 2 ? "\x01" : "\x02"), "O arquivo de atualização não é um programa válido."},
      {true, "", "O arquivo de atualização não é um programa válido."},
  };
  // The listing taken before the calls; each refusal must leave it as it was.
  auto before = listing(dir / "bin");
  for (const auto& c : cases) {
    auto r = selfUpdate(c.raw, c.body, &target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(listing(dir / "bin"), before);
    EXPECT_EQ(readFile(exe), "old program");
  }
  EXPECT_TRUE(restarted.empty());
  EXPECT_EQ(quits, 0);
}

TEST_F(SelfUpdateTest, SwapsKeepsThePreviousAndRestartsAfterwards) {
  // A leftover "vantor.old" is removed and replaced by the current program.
  writeFile(dir / "bin/vantor.old", "older still");
  // Exactly kMinUpdateBytes passes, because only sizes below it are refused.
  std::string body = elf(kMinUpdateBytes);
  ASSERT_TRUE(selfUpdate(true, body, &target));
  EXPECT_EQ(readFile(exe), body);
  EXPECT_EQ(readFile(dir / "bin/vantor.old"), "old program");
  EXPECT_FALSE(fs::exists(dir / "bin/vantor.new"));
  // Set by makeRunnable on `next` before it was renamed into place.
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(restarted, std::vector<fs::path>{exe});
  EXPECT_EQ(quits, 1);
}

TEST_F(SelfUpdateTest, AWriteFailureLeavesTheProgramAlone) {
  // A non-empty folder at the `next` path makes File::create fail, which takes the write-failure
  // path.
  fs::create_directories(dir / "bin/vantor.new/ocupado");  // the new file cannot be created
  auto r = selfUpdate(true, elf(kMinUpdateBytes), &target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Não foi possível gravar a atualização ({0}). Baixe pela página do Pelagon.");
  EXPECT_EQ(readFile(exe), "old program");
  EXPECT_EQ(quits, 0);
}

TEST_F(SelfUpdateTest, AMissingProgramCannotBeSwapped) {
  // The first rename fails, so the "no permission" message comes back even though the file is
  // missing, and `next` is cleaned up.
  fs::remove(exe);
  auto r = selfUpdate(true, elf(kMinUpdateBytes), &target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Sem permissão para trocar o programa ({0}). Baixe pela página do Pelagon.");
  EXPECT_FALSE(fs::exists(dir / "bin/vantor.new"));
  EXPECT_EQ(quits, 0);
}

TEST_F(SelfUpdateTest, WithoutATargetNothingIsReplaced) {
  // With nullptr the test binary's own path is used for the store check, then every body check
  // passes before the no-target refusal.
  auto r = selfUpdate(true, elf(kMinUpdateBytes), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "A atualização só pode ser instalada pelo programa para computador.");
  // The cheap checks still answer first.
  EXPECT_EQ(selfUpdate(false, "", nullptr).error().text(), "Dados de atualização inválidos.");
}

}  // namespace
}  // namespace vantor::host
