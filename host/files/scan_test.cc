/*
 * Tests scanning, chunked reading and file info against real temporary folders. They cover clutter
 * names, hidden folders, links, a FIFO, errors on the root, the depth-first order, read bounds,
 * the 64 MiB cap, and refusal of things that are not files.
 */
#include "host/files/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "host/testing/temp_dir.h"

namespace vantor::host {
namespace {

using testing::TempDir;
using testing::writeFile;

// Keying by rel sorts the entries, so the comparison of names does not depend on listing order.
std::map<std::string, ScanEntry> byRel(const std::vector<ScanEntry>& entries) {
  std::map<std::string, ScanEntry> out;
  for (const auto& e : entries) out[e.rel] = e;
  return out;
}

TEST(ScanDir, SkipsClutterHiddenEntriesAndLinks) {
  TempDir dir;
  fs::path root = dir / "sync";
  // Each name trips one rule of skippedName: the "~$" prefix, the exact names in any case, a
  // lowered suffix, or the leading dot.
  for (const char* name : {"~$relatorio.docx", "Thumbs.db", "desktop.ini", "video.mp4.crdownload", "a.TMP",
                           "atalho.lnk", "x.part", "y.partial", "z.vantor-part", ".oculto"})
    writeFile(root / name, "x");
  // The hidden folders hold files, to show that nothing below a skipped folder is listed either.
  writeFile(root / ".git/config", "x");
  writeFile(root / ".escondida/dentro.txt", "x");
  // This name only starts with a skipped name, so it must be listed, with its 5 bytes as size.
  writeFile(root / "thumbs.db.bak", "12345");
  writeFile(root / "docs/sub/c.txt", "abc");
  writeFile(root / "fora.txt", "x");
  // One link points to a file, the other to the folder above root, which would lead back into
  // sync. Both must be absent from the listing.
  fs::create_symlink(root / "fora.txt", root / "link.txt");
  fs::create_directory_symlink(dir.path(), root / "laco");
  // A FIFO must be dropped without being opened, since opening it would block.
  ASSERT_EQ(::mkfifo((root / "fila").c_str(), 0600), 0);

  auto scanned = scanDir(root);
  ASSERT_TRUE(scanned);
  auto entries = byRel(scanned.value());
  std::vector<std::string> rels;
  for (const auto& [rel, e] : entries) rels.push_back(rel);
  EXPECT_EQ(rels,
            (std::vector<std::string>{"docs", "docs/sub", "docs/sub/c.txt", "fora.txt", "thumbs.db.bak"}));
  EXPECT_EQ(entries["thumbs.db.bak"].size, 5u);
  EXPECT_FALSE(entries["thumbs.db.bak"].dir);
  EXPECT_TRUE(entries["docs"].dir);
  // Folder entries carry size 0.
  EXPECT_EQ(entries["docs"].size, 0u);
  // The bound is in milliseconds since 1970. A time in seconds would fall far below it.
  EXPECT_GT(entries["docs/sub/c.txt"].mtime, 1600000000000u);
}

TEST(ScanDir, ListsDepthFirstWithTheLastFolderFirst) {
  TempDir dir;
  writeFile(dir / "r/a/1.txt", "1");
  writeFile(dir / "r/b/2.txt", "2");
  writeFile(dir / "r/b/c/3.txt", "3");
  auto scanned = scanDir(dir / "r");
  ASSERT_TRUE(scanned);
  const auto& e = scanned.value();
  // Six entries: a, b, a/1.txt, b/2.txt, b/c and b/c/3.txt.
  ASSERT_EQ(e.size(), 6u);
  // A rel that is missing maps to e.size(), past every real position.
  auto pos = [&](const std::string& rel) {
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i].rel == rel) return i;
    return e.size();
  };
  // The root's entries come first; each folder's contents come as one run,
  // after its parent's, before any folder listed earlier.
  EXPECT_LT(pos("a"), 2u);
  EXPECT_LT(pos("b"), 2u);
  EXPECT_LT(pos("b/2.txt"), pos("b/c/3.txt"));
  // The order of a and b depends on the directory iterator, which is not fixed, so both outcomes
  // are checked.
  if (pos("a") < pos("b")) {  // b was pushed last: its whole subtree comes first
    EXPECT_LT(pos("b/c/3.txt"), pos("a/1.txt"));
  } else {
    EXPECT_LT(pos("a/1.txt"), pos("b/2.txt"));
  }
}

TEST(ScanDir, RootErrors) {
  TempDir dir;
  writeFile(dir / "arquivo.txt", "x");
  auto file = scanDir(dir / "arquivo.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "O caminho não é uma pasta.");
  auto missing = scanDir(dir / "nada");
  ASSERT_FALSE(missing);
  // text() is the template with {0} left unfilled; the system message travels as its argument.
  EXPECT_EQ(missing.error().text(), "Pasta não encontrada: {0}");
}

TEST(ReadChunk, ReadsWithinBounds) {
  TempDir dir;
  writeFile(dir / "f.bin", "0123456789");
  struct Case {
    uint64_t offset, len;
    const char* bytes;
  } cases[] = {
      {0, 10, "0123456789"}, {0, 4, "0123"}, {8, 100, "89"},      {10, 5, ""},
      {50, 5, ""},           {3, 0, ""},     {UINT64_MAX, 5, ""}, {uint64_t(INT64_MAX) + 1, 5, ""},
  };
  for (const auto& c : cases) {
    auto r = readChunk(dir / "f.bin", c.offset, c.len);
    ASSERT_TRUE(r) << c.offset;
    EXPECT_EQ(r.value(), c.bytes) << c.offset << "+" << c.len;
  }
}

TEST(ReadChunk, NeverAnswersMoreThan64MiB) {
  TempDir dir;
  fs::path big = dir / "big.bin";
  writeFile(big, "");
  fs::resize_file(big, kMaxChunk + 1000);  // sparse: costs no disk
  // 100000000 exceeds kMaxChunk (67108864), so exactly kMaxChunk bytes come back.
  auto r = readChunk(big, 0, 100000000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().size(), kMaxChunk);
  // From offset kMaxChunk only the 1000 trailing bytes remain.
  EXPECT_EQ(readChunk(big, kMaxChunk, 100000000).value().size(), 1000u);
}

TEST(ReadChunk, RefusesWhatIsNotAFile) {
  TempDir dir;
  fs::create_directories(dir / "pasta");
  ASSERT_EQ(::mkfifo((dir / "fila").c_str(), 0600), 0);
  // A folder, a FIFO and a missing path must all fail at the open, so the FIFO cannot block the
  // read.
  for (const char* name : {"pasta", "fila", "nada"}) {
    auto r = readChunk(dir / name, 0, 10);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "Não foi possível abrir o arquivo: {0}");
  }
}

TEST(FileInfo, AnswersSizeAndTime) {
  TempDir dir;
  writeFile(dir / "f.bin", "12345");
  auto r = fileInfo(dir / "f.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value()[0], 5);
  EXPECT_GT(r.value()[1].get<uint64_t>(), 1600000000000u);
  // A folder answers size 0.
  EXPECT_EQ(fileInfo(dir.path()).value()[0], 0);
  EXPECT_FALSE(fileInfo(dir / "nada"));
}

}  // namespace
}  // namespace vantor::host
