/*
 * Tests Drive against a fake account directory and a fake channel, turning an asio io_context by
 * hand until a condition holds or a time limit passes. Each Device bundles its own LocalStore,
 * LocalPrefs and Drive over the one shared FakeDirectory and FakeChannel, so two devices in one
 * test behave like two installations on the same account, and its listener records every
 * publication. DriveTest gives each test a fresh temporary profile root, an account whose storage
 * channel already exists, and a fake clock that starts at kNow and that tests move forward by
 * hand. AdoptionTest turns adoption on with shortened delays and swaps the photo upload pipeline
 * for PhotoUploads, which posts the item caption straight into the channel and feeds it to the
 * sync engine.
 */
#include "engine/sync/drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/account/fake_channel.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/model/folder_roles.h"
#include "engine/model/gzip.h"
#include "engine/model/received.h"
#include "engine/model/settings.h"
#include "engine/sync/sync_engine.h"
#if __has_include("telegram/tl/types.h")
#include "engine/account/telegram_session.h"
// Set only when the session header is present; the live-update tests below fill ChannelUpdate
// fields, so they are built only in that case.
#define VANTOR_TEST_LIVE_UPDATES 1
#endif
#include "engine/sync/trash.h"
#include "engine/view/names.h"
#include "formats/vault.h"

namespace vantor::engine {

// Readable failures: items print as their JSON.
void PrintTo(const DriveItem& item, std::ostream* out) { *out << toJson(item).dump(); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake clock's starting value; tests compare created, modified and trashedAt against it and
// move `now` forward from it.
constexpr int64_t kNow = 1'760'000'000'000;  // the fake clock's time

// Runs the loop until `done` holds (timers of the drives keep it busy, so
// it never runs dry). False after `limit` of real time.
template <typename T>
T await(asio::io_context& io, Task<T> task) {
  // Filled only on success, so the rethrow below always comes before `*out` is read.
  std::optional<T> out;
  std::exception_ptr error;
  bool finished = false;
  // The handler writes to locals of this frame by reference; this works because the loop is turned
  // right here and the function does not go on until `finished` is set.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out = std::move(value);
    finished = true;
  });
  // runUntil gives up after its limit, so a task that never completes fails the test instead of
  // hanging it.
  if (!runUntil(io, [&] { return finished; })) throw std::runtime_error("task did not finish");
  // The task's exception is rethrown in the caller, so a drive operation's Error reaches errorText
  // or gtest as if it had been called directly.
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Task<void> completes with only an exception_ptr, so it needs its own overload with no value to
// keep.
void await(asio::io_context& io, Task<void> task) {
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    finished = true;
  });
  if (!runUntil(io, [&] { return finished; })) throw std::runtime_error("task did not finish");
  if (error) std::rethrow_exception(error);
}

// Returns the user text of a vantor::Error; any other exception type is not caught and fails the
// test. "(no error)" makes a call that should have failed show up as a text mismatch.
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// A folder record with fixed created and modified times (1000), under the top level unless a
// parent is given.
DriveItem folderRecord(const std::string& id, const std::string& name, const std::string& parent = "root") {
  DriveItem i;
  i.id = id;
  i.kind = ItemKind::Folder;
  i.name = name;
  i.parentId = parent;
  i.created = i.modified = 1000;
  return i;
}

// A file record with a given size and piece count and a fixed mime and hash; the duplicate test
// checks that this hash is carried over to the copy.
DriveItem fileRecord(const std::string& id, const std::string& name, int64_t size, int parts = 1,
                     const std::string& parent = "root") {
  DriveItem i;
  i.id = id;
  i.name = name;
  i.parentId = parent;
  i.created = i.modified = 1000;
  i.size = size;
  i.mime = "text/plain";
  i.totalParts = parts;
  i.hash = "00112233445566778899aabb";
  return i;
}

// The same drive, whatever order each device met the messages in.
std::vector<DriveItem> sorted(std::vector<DriveItem> items) {
  // Orders by id so two devices' lists can be compared even when each met the messages in a
  // different order.
  std::sort(items.begin(), items.end(), [](const DriveItem& a, const DriveItem& b) { return a.id < b.id; });
  return items;
}

// The caption text of an item's meta message, so a test can post records into the fake channel the
// way another device would.
std::string caption(const DriveItem& i) { return captionFor(metaFromItem(i)); }

// The caption of a later piece message: kind "p", the item id, its index and the piece count np.
// For example, pieceCaption("f2", 1, 2) posted with "yz", together with f2's meta posted with
// "abc", gives a two-piece file of 3 + 2 = 5 bytes.
std::string pieceCaption(const std::string& id, int index, int np) {
  return captionFor(*metaFromJson(OrderedJson{{"v", 1}, {"k", "p"}, {"id", id}, {"i", index}, {"np", np}}));
}

// One device: its own profile folder, stores and Drive on the shared
// account (directory) and channel.
struct Device {
  // Member order matters: store and prefs are declared before drive, so they already exist when
  // the Drive takes references to them. Every Drive gets its own ChannelHandle, but all handles
  // reach the same FakeChannel; user id 42 appears in the prefs and store keys below.
  Device(asio::io_context& io, FakeDirectory& directory, FakeChannel& channel, const fs::path& dir,
         DriveOptions options)
      : store(dir),
        prefs(dir),
        drive(io.get_executor(), directory,
              [&channel](const ChannelRef&) { return std::make_unique<ChannelHandle>(channel); }, store, prefs,
              42, std::move(options)) {
    // Keeps the latest published list and one syncing flag per publication; tests count these
    // flags to check the debounce and read the last one to see that the drive has settled.
    drive.setListener([this](const std::vector<DriveItem>& items, bool syncing) {
      published = items;
      publications.push_back(syncing);
    });
  }

  // Searches what was last published (what a page would show), not drive.items(); the pointer
  // becomes invalid at the next publication.
  const DriveItem* find(const std::string& id) const {
    for (const DriveItem& i : published)
      if (i.id == id) return &i;
    return nullptr;
  }
  // The first published item with that exact name, or null.
  const DriveItem* named(const std::string& name) const {
    for (const DriveItem& i : published)
      if (i.name == name) return &i;
    return nullptr;
  }

  // Declared before drive on purpose (see the constructor).
  LocalStore store;
  LocalPrefs prefs;
  Drive drive;
  std::vector<DriveItem> published;
  std::vector<bool> publications;
};

// Shared fixture: one io_context, one account directory and one channel for every device of a
// test.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A unique directory per test, so concurrent runs and leftovers of earlier runs do not share
    // profiles.
    m_root = fs::temp_directory_path() / ("vantor-drive-test-" + newId());
    fs::create_directories(m_root);
    // The account already has its storage channel.
    directory.dialogs.push_back(ChannelRef{777, 5, "Vantor Drive", true, false, true});
    directory.abouts[777] = std::string(kChannelAbout);
  }
  // Devices are destroyed first, so every Drive and its stores are gone before their files are
  // removed; removal errors are ignored through `ec`.
  void TearDown() override {
    devices.clear();
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  // Defaults for test drives: a slow poll so nothing is pulled unless a test asks, a short
  // publication debounce, and the fake clock.
  DriveOptions options() {
    DriveOptions o;
    o.pollMs = 60'000;  // tests that want the poll shorten it
    o.publishMs = 5;
    // Reads `now` on every call, so a test that moves `now` forward changes the timestamps of
    // later operations.
    o.clock = [this] { return now; };
    // Adoption (and its look-back, which reads history) has tests of its own.
    o.adoption = false;
    return o;
  }
  // Creates a device without opening it, so a test can set prefs such as trashDays before open().
  // The unique_ptr keeps each Device at a fixed address while the vector grows, so returned
  // references stay valid.
  Device& device(const std::string& name, std::optional<DriveOptions> o = std::nullopt) {
    devices.push_back(std::make_unique<Device>(io, directory, channel, m_root / name, o ? *o : options()));
    return *devices.back();
  }
  // Creates the device and waits for open() to finish, rethrowing any error it raises.
  Device& opened(const std::string& name, std::optional<DriveOptions> o = std::nullopt) {
    Device& d = device(name, o);
    await(io, d.drive.open());
    return d;
  }
  // True once the last publication equals the drive's current items, i.e. the debounced
  // publication has caught up with the index.
  bool settle(Device& d) {
    return runUntil(io, [&] { return d.published == d.drive.items(); });
  }

  fs::path m_root;
  int64_t now = kNow;
  asio::io_context io;
  FakeDirectory directory;
  FakeChannel channel;
  std::vector<std::unique_ptr<Device>> devices;
};

// With no channel in the dialogs the drive creates one (id 9001 from the fake directory), mutes it
// and remembers it in prefs under user 42's key.
TEST_F(DriveTest, OpenOnAnAccountWithoutChannelCreatesItAndPublishesTheEmptyDrive) {
  directory.dialogs.clear();
  Device& d = opened("a");
  EXPECT_EQ(directory.created, 1);
  EXPECT_EQ(directory.muted, 1);
  EXPECT_EQ(d.drive.channelRef().id, 9001);
  EXPECT_EQ(d.prefs.get(channelPrefKey(42)), rememberedChannelText({9001, 42}));
  EXPECT_TRUE(d.drive.isOpen());
  // Publications are debounced, so the test waits for the first one before reading it.
  ASSERT_TRUE(runUntil(io, [&] { return !d.publications.empty(); }));
  EXPECT_EQ(d.publications.back(), false) << "the list settles after start-up";
  EXPECT_TRUE(d.published.empty());
}

// Checks creation, naming, edits and customisation on one device, then that a second device reads
// the same drive from the channel.
TEST_F(DriveTest, FoldersAndEditsRoundTripToASecondDevice) {
  Device& a = opened("a");
  const DriveItem docs = await(io, a.drive.createFolder("  Docs  ", "root"));
  EXPECT_EQ(docs.name, "Docs") << "typed names are trimmed";
  EXPECT_EQ(docs.parentId, "root");
  EXPECT_EQ(docs.created, kNow);
  EXPECT_EQ(docs.origin, std::string(kPlatform));
#ifndef _WIN32
  EXPECT_EQ(docs.origin, "Linux") << "what this build makes records the system it runs on";
#endif
  EXPECT_GT(docs.metaMsgId, 0);
  // Generated ids have 14 characters.
  EXPECT_EQ(docs.id.size(), 14u);
  const DriveItem again = await(io, a.drive.createFolder("docs", "root"));
  // "docs" clashes with "Docs" once folded, so it gets the " (1)" suffix.
  EXPECT_EQ(again.name, "docs (1)") << "sibling names stay distinct, compared folded";
  const DriveItem inner = await(io, a.drive.createFolder("Inner", docs.id));
  EXPECT_EQ(inner.parentId, docs.id);
  const DriveItem vault = await(io, a.drive.createFolder("Cofre", "root", std::string(kRoleVault)));
  EXPECT_EQ(vault.special, std::string(kRoleVault));
  // An encrypted name is longer than a typed one may be: it is kept as is.
  const std::string sealed =
      encryptVaultName(VaultKey::generate(), "Um nome longo de pasta dentro do cofre, " + std::string(150, 'x'));
  ASSERT_GT(sealed.size(), kMaxNameLength);
  EXPECT_EQ(await(io, a.drive.createFolder(sealed, vault.id)).name, sealed);

  // The clock moves on so that a modification time different from kNow can be seen.
  now += 10'000;
  DriveItem renamed = await(io, a.drive.update(again.id, Json{{"name", "Arquivo"}}));
  EXPECT_EQ(renamed.name, "Arquivo");
  EXPECT_EQ(renamed.modified, now) << "renaming is a modification";
  now += 10'000;
  DriveItem starred = await(io, a.drive.update(again.id, Json{{"starred", true}, {"parentId", docs.id}}));
  EXPECT_TRUE(starred.starred);
  EXPECT_EQ(starred.parentId, docs.id);
  DriveItem trashed = await(io, a.drive.update(inner.id, Json{{"trashedAt", now}}));
  EXPECT_EQ(trashed.trashedAt, now);
  // Only the trash time changed; modified keeps the creation time kNow.
  EXPECT_EQ(trashed.modified, kNow) << "trashing is not a modification";
  DriveItem customised = await(io, a.drive.update(docs.id, Json{{"color", "#9b7bff"}, {"icon", "heart"}}));
  EXPECT_EQ(customised.color, "#9b7bff");
  customised = await(io, a.drive.update(docs.id, Json{{"color", nullptr}, {"icon", nullptr}}));
  EXPECT_FALSE(customised.color.has_value()) << "null takes the colour away";
  EXPECT_FALSE(customised.icon.has_value());
  ASSERT_TRUE(settle(a));

  // Opened after all of a's changes, so b learns them only from the channel.
  Device& b = opened("b");
  ASSERT_TRUE(settle(b));
  EXPECT_EQ(sorted(b.drive.items()), sorted(a.drive.items()));
  EXPECT_EQ(b.drive.channelRef().id, 777) << "the second device finds the same channel";

  // A later change reaches the first device with its next pull.
  await(io, b.drive.update(docs.id, Json{{"name", "Documentos"}}));
  await(io, a.drive.refresh());
  ASSERT_TRUE(settle(a));
  EXPECT_EQ(a.find(docs.id)->name, "Documentos");
  EXPECT_EQ(sorted(a.drive.items()), sorted(b.drive.items()));
}

// Every refused request must leave the channel untouched: no message sent and none edited.
TEST_F(DriveTest, BadRequestsAreRefusedAndChangeNothing) {
  channel.post(caption(folderRecord("d1", "Top")));
  channel.post(caption(folderRecord("d2", "Middle", "d1")));
  channel.post(caption(folderRecord("d3", "Bottom", "d2")));
  channel.post(caption(fileRecord("f1", "a.txt", 3, 1, "d1")), "abc");
  Device& a = opened("a");
  // Snapshot of all channel messages, compared with the channel after every case has run.
  const auto before = channel.all();
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string error;
  };
  const Case cases[] = {
      {"unknown item", [&] { await(io, a.drive.update("nope", Json{{"starred", true}})); }, "Item não encontrado."},
      {"slash in a new name", [&] { await(io, a.drive.createFolder("a/b", "root")); }, "O nome não pode ter / ou \\."},
      {"backslash in a rename", [&] { await(io, a.drive.update("f1", Json{{"name", "a\\b"}})); },
       "O nome não pode ter / ou \\."},
      {"empty name", [&] { await(io, a.drive.update("f1", Json{{"name", "   "}})); }, "dados inválidos"},
      {"name too long", [&] { await(io, a.drive.createFolder(std::string(201, 'x'), "root")); },
       "O nome pode ter no máximo 200 caracteres."},
      {"missing parent", [&] { await(io, a.drive.createFolder("x", "gone")); }, "Pasta não encontrada: {0}"},
      {"a file as parent", [&] { await(io, a.drive.update("d3", Json{{"parentId", "f1"}})); },
       "Pasta não encontrada: {0}"},
      {"folder into itself", [&] { await(io, a.drive.update("d1", Json{{"parentId", "d1"}})); },
       "Não é possível mover uma pasta para dentro dela mesma."},
      {"folder below itself", [&] { await(io, a.drive.update("d1", Json{{"parentId", "d3"}})); },
       "Não é possível mover uma pasta para dentro dela mesma."},
      {"mistyped field", [&] { await(io, a.drive.update("f1", Json{{"starred", "yes"}})); }, "dados inválidos"},
      {"duplicate a folder", [&] { await(io, a.drive.duplicate("d1", "copy", std::nullopt)); }, "dados inválidos"},
  };
  // Each case runs inside errorText; "dados inválidos" is the shared text for an empty name, a
  // mistyped field and duplicating a folder, and "{0}" is left unfilled in the text of a missing
  // parent.
  for (const Case& c : cases) EXPECT_EQ(errorText(c.run), c.error) << c.what;
  EXPECT_EQ(channel.all().size(), before.size()) << "nothing was sent";
  for (const auto& [id, m] : before) EXPECT_EQ(channel.all().at(id).text, m.text) << "nothing was edited";
}

#ifdef VANTOR_TEST_LIVE_UPDATES
// Checks that pushed changes reach the index at once, that one publication covers a batch, and
// that updates of another channel are ignored.
TEST_F(DriveTest, LiveUpdatesOfTheChannelAreAppliedAndOthersIgnored) {
  Device& a = opened("a");
  ASSERT_TRUE(settle(a));
  const size_t before = a.publications.size();

  // Telegram pushes three new messages at once: one publication follows.
  ChannelUpdate update;
  update.channelId = 777;
  // Three messages are posted and put into a single update.
  for (const auto& [id, name] : {std::pair{"l1", "Um"}, {"l2", "Dois"}, {"l3", "Três"}}) {
    const int64_t msg = channel.post(caption(folderRecord(id, name)));
    update.added.push_back(channel.all().at(msg));
  }
  a.drive.apply(update);
  EXPECT_EQ(a.drive.items().size(), 3u) << "the index changes at once";
  ASSERT_TRUE(settle(a));
  // Three added items in one update lead to exactly one more publication.
  EXPECT_EQ(a.publications.size(), before + 1) << "publications are debounced";

  ChannelUpdate foreign;
  foreign.channelId = 555;
  // The id of one of our own messages, but sent under channel 555: nothing may be deleted.
  foreign.deleted = {update.added[0].id};
  a.drive.apply(foreign);
  EXPECT_EQ(a.drive.items().size(), 3u) << "another channel's changes are not ours";

  ChannelUpdate edit;
  edit.channelId = 777;
  // An edit and a deletion arrive in the same update and are both applied.
  channel.edit(update.added[1].id, caption(folderRecord("l2", "Dois editado")));
  edit.edited.push_back(channel.all().at(update.added[1].id));
  edit.deleted = {update.added[0].id};
  a.drive.apply(edit);
  ASSERT_TRUE(settle(a));
  EXPECT_EQ(a.find("l1"), nullptr);
  EXPECT_EQ(a.find("l2")->name, "Dois editado");
}

// Telegram's push of a new folder was lost (a dropped connection); the next
// push names it as a parent. Listing the child at once would show it
// nowhere, neither in a folder nor in the trash: it waits for the pull.
TEST_F(DriveTest, APushThatOvertookALostOneWaitsForThePull) {
  // p1 is posted but never pushed; only its child c1 and the file f1 inside c1 arrive by push.
  Device& a = opened("a");
  ASSERT_TRUE(settle(a));
  channel.post(caption(folderRecord("p1", "Nova")));
  ChannelUpdate update;
  update.channelId = 777;
  for (const DriveItem& record : {folderRecord("c1", "Dentro", "p1"), fileRecord("f1", "a.txt", 0, 1, "c1")})
    update.added.push_back(channel.all().at(channel.post(caption(record))));
  a.drive.apply(update);
  EXPECT_FALSE(a.drive.item("c1").has_value()) << "not listed before its folder";
  // With the poll at 60 s, only a pull started by the drive itself can bring p1 within the 2 s
  // limit.
  ASSERT_TRUE(runUntil(io, [&] { return a.drive.item("c1").has_value(); }, 2s)) << "the pull brings it";
  EXPECT_EQ(a.drive.item("p1")->name, "Nova");
  EXPECT_EQ(a.drive.item("f1")->parentId, "c1");

  // A push whose parent this device knows goes in at once.
  ChannelUpdate known;
  known.channelId = 777;
  // p1 is now known, so c2 is listed as soon as the update is applied.
  known.added.push_back(channel.all().at(channel.post(caption(folderRecord("c2", "Outra", "p1")))));
  a.drive.apply(known);
  EXPECT_TRUE(a.drive.item("c2").has_value());
}
#endif

// An edit reads the item's message again; another device may have moved it
// meanwhile into a folder this device has not pulled yet. The folder comes
// with the edit, so the item is never listed under a parent that is missing.
TEST_F(DriveTest, AnEditOfAnItemMovedElsewhereBringsTheFolderItWasMovedTo) {
  // d1 is posted before b opens, so b starts knowing it.
  channel.post(caption(folderRecord("d1", "Docs")));
  Device& b = opened("b");
  ASSERT_TRUE(b.drive.item("d1").has_value());
  // Behind b's back: a new folder n1 appears and d1's meta is edited to move d1 into it, with no
  // pull on b.
  channel.post(caption(folderRecord("n1", "Nova")));
  channel.edit(b.drive.item("d1")->metaMsgId, caption(folderRecord("d1", "Docs", "n1")));
  // The star edit reads d1's message again and so meets the move into n1.
  const DriveItem starred = await(io, b.drive.update("d1", Json{{"starred", true}}));
  EXPECT_TRUE(starred.starred);
  EXPECT_EQ(starred.parentId, "n1") << "the other device's move stays";
  ASSERT_TRUE(b.drive.item("n1").has_value()) << "the folder it was moved to is listed with it";
  EXPECT_EQ(b.drive.item("n1")->name, "Nova");
}

// With saveMs 10 the copy is written shortly after a burst of changes; with saveMs one hour only
// close() can write it.
TEST_F(DriveTest, TheDevicesCopyIsWrittenOnceChangesPauseAndWhenTheDriveCloses) {
  const auto folders = [](Device& d) -> size_t {
    // The store key is user id and channel id ("42:777"); the count is the number of item metas in
    // the saved index.
    const std::optional<LocalIndex> local = d.store.loadIndex("42:777");
    return local ? local->index.metas.size() : 0;
  };
  channel.post(caption(folderRecord("d0", "Zero")));  // a copy needs a pts to be complete up to
  DriveOptions o = options();
  o.saveMs = 10;
  Device& a = opened("a", o);
  // Three new folders plus d0 make the 4 metas expected below.
  for (const char* name : {"Um", "Dois", "Três"}) await(io, a.drive.createFolder(name, "root"));
  EXPECT_TRUE(runUntil(io, [&] { return folders(a) == 4; }, 2s)) << "written after the burst";

  DriveOptions slow = options();
  // One hour: no timed write can happen during the test.
  slow.saveMs = 3'600'000;
  Device& b = opened("b", slow);
  await(io, b.drive.createFolder("Quatro", "root"));
  b.drive.close();
  // d0, the three folders of device a and Quatro make 5.
  EXPECT_EQ(folders(b), 5u) << "a closing drive writes what waited";
}

// Deleting a folder removes the messages of every item below it, including every piece of a file
// and the pieces of an incomplete upload.
TEST_F(DriveTest, DeleteForeverTakesEverythingBelowAFolder) {
  channel.post(caption(folderRecord("d1", "Top")));
  channel.post(caption(folderRecord("d2", "Sub", "d1")));
  channel.post(caption(fileRecord("f1", "a.txt", 3, 1, "d2")), "abc");
  // A two-piece file, and an upload still missing its second piece.
  channel.post(pieceCaption("f2", 1, 2), "yz");
  channel.post(caption(fileRecord("f2", "big.bin", 5, 2, "d1")), "abc");
  // Declared with two pieces, but only its meta message exists.
  channel.post(caption(fileRecord("f3", "half.bin", 5, 2, "d1")), "abc");
  channel.post(caption(folderRecord("keep", "Other")));
  Device& a = opened("a");
  Device& b = opened("b");
  // The unknown id is skipped instead of failing the whole call.
  await(io, a.drive.deleteForever({"d1", "unknown-id"}));
  // Seven messages were posted (d1, d2, f1, f2's piece, f2's meta, f3, keep); only keep's remains.
  EXPECT_EQ(channel.all().size(), 1u) << "only the other folder's message is left";
  ASSERT_TRUE(settle(a));
  ASSERT_EQ(a.published.size(), 1u);
  EXPECT_EQ(a.published[0].id, "keep");
  // b was open before the deletion and must pull to see it.
  await(io, b.drive.refresh());
  EXPECT_EQ(sorted(b.drive.items()), sorted(a.drive.items())) << "the deletion reaches the other device";
}

// A copy sends every stored piece again as new messages, with the meta message last, and keeps the
// file's content fields but not its personal ones.
TEST_F(DriveTest, DuplicateSendsTheStoredPiecesAgainMetaLast) {
  channel.post(caption(folderRecord("d1", "Docs")));
  channel.post(pieceCaption("f2", 1, 2), "yz");
  DriveItem big = fileRecord("f2", "big.bin", 5, 2);
  big.starred = true;
  big.taken = 123;
  channel.post(caption(big), "abc");
  // An empty file: no pieces and no bytes in its meta message.
  DriveItem empty = fileRecord("f0", "vazio.txt", 0, 0);
  channel.post(caption(empty));
  Device& a = opened("a");
  // The message count before copying; the copy's message ids are compared with it below.
  const size_t sent = channel.all().size();

  const DriveItem copy = await(io, a.drive.duplicate("f2", "big - cópia.bin", std::nullopt));
  EXPECT_NE(copy.id, "f2");
  EXPECT_EQ(copy.name, "big - cópia.bin");
  EXPECT_EQ(copy.parentId, "root");
  EXPECT_EQ(copy.size, 5);
  EXPECT_EQ(copy.totalParts, 2);
  ASSERT_EQ(copy.parts.size(), 2u);
  EXPECT_EQ(copy.parts[0].size, 3);
  EXPECT_EQ(copy.parts[1].size, 2);
  EXPECT_EQ(copy.hash, big.hash) << "the copy keeps the fingerprint";
  EXPECT_FALSE(copy.starred) << "a copy carries no star";
  EXPECT_FALSE(copy.taken.has_value());
  EXPECT_EQ(copy.created, kNow);
  // The meta id is larger than the piece id, so the meta was sent after the piece.
  EXPECT_GT(copy.parts[1].msgId, sent) << "new messages";
  EXPECT_LT(copy.parts[1].msgId, copy.metaMsgId) << "the piece is sent before the meta";

  // Same name in another folder, and again in the same folder.
  const DriveItem moved = await(io, a.drive.duplicate("f2", "big.bin", std::string("d1")));
  EXPECT_EQ(moved.parentId, "d1");
  EXPECT_EQ(moved.name, "big.bin");
  const DriveItem second = await(io, a.drive.duplicate("f2", "big - cópia.bin", std::nullopt));
  // A second copy with the same name in the same folder gets " (1)" before the extension.
  EXPECT_EQ(second.name, "big - cópia (1).bin");

  const DriveItem emptyCopy = await(io, a.drive.duplicate("f0", "vazio - cópia.txt", std::nullopt));
  EXPECT_EQ(emptyCopy.size, 0);
  EXPECT_TRUE(emptyCopy.parts.empty());
  EXPECT_NE(a.drive.item(emptyCopy.id), std::nullopt) << "an empty file's copy is listed too";

  // A refused send, and a piece whose message is gone: nothing of the copy
  // is listed and nothing is left behind.
  const size_t count = channel.all().size();
  channel.failSends = true;
  EXPECT_EQ(errorText([&] { await(io, a.drive.duplicate("f2", "x.bin", std::nullopt)); }), "MEDIA_EMPTY");
  channel.failSends = false;
  channel.erase({a.drive.item("f2")->parts[1].msgId});
  // The copy reads the piece back and fails once that message is gone.
  EXPECT_EQ(errorText([&] { await(io, a.drive.duplicate("f2", "x.bin", std::nullopt)); }), "Parte não encontrada");
  EXPECT_EQ(channel.all().size(), count - 1);
  // d1, f2, f0 and the four successful copies make 7.
  EXPECT_EQ(a.drive.items().size(), 7u) << "the failed copies left nothing";
}

// Each case opens a fresh device whose trashDays setting decides whether a file trashed some days
// ago survives housekeeping.
TEST_F(DriveTest, HousekeepingEmptiesExpiredTrashByTheSetting) {
  struct Case {
    int trashDays;
    int64_t trashedDaysAgo;
    bool kept;
  };
  // 30 days keep a file trashed 29 days ago and remove one trashed 31 days ago; 7 days remove one
  // trashed 8 days ago; 0 keeps even one trashed 400 days ago.
  const Case cases[] = {{30, 31, false}, {30, 29, true}, {0, 400, true}, {7, 8, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(n);
    DriveItem old = fileRecord(id, "old.txt", 3);
    old.trashedAt = kNow - c.trashedDaysAgo * kDayMs;
    channel.post(caption(old), "abc");
    Device& d = device("h" + std::to_string(n++));
    // Set before open(), because housekeeping runs once after it.
    SettingsStore(d.prefs).set(Json{{"trashDays", c.trashDays}});
    await(io, d.drive.open());
    // A kept item gives nothing to wait for, so the loop just runs for 30 ms to let housekeeping
    // act.
    if (c.kept)
      runUntil(io, [] { return false; }, 30ms);
    else
      runUntil(io, [&] { return !d.drive.item(id).has_value(); }, 1s);
    EXPECT_EQ(d.drive.item(id).has_value(), c.kept)
        << c.trashDays << " days, trashed " << c.trashedDaysAgo << " days ago";
  }
}

// With a 10 ms poll, new and deleted messages show up without any refresh call.
TEST_F(DriveTest, ThePollBringsOtherDevicesChangesWithoutAsking) {
  DriveOptions o = options();
  o.pollMs = 10;
  Device& a = opened("a", o);
  channel.post(caption(folderRecord("n1", "Nova")));
  ASSERT_TRUE(runUntil(io, [&] { return a.find("n1") != nullptr; }, 2s));
  const int64_t msg = a.find("n1")->metaMsgId;
  channel.erase({msg});
  ASSERT_TRUE(runUntil(io, [&] { return a.find("n1") == nullptr; }, 2s)) << "a deletion disappears within a poll";

  // After close() the poll stops and further operations fail with the no-connection text.
  a.drive.close();
  channel.post(caption(folderRecord("n2", "Depois")));
  runUntil(io, [] { return false; }, 50ms);
  EXPECT_FALSE(a.drive.item("n2").has_value()) << "a closed drive stops polling";
  EXPECT_FALSE(a.drive.isOpen());
  EXPECT_EQ(errorText([&] { await(io, a.drive.createFolder("x", "root")); }), "Sem conexão com o Telegram");
}

// Only b polls quickly; a's poll is 60 s, so each change made on a can reach b only by b's poll.
TEST_F(DriveTest, EveryChangeOnOneDeviceReachesTheOtherWithinAPoll) {
  channel.post(caption(folderRecord("d1", "Docs")));
  channel.post(caption(folderRecord("d2", "Outra")));
  channel.post(caption(fileRecord("f1", "a.txt", 3, 1, "d1")), "abc");
  DriveOptions quick = options();
  quick.pollMs = 10;
  Device& a = opened("a");
  Device& b = opened("b", quick);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> seenOnB;
  };
  const Case cases[] = {
      {"rename", [&] { await(io, a.drive.update("f1", Json{{"name", "b.txt"}})); },
       [&] { return b.drive.item("f1") && b.drive.item("f1")->name == "b.txt"; }},
      {"move", [&] { await(io, a.drive.update("f1", Json{{"parentId", "d2"}})); },
       [&] { return b.drive.item("f1") && b.drive.item("f1")->parentId == "d2"; }},
      {"star", [&] { await(io, a.drive.update("f1", Json{{"starred", true}})); },
       [&] { return b.drive.item("f1") && b.drive.item("f1")->starred; }},
      {"trash", [&] { await(io, a.drive.update("d1", Json{{"trashedAt", now}})); },
       [&] { return b.drive.item("d1") && b.drive.item("d1")->trashedAt == now; }},
      {"delete for good", [&] { await(io, a.drive.deleteForever({"d1"})); },
       [&] { return !b.drive.item("d1").has_value(); }},
  };
  for (const Case& c : cases) {
    // Checks first that b does not already show the change, so the later success comes from the
    // poll.
    EXPECT_FALSE(c.seenOnB()) << c.what;
    c.change();
    EXPECT_TRUE(runUntil(io, c.seenOnB, 1s)) << c.what << " reaches the other device by its poll";
  }
  EXPECT_EQ(sorted(b.drive.items()), sorted(a.drive.items()));
}

TEST_F(DriveTest, HidingPausesThePollAndWritesAPendingSnapshotAtOnce) {
  channel.post(caption(folderRecord("d1", "Docs")));
  DriveOptions o = options();
  o.pollMs = 10;
  Device& a = opened("a", o);
  // Start-up asked for a snapshot in 3 s; hiding the page writes it now.
  EXPECT_FALSE(channel.pinned().has_value());
  a.drive.setVisible(false);
  ASSERT_TRUE(runUntil(io, [&] { return channel.pinned().has_value(); }, 1s));

  channel.post(caption(folderRecord("n1", "Nova")));
  // About ten poll periods pass with nothing pulled.
  runUntil(io, [] { return false; }, 100ms);
  EXPECT_FALSE(a.drive.item("n1").has_value()) << "no poll while hidden";
  // poke() pulls even while the page is hidden.
  a.drive.poke();
  ASSERT_TRUE(runUntil(io, [&] { return a.drive.item("n1").has_value(); }, 1s)) << "a wake still pulls";

  channel.post(caption(folderRecord("n2", "Outra")));
  a.drive.setVisible(true);
  ASSERT_TRUE(runUntil(io, [&] { return a.drive.item("n2").has_value(); }, 1s)) << "shown: pulled at once";
  channel.post(caption(folderRecord("n3", "Mais uma")));
  ASSERT_TRUE(runUntil(io, [&] { return a.drive.item("n3").has_value(); }, 1s)) << "and the poll runs again";
}

// After start-up the tree snapshot is sent and pinned; later changes edit that same message, and a
// new device can start from it.
TEST_F(DriveTest, TheTreeSnapshotIsWrittenAndPinnedAfterStartUpAndAfterChanges) {
  channel.post(caption(folderRecord("d1", "Docs")));
  DriveOptions o = options();
  o.treeDelayDivisor = 100;  // 3 s forced → 30 ms; 20 s quiet → 200 ms
  Device& a = opened("a", o);
  ASSERT_TRUE(runUntil(io, [&] { return channel.pinned().has_value(); }, 2s)) << "a forced write after start-up";
  const int64_t first = *channel.pinned();
  // The pinned message carries a shared caption of the Tree kind.
  EXPECT_NE(parseSharedCaption(channel.all().at(first).text), std::nullopt);
  EXPECT_EQ(parseSharedCaption(channel.all().at(first).text)->kind, SharedKind::Tree);

  // A change schedules the next write; the snapshot message is edited in
  // place and stays pinned.
  const auto treeHolds = [&](const std::string& name) {
    bool finished = false;
    std::string raw;
    asio::co_spawn(io, channel.download(first), [&](std::exception_ptr, std::string r) {
      raw = std::move(r);
      finished = true;
    });
    runUntil(io, [&] { return finished; });
    const auto text = decodeDocument(raw);
    return text && text->find(name) != std::string::npos;
  };
  EXPECT_TRUE(treeHolds("Docs"));
  EXPECT_FALSE(treeHolds("Mais"));
  await(io, a.drive.createFolder("Mais", "root"));
  ASSERT_TRUE(runUntil(io, [&] { return treeHolds("Mais"); }, 3s));
  // Still the same message id, so the snapshot was edited in place.
  EXPECT_EQ(channel.pinned(), first);

  // A new device starts from the pinned snapshot without reading history.
  channel.historyCalls = 0;
  Device& b = opened("b");
  EXPECT_EQ(sorted(b.drive.items()), sorted(a.drive.items()));
  EXPECT_EQ(channel.historyCalls, 0);
}

// Three failed snapshot sends in a row stop the retries until the next change asks for a write
// again.
TEST_F(DriveTest, AFailingSnapshotWriteIsRetriedThreeTimesThenWaitsForTheNextChange) {
  channel.post(caption(folderRecord("d1", "Docs")));
  channel.failDocuments = true;
  DriveOptions o = options();
  o.treeDelayDivisor = 100;  // forced retries after 30, 60, 90 ms
  Device& a = opened("a", o);
  ASSERT_TRUE(runUntil(io, [&] { return channel.documentSends == 3; }, 2s));
  // Longer than the next retry would take, so a fourth send would have been seen.
  runUntil(io, [] { return false; }, 300ms);
  EXPECT_EQ(channel.documentSends, 3) << "no retries after three failures in a row";
  EXPECT_FALSE(channel.pinned().has_value());

  // The next change schedules a write again, which now succeeds.
  channel.failDocuments = false;
  await(io, a.drive.createFolder("Mais", "root"));
  ASSERT_TRUE(runUntil(io, [&] { return channel.pinned().has_value(); }, 3s));
  // One more send, the one that succeeded.
  EXPECT_EQ(channel.documentSends, 4);
}

// reload() reads the history again, finds what start-up had not seen, ends in a settled
// publication and leaves the engine at the channel's pts.
TEST_F(DriveTest, ReloadReadsTheWholeChannelAsASynchronisation) {
  channel.post(caption(folderRecord("d1", "Docs")));
  Device& a = opened("a");
  ASSERT_TRUE(settle(a));
  // A message posted since start-up is found by reading the history.
  channel.post(caption(folderRecord("d2", "Novo")));
  a.publications.clear();
  channel.historyCalls = 0;
  await(io, a.drive.reload());
  ASSERT_TRUE(settle(a));
  EXPECT_NE(a.find("d2"), nullptr);
  EXPECT_GT(channel.historyCalls, 0);
  ASSERT_FALSE(a.publications.empty());
  EXPECT_FALSE(a.publications.back()) << "settled after the reload";
  // After a full read the engine's pts matches the channel's.
  EXPECT_EQ(a.drive.sync().pts(), channel.pts());
}

// Adopted photos as the upload pipeline would store them: one document
// message with the item caption, in the fake channel.
struct PhotoUploads {
  // What each fake photo upload was given, for checking below.
  struct Upload {
    std::string name, bytes, parentId;
    int64_t dateMs = 0;
  };
  std::vector<Upload> made;
  bool fail = false;

  // Replaces the upload pipeline. The sync getter is called only when an upload runs, because the
  // Device it points to does not exist yet when the hook is made.
  std::function<Task<DriveItem>(std::string, std::string, int64_t, std::string)> hook(FakeChannel& channel,
                                                                                      std::function<SyncEngine*()> sync) {
    return [this, &channel, sync](std::string name, std::string bytes, int64_t dateMs,
                                  std::string parentId) -> Task<DriveItem> {
      // Fails the way a refused upload would, with a vantor::Error.
      if (fail) throw Error("FILE_PARTS_INVALID", {}, {}, "FILE_PARTS_INVALID");
      made.push_back({name, bytes, parentId, dateMs});
      DriveItem item;
      item.id = newId();
      item.name = name;
      item.parentId = parentId;
      item.mime = "image/jpeg";
      item.size = int64_t(bytes.size());
      item.totalParts = 1;
      item.created = item.modified = kNow;
      // The date passed in becomes the photo's taken time.
      item.taken = dateMs;
      const int64_t id = channel.post(captionFor(metaFromItem(item)), bytes);
      // Feeding the new message to the sync engine puts the item into the index at once.
      sync()->ingestLive(channel.all().at(id), false);
      co_return item;
    };
  }
};

// Turns adoption on with delays divided by 1000 and counts the notices the drive sends.
class AdoptionTest : public DriveTest {
 protected:
  DriveOptions adopting() {
    DriveOptions o = options();
    o.adoption = true;
    o.adoptDelayDivisor = 1000;  // 1.5–4 s → 1–4 ms
    return o;
  }
  Device& adopter(const std::string& name) {
    DriveOptions o = adopting();
    // `last` is set only after the device is created, so the lambda goes through this pointer and
    // reads it when it is called.
    Device** self = &last;
    o.photoUpload = photos.hook(channel, [self] { return &(*self)->drive.sync(); });
    Device& d = device(name, o);
    last = &d;
    d.drive.setNoticeHandler([this](const Notice& n) { notices.push_back(n); });
    await(io, d.drive.open());
    return d;
  }
  // Waits until no received message is left in the channel.
  bool adopted(const std::vector<int64_t>& ids, std::chrono::milliseconds limit = 2s) {
    return runUntil(
        io,
        [&] {
          for (int64_t id : ids)
            if (channel.all().count(id)) return false;
          return true;
        },
        limit);
  }
  // The expected generated name for a message date in seconds, turned into ms and local time, so
  // it follows the machine's time zone.
  std::string localName(std::string_view prefix, int64_t seconds, std::string_view ext) {
    return nameFor(prefix, localTimeOf(seconds * 1000), ext);
  }

  PhotoUploads photos;
  Device* last = nullptr;
  std::vector<Notice> notices;
};

// A received document with only a mime type and, when given, a file name.
ReceivedDocument receivedDoc(std::string mime, std::optional<std::string> fileName = std::nullopt) {
  ReceivedDocument d;
  d.mime = std::move(mime);
  d.fileName = std::move(fileName);
  return d;
}

// Each kind of received file is adopted into the received folder with its own naming rule; only
// the photo goes through the upload pipeline.
TEST_F(AdoptionTest, ReceivedFilesBecomeDriveFilesInTheReceivedFolder) {
  DriveItem own = fileRecord("own1", "relatorio.pdf", 4);
  own.mime = "application/pdf";
  // One of our own items, whose caption is later forwarded back as a received document.
  channel.post(caption(own), "%PDF");
  Device& a = adopter("a");
  // Both times are in seconds; postReceived takes seconds and the expectations multiply by 1000.
  const int64_t forwardedAt = 1'650'000'000;
  const int64_t sentAt = 1'700'000'123;

  ReceivedDocument voice = receivedDoc("audio/ogg");
  voice.voice = voice.audio = true;
  ReceivedDocument song = receivedDoc("audio/mpeg");
  song.audio = true;
  song.performer = "Elis Regina";
  song.title = "Águas de Março";
  ReceivedDocument copy = receivedDoc("application/pdf", "relatorio.pdf");
  ReceivedDocument clip = receivedDoc("video/mp4");
  clip.video = true;
  struct Case {
    const char* what;
    std::function<int64_t()> post;
    std::string name;
    std::string mime;
    std::optional<int64_t> taken;
  };
  // A forwarded file is named by the original's date, a direct one by its message date; a song
  // takes "performer - title", a forwarded own item keeps its file name, and only the direct video
  // keeps a taken time.
  const Case cases[] = {
      {"voice note, forwarded: the original's date",
       [&] { return channel.postReceived("OggS-voice", voice, "", forwardedAt, false, sentAt); },
       localName("Áudio", forwardedAt, ".ogg"), "audio/ogg", std::nullopt},
      {"song with performer and title", [&] { return channel.postReceived("ID3-song", song, "", 0, false, sentAt); },
       "Elis Regina - Águas de Março.mp3", "audio/mpeg", std::nullopt},
      {"forwarded copy of one of our own item messages",
       [&] { return channel.postReceived("%PDF", copy, caption(own), forwardedAt, false, sentAt); }, "relatorio.pdf",
       "application/pdf", std::nullopt},
      {"video sent directly: the message date, taken time kept",
       [&] { return channel.postReceived("mp4-bytes", clip, "olha isso", 0, false, sentAt); },
       localName("Vídeo", sentAt, ".mp4"), "video/mp4", sentAt * 1000},
      {"photo: downloaded and uploaded as a JPEG",
       [&] { return channel.postReceived("\xFF\xD8photo", {}, "", 0, true, sentAt); },
       localName("Foto", sentAt, ".jpg"), "image/jpeg", std::nullopt},
  };
  for (const Case& c : cases) {
    const int64_t msg = c.post();
    // The pull makes the drive meet the message; the shortened adoption timer then runs the pass.
    await(io, a.drive.refresh());
    ASSERT_TRUE(adopted({msg})) << c.what << ": the raw message is removed";
    const auto folder = receivedFolder(a.drive.items());
    ASSERT_TRUE(folder.has_value()) << c.what;
    std::optional<DriveItem> made;
    for (const DriveItem& i : a.drive.items())
      if (i.parentId == folder->id && i.name == c.name) made = i;
    ASSERT_TRUE(made.has_value()) << c.what << ": expected " << c.name;
    EXPECT_EQ(made->mime, c.mime) << c.what;
    EXPECT_NE(made->id, "own1") << c.what << ": a new item";
    // The photo's fields come from the PhotoUploads hook, so origin, hash and taken time are
    // checked only for the other kinds.
    if (c.mime != "image/jpeg") {
      EXPECT_EQ(made->origin, "Telegram") << c.what;
      EXPECT_FALSE(made->hash.has_value()) << c.what << ": no fingerprint for re-sent documents";
      EXPECT_EQ(made->taken, c.taken) << c.what;
    }
  }
  EXPECT_EQ(a.drive.item("own1")->parentId, "root") << "the original item is untouched";
  ASSERT_EQ(photos.made.size(), 1u) << "only the photo was uploaded";
  EXPECT_EQ(photos.made[0].bytes, "\xFF\xD8photo") << "downloaded whole";
  EXPECT_EQ(photos.made[0].dateMs, sentAt * 1000) << "dated by its message";
  // Each case runs its own pass, and each pass sends one notice.
  EXPECT_EQ(notices.size(), std::size(cases)) << "one notice per pass";
  // The last pass adopted one file, so the notice uses the singular text.
  EXPECT_EQ(notices.back(), (Notice{"1 arquivo recebido pelo Telegram foi para “{0}”", {"Recebidos no Telegram"}}));
  int folders = 0;
  for (const DriveItem& i : a.drive.items()) folders += i.isFolder();
  EXPECT_EQ(folders, 1) << "one received folder for every pass";
}

TEST_F(AdoptionTest, GeneratedNamesFollowTheInterfaceLanguage) {
  Device& a = adopter("a");
  // With the interface set to English the generated prefix is "Audio" rather than "Áudio".
  a.prefs.set("lang", "en");
  ReceivedDocument voice = receivedDoc("audio/ogg");
  voice.voice = voice.audio = true;
  const int64_t sentAt = 1'700'000'123;
  const int64_t msg = channel.postReceived("OggS", voice, "", 0, false, sentAt);
  await(io, a.drive.refresh());
  ASSERT_TRUE(adopted({msg}));
  const std::string expected = localName("Audio", sentAt, ".ogg");
  bool found = false;
  for (const DriveItem& i : a.drive.items()) found = found || i.name == expected;
  EXPECT_TRUE(found) << "expected " << expected;
}

// Stickers, animations and plain text are not adopted: the messages stay, no item is made and no
// notice is sent.
TEST_F(AdoptionTest, StickersAnimationsAndTextStay) {
  Device& a = adopter("a");
  MessageFacts sticker;
  sticker.media = MessageMedia::Document;
  sticker.sticker = true;
  sticker.docSize = 10;
  MessageFacts gif = sticker;
  gif.sticker = false;
  gif.animated = true;
  const int64_t ids[] = {channel.postMedia(sticker), channel.postMedia(gif), channel.post("só um texto")};
  await(io, a.drive.refresh());
  await(io, a.drive.adoptNow());
  for (int64_t id : ids) EXPECT_EQ(channel.all().count(id), 1u) << "message " << id << " stays";
  EXPECT_TRUE(a.drive.items().empty());
  EXPECT_TRUE(notices.empty());
}

// Three files received together are adopted in a single pass with one plural notice, and a device
// opened later lists them.
TEST_F(AdoptionTest, ABurstIsAdoptedInOnePassWithOneNotice) {
  Device& a = adopter("a");
  std::vector<int64_t> ids;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
    ids.push_back(channel.postReceived("x", receivedDoc("application/pdf", name), "", 1'650'000'000));
  await(io, a.drive.refresh());
  ASSERT_TRUE(adopted(ids));
  ASSERT_TRUE(runUntil(io, [&] { return !notices.empty(); }, 1s));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (Notice{"{0} arquivos recebidos pelo Telegram foram para “{1}”", {"3", "Recebidos no Telegram"}}));
  // The deletion reached the index and the second device lists the files.
  Device& b = opened("b");
  int listed = 0;
  for (const DriveItem& i : b.drive.items()) listed += i.isFile();
  EXPECT_EQ(listed, 3);
}

// The received folder in the trash is left there; adoption makes a new folder with exactly that
// name.
TEST_F(AdoptionTest, ATrashedReceivedFolderIsNotReused) {
  DriveItem old = folderRecord("r1", std::string(kReceivedFolderName));
  old.trashedAt = kNow - 1000;
  channel.post(caption(old));
  Device& a = adopter("a");
  const int64_t first = channel.postReceived("x", receivedDoc("text/plain", "um.txt"));
  await(io, a.drive.refresh());
  ASSERT_TRUE(adopted({first}));
  const auto folder = receivedFolder(a.drive.items());
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(folder->id, "r1");
  EXPECT_EQ(folder->name, kReceivedFolderName) << "exactly that name, so the next pass finds it";
  const int64_t second = channel.postReceived("y", receivedDoc("text/plain", "dois.txt"));
  await(io, a.drive.refresh());
  ASSERT_TRUE(adopted({second}));
  int folders = 0;
  for (const DriveItem& i : a.drive.items()) folders += i.isFolder();
  EXPECT_EQ(folders, 2) << "the trashed one and one new one";
  EXPECT_EQ(a.drive.item("r1")->trashedAt, kNow - 1000) << "the trashed folder stays in the trash";
}

// A failed photo upload leaves the message for a later pass; a message collected but deleted
// elsewhere before the pass is skipped.
TEST_F(AdoptionTest, FailuresLeaveTheMessageAndAnotherDevicesAdoptionIsSkipped) {
  Device& a = adopter("a");
  // A photo whose upload fails is not adopted: it stays.
  photos.fail = true;
  const int64_t photo = channel.postReceived("jpeg", {}, "", 0, true);
  await(io, a.drive.refresh());
  await(io, a.drive.adoptNow());
  EXPECT_EQ(channel.all().count(photo), 1u);
  EXPECT_TRUE(notices.empty());
  // The failed message is dropped from the engine's pending list until a later pull meets it
  // again.
  EXPECT_FALSE(a.drive.sync().hasForeign()) << "dropped until met again";

  // Collected, then adopted (deleted) elsewhere before the pass: skipped.
  const int64_t doc = channel.postReceived("x", receivedDoc("text/plain", "x.txt"));
  await(io, a.drive.refresh());
  channel.erase({doc});
  const size_t before = channel.all().size();
  await(io, a.drive.adoptNow());
  EXPECT_EQ(channel.all().size(), before) << "nothing sent";
  EXPECT_TRUE(notices.empty());
}

// The look-back reads the history once per channel to adopt files a returning profile would not
// meet again; a failed read leaves it for the next start.
TEST_F(AdoptionTest, TheLookBackRunsOncePerChannelAndAgainAfterAFailure) {
  // A device that already follows the channel past a received file.
  Device& plain = opened("a");
  const int64_t old = channel.postReceived("x", receivedDoc("text/plain", "antigo.txt"));
  await(io, plain.drive.refresh());
  plain.drive.close();
  // The Drive is destroyed before the same profile "a" is opened again.
  devices.clear();

  // The same profile started again: no difference brings the file back,
  // and a failing history read leaves the look-back for the next start.
  channel.failHistory = true;
  Device& failing = adopter("a");
  runUntil(io, [] { return false; }, 30ms);
  EXPECT_EQ(channel.all().count(old), 1u);
  // No look-back mark was stored, so the next start tries again.
  EXPECT_EQ(failing.prefs.get(lookBackPrefKey("42:777")), std::nullopt);
  failing.drive.close();
  devices.clear();

  channel.failHistory = false;
  Device& again = adopter("a");
  ASSERT_TRUE(adopted({old}));
  // The mark "1" is stored under the channel's key once the look-back has succeeded.
  EXPECT_EQ(again.prefs.get(lookBackPrefKey("42:777")), std::optional<std::string>("1"));
  ASSERT_TRUE(runUntil(io, [&] { return again.named("antigo.txt") != nullptr; }, 1s)) << "listed";
  again.drive.close();
  devices.clear();

  // Once done, later starts do not read the history for it.
  channel.historyCalls = 0;
  adopter("a");
  runUntil(io, [] { return false; }, 30ms);
  EXPECT_EQ(channel.historyCalls, 0);
}

}  // namespace
}  // namespace vantor::engine
