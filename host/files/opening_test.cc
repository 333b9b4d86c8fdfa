/*
 * Tests the open, reveal and link rules against a temporary folder tree. FakeShell records each
 * path or address instead of acting on it, so a test can check both the result and whether
 * anything was opened or revealed. OpeningTest creates the downloads and cache folders, leaves the
 * older downloads folder absent, and allows a separate "sync" folder only through the folder
 * guard.
 */
#include "host/files/opening.h"

#include <gtest/gtest.h>

#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

class FakeShell : public Shell {
 public:
  Result<void> openPath(const fs::path& p) override {
    opened.push_back(p);
    return {};
  }
  // The path is recorded even when revealFails makes the call return an error.
  Result<void> revealPath(const fs::path& p) override {
    revealed.push_back(p);
    // The error's message is the text filled into "{0}", which is what the refusal test reads
    // through message().
    if (revealFails) return Error("{0}", {"sem gerenciador de arquivos"});
    return {};
  }
  Result<void> openUri(const std::string& uri) override {
    uris.push_back(uri);
    return {};
  }
  std::vector<fs::path> opened, revealed;
  std::vector<std::string> uris;
  bool revealFails = false;
};

class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values go in field order (downloads, legacyDownloads, cacheRoot), and only the first and
    // last folders are created.
    folders = {dir / "Downloads/Pelagon", dir / "Downloads/Vantor", dir / "cache/Vantor/open"};
    fs::create_directories(folders.downloads);
    fs::create_directories(folders.cacheRoot);
    fs::create_directories(dir / "sync");
    // Only the folder guard knows "sync", so files there can be revealed but not opened.
    allowed.allow(dir / "sync");
  }
  TempDir dir;
  AppFolders folders;
  GrantedFiles granted;
  AllowedFolders allowed{std::nullopt};
  FakeShell shell;
};

TEST_F(OpeningTest, OpensDocumentsFromTheProgramsFolders) {
  writeFile(folders.downloads / "nota.pdf", "%PDF");
  writeFile(folders.cacheRoot / "item/foto.jpg", "jpg");
  writeFile(dir / "Downloads/Vantor/antigo.txt", "txt");  // the older folder is only absent until used
  ASSERT_TRUE(openPath(folders.downloads / "nota.pdf", folders, granted, shell));
  ASSERT_TRUE(openPath(folders.cacheRoot / "item/foto.jpg", folders, granted, shell));
  // This file's folder is created only by writeFile, after SetUp, and openGuard still accepts it.
  ASSERT_TRUE(openPath(dir / "Downloads/Vantor/antigo.txt", folders, granted, shell));
  EXPECT_EQ(shell.opened.size(), 3u);
  EXPECT_TRUE(shell.revealed.empty());
}

TEST_F(OpeningTest, RefusesFilesOutsideUnlessSavedThisRun) {
  writeFile(dir / "sync/doc.pdf", "%PDF");
  // openGuard does not consult AllowedFolders, so a file in "sync" is denied.
  auto r = openPath(dir / "sync/doc.pdf", folders, granted, shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kOpenDeniedText);
  // The missing file fails to canonicalize before any folder is checked, so the answer is
  // not-found rather than denied.
  auto missing = openPath(dir / "nada.pdf", folders, granted, shell);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kOpenNotFoundText);
  // A link inside the downloads folder that leads outside is judged by its target.
  fs::create_symlink(dir / "sync/doc.pdf", folders.downloads / "link.pdf");
  // The link sits inside Downloads, but its canonical target is in "sync", so it is refused and
  // nothing opens.
  EXPECT_FALSE(openPath(folders.downloads / "link.pdf", folders, granted, shell));
  EXPECT_TRUE(shell.opened.empty());

  // Granting the canonical path is what lets the same call succeed.
  granted.add(fs::canonical(dir / "sync/doc.pdf"));
  EXPECT_TRUE(openPath(dir / "sync/doc.pdf", folders, granted, shell));
}

TEST_F(OpeningTest, ProgramsAreShownInsteadOfOpened) {
  struct Case {
    const char* name;
    const char* bytes;
    bool executable;
  } cases[] = {
      {"setup.exe", "MZ", false},
      {"SETUP.EXE", "MZ", false},
      {"relatorio.docm", "PK", false},
      {".bat", "echo", false},
      {"run.sh", "#!/bin/sh", false},
      {"app.desktop", "[Desktop Entry]", false},
      {"Tool.AppImage", "x", false},
      {"programa",
       "\x7f"
       "ELF....",
       false},
      {"script.txt", "#!/bin/sh", true},
  };
  // The rows whose extension is not in kBlocked (".desktop", ".AppImage", the ELF bytes, and
  // "script.txt" with its owner execute bit) can only be refused through looksLikeProgram.
  for (const auto& c : cases) {
    fs::path p = folders.downloads / c.name;
    writeFile(p, c.bytes);
    if (c.executable) fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
    // Clearing the list each round makes the count of one refer to this file alone.
    shell.revealed.clear();
    auto r = openPath(p, folders, granted, shell);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), kProgramRefusedText) << c.name;
    ASSERT_EQ(shell.revealed.size(), 1u) << c.name;
    // The path revealed is the canonical one, not the path that was passed in.
    EXPECT_EQ(shell.revealed[0], fs::canonical(p));
  }
  EXPECT_TRUE(shell.opened.empty());
  // When showing fails, its text is the answer.
  shell.revealFails = true;
  // With revealing broken, the reveal error replaces the refusal text.
  auto r = openPath(folders.downloads / "setup.exe", folders, granted, shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sem gerenciador de arquivos");
}

TEST_F(OpeningTest, BlockedExtensionsAreExactlyTheListed) {
  EXPECT_TRUE(hasBlockedExtension("a.EXE"));
  EXPECT_TRUE(hasBlockedExtension("a.settingcontent-ms"));
  // A name that is nothing but an extension still counts, as the last dot is at 0.
  EXPECT_TRUE(hasBlockedExtension(".bash"));
  EXPECT_FALSE(hasBlockedExtension("a.pdf"));
  EXPECT_FALSE(hasBlockedExtension("sem-extensao"));
  EXPECT_FALSE(hasBlockedExtension("a.exe.txt"));
  EXPECT_FALSE(hasBlockedExtension("a."));
}

TEST_F(OpeningTest, RevealFallsBackToTheFolderGuard) {
  writeFile(dir / "sync/doc.pdf", "%PDF");
  writeFile(dir / "fora.pdf", "%PDF");
  // doc.pdf fails openGuard but passes the folder guard, so it is revealed.
  ASSERT_TRUE(revealPath(dir / "sync/doc.pdf", folders, granted, allowed, shell));
  EXPECT_EQ(shell.revealed.back(), fs::canonical(dir / "sync/doc.pdf"));
  auto r = revealPath(dir / "fora.pdf", folders, granted, allowed, shell);
  ASSERT_FALSE(r);
  // fora.pdf is outside every guard; the folder guard's kNotAllowedText is returned, not
  // kOpenDeniedText.
  EXPECT_EQ(r.error().text(), kNotAllowedText);
  auto missing = revealPath(dir / "nada.pdf", folders, granted, allowed, shell);
  ASSERT_FALSE(missing);
  // Not-found also comes from the folder guard, since openGuard's error is dropped before the
  // fallback.
  EXPECT_EQ(missing.error().text(), kNotFoundText);
}

TEST(LinkAllowed, AcceptsOnlyPlainHttpsToListedHosts) {
  LinkAllowlist list{{"pelagon.app"}, {"ajuda.test"}};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://pelagon.app", true},
      {"https://pelagon.app/", true},
      {"https://PELAGON.app/download?x=1#y", true},
      {"https://pelagon.app?x", true},
      {"https://ajuda.test/a", true},
      {"https://docs.ajuda.test/a", true},
      {"http://pelagon.app/", false},
      {"HTTPS://pelagon.app/", false},
      {"https://pelagon.app:443/", false},
      {"https://user@pelagon.app/", false},
      {"https://pelagon.app.evil.test/", false},
      {"https://www.pelagon.app/", false},
      {"https://evilajuda.test/", false},
      {"https://evil.test\\.ajuda.test/", false},
      {"https://pelagon.app/a b", false},
      {"https://pelagon.app/a\tb", false},
      {"https://pelagon.app/a\u00a0b", false},
      {"https://pelagon.app/a\u2028b", false},
      {"https://pelagon.app/\u0085", false},
      {"https://pelagon.app/a\x7f", false},
      {"https:///pelagon.app", false},
      {"javascript:alert(1)", false},
      {"ms-windows-store://downloadsandupdates", false},
  };
  for (const auto& c : cases) EXPECT_EQ(linkAllowed(c.url, list), c.allowed) << c.url;
}

TEST(OpenLink, RefusesBeforeOpening) {
  FakeShell shell;
  LinkAllowlist list{{"pelagon.app"}, {}};
  // http fails linkAllowed, so the shell is never called and uris stays empty.
  auto r = openLink("http://pelagon.app/", list, shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kLinkRefusedText);
  EXPECT_TRUE(shell.uris.empty());
  ASSERT_TRUE(openLink("https://pelagon.app/ajuda", list, shell));
  EXPECT_EQ(shell.uris, std::vector<std::string>{"https://pelagon.app/ajuda"});
}

}  // namespace
}  // namespace vantor::host
