/*
 * Tests the name helpers in names.cc: uniqueName against literal taken sets, takenNames with
 * trashed items, an excepted id and upload reservations, the order and limits of checkTypedName,
 * and how automaticOwner picks the nearest role. Taken sets are built through collisionKey, so the
 * expected names can be written in any case or accent.
 */
#include "engine/view/names.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

DriveItem item(std::string id, ItemKind kind, std::string name, std::string parent = "root") {
  DriveItem d;
  d.id = std::move(id);
  d.kind = kind;
  d.name = std::move(name);
  d.parentId = std::move(parent);
  if (kind == ItemKind::File) d.totalParts = 1;
  return d;
}

// Folds each name with collisionKey, just as takenNames does, so the sets compare equal to real
// results.
TakenNames taken(std::initializer_list<const char*> names) {
  TakenNames t;
  for (const char* n : names) t.insert(collisionKey(n));
  return t;
}

TEST(UniqueName, Table) {
  struct Case {
    const char* name;
    TakenNames taken;
    const char* unique;
  };
  // Each row gives a name, the names already taken, and the expected free name; "x" skips "x (1)"
  // and "X (2)" and lands on "x (3)".
  const Case cases[] = {
      {"a.txt", taken({}), "a.txt"},
      {"a.txt", taken({"A.TXT"}), "a (1).txt"},
      {"a.txt", taken({"a.txt", "a (1).txt"}), "a (2).txt"},
      // Accents and case fold: "Relatório" is taken by "relatorio".
      {"Relatório.pdf", taken({"relatorio.pdf"}), "Relatório (1).pdf"},
      {"report.pdf", taken({"Report.pdf"}), "report (1).pdf"},
      // A leading dot is not an extension; the last dot is.
      {".bashrc", taken({".bashrc"}), ".bashrc (1)"},
      {"backup.tar.gz", taken({"backup.tar.gz"}), "backup.tar (1).gz"},
      {"Pasta sem título", taken({"pasta sem titulo"}), "Pasta sem título (1)"},
      {"x", taken({"x", "x (1)", "X (2)"}), "x (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniqueName(c.name, c.taken), c.unique);
  }
}

TEST(TakenNames, ChildrenWithoutTrashExceptOneAndReservations) {
  std::vector<DriveItem> items{item("f", ItemKind::Folder, "F"), item("a", ItemKind::File, "A.txt", "f"),
                               item("b", ItemKind::File, "b.txt", "f"), item("t", ItemKind::File, "t.txt", "f")};
  // t.txt is trashed, so it must not count as taken.
  items[3].trashedAt = 5;
  auto s = DriveSnapshot::build(items, "pt");
  UploadReservations r;
  r.add("f", "Up.JPG");
  r.add("f", "up.jpg");
  // Excepting b and skipping the trashed t leaves A.txt; both reservations fold to "up.jpg", so
  // the set holds that key once.
  auto t = takenNames(*s, "f", "b", &r);
  EXPECT_EQ(t, taken({"a.txt", "up.jpg"}));
  // Two uploads of the same name get different names before either lands.
  UploadReservations fresh;
  // A.txt already takes the folded "a.txt", so the first upload gets "a (1).txt" and reserves it;
  // the second then finds that name taken too.
  EXPECT_EQ(reserveUploadName(*s, fresh, "f", "a.txt"), "a (1).txt");
  EXPECT_EQ(reserveUploadName(*s, fresh, "f", "a.txt"), "a (2).txt");
  fresh.release("f", "a (1).txt");
  // After "a (1).txt" is released, the next upload can take it again.
  EXPECT_EQ(reserveUploadName(*s, fresh, "f", "a.txt"), "a (1).txt");
  // A reservation released twice does not drop another upload's.
  r.release("f", "up.jpg");
  EXPECT_TRUE(takenNames(*s, "f", {}, &r).count("up.jpg"));
  r.release("f", "up.jpg");
  EXPECT_FALSE(takenNames(*s, "f", {}, &r).count("up.jpg"));
  // Names of the top level.
  EXPECT_EQ(takenNames(*s, "root"), taken({"f"}));
}

TEST(CheckTypedName, Rules) {
  struct Case {
    const char* typed;
    NameProblem problem;
    const char* name;
  };
  // 200 units is the largest length allowed, so 201 is the first that is too long.
  const std::string long200(200, 'x'), long201(201, 'x');
  std::string accents;
  for (int k = 0; k < 200; ++k) accents += "é";  // 200 units, 400 bytes
  const Case cases[] = {
      {"  Nova  ", NameProblem::None, "Nova"},
      {"   ", NameProblem::Empty, ""},
      {"a/b", NameProblem::Slash, "a/b"},
      {"a\\b", NameProblem::Slash, "a\\b"},
      {long200.c_str(), NameProblem::None, long200.c_str()},
      {long201.c_str(), NameProblem::TooLong, long201.c_str()},
      {accents.c_str(), NameProblem::None, accents.c_str()},
  };
  for (const auto& c : cases) {
    auto r = checkTypedName(c.typed);
    EXPECT_EQ(r.problem, c.problem) << c.typed;
    // The trimmed name is returned even when there is a problem, so a dialog can show what was
    // typed.
    EXPECT_EQ(r.name, c.name);
  }
  EXPECT_EQ(checkTypedName("a/b").text, "O nome não pode ter / ou \\.");
}

TEST(AutomaticOwner, NearestRoleDecides) {
  // bk gets the backup-root role from its top-level name. "plain" shares that name but sits under
  // Work, so it has no role, and its nearest role is Work's pc-folder: Pc, not self.
  std::vector<DriveItem> items{
      item("bk", ItemKind::Folder, "Backup do celular"),  // role by name at the top level
      item("bucket", ItemKind::Folder, "Câmera", "bk"),
      item("photo", ItemKind::File, "p.jpg", "bucket"),
      item("pcroot", ItemKind::Folder, "Pastas do computador"),
      item("loose", ItemKind::File, "x.txt", "pcroot"),
      item("pair", ItemKind::Folder, "Documentos", "pcroot"),
      item("deep", ItemKind::File, "y.txt", "pair"),
      item("plain", ItemKind::Folder, "Backup do celular", "pair"),  // not at the top: no role
      item("other", ItemKind::File, "z.txt"),
  };
  items[1].special = "backup-bucket";
  items[5].special = "pc-folder";
  auto s = DriveSnapshot::build(items, "pt");
  struct Case {
    const char* id;
    AutomaticKind kind;
    bool self;
  };
  const Case cases[] = {
      {"bk", AutomaticKind::Backup, true},  {"bucket", AutomaticKind::Backup, true},
      {"photo", AutomaticKind::Backup, false}, {"pcroot", AutomaticKind::Pc, true},
      {"loose", AutomaticKind::None, false}, {"pair", AutomaticKind::Pc, true},
      {"deep", AutomaticKind::Pc, false},   {"plain", AutomaticKind::Pc, false},
      {"other", AutomaticKind::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto o = automaticOwner(*s, *s->find(c.id));
    EXPECT_EQ(o.kind, c.kind);
    // `self` is checked only when there is an owner; for None its value does not matter.
    if (c.kind != AutomaticKind::None) {
      EXPECT_EQ(o.self, c.self);
    }
  }
  EXPECT_TRUE(isAutomaticFolder(*s, *s->find("bk")));
  EXPECT_FALSE(isAutomaticFolder(*s, *s->find("plain")));
}

}  // namespace
}  // namespace vantor::engine
