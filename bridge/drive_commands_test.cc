/*
 * Tests the Drive area's commands through a command table, each called as the server would on an
 * io_context the test runs itself. The fixture keeps a LocalStore and LocalPrefs in a temporary
 * directory and a fake directory listing one channel. openDrive hands an engine::Drive to the
 * context and routes its publications through publishItems, and a RecordingSink keeps every event
 * the page would get. Tests either open a drive or set the context's sample list. Since the drive
 * publishes on its own schedule, settle waits for the published list to catch up before the list
 * is read.
 */
#include "bridge/drive_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "base/random.h"
#include "base/run_task.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/account/fake_channel.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/sync/drive.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::ChannelRef;
using engine::DriveItem;
using testing::RecordingSink;

// Builds the caption a folder's message carries, by way of metaFromItem and captionFor, so posting
// it to the fake channel puts the folder in the drive's read of the channel; fixed created and
// modified times keep captions the same on every run.
std::string folderCaption(const std::string& id, const std::string& name, const std::string& parent = "root") {
  DriveItem i;
  i.id = id;
  i.kind = engine::ItemKind::Folder;
  i.name = name;
  i.parentId = parent;
  i.created = i.modified = 1000;
  return engine::captionFor(engine::metaFromItem(i));
}

// A one-part text file's caption; callers post the content beside it when a test needs it, as
// "abc" for the size of 3.
std::string fileCaption(const std::string& id, const std::string& name, int64_t size, const std::string& parent) {
  DriveItem i;
  i.id = id;
  i.name = name;
  i.parentId = parent;
  i.created = i.modified = 1000;
  i.size = size;
  i.mime = "text/plain";
  i.totalParts = 1;
  return engine::captionFor(engine::metaFromItem(i));
}

class DriveCommandsTest : public ::testing::Test {
 protected:
  // Each test gets its own directory from newId, so no two runs share a store. The directory lists
  // one dialog, 777, whose about text is kChannelAbout; registerCoreCommands fills the table every
  // test calls.
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-drive-commands-" + newId());
    fs::create_directories(m_dir);
    m_store = std::make_unique<engine::LocalStore>(m_dir);
    m_prefs = std::make_unique<engine::LocalPrefs>(m_dir);
    directory.dialogs.push_back(ChannelRef{777, 5, "Vantor Drive", true, false, true});
    directory.abouts[777] = std::string(engine::kChannelAbout);
    context.events = &sink;
    registerCoreCommands(table, context);
  }
  void TearDown() override {
    // The context lets go of the drive before it is destroyed so it never points at a freed Drive,
    // and the drive goes before the store and prefs it was given references to; remove_all takes
    // an error_code so a leftover file cannot throw in teardown.
    context.drive = nullptr;
    m_drive.reset();
    m_store.reset();
    m_prefs.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // Signs the drive in the way the runtime does: the drive is handed to the
  // context at once, and its publications become the page's list.
  void openDrive() {
    // New posts reach these tests through drive_reload rather than by waiting on pollMs; a
    // publishMs of 1 keeps settle's waits short.
    engine::DriveOptions options;
    options.pollMs = 60'000;
    options.publishMs = 1;
    m_drive = std::make_unique<engine::Drive>(
        io.get_executor(), directory,
        [this](const ChannelRef&) { return std::make_unique<engine::ChannelHandle>(channel); }, *m_store, *m_prefs,
        42, options);
    m_drive->setListener([this](const std::vector<DriveItem>& items, bool syncing) {
      publishItems(context, items, syncing);
    });
    // Set before open, as the runtime does, so commands meet a drive that is still opening.
    context.drive = m_drive.get();
    bool opened = false;
    // Rethrowing in the completion makes a failed open fail the test instead of vanishing inside
    // the io_context.
    asio::co_spawn(io, m_drive->open(), [&](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      opened = true;
    });
    // Returns once open completed, the drive stopped syncing and the version passed 1, so the
    // first list read from the channel is the context's.
    ASSERT_TRUE(runUntil(io, [&] { return opened && !context.syncing && context.itemsVersion > 1; }));
  }

  Json call(const std::string& name, Json args = Json::object()) {
    return testing::callEngine(table, io, name, std::move(args));
  }

  std::string failure(const std::string& name, Json args = Json::object()) {
    return testing::engineFailure(table, io, name, std::move(args));
  }

  // Waits until the published list shows what the drive holds.
  void settle() {
    ASSERT_TRUE(runUntil(io, [&] { return context.items == m_drive->items(); }));
  }
  // Returns a pointer into a function-static Json, so each call overwrites what the previous one
  // returned; compare with nullptr or copy before calling again.
  const Json* listed(const std::string& name) {
    static Json found;
    const Json snapshot = call("drive_snapshot");
    for (const Json& i : snapshot["items"])
      if (i["name"] == name) return &(found = i);
    return nullptr;
  }

  fs::path m_dir;
  asio::io_context io;
  engine::FakeDirectory directory;
  engine::FakeChannel channel;
  std::unique_ptr<engine::LocalStore> m_store;
  std::unique_ptr<engine::LocalPrefs> m_prefs;
  std::unique_ptr<engine::Drive> m_drive;
  RecordingSink sink;
  CoreContext context;
  CommandTable table;
};

TEST_F(DriveCommandsTest, WithoutADriveEveryCommandSaysSo) {
  const Json request = {{"section", "folder"}, {"folderId", "root"}};
  const std::vector<std::pair<std::string, Json>> calls = {
      {"drive_snapshot", Json::object()},
      {"drive_view", {{"request", request}, {"offset", 0}, {"limit", 10}}},
      {"drive_suggest", {{"text", "a"}}},
      {"drive_create_folder", {{"name", "x"}, {"parentId", "root"}}},
      {"drive_update", {{"id", "x"}, {"patch", {{"starred", true}}}}},
      {"drive_duplicate", {{"id", "x"}, {"name", "y"}, {"parentId", nullptr}}},
      {"drive_delete_forever", {{"ids", {"x"}}}},
      {"drive_reload", Json::object()},
  };
  // No drive and no sample: reads and changes alike fail with the one message.
  for (const auto& [name, args] : calls) EXPECT_EQ(failure(name, args), "Sem conexão com o Telegram") << name;

  // The demonstration's sample is listed, but nothing pretends to change it.
  context.sample = true;
  context.items = sampleDriveItems();
  EXPECT_EQ(call("drive_snapshot")["items"].size(), context.items.size());
  EXPECT_GT(call("drive_view", calls[1].second)["total"], 0);
  // Starting at 3 skips snapshot, view and suggest, the reads; every change from
  // drive_create_folder on still refuses with the sample listed.
  for (size_t i = 3; i < calls.size(); ++i)
    EXPECT_EQ(failure(calls[i].first, calls[i].second), "Sem conexão com o Telegram") << calls[i].first;
}

TEST_F(DriveCommandsTest, OperationsChangeTheChannelAndThePublishedList) {
  // Posted before the drive opens, so both come from its first read of the channel; f1's content
  // "abc" matches its size of 3.
  channel.post(folderCaption("d1", "Documentos"));
  channel.post(fileCaption("f1", "nota.txt", 3, "d1"), "abc");
  openDrive();
  ASSERT_NE(listed("Documentos"), nullptr);
  const uint64_t version = call("drive_snapshot")["version"];

  const Json folder = call("drive_create_folder", {{"name", "Nova"}, {"parentId", "root"}});
  EXPECT_EQ(folder["kind"], "folder");
  EXPECT_EQ(folder["name"], "Nova");
  const std::string id = folder["id"];
  settle();
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().first, "drive-items");
  // The version saved before the create must be passed by the event the create caused.
  EXPECT_GT(sink.events.back().second["version"].get<uint64_t>(), version) << "versions only grow";
  EXPECT_EQ(sink.events.back().second["syncing"], false);

  const Json renamed = call("drive_update", {{"id", id}, {"patch", {{"name", "Renomeada"}, {"starred", true}}}});
  EXPECT_EQ(renamed["name"], "Renomeada");
  EXPECT_EQ(renamed["starred"], true);
  const Json moved = call("drive_update", {{"id", "f1"}, {"patch", {{"parentId", id}}}});
  EXPECT_EQ(moved["parentId"], id);

  // With parentId null the copy lands beside f1, which the update just above moved into the new
  // folder.
  const Json copy = call("drive_duplicate", {{"id", "f1"}, {"name", "nota - cópia.txt"}, {"parentId", nullptr}});
  EXPECT_EQ(copy["parentId"], id) << "a copy stays beside its source by default";
  EXPECT_EQ(copy["size"], 3);

  // The views order the drive's own list.
  settle();
  const Json page = call("drive_view", {{"request", {{"section", "folder"}, {"folderId", id}}}, {"offset", 0},
                                        {"limit", 10}});
  // Only f1 and its copy are in the new folder; the copy is expected first in the view's order,
  // and the folder's path ends with the folder itself.
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0]["name"], "nota - cópia.txt");
  EXPECT_EQ(page["rows"][1]["name"], "nota.txt");
  EXPECT_EQ(page["folder"]["path"].back()["name"], "Renomeada");
  const Json suggestions = call("drive_suggest", {{"text", "nota"}});
  EXPECT_EQ(suggestions["items"].size(), 2u);

  // Deleting the folder forever takes f1 and the copy with it, so the channel keeps a single
  // message, the one for Documentos.
  EXPECT_TRUE(call("drive_delete_forever", {{"ids", {id}}}).is_null());
  settle();
  EXPECT_EQ(listed("Renomeada"), nullptr);
  EXPECT_EQ(listed("nota.txt"), nullptr) << "the folder's content goes with it";
  EXPECT_EQ(channel.all().size(), 1u);

  // Someone else's change arrives by the reload.
  channel.post(folderCaption("d9", "De outro aparelho"));
  EXPECT_TRUE(call("drive_reload").is_null());
  settle();
  EXPECT_NE(listed("De outro aparelho"), nullptr);
}

TEST_F(DriveCommandsTest, RefusalsReachThePageWorded) {
  channel.post(folderCaption("d1", "Documentos"));
  openDrive();
  // Each refusal reaches the caller as the drive's worded message.
  EXPECT_EQ(failure("drive_update", {{"id", "nada"}, {"patch", {{"starred", true}}}}), "Item não encontrado.");
  EXPECT_EQ(failure("drive_create_folder", {{"name", "a/b"}, {"parentId", "root"}}), "O nome não pode ter / ou \\.");
  EXPECT_EQ(failure("drive_create_folder", {{"name", "x"}, {"parentId", "sumiu"}}), "Pasta não encontrada: sumiu");
  EXPECT_EQ(failure("drive_update", {{"id", "d1"}, {"patch", {{"parentId", "d1"}}}}),
            "Não é possível mover uma pasta para dentro dela mesma.");
  // Argument shapes are checked before anything runs.
  EXPECT_NE(failure("drive_update", {{"id", "d1"}, {"patch", "x"}}).find("patch"), std::string::npos);
  EXPECT_NE(failure("drive_delete_forever", {{"ids", "d1"}}).find("ids"), std::string::npos);
  // What describes the stored content is not the page's to patch.
  for (const char* key : {"size", "totalParts", "mime", "hash", "enc", "parts", "metaMsgId", "id", "kind"})
    EXPECT_EQ(failure("drive_update", {{"id", "d1"}, {"patch", {{key, 1}}}}), "dados inválidos") << key;
  // Still only d1's message: no refused call posted anything to the channel.
  EXPECT_EQ(channel.all().size(), 1u);
}

TEST_F(DriveCommandsTest, TheOfflineViewListsTheItemsKeptOnTheDevice) {
  // The offline view reads its marks from the context's prefs under "vantor.offline.pins".
  MemoryPrefs prefs;
  context.prefs = &prefs;
  channel.post(folderCaption("d1", "Documentos"));
  channel.post(fileCaption("f1", "nota.txt", 10, "d1"));
  channel.post(fileCaption("f2", "outra.txt", 10, "root"));
  openDrive();
  auto offline = [&] {
    Json request = {{"section", "offline"}};
    return call("drive_view", {{"request", request}, {"offset", 0}, {"limit", 100}});
  };
  EXPECT_EQ(offline()["total"], 0);
  // Item marks count; an album's mark and a damaged entry do not.
  prefs.set("vantor.offline.pins",
            R"([{"t":"item","id":"d1"},{"t":"album","id":"x|y"},{"id":3}])");
  const Json page = offline();
  ASSERT_EQ(page["total"], 1) << page.dump();
  EXPECT_EQ(page["rows"][0]["id"], "d1");
  EXPECT_EQ(page["rows"][0]["pinned"], true);
  prefs.set("vantor.offline.pins", "not json");
  // Unparseable marks leave the view empty rather than failing the command.
  EXPECT_EQ(offline()["total"], 0);
}

// A big drive published as the engine does: the page hears what changed in a
// message of bounded size, and the numbers it shows come from the queries.
TEST_F(DriveCommandsTest, ChangesReachThePageAsBoundedMessages) {
  std::vector<DriveItem> items;
  items.reserve(100'000);
  // The first 1,000 are folders under root; each later k is a 10-byte file under folder i(k %
  // 1000), so every folder holds 99 files and 99,000 files use 990,000 bytes.
  for (int k = 0; k < 100'000; ++k) {
    DriveItem i;
    i.id = "i" + std::to_string(k);
    i.kind = k < 1000 ? engine::ItemKind::Folder : engine::ItemKind::File;
    i.name = (k < 1000 ? "Pasta " : "Arquivo ") + std::to_string(k);
    i.parentId = k < 1000 ? "root" : "i" + std::to_string(k % 1000);
    i.size = k < 1000 ? 0 : 10;
    i.totalParts = k < 1000 ? 0 : 1;
    items.push_back(std::move(i));
  }
  // With the sample flag the commands answer from context.items without a drive, so publishItems
  // can be called directly.
  context.sample = true;  // lists without a drive, as the demonstration does
  publishItems(context, items, false);
  // A first publication replaces the whole list, so its single event asks for a reload instead of
  // naming ids.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events.back().second["reload"], true) << "a whole new list is a reload, not 100,000 ids";
  EXPECT_LT(sink.events.back().second.dump().size(), 100u);
  const Json before = call("drive_summary");
  EXPECT_EQ(before["count"], 100'000);
  EXPECT_EQ(before["usedBytes"], 99'000 * 10);

  struct Case {
    const char* what;
    std::function<void(std::vector<DriveItem>&)> edit;
    std::vector<std::string> changed, removed;
    bool reload;
  };
  // Edits pile up on the same vector. After erasing i2000, l[3000] is i3001, so "new" is a file
  // under i1. Starring 200 items passes kMaxChangedIds and turns into a reload.
  const std::vector<Case> cases = {
      {"rename", [](auto& l) { l[5000].name = "Renomeado.txt"; }, {"i5000"}, {}, false},
      {"move and trash", [](auto& l) { l[7].parentId = "i8"; l[1500].trashedAt = 5; }, {"i7", "i1500"}, {}, false},
      {"add and remove", [](auto& l) { l.erase(l.begin() + 2000); l.push_back(l[3000]); l.back().id = "new"; },
       {"new"}, {"i2000"}, false},
      {"many", [](auto& l) { for (int k = 1000; k < 1200; ++k) l[k].starred = true; }, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit(items);
    // Each publication raises the version by exactly one.
    const uint64_t version = context.itemsVersion;
    publishItems(context, items, false);
    const Json& event = sink.events.back().second;
    EXPECT_EQ(sink.events.back().first, "drive-items");
    EXPECT_EQ(event["version"], version + 1);
    // The bound: at most kMaxChangedIds ids, so a few kilobytes whatever the drive.
    EXPECT_LT(event.dump().size(), 200u + kMaxChangedIds * 40) << event.dump();
    if (c.reload) {
      EXPECT_EQ(event["reload"], true);
      EXPECT_FALSE(event.contains("changed"));
    } else {
      EXPECT_FALSE(event.contains("reload"));
      EXPECT_EQ(event["changed"].get<std::vector<std::string>>(), c.changed);
      EXPECT_EQ(event["removed"].get<std::vector<std::string>>(), c.removed);
    }
  }
  // A rename's whole message.
  std::find_if(items.begin(), items.end(), [](const DriveItem& i) { return i.id == "i5001"; })->name = "Outro nome.txt";
  publishItems(context, items, false);
  const std::string rename = sink.events.back().second.dump();
  EXPECT_LT(rename.size(), 100u) << rename;

  // What the page shows follows: the item and its folder's totals.
  const Json found = call("drive_items", {{"ids", {"i5001", "i1", "nothing"}}});
  EXPECT_EQ(found["version"], context.itemsVersion);
  ASSERT_EQ(found["items"].size(), 2u);
  EXPECT_EQ(found["items"][0]["name"], "Outro nome.txt");
  // i5001's path names its ancestors without the item: 5001 % 1000 puts it under i1.
  EXPECT_EQ(found["items"][0]["path"], Json::array({{{"id", "i1"}, {"name", "Pasta 1"}}}));
  // i1 held 99 files, i1001 to i99001, and gained "new" in the add-and-remove case, so 100.
  EXPECT_EQ(found["items"][1]["fileCount"], 100) << "i1001 … i99001 and the copy added";
  const Json after = call("drive_summary");
  EXPECT_EQ(after["count"], 100'000);
  // 99,000 files: i1500 trashed and i2000 removed take two away, "new" adds one, leaving 98,999 ×
  // 10 bytes.
  EXPECT_EQ(after["usedBytes"], (99'000 - 1) * 10);  // one file trashed; one removed, one added
  // 1,001 ids is one past the limit, so the command fails.
  EXPECT_NE(failure("drive_items", {{"ids", std::vector<std::string>(1001, "x")}}), "(no error)");
}

}  // namespace
}  // namespace vantor::bridge
