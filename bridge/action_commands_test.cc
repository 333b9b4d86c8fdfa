/*
 * Tests the drive action commands end to end. The fixture posts item captions to a fake channel,
 * opens a real engine::Drive over a fresh store, and registers the core and action commands on one
 * table. Each test calls commands through the table on the io context, then checks both the reply
 * and the drive's own items. `put` must come before `openDrive`, because the drive reads the
 * channel when it opens. `settle` is needed whenever a command reads the published list rather
 * than the drive.
 */
#include "bridge/action_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/random.h"
#include "base/run_task.h"
#include "bridge/drive_commands.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/account/fake_channel.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/sync/drive.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using engine::ChannelRef;
using engine::DriveItem;

// A folder at `parent` ("root" unless given), created and modified at 1000.
DriveItem folder(const std::string& id, const std::string& name, const std::string& parent = "root") {
  DriveItem i;
  i.id = id;
  i.kind = engine::ItemKind::Folder;
  i.name = name;
  i.parentId = parent;
  i.created = i.modified = 1000;
  return i;
}

// A one-part file of size 3, matching the three-byte body "abc" that `put` posts for each file.
DriveItem file(const std::string& id, const std::string& name, const std::string& parent = "root") {
  DriveItem i;
  i.id = id;
  i.name = name;
  i.parentId = parent;
  i.created = i.modified = 1000;
  i.size = 3;
  i.mime = "text/plain";
  i.totalParts = 1;
  return i;
}

// Marks an item as trashed at 5000 unless told otherwise; the restore test relies on that default
// to see that a folder stayed in the trash.
DriveItem trashed(DriveItem i, int64_t at = 5000) {
  i.trashedAt = at;
  return i;
}

// Sets the item's `special` role, such as "backup-root" or "vault" as the tests use it.
DriveItem withRole(DriveItem i, const std::string& role) {
  i.special = role;
  return i;
}

class ActionCommandsTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory from a new id, so stores never mix between runs.
  // Core commands are registered before the action commands. The upload reservations are passed
  // in, so the reservation tests can affect naming.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-action-commands-" + newId());
    fs::create_directories(m_dir);
    m_store = std::make_unique<engine::LocalStore>(m_dir);
    m_prefs = std::make_unique<engine::LocalPrefs>(m_dir);
    directory.dialogs.push_back(ChannelRef{777, 5, "Vantor Drive", true, false, true});
    directory.abouts[777] = std::string(engine::kChannelAbout);
    context.events = &sink;
    context.prefs = &prefs;
    registerCoreCommands(table, context);
    registerActionCommands(table, context, &uploads);
  }
  // The context's drive pointer is cleared before the drive is destroyed, so the context never
  // points at a freed drive. Removal takes an error_code, so a leftover file cannot throw out of
  // TearDown.
  void TearDown() override {
    context.drive = nullptr;
    m_drive.reset();
    m_store.reset();
    m_prefs.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // Keeps each channel message id by item id, so a test can later erase one record behind the
  // drive's back.
  void put(const std::vector<DriveItem>& items) {
    for (const auto& i : items)
      m_messages[i.id] = channel.post(engine::captionFor(engine::metaFromItem(i)), i.isFile() ? "abc" : "");
  }

  // Polling is pushed to a minute and housekeeping is off, so only the commands change the drive.
  // Publishing after 1 ms lets the listener refresh the context's list quickly.
  void openDrive() {
    engine::DriveOptions options;
    options.pollMs = 60'000;
    options.publishMs = 1;
    options.housekeeping = false;
    m_drive = std::make_unique<engine::Drive>(
        io.get_executor(), directory,
        [this](const ChannelRef&) { return std::make_unique<engine::ChannelHandle>(channel); }, *m_store,
        *m_prefs, 42, options);
    m_drive->setListener(
        [this](const std::vector<DriveItem>& items, bool syncing) { publishItems(context, items, syncing); });
    context.drive = m_drive.get();
    bool opened = false;
    // Rethrowing makes a failed open fail the test instead of waiting in vain.
    asio::co_spawn(io, m_drive->open(), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      opened = true;
    });
    // Waits until the drive is open, no longer syncing, and the context's itemsVersion has passed
    // 1.
    ASSERT_TRUE(runUntil(io, [&] { return opened && !context.syncing && context.itemsVersion > 1; }));
  }

  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }

  std::string failure(const std::string& name, Json args = Json::object()) {
    return testing::engineFailure(table, io, name, std::move(args));
  }

  // A request with the keys every action shares.
  static Json request(const std::string& action, std::vector<std::string> ids, Json extra = Json::object()) {
    Json r{{"action", action}, {"ids", ids}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  }

  // Waits until the published list equals the drive's list, so commands that read the context see
  // the latest change.
  void settle() {
    ASSERT_TRUE(runUntil(io, [&] { return context.items == m_drive->items(); }));
  }

  // Throws instead of returning an empty optional, so a missing item fails the test loudly.
  DriveItem item(const std::string& id) {
    auto found = m_drive->item(id);
    if (!found) throw std::runtime_error("no item " + id);
    return *found;
  }
  bool exists(const std::string& id) { return m_drive->item(id).has_value(); }

  fs::path m_dir;
  asio::io_context io;
  engine::FakeDirectory directory;
  engine::FakeChannel channel;
  // Item id → message id returned by the fake channel's post.
  std::map<std::string, int64_t> m_messages;
  std::unique_ptr<engine::LocalStore> m_store;
  std::unique_ptr<engine::LocalPrefs> m_prefs;
  std::unique_ptr<engine::Drive> m_drive;
  testing::RecordingSink sink;
  MemoryPrefs prefs;
  engine::UploadReservations uploads;
  // Declared before the table, so the table is destroyed first and the context outlives it, as
  // registerActionCommands requires.
  CoreContext context;
  CommandTable table;
};

// Collision checks ignore case and accents: "relatorio.PDF" clashes with "Relatório.pdf". The
// item's own name does not count, so "A.TXT" is allowed for a.txt.
TEST_F(ActionCommandsTest, RenameRefusesACollidingSiblingButNotTheItemItself) {
  put({file("a", "a.txt"), file("b", "Relatório.pdf")});
  openDrive();
  const struct {
    std::string typed;
    std::string refusal;  // "" = allowed
  } cases[] = {
      {"relatorio.PDF", "Já existe um item com esse nome nesta pasta."},
      {"x/y", "O nome não pode ter / ou \\."},
      {"A.TXT", ""},
  };
  // A refusal must appear both in the plan and as the failure text of the apply.
  for (const auto& c : cases) {
    const Json plan = call("drive_plan", request("rename", {"a"}, {{"name", c.typed}}));
    if (c.refusal.empty()) {
      EXPECT_FALSE(plan.contains("refused")) << c.typed;
      continue;
    }
    EXPECT_EQ(plan["refused"]["text"], c.refusal) << c.typed;
    EXPECT_EQ(failure("drive_apply", request("rename", {"a"}, {{"name", c.typed}})), c.refusal) << c.typed;
  }
  EXPECT_EQ(item("a").name, "a.txt") << "a refused rename changes nothing";
  // Surrounding spaces are trimmed, so "  A.TXT " is stored as "A.TXT".
  EXPECT_TRUE(call("drive_apply", request("rename", {"a"}, {{"name", "  A.TXT "}}))["done"]);
  EXPECT_EQ(item("a").name, "A.TXT");
  // The same name again is nothing to do.
  EXPECT_FALSE(call("drive_apply", request("rename", {"a"}, {{"name", "A.TXT"}}))["done"]);
}

// The rename of the backup folder carries no name, yet the plan already asks for confirmation.
TEST_F(ActionCommandsTest, AutomaticFoldersWarnBeforeTheNameOrTargetIsAsked) {
  put({withRole(folder("bk", "Backup do celular"), "backup-root"), file("p", "foto.jpg", "bk"),
       file("n", "n.txt")});
  openDrive();
  const Json rename = call("drive_plan", request("rename", {"bk"}));
  EXPECT_EQ(rename["confirm"]["title"], "Pasta automática");
  EXPECT_EQ(rename["confirm"]["button"], "Renomear mesmo assim");
  EXPECT_FALSE(call("drive_plan", request("move", {"p"})).contains("confirm"))
      << "backup content moves silently";
  // One backup photo in a mixed selection is enough for the trash warning.
  const Json trash = call("drive_plan", request("trash", {"p", "n"}));
  EXPECT_EQ(
      trash["confirm"]["body"][0]["text"],
      "Isto faz parte do Backup do celular. O que for para a lixeira não será enviado de novo pelo celular.");
  EXPECT_FALSE(call("drive_plan", request("rename", {"n"})).contains("confirm"));
  // Automatic folders are never copied.
  EXPECT_FALSE(call("drive_apply", request("copy", {"bk"}, {{"targetId", "root"}}))["done"]);
}

// report.pdf clashes with Report.pdf in Destino and becomes "report (1).pdf". So the toast
// arguments are 2 items moved, "Destino", and 1 renamed.
TEST_F(ActionCommandsTest, MoveMakesNamesUniqueAndUndoPutsEverythingBack) {
  put({folder("src", "Origem"), folder("dst", "Destino"), file("r", "report.pdf", "src"),
       file("R", "Report.pdf", "dst"), folder("sub", "Sub", "src")});
  openDrive();
  const Json done = call("drive_apply", request("move", {"r", "sub"}, {{"targetId", "dst"}}));
  ASSERT_TRUE(done["done"]);
  // report.pdf took a new name beside Report.pdf: the toast says so.
  EXPECT_EQ(done["toast"]["text"], "{0} itens movidos para “{1}” ({2} com nome novo, porque o nome já existia lá)");
  EXPECT_EQ(done["toast"]["args"], Json({"2", "Destino", "1"}));
  EXPECT_EQ(done["toast"]["action"], "Desfazer");
  EXPECT_EQ(done["undoneToast"]["text"], "Movimento desfeito");
  EXPECT_EQ(item("r").name, "report (1).pdf");
  EXPECT_EQ(item("r").parentId, "dst");
  EXPECT_EQ(item("sub").parentId, "dst");

  // The folder that was moved is gone by the time of the undo: it is skipped.
  call("drive_delete_forever", {{"ids", {"sub"}}});
  EXPECT_TRUE(call("drive_undo", {{"undo", done["undo"]}}).is_null());
  EXPECT_EQ(item("r").name, "report.pdf");
  EXPECT_EQ(item("r").parentId, "src");
  EXPECT_FALSE(exists("sub"));
}

// Moving A into itself or any folder below it (B, C) is refused, both by apply and by the picker's
// blocked text.
TEST_F(ActionCommandsTest, AFolderNeverMovesIntoItsOwnTree) {
  put({folder("a", "A"), folder("b", "B", "a"), folder("c", "C", "b"), file("f", "f.txt", "a")});
  openDrive();
  for (const char* target : {"a", "b", "c"}) {
    EXPECT_EQ(failure("drive_apply", request("move", {"a"}, {{"targetId", target}})),
              "Não é possível mover uma pasta para dentro dela mesma.")
        << target;
    EXPECT_EQ(
        call("drive_folders", {{"folderId", target}, {"ids", {"a"}}, {"purpose", "move"}})["blocked"]["text"],
        "Não é possível mover uma pasta para dentro dela mesma.")
        << target;
  }
  EXPECT_EQ(item("a").parentId, "root");
  // Already there: "Mover" stays off without a text; dragging does nothing.
  const Json here = call("drive_folders", {{"folderId", "a"}, {"ids", {"f"}}, {"purpose", "move"}});
  EXPECT_EQ(here["blocked"]["text"], "");
  EXPECT_FALSE(call("drive_apply", request("drag_move", {"f"}, {{"targetId", "a"}}))["done"]);
  // Dropping onto a file is no move at all.
  EXPECT_FALSE(call("drive_apply", request("drag_move", {"b"}, {{"targetId", "f"}}))["done"]);
  EXPECT_EQ(item("b").parentId, "a");
}

// From the top, only "Alfa" is offered. "beta" is being moved, "Velha" is trashed, the vault and
// files never show, and beta's current place blocks "Mover".
TEST_F(ActionCommandsTest, FolderPickerListsSubfoldersAndStaysInItsTree) {
  put({folder("a", "beta"), folder("b", "Alfa"), folder("t", "Velha"), file("f", "x.txt"),
       withRole(folder("v", "Cofre"), "vault"), folder("vs", "Segredos", "v"), file("vf", "s.txt", "vs")});
  openDrive();
  // The ids are moved, so "beta" itself is not offered; trashed folders, files
  // and the vault never are.
  call("drive_apply", request("trash", {"t"}));
  // The picker reads the published list, so the trash must reach it first.
  settle();
  Json top = call("drive_folders", {{"folderId", "root"}, {"ids", {"a"}}, {"purpose", "move"}});
  EXPECT_EQ(top["folder"],
            Json({{"id", "root"}, {"top", true}, {"name", "Meu Drive"}, {"parentId", nullptr}}));
  ASSERT_EQ(top["rows"].size(), 1u);
  EXPECT_EQ(top["rows"][0]["name"], "Alfa");
  EXPECT_TRUE(top["blocked"].is_object()) << "beta already lives at the top";

  // Asking for a copy inside the vault falls back to the top. The two rows are beta and Alfa,
  // since nothing is being moved.
  Json copy = call("drive_folders", {{"folderId", "vs"}, {"ids", {"f"}}, {"purpose", "copy"}});
  EXPECT_EQ(copy["folder"]["id"], "root") << "copies never go into the vault";
  EXPECT_TRUE(copy["blocked"].is_null());
  EXPECT_EQ(copy["rows"].size(), 2u);

  // Moving from inside the vault stays inside it, with the vault as the top.
  Json vault = call("drive_folders", {{"folderId", "root"}, {"ids", {"vf"}}, {"purpose", "move"}});
  EXPECT_EQ(vault["folder"]["id"], "v");
  EXPECT_EQ(vault["folder"]["name"], "Cofre");
  EXPECT_EQ(vault["folder"]["top"], true);
  ASSERT_EQ(vault["rows"].size(), 1u);
  EXPECT_EQ(vault["rows"][0]["id"], "vs");
  Json inner = call("drive_folders", {{"folderId", "vs"}, {"ids", {"vf"}}, {"purpose", "move"}});
  EXPECT_EQ(inner["folder"]["parentId"], "v");
  EXPECT_EQ(inner["folder"]["top"], false);
}

// Trash confirmation is off by default. Both items share one trashedAt, and undo clears it on all
// four items, including x inside Docs, which was never marked.
TEST_F(ActionCommandsTest, TrashWithUndoBringsBackExactlyTheTrashedItems) {
  put({folder("d", "Docs"), file("x", "x.txt", "d"), file("y", "y.txt"), file("z", "z.txt")});
  openDrive();
  EXPECT_FALSE(call("drive_plan", request("trash", {"d", "y"})).contains("confirm")) << "confirmation is off";
  const Json done = call("drive_apply", request("trash", {"d", "y"}));
  EXPECT_EQ(done["toast"]["text"], "{0} itens foram para a lixeira");
  EXPECT_EQ(done["toast"]["action"], "Desfazer");
  EXPECT_GT(item("d").trashedAt, 0);
  EXPECT_EQ(item("d").trashedAt, item("y").trashedAt) << "one time for the whole request";
  EXPECT_EQ(item("x").trashedAt, 0) << "a folder's content is not marked";
  call("drive_undo", {{"undo", done["undo"]}});
  for (const char* id : {"d", "x", "y", "z"}) EXPECT_EQ(item(id).trashedAt, 0) << id;

  // With the setting on, the plan asks first.
  prefs.set("vantor.settings", R"({"confirmTrash": true})");
  const Json asked = call("drive_plan", request("trash", {"z"}));
  EXPECT_EQ(asked["confirm"]["body"][0]["text"], "Mandar \"{0}\" para a lixeira?");
  EXPECT_EQ(asked["confirm"]["body"][0]["args"], Json({"z.txt"}));
}

// Erasing b's message makes b's edit fail after a's trash already happened. The command must put a
// back and still report an error.
TEST_F(ActionCommandsTest, AFailedTrashLeavesNothingHalfDone) {
  put({file("a", "a.txt"), file("b", "b.txt")});
  openDrive();
  // b's record vanished from the channel behind the drive's back: its edit fails.
  channel.erase({m_messages["b"]});
  EXPECT_NE(failure("drive_apply", request("trash", {"a", "b"})), "(no error)");
  EXPECT_EQ(item("a").trashedAt, 0) << "what went to the trash came back";
}

// "dentro.txt" was trashed at 4000, inside a folder trashed at 5000. Restoring only the file sends
// it to the top because its folder is still trashed. "k.txt" returns to Fica, which is alive.
TEST_F(ActionCommandsTest, RestoreGoesToTheTopWhenTheOldFolderIsGone) {
  put({trashed(folder("gone", "Sumida")), trashed(file("in", "dentro.txt", "gone"), 4000),
       folder("ok", "Fica"), trashed(file("kept", "k.txt", "ok"))});
  openDrive();
  // The folder stays in the trash: its file comes back at the top.
  call("drive_apply", request("restore", {"in", "kept"}));
  EXPECT_EQ(item("in").trashedAt, 0);
  EXPECT_EQ(item("in").parentId, "root");
  EXPECT_EQ(item("kept").parentId, "ok");
  EXPECT_EQ(item("gone").trashedAt, 5000);
}

// "in.txt" is not trashed itself but sits in a trashed folder, so emptying deletes it too. The
// live file survives.
TEST_F(ActionCommandsTest, EmptyTrashDeletesTheTrashedTopsAndTheirContent) {
  put({trashed(folder("t", "Velha")), file("tin", "in.txt", "t"), trashed(file("tf", "f.txt")),
       file("live", "l.txt")});
  openDrive();
  const Json plan = call("drive_plan", request("empty_trash", {}));
  EXPECT_EQ(plan["confirm"]["title"], "Esvaziar lixeira?");
  EXPECT_EQ(plan["confirm"]["danger"], true);
  const Json done = call("drive_apply", request("empty_trash", {}));
  EXPECT_EQ(done["toast"]["text"], "Lixeira esvaziada");
  for (const char* id : {"t", "tin", "tf"}) EXPECT_FALSE(exists(id)) << id;
  EXPECT_TRUE(exists("live"));
  EXPECT_FALSE(call("drive_apply", request("empty_trash", {}))["done"]) << "an empty trash is nothing to do";
}

// Copying Fotos copies four items: the folder (keeping its colour), a.jpg, Sub and b.jpg. Parents
// are rewired to the new ids. The trashed "velho.jpg" is not copied.
TEST_F(ActionCommandsTest, CopyDuplicateStarCustomiseAndNewFolder) {
  DriveItem coloured = folder("src", "Fotos");
  coloured.color = "#f2a93b";
  put({coloured, file("p", "a.jpg", "src"), folder("deep", "Sub", "src"), file("q", "b.jpg", "deep"),
       trashed(file("old", "velho.jpg", "src")), folder("dst", "Destino"), file("s", "song.mp3"),
       file("h", ".bashrc")});
  openDrive();

  const Json copied = call("drive_apply", request("copy", {"src"}, {{"targetId", "dst"}}));
  EXPECT_EQ(copied["toast"]["text"], "Cópia criada em \"{0}\"");
  EXPECT_EQ(copied["toast"]["args"], Json({"Destino"}));
  ASSERT_EQ(copied["created"].size(), 4u) << "folder, a.jpg, Sub, b.jpg; the trashed file stays behind";
  const Json top = copied["created"][0];
  EXPECT_EQ(top["parentId"], "dst");
  EXPECT_EQ(top["color"], "#f2a93b");
  std::map<std::string, Json> byName;
  for (const Json& c : copied["created"]) byName[c["name"]] = c;
  EXPECT_EQ(byName["Sub"]["parentId"], top["id"]);
  EXPECT_EQ(byName["b.jpg"]["parentId"], byName["Sub"]["id"]);
  EXPECT_EQ(byName["b.jpg"]["size"], 3);

  // Duplicating song.mp3 twice gives "song - cópia.mp3", then "song - cópia (1).mp3". ".bashrc"
  // gets the suffix after the whole name, as the dot starts it.
  call("drive_apply", request("duplicate", {"s", "h"}));
  call("drive_apply", request("duplicate", {"s"}));
  settle();
  std::vector<std::string> names;
  for (const auto& i : m_drive->items())
    if (i.parentId == "root" && i.isFile()) names.push_back(i.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".bashrc", ".bashrc - cópia", "song - cópia (1).mp3",
                                             "song - cópia.mp3", "song.mp3"}));

  // Copies are named in the interface language.
  prefs.set("vantor.lang", "en");
  EXPECT_EQ(call("drive_apply", request("duplicate", {"s"}))["created"][0]["name"], "song - copy.mp3");
  prefs.set("vantor.lang", std::nullopt);

  // Star toggles: the first call stars both items, the second unstars both.
  EXPECT_EQ(call("drive_apply", request("star", {"s", "h"}))["toast"]["text"], "Estrela adicionada");
  EXPECT_TRUE(item("s").starred);
  EXPECT_EQ(call("drive_apply", request("star", {"s", "h"}))["toast"]["text"], "Estrela removida");
  EXPECT_FALSE(item("h").starred);

  call("drive_apply", request("customise", {"dst"}, {{"color", "#9b7bff"}, {"icon", "heart"}}));
  EXPECT_EQ(item("dst").color, "#9b7bff");
  EXPECT_EQ(item("dst").icon, "heart");
  // A null colour and the "folder" icon both clear back to no value.
  call("drive_apply", request("customise", {"dst"}, {{"color", nullptr}, {"icon", "folder"}}));
  EXPECT_EQ(item("dst").color, std::nullopt);
  EXPECT_EQ(item("dst").icon, std::nullopt);

  // " destino " is trimmed and clashes with "Destino" regardless of case, so the folder becomes
  // "destino (1)" and the toast names both.
  const Json made =
      call("drive_apply", request("new_folder", {}, {{"targetId", "root"}, {"name", " destino "}}));
  EXPECT_EQ(made["created"][0]["name"], "destino (1)");
  // The name given was taken: the user is told what it became.
  EXPECT_EQ(made["toast"]["text"], "Já havia “{0}” aqui: a pasta foi criada como “{1}”");
  EXPECT_EQ(made["toast"]["args"], Json({"destino", "destino (1)"}));
  EXPECT_FALSE(call("drive_apply", request("new_folder", {}, {{"targetId", "root"}, {"name", "livre"}}))
                   .contains("toast"))
      << "a free name needs no word";
  EXPECT_EQ(failure("drive_apply", request("new_folder", {}, {{"targetId", "root"}, {"name", "a\\b"}})),
            "O nome não pode ter / ou \\.");
}

// "A.jpg" clashes with a.jpg → "A (1).jpg". Then "a.jpg" clashes with a.jpg and, ignoring case,
// with "A (1).jpg" → "a (2).jpg". The trashed b.jpg does not count, so the first "b.jpg" stays and
// the second becomes "b (1).jpg".
TEST_F(ActionCommandsTest, UploadNamesAreUniqueAmongSiblingsAndEachOther) {
  put({file("a", "a.jpg"), trashed(file("t", "b.jpg"))});
  openDrive();
  EXPECT_EQ(
      call("drive_unique_names", {{"parentId", "root"}, {"names", {"A.jpg", "a.jpg", "b.jpg", "b.jpg"}}}),
      Json({"A (1).jpg", "a (2).jpg", "b.jpg", "b (1).jpg"}));
  // An unknown parent has no children, so the name stays as given.
  EXPECT_EQ(call("drive_unique_names", {{"parentId", "new-folder"}, {"names", {"x"}}}), Json({"x"}));
  // Names of uploads still in flight are taken too, for new folders as well.
  uploads.add("root", "c.jpg");
  uploads.add("root", "Nova");
  EXPECT_EQ(call("drive_unique_names", {{"parentId", "root"}, {"names", {"c.jpg"}}}), Json({"c (1).jpg"}));
  EXPECT_EQ(call("drive_plan",
                 request("new_folder", {}, {{"targetId", "root"}, {"name", "nova"}}))["creates"][0]["name"],
            "nova (1)");
  uploads.release("root", "c.jpg");
  EXPECT_EQ(call("drive_unique_names", {{"parentId", "root"}, {"names", {"c.jpg"}}}), Json({"c.jpg"}));
}

// " fotos " is trimmed. "FÓTOS" later replaces it, so the match ignores case and accents, and the
// newest entry goes first. The list is stored as a JSON array under "vantor.drive.recent".
TEST_F(ActionCommandsTest, RecentSearchesLiveInThePreferences) {
  EXPECT_EQ(call("search_recent"), Json::array());
  call("search_remember", {{"text", " fotos "}});
  call("search_remember", {{"text", "praia"}});
  EXPECT_EQ(call("search_remember", {{"text", "FÓTOS"}}), Json({"FÓTOS", "praia"}));
  EXPECT_EQ(prefs.get("vantor.drive.recent"), R"(["FÓTOS","praia"])");
  EXPECT_EQ(call("search_forget", {{"text", "Praia"}}), Json({"FÓTOS"}));
  EXPECT_EQ(call("search_clear"), Json::array());
  EXPECT_EQ(call("search_recent"), Json::array());
  prefs.set("vantor.drive.recent", "not json");
  EXPECT_EQ(call("search_recent"), Json::array()) << "a damaged value reads as no history";
}

// With no drive, apply, plan and undo all fail with the connection text.
TEST_F(ActionCommandsTest, RequestsAreCheckedAndNeedADrive) {
  EXPECT_EQ(failure("drive_apply", request("star", {"x"})), "Sem conexão com o Telegram");
  EXPECT_EQ(failure("drive_plan", request("star", {"x"})), "Sem conexão com o Telegram");
  EXPECT_EQ(failure("drive_undo", {{"undo", Json::array()}}), "Sem conexão com o Telegram");
  // The demonstration's fixed sample can be planned over, but nothing
  // pretends to change it.
  context.sample = true;
  context.items = sampleDriveItems();
  const std::string sampleId = context.items.front().id;
  EXPECT_TRUE(call("drive_plan", request("star", {sampleId})).contains("toast"));
  EXPECT_EQ(failure("drive_apply", request("star", {sampleId})), "Sem conexão com o Telegram");
  // Leaves sample mode and bumps itemsVersion before the real drive opens.
  context.sample = false;
  context.items.clear();
  ++context.itemsVersion;
  put({file("a", "a.txt")});
  openDrive();
  // An unknown action, purpose or undo entry, or an empty name, fails with "dados inválidos". A
  // missing "ids" names the key, and an unknown id fails with "Item não encontrado.".
  EXPECT_EQ(failure("drive_plan", request("explode", {"a"})), "dados inválidos");
  EXPECT_EQ(failure("drive_folders", {{"folderId", "root"}, {"ids", {"a"}}, {"purpose", "x"}}),
            "dados inválidos");
  EXPECT_EQ(failure("drive_undo", {{"undo", Json({{{"name", "x"}}})}}), "dados inválidos");
  EXPECT_EQ(failure("drive_unique_names", {{"parentId", "root"}, {"names", {""}}}), "dados inválidos");
  EXPECT_NE(failure("drive_apply", {{"action", "star"}}).find("ids"), std::string::npos);
  EXPECT_EQ(failure("drive_apply", request("rename", {"nada"}, {{"name", "x"}})), "Item não encontrado.");
}

}  // namespace
}  // namespace vantor::bridge
