// Windows naming and file rules as downloads and folder sync meet them.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/files/saving.h"
#include "host/files/scan.h"
#include "host/guard/folder_guard.h"
#include "host/platform/path_text.h"
#include "host/platform/windows/wide.h"
#include "host/platform/windows/zone_mark.h"
#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Sorting makes comparisons independent of listing order; a failed scan marks the test failed and
// yields an empty list.
std::vector<std::string> scanned(const fs::path& root) {
  auto entries = scanDir(root);
  EXPECT_TRUE(entries) << (entries ? "" : entries.error().message());
  std::vector<std::string> out;
  if (entries)
    for (const auto& e : entries.value()) out.push_back(e.rel);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WindowsNames, DriveNamesBecomeFilesInsideTheDownloadsFolder) {
  TempDir dir;
  AppFolders folders{dir / "Downloads/Pelagon", dir / "Downloads/Vantor", dir / "cache"};
  // Cases run in order in one folder, so "../../fora.txt" maps to the same name as the case before
  // it and gets the " (1)" suffix.
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1.log", "_Com1.log"},
      {"relatório. . ", "relatório"},
      {"a:b?c*.txt", "a_b_c_.txt"},
      {"..\\..\\fora.txt", ".._.._fora.txt"},
      {"../../fora.txt", ".._.._fora.txt (1)"},
      {"ação 中文.pdf", "ação 中文.pdf"},
  };
  SaveTable saves;
  GrantedFiles granted;
  auto root = fs::canonical(dir.path());
  for (const auto& c : cases) {
    auto begun = saves.begin(folders, c.name, std::nullopt);
    ASSERT_TRUE(begun) << c.name << ": " << begun.error().message();
    auto [id, final] = begun.value();
    ASSERT_TRUE(saves.append(id, "conteúdo"));
    auto done = saves.finish(id, "https://pelagon.app/", granted);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message();
    // Whatever the requested name, every file lands directly in the downloads folder and its
    // canonical path stays within the temporary root.
    EXPECT_EQ(final.parent_path(), folders.downloads) << c.name;
    EXPECT_EQ(readFile(final), "conteúdo") << c.name;
    EXPECT_TRUE(isWithin(fs::canonical(final), root)) << c.name;
    // Names with a collision suffix are not compared, since only the collision is under test for
    // them.
    if (std::string(c.file).find(" (1)") == std::string::npos)
      EXPECT_EQ(pathToText(final.filename()).value(), c.file) << c.name;
  }
}

TEST(WindowsNames, TextAndPathsAgreeOnUtf8) {
  fs::path p = pathFromText("ação 中文.txt");
  // The native wide path holds the same code points as the UTF-8 text, and converting it back
  // returns the original bytes.
  EXPECT_EQ(p.native(), L"a\u00e7\u00e3o \u4e2d\u6587.txt");
  EXPECT_EQ(pathToText(p).value(), "ação 中文.txt");
  // A lone surrogate has no UTF-8 form.
  EXPECT_FALSE(pathToText(fs::path(std::wstring(L"a\xD800"))));
}

TEST(WindowsNames, UsableNames) {
  // CON is a usable listed name even though saving renames it; any name with a colon, including a
  // stream name, is not.
  for (const char* name : {"a.txt", "ação", "a b", "CON", ".x"}) EXPECT_TRUE(usableName(name)) << name;
  for (const char* name : {"a:b", "a:Zone.Identifier", "a?", "a*", "a|b", "a<b", "a>b", "a\"b", "a\tb"})
    EXPECT_FALSE(usableName(name)) << name;
}

TEST(WindowsPaths, LongPathsGetThePrefix) {
  std::wstring deep = L"C:\\pasta\\" + std::wstring(250, L'a') + L"\\arquivo.txt";
  EXPECT_EQ(windows::systemPath(deep), L"\\\\?\\" + deep);
  EXPECT_EQ(windows::systemPath(L"C:/pasta/" + std::wstring(250, L'a') + L"/./b/../arquivo.txt"), L"\\\\?\\" + deep);
  std::wstring share = L"\\\\servidor\\pasta\\" + std::wstring(250, L'b');
  EXPECT_EQ(windows::systemPath(share), L"\\\\?\\UNC\\servidor\\pasta\\" + std::wstring(250, L'b'));
  EXPECT_EQ(windows::systemPath(L"C:\\curto.txt"), L"C:\\curto.txt");
  EXPECT_EQ(windows::systemPath(std::wstring(300, L'r')), std::wstring(300, L'r'));  // relative: unchanged
  EXPECT_EQ(windows::systemPath(L"\\\\?\\" + deep), L"\\\\?\\" + deep);
}

TEST(WindowsPaths, FilesBeyondMaxPathAreWrittenAndRead) {
  TempDir dir;
  fs::path folder = dir.path();
  // Four levels of 70 characters push the path past 260 characters, so each folder is created one
  // level at a time through the prefixed form.
  for (int i = 0; i < 4; ++i) folder /= std::string(70, static_cast<char>('a' + i));
  ASSERT_GT(folder.native().size(), 260u);
  ASSERT_TRUE(::CreateDirectoryW(windows::systemPath(folder.parent_path().parent_path().parent_path()).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(windows::systemPath(folder.parent_path().parent_path()).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(windows::systemPath(folder.parent_path()).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(windows::systemPath(folder).c_str(), nullptr));
  fs::path file = folder / "longo.txt";
  {
    auto out = File::create(file);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out.value().writeAll("bytes além do limite"));
  }
  auto in = File::openRead(file);
  ASSERT_TRUE(in) << in.error().message();
  char buffer[64];
  // Offset 6 skips "bytes " and returns the rest, multi-byte é included; reading at offset 1000,
  // past the end, returns 0.
  auto n = in.value().readAt(6, buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, n.value()), "além do limite");
  EXPECT_EQ(in.value().readAt(1000, buffer, sizeof buffer).value(), 0u);
}

TEST(WindowsFiles, FoldersAndDevicesDoNotOpenForReading) {
  TempDir dir;
  // A folder, the NUL device and a missing file are all refused.
  EXPECT_FALSE(File::openRead(dir.path()));
  EXPECT_FALSE(File::openRead(L"\\\\.\\NUL"));
  EXPECT_FALSE(File::openRead(dir / "ausente.txt"));
}

TEST(ZoneMark, InternetZoneAndReferrer) {
  EXPECT_EQ(zoneMarkText("https://pelagon.app/"),
            "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://pelagon.app/\r\n");
}

TEST(ZoneMark, FinishedDownloadsCarryTheMarkAndScansSkipIt) {
  TempDir dir;
  AppFolders folders{dir / "Pelagon", dir / "Vantor", dir / "cache"};
  SaveTable saves;
  GrantedFiles granted;
  auto begun = saves.begin(folders, "foto.jpg", std::nullopt);
  ASSERT_TRUE(begun);
  ASSERT_TRUE(saves.append(begun.value().first, "jpeg"));
  auto final = saves.finish(begun.value().first, "https://pelagon.app/", granted);
  ASSERT_TRUE(final);
  // The stream is read by its name; where streams are real it is invisible
  // to listings, and where they are faked as a visible "x:y" file (Wine)
  // the scan leaves that name out.
  fs::path stream = final.value();
  // The mark lives in an alternate data stream, opened by appending its name to the file path.
  stream += L":Zone.Identifier";
  auto mark = File::openRead(stream);
  ASSERT_TRUE(mark) << mark.error().message();
  char buffer[256];
  auto n = mark.value().readAt(0, buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, n.value()), zoneMarkText("https://pelagon.app/"));
  // Only the downloaded file is listed, whether the stream is real or Wine shows it as a separate
  // "x:y" file.
  EXPECT_EQ(scanned(folders.downloads), std::vector<std::string>{"foto.jpg"});
}

TEST(WindowsScan, HiddenAndSystemEntriesAreLeftOut) {
  TempDir dir;
  writeFile(dir / "raiz/visivel.txt", "v");
  writeFile(dir / "raiz/oculto.txt", "h");
  writeFile(dir / "raiz/sistema.dat", "s");
  writeFile(dir / "raiz/pasta oculta/dentro.txt", "d");
  writeFile(dir / "raiz/pasta/ação.txt", "a");
  ASSERT_TRUE(::SetFileAttributesW((dir / "raiz/oculto.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesW((dir / "raiz/sistema.dat").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(::SetFileAttributesW((dir / "raiz/pasta oculta").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  // A hidden folder leaves out everything below it; a visible folder appears both as itself and
  // through its files, with forward slashes.
  EXPECT_EQ(scanned(dir / "raiz"), (std::vector<std::string>{"pasta", "pasta/ação.txt", "visivel.txt"}));
}

TEST(WindowsGuard, AllowedFoldersKeepUnicodeAcrossRuns) {
  TempDir dir;
  fs::path folder = dir / "Fotos ação";
  fs::create_directories(folder / "2024");
  fs::path file = dir / "allowed-folders.json";
  {
    AllowedFolders allowed(file);
    ASSERT_TRUE(allowed.allow(folder));
  }
  AllowedFolders again(file);
  // A fresh instance reading the same file accepts a subfolder of the allowed folder, while a
  // sibling whose name merely extends the allowed one is refused.
  auto guarded = again.guard(folder / "2024");
  ASSERT_TRUE(guarded) << guarded.error().message();
  EXPECT_FALSE(again.guard(dir / "Fotos ação2"));
  // The file is JSON text: every backslash doubled, the name in UTF-8.
  std::string json = readFile(file);
  EXPECT_NE(json.find("\\\\Fotos ação\""), std::string::npos) << json;
}

}  // namespace
}  // namespace vantor::host
