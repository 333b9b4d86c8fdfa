// Self-update with the Windows rules: "MZ" images, vantor.new.exe and
// vantor.old.exe beside the program, Store copies left to the Store.
#include <gtest/gtest.h>

#include "host/files/opening.h"
#include "host/lib/self_update.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Builds a string of the given size that passes the MZ check; size must be at least 2 for the
// subtraction.
std::string image(size_t size) { return "MZ" + std::string(size - 2, 'p'); }

TEST(WindowsUpdate, RulesForTheExecutable) {
  // Only the extension changes: .exe becomes .new.exe and .old.exe in the same folder.
  auto rules = updateRules(L"C:\\Apps\\Pelagon\\vantor.exe");
  EXPECT_EQ(rules.next, fs::path(L"C:\\Apps\\Pelagon\\vantor.new.exe"));
  EXPECT_EQ(rules.previous, fs::path(L"C:\\Apps\\Pelagon\\vantor.old.exe"));
  EXPECT_TRUE(isExecutableImage("MZ\x90"));
  EXPECT_FALSE(isExecutableImage("\x7f" "ELF"));
  EXPECT_FALSE(isExecutableImage("M"));
  struct Case {
    const wchar_t* path;
    bool store;
  } cases[] = {
      {L"C:\\Program Files\\WindowsApps\\Pelagon_1.0\\vantor.exe", true},
      {L"C:\\PROGRAM FILES\\WINDOWSAPPS\\P\\vantor.exe", true},
      {L"C:/Program Files/windowsapps/P/vantor.exe", true},
      {L"C:\\Users\\ana\\AppData\\Local\\Pelagon\\vantor.exe", false},
      {L"C:\\WindowsAppsX\\vantor.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isStoreInstall(c.path), c.store) << fs::path(c.path).string();
}

class WindowsSelfUpdate : public ::testing::Test {
 protected:
  // executable reports the temporary copy, and restart and quit only record their calls, so
  // selfUpdate runs without restarting or stopping the test process.
  void SetUp() override {
    exe = dir / "Pelagon/vantor.exe";
    writeFile(exe, "programa antigo");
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

TEST_F(WindowsSelfUpdate, SwapsTheExecutable) {
  // A leftover .old.exe from an earlier update must give way to the current program.
  writeFile(dir / "Pelagon/vantor.old.exe", "mais antigo");
  // A valid image of exactly kMinUpdateBytes, which the update accepts.
  std::string body = image(kMinUpdateBytes);
  ASSERT_TRUE(selfUpdate(true, body, &target));
  EXPECT_EQ(readFile(exe), body);
  EXPECT_EQ(readFile(dir / "Pelagon/vantor.old.exe"), "programa antigo");
  EXPECT_FALSE(fs::exists(dir / "Pelagon/vantor.new.exe"));
  // The restart targets the original path, which now holds the new image, and quit is asked for
  // once.
  EXPECT_EQ(restarted, std::vector<fs::path>{exe});
  EXPECT_EQ(quits, 1);
}

TEST_F(WindowsSelfUpdate, RefusesWhatIsNotAWindowsProgram) {
  std::string elf = "\x7f" "ELF" + std::string(kMinUpdateBytes, 'e');
  // One image fails the MZ check and the other is an MZ image of another size; both are refused
  // with the same text.
  for (const std::string& body : {elf, image(400000)}) {
    auto r = selfUpdate(true, body, &target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "O arquivo de atualização não é um programa válido.");
  }
  // On refusal the old program stays, no .new.exe is left and quit is never called.
  EXPECT_EQ(readFile(exe), "programa antigo");
  EXPECT_FALSE(fs::exists(dir / "Pelagon/vantor.new.exe"));
  EXPECT_EQ(quits, 0);
}

TEST_F(WindowsSelfUpdate, StoreCopiesAreUpdatedByTheStore) {
  // A path inside a WindowsApps folder makes isStoreInstall true, so the update is refused and the
  // program file stays as it was.
  exe = dir / "WindowsApps/Pelagon/vantor.exe";
  writeFile(exe, "da loja");
  auto r = selfUpdate(true, image(kMinUpdateBytes), &target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Na versão da Microsoft Store, as atualizações vêm pela própria loja.");
  EXPECT_EQ(readFile(exe), "da loja");
}

class RecordingShell : public Shell {
 public:
  Result<void> openPath(const fs::path& p) override {
    opened.push_back(p);
    return {};
  }
  Result<void> revealPath(const fs::path& p) override {
    revealed.push_back(p);
    return {};
  }
  Result<void> openUri(const std::string& uri) override {
    uris.push_back(uri);
    return {};
  }
  std::vector<fs::path> opened, revealed;
  std::vector<std::string> uris;
};

TEST(WindowsOpening, ProgramsInDisguiseAreShownNotOpened) {
  TempDir dir;
  AppFolders folders{dir / "Pelagon", dir / "Vantor", dir / "cache"};
  GrantedFiles granted;
  RecordingShell shell;
  // A text-named file whose bytes start with MZ and an upper-case .EXE are both refused, while
  // plain text opens.
  writeFile(folders.downloads / "nota.txt", "MZ\x90\x00 um programa");
  writeFile(folders.downloads / "carta.txt", "texto");
  writeFile(folders.downloads / "SETUP.EXE", "MZ");
  for (const char* name : {"nota.txt", "SETUP.EXE"}) {
    auto r = openPath(folders.downloads / name, folders, granted, shell);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), kProgramRefusedText);
  }
  // Each refused file is revealed in its folder instead of being opened.
  EXPECT_EQ(shell.revealed.size(), 2u);
  ASSERT_TRUE(openPath(folders.downloads / "carta.txt", folders, granted, shell));
  EXPECT_EQ(shell.opened.size(), 1u);
}

TEST(WindowsOpening, TheStoresUpdatesPageOpens) {
  RecordingShell shell;
  LinkAllowlist none;
  // With an empty allowlist only this store page opens; the other store address is refused and
  // never reaches the shell.
  ASSERT_TRUE(openLink("ms-windows-store://downloadsandupdates", none, shell));
  EXPECT_FALSE(openLink("ms-windows-store://pdp/?productid=X", none, shell));
  EXPECT_EQ(shell.uris, std::vector<std::string>{"ms-windows-store://downloadsandupdates"});
}

}  // namespace
}  // namespace vantor::host
