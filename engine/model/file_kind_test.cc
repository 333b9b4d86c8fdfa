/*
 * Tests file classification, the kind and group tables, and folder colours. The kind cases follow
 * rule order, and each pins which rule wins when name and MIME type could match different kinds.
 * The colour tests walk the three sources of folderColour in priority order and check name hashes,
 * including 32-bit wraparound and a character outside the BMP.
 */
#include "engine/model/file_kind.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

struct KindCase {
  bool folder;
  const char* name;
  const char* mime;
  FileKind kind;
};

TEST(FileKind, FirstMatchingRuleWins) {
  // The folder flag overrides an image extension, and extensions match case-insensitively
  // ("a.HEIC"). A MIME type alone is enough ("scan"), "backup.tar.gz" uses only its last
  // extension, and a generic MIME type with an unknown extension falls to Other.
  const KindCase cases[] = {
      {true, "fotos.jpg", "", FileKind::Folder},
      {false, "a.HEIC", "", FileKind::Image},
      {false, "scan", "image/png", FileKind::Image},
      {false, "clip.MOV", "", FileKind::Video},
      // MP4 is a video only by its MIME type.
      {false, "clip.mp4", "", FileKind::Other},
      {false, "clip.mp4", "video/mp4", FileKind::Video},
      {false, "song.opus", "", FileKind::Audio},
      {false, "x", "audio/mpeg", FileKind::Audio},
      {false, "book.pdf", "", FileKind::Pdf},
      {false, "book", "application/pdf", FileKind::Pdf},
      {false, "data.csv", "", FileKind::Sheet},
      {false, "d", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", FileKind::Sheet},
      // "text/csv" is a sheet: the sheet rule comes before the text rule.
      {false, "d", "text/csv", FileKind::Sheet},
      {false, "deck.pptx", "", FileKind::Slides},
      {false, "d", "application/vnd.ms-powerpoint", FileKind::Slides},
      {false, "cv.docx", "", FileKind::Doc},
      {false, "d", "application/vnd.oasis.opendocument.text", FileKind::Doc},
      {false, "d", "application/rtf", FileKind::Doc},
      {false, "backup.tar.gz", "", FileKind::Zip},
      {false, "d", "application/x-7z-compressed", FileKind::Zip},
      {false, "main.cpp", "", FileKind::Code},
      // Code is decided by the extension before the text/ MIME type.
      {false, "page.html", "text/html", FileKind::Code},
      {false, "notes.md", "", FileKind::Text},
      {false, "d", "text/plain", FileKind::Text},
      {false, "README", "", FileKind::Other},
      // Without a dot there is no extension.
      {false, "pdf", "", FileKind::Other},
      {false, "archive.bin", "application/octet-stream", FileKind::Other},
  };
  for (const auto& c : cases) {
    // The trace names the failing case, since one test checks them all.
    SCOPED_TRACE(std::string(c.name) + " " + c.mime);
    EXPECT_EQ(fileKind(c.folder, c.name, c.mime), c.kind);
  }
}

TEST(FileKind, LabelsColoursAndGroups) {
  EXPECT_EQ(kindLabel(FileKind::Slides), "Apresentação");
  EXPECT_EQ(kindLabel(FileKind::Other), "Arquivo");
  EXPECT_EQ(kindColour(FileKind::Code), "#2f7480");
  EXPECT_EQ(typeGroup(FileKind::Code), TypeGroup::Doc);
  EXPECT_EQ(typeGroup(FileKind::Text), TypeGroup::Doc);
  EXPECT_EQ(typeGroup(FileKind::Slides), TypeGroup::Slides);
  EXPECT_EQ(groupLabel(TypeGroup::Audio), "Músicas");
  // Every group's machine name must map back to the same group, which catches duplicate or
  // misspelt names in the table.
  for (TypeGroup g : groupsInPanelOrder()) EXPECT_EQ(groupFromName(groupName(g)), g);
  EXPECT_EQ(groupsInPanelOrder().front(), TypeGroup::Folder);
  EXPECT_EQ(groupsInPanelOrder().back(), TypeGroup::Other);
  EXPECT_EQ(fileKindFromName("sheet"), FileKind::Sheet);
  EXPECT_EQ(fileKindFromName("nope"), std::nullopt);
}

TEST(FolderColour, ExplicitThenRoleThenName) {
  // The stored colour is uppercase; it is lowercased only to look up the legacy table.
  EXPECT_EQ(folderColour("#EF4444", std::nullopt, "x"), "#c0563f");  // legacy value mapped
  // An explicit colour beats the vault role's own colour.
  EXPECT_EQ(folderColour("#1b2b4a", "vault", "x"), "#1b2b4a");
  // The name "x" hashes to 120, and 120 mod 8 = 0 gives "#6c8cff", so these role results cannot
  // come from the name.
  EXPECT_EQ(folderColour(std::nullopt, "backup-bucket", "x"), "#5cb8a7");
  EXPECT_EQ(folderColour(std::nullopt, "pc-folder", "x"), "#4aa8e8");
  EXPECT_EQ(folderColour(std::nullopt, "vault", "x"), "#9b7bff");
  // h("a") = 97 → 97 mod 8 = 1; h("ab") = 97×31+98 = 3105 → 1;
  // h("Fotos") = 68,068,303 → 7.
  EXPECT_EQ(folderColour(std::nullopt, std::nullopt, "a"), "#4aa8e8");
  EXPECT_EQ(folderColour(std::nullopt, std::nullopt, "ab"), "#4aa8e8");
  EXPECT_EQ(folderColour(std::nullopt, std::nullopt, "Fotos"), "#9b7bff");
  // Longer names wrap around 32 bits: h("Fotos da família") = -819,234,601
  // → 1; characters outside the BMP count their first UTF-16 unit:
  // h("😀 Fun") = -415,231,236 → 4.
  EXPECT_EQ(folderColour(std::nullopt, std::nullopt, "Fotos da família"), "#4aa8e8");
  EXPECT_EQ(folderColour(std::nullopt, std::nullopt, "😀 Fun"), "#f2a93b");
  // The folder has no special and keeps the default top-level parent, so its colour comes from the
  // role effectiveRole derives from its name.
  DriveItem root;
  root.kind = ItemKind::Folder;
  root.name = "Pastas do computador";
  EXPECT_EQ(folderColour(root), "#4aa8e8");
}

}  // namespace
}  // namespace vantor::engine
