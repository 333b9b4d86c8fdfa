/*
 * Tests the action planners of actions.h against small in-memory DriveSnapshot fixtures. Each test
 * builds items with the item, dir and doc helpers, calls one plan or check function, and compares
 * the returned changes, undo list, create steps, confirmation and toast with literal Portuguese
 * strings. The plans are only inspected and never applied, so every assertion reads a pure result
 * of one snapshot. Toast and confirmation texts keep {0}, {1} placeholders with their values in a
 * separate args list, so the tests check the template and the args apart.
 */
#include "engine/view/actions.h"

#include <gtest/gtest.h>

namespace vantor::engine {
namespace {

// Builds a DriveItem from id, kind, name and parent, with the top level ("root") as the default
// parent; files get totalParts set to 1 while folders keep the default.
DriveItem item(std::string id, ItemKind kind, std::string name, std::string parent = "root") {
  DriveItem d;
  d.id = std::move(id);
  d.kind = kind;
  d.name = std::move(name);
  d.parentId = std::move(parent);
  if (kind == ItemKind::File) d.totalParts = 1;
  return d;
}
// Shorthand for a folder item.
DriveItem dir(std::string id, std::string name, std::string parent = "root") {
  return item(std::move(id), ItemKind::Folder, std::move(name), std::move(parent));
}
// Shorthand for a file item.
DriveItem doc(std::string id, std::string name, std::string parent = "root") {
  return item(std::move(id), ItemKind::File, std::move(name), std::move(parent));
}

// The shared fixture tree. The top level holds Docs (report.pdf, a.txt, Sub), Inbox (Report.pdf,
// which differs from report.pdf only in case), song.mp3, .bashrc, "Backup do celular" with
// Camera/p.jpg, "Pastas do computador" with Work/w.txt, and the vault folder Cofre holding s.txt.
std::shared_ptr<const DriveSnapshot> drive() {
  std::vector<DriveItem> items{
      dir("docs", "Docs"),          doc("report", "report.pdf", "docs"), doc("a", "a.txt", "docs"),
      dir("inbox", "Inbox"),        doc("Report", "Report.pdf", "inbox"), dir("sub", "Sub", "docs"),
      doc("song", "song.mp3"),      doc("dot", ".bashrc"),              dir("bk", "Backup do celular"),
      dir("cam", "Camera", "bk"),   doc("pic", "p.jpg", "cam"),         dir("pcroot", "Pastas do computador"),
      dir("pair", "Work", "pcroot"), doc("w", "w.txt", "pair"),
  };
  // Indices follow the initializer list: 9 is Camera and 12 is Work, which get the backup-bucket
  // and pc-folder roles here; bk and pcroot get their roles from their top-level names instead.
  items[9].special = "backup-bucket";
  items[12].special = "pc-folder";
  // The vault is appended after the list, so the indices used above stay valid.
  auto vault = dir("vault", "Cofre");
  vault.special = "vault";
  items.push_back(vault);
  items.push_back(doc("secret", "s.txt", "vault"));
  return DriveSnapshot::build(items, "pt");
}

// Joins every body part's text with single spaces so that a multi-part body compares as one
// string; the args of the parts are left out.
std::string body(const Confirmation& c) {
  std::string out;
  for (const auto& part : c.body) out += (out.empty() ? "" : " ") + part.text;
  return out;
}

// Each row gives a selection and an action, and the expected warning text and button, or no
// warning at all.
TEST(AutomaticWarning, DecisionTable) {
  auto s = drive();
  const std::string backupSelfTrash =
      "Esta pasta é usada pelo Backup do celular. Se for para a lixeira, o backup cria uma pasta nova, mas as fotos "
      "já guardadas aqui não serão enviadas de novo.";
  const std::string backupSelfMove =
      "Esta pasta é usada pelo Backup do celular. O backup vai continuar usando ela mesmo com outro nome ou em outro "
      "lugar.";
  const std::string backupContentTrash =
      "Isto faz parte do Backup do celular. O que for para a lixeira não será enviado de novo pelo celular.";
  const std::string pcSelfTrash =
      "Esta pasta está sincronizada com uma pasta do computador. Se for para a lixeira, o Pelagon cria outra e envia "
      "tudo de novo.";
  const std::string pcContentTrash =
      "Isto está sincronizado com o computador. Se apagar só aqui, volta na próxima sincronização. Para apagar de "
      "vez, apague no computador.";
  const std::string pcSelfMove =
      "Esta pasta está sincronizada com o computador. A sincronização continua usando ela mesmo com outro nome ou em "
      "outro lugar.";
  const std::string pcContentMove =
      "Isto está sincronizado com o computador. Mudanças feitas só aqui podem ser desfeitas na próxima "
      "sincronização.";
  struct Case {
    std::vector<std::string> ids;
    ActionKind action;
    // Picks which warning automaticWarning must return for the row's selection and action.
    std::string text;  // "" = no warning
    std::string button;
  };
  // Rules shown by the rows: backup content warns only on Trash (pic has no warning on Move or
  // Rename); pcroot and pair both use the PC self text; a plain file such as report gets nothing.
  // In the mixed rows, {"w","pic"} on Trash yields the backup text even though w comes first, and
  // {"pic","w"} on Move falls to w's PC text because pic alone gives no Move warning.
  const Case cases[] = {
      {{"bk"}, ActionKind::Trash, backupSelfTrash, "Mover para a lixeira"},
      {{"cam"}, ActionKind::Rename, backupSelfMove, "Renomear mesmo assim"},
      {{"cam"}, ActionKind::Move, backupSelfMove, "Mover mesmo assim"},
      {{"pic"}, ActionKind::Trash, backupContentTrash, "Mover para a lixeira"},
      {{"pic"}, ActionKind::Move, "", ""},
      {{"pic"}, ActionKind::Rename, "", ""},
      {{"pair"}, ActionKind::Trash, pcSelfTrash, "Mover para a lixeira"},
      {{"pcroot"}, ActionKind::Trash, pcSelfTrash, "Mover para a lixeira"},
      {{"w"}, ActionKind::Trash, pcContentTrash, "Mover para a lixeira"},
      {{"pair"}, ActionKind::Rename, pcSelfMove, "Renomear mesmo assim"},
      {{"w"}, ActionKind::Move, pcContentMove, "Mover mesmo assim"},
      {{"report"}, ActionKind::Trash, "", ""},
      // Mixed selections: backup first; folders themselves before content.
      {{"w", "pic"}, ActionKind::Trash, backupContentTrash, "Mover para a lixeira"},
      {{"pic", "bk"}, ActionKind::Trash, backupSelfTrash, "Mover para a lixeira"},
      {{"w", "pair"}, ActionKind::Trash, pcSelfTrash, "Mover para a lixeira"},
      {{"pic", "w"}, ActionKind::Move, pcContentMove, "Mover mesmo assim"},
  };
  for (const auto& c : cases) {
    // Labels the failure with the first id, plus the second one when there is one; the mixed rows
    // never have more than two ids.
    SCOPED_TRACE(c.ids.front() + (c.ids.size() > 1 ? "+" + c.ids[1] : ""));
    auto w = automaticWarning(*s, c.ids, c.action);
    if (c.text.empty()) {
      EXPECT_FALSE(w);
      continue;
    }
    ASSERT_TRUE(w);
    // Every warning shares one title; only the body and the button vary.
    EXPECT_EQ(w->title, "Pasta automática");
    EXPECT_EQ(body(*w), c.text);
    EXPECT_EQ(w->button, c.button);
    // Only a Trash warning is marked as dangerous.
    EXPECT_EQ(w->danger, c.action == ActionKind::Trash);
  }
}

TEST(Rename, CollisionsAndNoops) {
  auto s = drive();
  // Case change of the item itself is allowed.
  auto p = planRename(*s, "report", "REPORT.PDF");
  ASSERT_FALSE(p.refused);
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0].name, "REPORT.PDF");
  // The undo entry holds the old name, so undoing restores "report.pdf" exactly.
  EXPECT_EQ(p.undo[0].name, "report.pdf");
  // A sibling's name, in other case or accents, is refused without numbering.
  auto taken = planRename(*s, "report", "  Á.TXT ");
  ASSERT_TRUE(taken.refused);
  EXPECT_EQ(taken.refused->text, "Já existe um item com esse nome nesta pasta.");
  // Typing the current name gives an empty plan, which is a no-op rather than a refusal.
  EXPECT_TRUE(planRename(*s, "report", "report.pdf").empty());
  EXPECT_EQ(planRename(*s, "report", "x/y").refused->text, "O nome não pode ter / ou \\.");
  // A name of spaces only trims to empty and is refused; per names.h, that refusal carries no
  // text.
  EXPECT_TRUE(planRename(*s, "report", "  ").refused);
  // Renaming an automatic folder asks first.
  auto auto_ = planRename(*s, "pair", "Trabalho");
  ASSERT_TRUE(auto_.confirm);
  EXPECT_EQ(auto_.confirm->button, "Renomear mesmo assim");
}

TEST(Move, UniqueNamesUndoAndToast) {
  auto s = drive();
  // Inbox already has Report.pdf, which folds to the same key as report.pdf, so report gets
  // "report (1).pdf". a.txt is free there, so its change sets only the parent and leaves the name
  // unset.
  auto p = planMove(*s, {"report", "a"}, "inbox");
  ASSERT_FALSE(p.refused);
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes[0].parentId, "inbox");
  EXPECT_EQ(p.changes[0].name, "report (1).pdf");
  EXPECT_FALSE(p.changes[1].name);  // free: parent only
  EXPECT_EQ(p.undo[0].name, "report.pdf");
  EXPECT_EQ(p.undo[0].parentId, "docs");
  // report.pdf took a new name there: the toast says so.
  EXPECT_EQ(p.toast.text, "{0} itens movidos para “{1}” ({2} com nome novo, porque o nome já existia lá)");
  // The args are the number moved, the target's name, and how many took a new name.
  EXPECT_EQ(p.toast.args, (std::vector<std::string>{"2", "Inbox", "1"}));
  EXPECT_EQ(p.toast.action, "Desfazer");
  EXPECT_EQ(p.undoneToast.text, "Movimento desfeito");

  auto one = planMove(*s, {"song"}, "docs");
  EXPECT_EQ(one.toast.text, "“{0}” foi movido para “{1}”");
  EXPECT_EQ(one.toast.args, (std::vector<std::string>{"song.mp3", "Docs"}));
  // The top level is shown as "Meu Drive" in toasts.
  EXPECT_EQ(planMove(*s, {"a"}, "root").toast.args[1], "Meu Drive");
}

// n.txt and N.txt come from different folders into an empty T. The first keeps its name; the
// second then collides with it after folding and becomes "N (1).txt". Names already chosen earlier
// in the same move therefore count as taken.
TEST(Move, ItemsMovedTogetherDoNotCollide) {
  auto s = DriveSnapshot::build({dir("x", "X"), dir("y", "Y"), doc("1", "n.txt", "x"), doc("2", "N.txt", "y"),
                                 dir("t", "T")},
                                "pt");
  auto p = planMove(*s, {"1", "2"}, "t");
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_FALSE(p.changes[0].name);
  EXPECT_EQ(p.changes[1].name, "N (1).txt");
}

TEST(Move, IntoItselfIsBlocked) {
  auto s = drive();
  // Sub is inside Docs, so both a descendant and the folder itself are refused as targets, with
  // the same text.
  EXPECT_EQ(moveBlocked(*s, {"docs"}, "sub")->text, "Não é possível mover uma pasta para dentro dela mesma.");
  EXPECT_EQ(moveBlocked(*s, {"docs"}, "docs")->text, "Não é possível mover uma pasta para dentro dela mesma.");
  // When every item is already in the target, the result is a block with empty text: the action is
  // disabled but nothing is said.
  EXPECT_EQ(moveBlocked(*s, {"report", "a"}, "docs")->text, "");  // already there: disabled, no text
  // One item that is not yet in Docs is enough to allow the move.
  EXPECT_FALSE(moveBlocked(*s, {"report", "song"}, "docs"));
  EXPECT_FALSE(moveBlocked(*s, {"docs"}, "inbox"));
  EXPECT_TRUE(planMove(*s, {"docs"}, "sub").refused);
  // Dragging a folder onto its own subfolder is refused too (it would cut
  // the folder off from the drive).
  EXPECT_TRUE(planDragMove(*s, {"docs"}, "sub").refused);
  EXPECT_TRUE(planDragMove(*s, {"docs"}, "report").refused);  // files take no drops
}

// Lists only the folders under a parent, sorted by name, without the folders being moved. Inbox is
// missing because it is the one moved; Cofre (the vault) is missing from the top-level list as
// well.
TEST(Move, PickerListsSubfoldersByNameWithoutTheMovedOnes) {
  auto s = drive();
  auto names = [&](const std::vector<ItemIndex>& rows) {
    std::vector<std::string> out;
    for (ItemIndex i : rows) out.push_back(s->item(i).name);
    return out;
  };
  EXPECT_EQ(names(pickerFolders(*s, "root", {"inbox"})),
            (std::vector<std::string>{"Backup do celular", "Docs", "Pastas do computador"}));
  EXPECT_EQ(names(pickerFolders(*s, "docs", {})), (std::vector<std::string>{"Sub"}));
  EXPECT_TRUE(pickerFolders(*s, "sub", {}).empty());
  EXPECT_TRUE(pickerFolders(*s, "vault", {}).empty());  // the vault holds no folders here
}

TEST(Move, DragLeavesOutItemsAlreadyThere) {
  auto s = drive();
  // report is already in Docs, so a drag drops it from the plan and only song moves.
  auto p = planDragMove(*s, {"report", "song"}, "docs");
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0].id, "song");
  // Drag toasts use straight quotes and name only the target; dialog toasts use curly quotes and
  // also name the item.
  EXPECT_EQ(p.toast.text, "Movido para \"{0}\"");
  EXPECT_EQ(p.toast.args, (std::vector<std::string>{"Docs"}));
  EXPECT_EQ(p.toast.action, "Desfazer") << "undone like a move made in the dialog";
  EXPECT_EQ(p.undo.size(), 1u);
}

TEST(Move, ANameMadeUniqueIsSaid) {
  auto s = DriveSnapshot::build(
      {dir("t", "T"), doc("there", "n.txt", "t"), doc("there2", "m.txt", "t"), doc("1", "n.txt", "root"),
       doc("2", "m.txt", "root"), doc("3", "free.txt", "root")},
      "pt");
  struct Case {
    std::vector<std::string> ids;
    bool dragged;
    std::string text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"1"}, false, "“{0}” foi movido para “{1}” como “{2}”", {"n.txt", "T", "n (1).txt"}},
      {{"1"}, true, "Movido para \"{0}\" como \"{1}\"", {"T", "n (1).txt"}},
      {{"1", "2", "3"},
       false,
       "{0} itens movidos para “{1}” ({2} com nome novo, porque o nome já existia lá)",
       {"3", "T", "2"}},
      {{"1", "2", "3"},
       true,
       "Movido para \"{0}\" ({1} com nome novo, porque o nome já existia lá)",
       {"T", "2"}},
      {{"3"}, false, "“{0}” foi movido para “{1}”", {"free.txt", "T"}},
      {{"3"}, true, "Movido para \"{0}\"", {"T"}},
  };
  for (const Case& c : cases) {
    // The same ids and target go through either planner, so only the toast wording can differ
    // between the two.
    const ActionPlan p = c.dragged ? planDragMove(*s, c.ids, "t") : planMove(*s, c.ids, "t");
    EXPECT_EQ(p.toast.text, c.text) << c.ids.size() << (c.dragged ? " dragged" : "");
    EXPECT_EQ(p.toast.args, c.args) << c.ids.size() << (c.dragged ? " dragged" : "");
    EXPECT_EQ(p.toast.action, "Desfazer");
  }
}

TEST(Move, UndoSkipsItemsThatAreGone) {
  auto s = drive();
  auto p = planMove(*s, {"report", "a"}, "inbox");
  // The later snapshot no longer holds report, so its undo entry is skipped and only a's entry is
  // kept.
  auto later = DriveSnapshot::build({doc("a", "a.txt", "inbox")}, "pt");
  auto undo = applicableUndo(*later, p.undo);
  ASSERT_EQ(undo.size(), 1u);
  EXPECT_EQ(undo[0].id, "a");
}

// Copying Src into Dst, where a file named "Src" already exists. The copy becomes "Src (1)"
// because collisions ignore the kind. Create steps come depth-first (Src, a.txt, In, b.txt).
// parentStep indexes the create step of a folder made by the same plan. The trashed c.txt is not
// copied, which leaves 4 steps.
TEST(Copy, DepthFirstWithFreshNamesInNewFolders) {
  auto items = std::vector<DriveItem>{dir("src", "Src"), doc("f1", "a.txt", "src"), dir("in", "In", "src"),
                                      doc("f2", "b.txt", "in"), doc("gone", "c.txt", "src"), dir("dst", "Dst"),
                                      doc("clash", "Src", "dst")};
  items[0].color = "#4aa8e8";
  // A non-zero trashedAt puts c.txt in the trash.
  items[4].trashedAt = 9;
  auto s = DriveSnapshot::build(items, "pt");
  auto p = planCopy(*s, {"src"}, "dst");
  ASSERT_EQ(p.creates.size(), 4u);
  EXPECT_EQ(p.creates[0].kind, CreateStep::Kind::Folder);
  EXPECT_EQ(p.creates[0].name, "Src (1)");
  EXPECT_EQ(p.creates[0].parentId, "dst");
  EXPECT_EQ(p.creates[0].color, "#4aa8e8");
  EXPECT_EQ(p.creates[1].sourceId, "f1");
  // a.txt goes into the folder made by step 0 rather than into an existing id.
  EXPECT_EQ(p.creates[1].parentStep, 0u);
  EXPECT_EQ(p.creates[2].sourceId, "in");
  EXPECT_EQ(p.creates[3].sourceId, "f2");
  EXPECT_EQ(p.creates[3].parentStep, 2u);
  EXPECT_EQ(p.creates[3].name, "b.txt");
  EXPECT_EQ(p.toast.text, "Cópia criada em \"{0}\"");
  EXPECT_EQ(p.toast.args, (std::vector<std::string>{"Dst"}));
  // Two copies of one file into the same folder get distinct names.
  auto twice = planCopy(*s, {"f1", "f1", "f2"}, "src");
  ASSERT_EQ(twice.creates.size(), 2u);
  EXPECT_EQ(twice.creates[0].name, "a (1).txt");
  EXPECT_EQ(twice.toast.text, "{0} itens copiados para \"{1}\"");
  EXPECT_EQ(twice.toast.args, (std::vector<std::string>{"2", "Src"}));
}

TEST(Copy, NotOfferedForAutomaticFolders) {
  auto s = drive();
  // One automatic folder (bk) in the selection is enough to rule out copying the whole selection.
  EXPECT_FALSE(canCopy(*s, {"report", "bk"}));
  EXPECT_FALSE(canCopy(*s, {"pair"}));
  EXPECT_TRUE(canCopy(*s, {"report", "docs"}));
}

TEST(Duplicate, SuffixBeforeTheExtension) {
  auto s = drive();
  // Docs is a folder and is skipped. The suffix goes before the last dot: "song.mp3" gives "song -
  // cópia.mp3". ".bashrc" has no extension, so its suffix goes at the end.
  auto p = planDuplicate(*s, {"song", "dot", "docs"});
  ASSERT_EQ(p.creates.size(), 2u);  // folders are not duplicated
  EXPECT_EQ(p.creates[0].name, "song - cópia.mp3");
  EXPECT_EQ(p.creates[1].name, ".bashrc - cópia");
  EXPECT_EQ(p.toast.text, "Cópia criada");
  auto s2 = DriveSnapshot::build({doc("song", "song.mp3"), doc("c", "song - cópia.mp3")}, "pt");
  // The duplicate name is itself taken, so uniqueName numbers it like any other name.
  EXPECT_EQ(planDuplicate(*s2, {"song"}).creates[0].name, "song - cópia (1).mp3");
  // The third argument picks the language of the suffix; "pt" is assumed when it is left out.
  EXPECT_EQ(planDuplicate(*s2, {"song"}, "en").creates[0].name, "song - copy.mp3");
  // "copia" and "cópia" are the same name once folded.
  EXPECT_EQ(planDuplicate(*s2, {"song"}, "es-ES").creates[0].name, "song - copia (1).mp3");
}

// Stars every item unless all of them are already starred, in which case it removes the star from
// all of them.
TEST(Star, AllOrNothing) {
  auto items = std::vector<DriveItem>{doc("a", "a"), doc("b", "b")};
  items[0].starred = true;
  auto s = DriveSnapshot::build(items, "pt");
  // Only a is starred, so the mixed selection is starred as a whole.
  auto mixed = planStar(*s, {"a", "b"});
  EXPECT_EQ(mixed.toast.text, "Estrela adicionada");
  EXPECT_TRUE(*mixed.changes[0].starred && *mixed.changes[1].starred);
  auto all = planStar(*s, {"a"});
  EXPECT_EQ(all.toast.text, "Estrela removida");
  EXPECT_FALSE(*all.changes[0].starred);
}

TEST(Trash, ConfirmationUndoAndVault) {
  auto s = drive();
  // The third argument is the time stored in trashedAt. The fourth asks for a confirmation; when
  // it is false, no dialog is planned.
  auto quiet = planTrash(*s, {"report", "a"}, 1234, false);
  EXPECT_FALSE(quiet.confirm);
  ASSERT_EQ(quiet.changes.size(), 2u);
  EXPECT_EQ(quiet.changes[1].trashedAt, 1234);
  // Undo clears trashedAt back to 0, which takes the item out of the trash.
  EXPECT_EQ(quiet.undo[0].trashedAt, 0);
  EXPECT_EQ(quiet.undo[1].id, "a");
  EXPECT_EQ(quiet.toast.text, "{0} itens foram para a lixeira");
  EXPECT_EQ(quiet.toast.action, "Desfazer");

  auto asked = planTrash(*s, {"report"}, 1, true);
  ASSERT_TRUE(asked.confirm);
  EXPECT_EQ(body(*asked.confirm), "Mandar \"{0}\" para a lixeira? Dá para restaurar depois.");
  EXPECT_EQ(asked.confirm->body[0].args, (std::vector<std::string>{"report.pdf"}));
  EXPECT_EQ(asked.confirm->button, "Mover para a lixeira");
  EXPECT_TRUE(asked.confirm->danger);
  EXPECT_EQ(asked.toast.text, "\"{0}\" foi para a lixeira");
  // The automatic-folder warning replaces the plain confirmation.
  EXPECT_EQ(planTrash(*s, {"w"}, 1, true).confirm->title, "Pasta automática");

  // s.txt is inside the vault, so it goes to vaultIds instead of the changes. The vault folder
  // itself appears in neither list; only song gets a plain change.
  auto vault = planTrash(*s, {"secret", "vault", "song"}, 1, false);
  EXPECT_EQ(vault.vaultIds, (std::vector<std::string>{"secret"}));
  ASSERT_EQ(vault.changes.size(), 1u);
  EXPECT_EQ(vault.changes[0].id, "song");
}

// f, in, lost, ok, h and inh are trashed; g is not. in's folder f stays trashed and lost's parent
// does not exist, so both go to the top level. ok's folder g is live, so its parent stays unset.
TEST(Restore, ItemsWhoseFolderIsGoneComeBackAtTheTop) {
  auto items = std::vector<DriveItem>{dir("f", "F"),          doc("in", "in.txt", "f"), doc("lost", "l.txt", "nowhere"),
                                      doc("ok", "ok.txt", "g"), dir("g", "G"),           dir("h", "H"),
                                      doc("inh", "x.txt", "h")};
  items[0].trashedAt = 5;
  items[1].trashedAt = 6;
  items[2].trashedAt = 7;
  items[3].trashedAt = 8;
  items[5].trashedAt = 9;
  items[6].trashedAt = 10;
  auto s = DriveSnapshot::build(items, "pt");
  auto p = planRestore(*s, {"in", "lost", "ok"});
  ASSERT_EQ(p.changes.size(), 3u);
  EXPECT_EQ(p.changes[0].parentId, "root");  // its folder stays in the trash
  EXPECT_EQ(p.changes[1].parentId, "root");  // its folder is gone
  EXPECT_FALSE(p.changes[2].parentId);       // its folder is there
  EXPECT_EQ(p.toast.text, "{0} itens restaurados");
  // A folder restored together with its content keeps it.
  auto both = planRestore(*s, {"h", "inh"});
  EXPECT_FALSE(both.changes[0].parentId);
  EXPECT_FALSE(both.changes[1].parentId);
  EXPECT_EQ(planRestore(*s, {"h"}).toast.text, "\"{0}\" foi restaurado");
}

// f, in and x are trashed; y is not.
TEST(DeleteForever, TextsAndEmptyTrash) {
  auto items = std::vector<DriveItem>{dir("f", "F"), doc("in", "in.txt", "f"), doc("x", "x.txt"), doc("y", "y.txt")};
  items[0].trashedAt = 5;
  items[1].trashedAt = 6;
  items[2].trashedAt = 7;
  auto s = DriveSnapshot::build(items, "pt");
  auto one = planDeleteForever(*s, {"x"});
  EXPECT_EQ(one.deleteIds, (std::vector<std::string>{"x"}));
  EXPECT_EQ(one.confirm->title, "Excluir permanentemente?");
  EXPECT_EQ(body(*one.confirm), "\"{0}\" será excluído do Telegram para sempre. Não dá para desfazer.");
  EXPECT_EQ(one.confirm->button, "Excluir para sempre");
  EXPECT_TRUE(one.confirm->danger);
  EXPECT_EQ(one.toast.text, "Excluído permanentemente");
  // The plural body is used once more than one id is given.
  EXPECT_EQ(body(*planDeleteForever(*s, {"x", "f"}).confirm),
            "{0} itens serão excluídos do Telegram para sempre. Não dá para desfazer.");
  auto empty = planEmptyTrash(*s);
  // in is trashed only through its folder f, so emptying the trash lists the top trashed items
  // only; y is not trashed and is left out.
  EXPECT_EQ(empty.deleteIds, (std::vector<std::string>{"f", "x"}));  // tops only
  EXPECT_EQ(empty.confirm->title, "Esvaziar lixeira?");
  EXPECT_EQ(empty.toast.text, "Lixeira esvaziada");
  // With nothing in the trash, emptying is refused.
  EXPECT_TRUE(planEmptyTrash(*DriveSnapshot::build({doc("y", "y")}, "pt")).refused);
}

TEST(NewNames, UniqueInTheTarget) {
  auto s = DriveSnapshot::build({dir("p", "Pasta sem título"), doc("n", "Nota sem título.md")}, "pt");
  // The default names are taken at the top level, so both get " (1)"; the note keeps its ".md"
  // after the number.
  EXPECT_EQ(newFolderName(*s, "root", kNewFolderName), "Pasta sem título (1)");
  EXPECT_EQ(newFolderName(*s, "root", kNewNoteName), "Nota sem título (1).md");
  // Inside p, no name is taken, so the default text name is used as it is.
  EXPECT_EQ(newFolderName(*s, "p", kNewTextName), "Texto sem título.txt");
}

TEST(Customise, AutomaticAndPlainClearTheLook) {
  auto s = drive();
  // An empty color with the "folder" icon gives a change with setLook on and both color and icon
  // unset, which is how clearing the look is expressed.
  auto p = planCustomise(*s, "docs", std::string(""), std::string("folder"));
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_TRUE(p.changes[0].setLook);
  EXPECT_FALSE(p.changes[0].color);
  EXPECT_FALSE(p.changes[0].icon);
  auto j = toJson(p.changes[0]);
  // The cleared color is written as JSON null, and reading the JSON back keeps setLook.
  EXPECT_TRUE(j["color"].is_null());
  auto back = itemChangeFromJson(j);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->setLook);
  // report is a file, so customising it is refused.
  EXPECT_TRUE(planCustomise(*s, "report", std::string("#4aa8e8"), std::nullopt).refused);
}

}  // namespace
}  // namespace vantor::engine
