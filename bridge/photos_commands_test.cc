/*
 * Checks the photo commands from end to end on a fixed drive listing: a folder "f" named Viagem
 * holding the dated photos a and b, and an undated photo c at the root. Calls go through
 * callEngine on the test's own io_context. The chosen folders and the albums are kept in the
 * SharedDocs app data inside a temporary folder, which each test removes on teardown. The tests
 * cover the timeline, album and search views, album edits, the source report, the text search and
 * the refusal of bad requests.
 */
#include "bridge/photos_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/random.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/sync/shared_docs.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using testing::callEngine;

// Builds one drive item. A folder gets only its id, name, parent and kind. A file also gets a JPEG
// type, 10 bytes, one part and a fixed creation time, and it gets a taken time only when `taken`
// is nonzero, so passing 0 leaves that field unset.
engine::DriveItem item(const std::string& id, const std::string& name, const std::string& parent, bool folder = false,
                       int64_t taken = 0) {
  engine::DriveItem i;
  i.id = id;
  i.name = name;
  i.parentId = parent;
  i.kind = folder ? engine::ItemKind::Folder : engine::ItemKind::File;
  if (!folder) {
    i.mime = "image/jpeg";
    i.size = 10;
    i.totalParts = 1;
    i.created = 1'700'000'000'000;
    if (taken) i.taken = taken;
  }
  return i;
}

class PhotosCommandsTest : public ::testing::Test {
 protected:
  // The members are built in the order they are declared, not the order of this list, so io is
  // ready before docs takes its executor.
  PhotosCommandsTest()
      : dir(fs::temp_directory_path() / ("vantor-photos-cmd-test-" + newId())),
        store(dir),
        docs(store, io.get_executor()) {
    context.events = &sink;
    // The two photos in "f" have different taken times, so a (1'710'…) is newer than b (1'700'…).
    // The photo c sits outside "f" and has no taken time.
    context.items = {item("f", "Viagem", "root", true), item("a", "a.jpg", "f", false, 1'710'000'000'000),
                     item("b", "b.jpg", "f", false, 1'700'000'000'000), item("c", "c.jpg", "root")};
    // Registration comes after the listing is filled in. The returned PhotosContext stays alive
    // for the whole test.
    photos = registerPhotosCommands(table, context, docs);
  }
  ~PhotosCommandsTest() override { fs::remove_all(dir); }
  Json call(const std::string& name, Json args = Json::object()) { return callEngine(table, io, name, std::move(args)); }

  asio::io_context io;
  fs::path dir;
  engine::LocalStore store;
  engine::SharedDocs docs;
  CoreContext context;
  testing::RecordingSink sink;
  CommandTable table;
  std::shared_ptr<PhotosContext> photos;
};

TEST_F(PhotosCommandsTest, ChosenFoldersFeedTheTimelineAndAlbumsPersistInTheAppData) {
  // No folder has been chosen yet, so the timeline has no photos to list.
  const Json empty = call("photos_view", {{"view", "timeline"}, {"zoom", "day"}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(empty["items"], 0);

  // The unknown "bogus" change goes along with a valid one. The reply carries the chosen folders,
  // the app data is marked dirty, and a "photos-changed" event is recorded.
  const Json prefs = call("photos_prefs_set", {{"changes", {{"photoFolders", {"f"}}, {"bogus", 1}}}});
  EXPECT_EQ(prefs["photoFolders"], Json::array({"f"}));
  EXPECT_TRUE(docs.data().dirty());
  EXPECT_TRUE(std::any_of(sink.events.begin(), sink.events.end(), [](const auto& e) { return e.first == "photos-changed"; }));

  // At month zoom each month gives a header row followed by its photo. Here a and b fall in
  // different months, which makes 2 headers plus 2 photos, 4 rows.
  const Json page = call("photos_view", {{"view", "timeline"}, {"zoom", "month"}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(page["items"], 2);
  ASSERT_EQ(page["rows"].size(), 4u);  // two months, one photo each
  EXPECT_EQ(page["rows"][0]["t"], "month");
  EXPECT_EQ(page["rows"][1]["item"]["id"], "a");  // the newest first

  // The duplicate b is dropped and the first order is kept, so the album starts as [b, a]. Adding
  // a and c then adds only c, so "added" is 1 and the stored order becomes [b, a, c].
  const std::string id = call("photos_album_create", {{"name", "Praia"}, {"ids", {"b", "a", "b"}}})["id"];
  EXPECT_EQ(call("photos_album_edit", {{"id", id}, {"op", "add"}, {"ids", {"a", "c"}}})["added"], 1);
  const Json summary = call("photos_summary");
  ASSERT_EQ(summary["albums"].size(), 1u);
  EXPECT_EQ(summary["albums"][0]["name"], "Praia");
  EXPECT_EQ(summary["albums"][0]["count"], 3);
  // The album counts 3, including c from outside the chosen folder. The library counts show 2
  // photos and 3 media.
  EXPECT_EQ(summary["counts"]["photos"], 2);
  EXPECT_EQ(summary["counts"]["media"], 3);
  EXPECT_EQ(docs.data().get().at("albums").at(id).at("i"), Json::array({"b", "a", "c"}));

  // The album view lists all three members, c included, even though c is outside the chosen
  // folder.
  const Json album = call("photos_view", {{"view", "album"}, {"arg", id}, {"zoom", "day"}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(album["items"], 3);
  EXPECT_EQ(album["album"]["name"], "Praia");
  // Once the album is deleted, it leaves the summary, and photo a no longer names any album.
  call("photos_album_edit", {{"id", id}, {"op", "delete"}});
  EXPECT_TRUE(call("photos_summary")["albums"].empty());
  EXPECT_EQ(call("photos_albums_of", {{"id", "a"}}).size(), 0u);
}

TEST_F(PhotosCommandsTest, SourcesNameTheChosenFoldersWithTheirPlaceAndSayWhichAreGone) {
  // A subfolder g under "f" is added, with photo d inside it. The listing's version is raised
  // along with the change.
  context.items.push_back(item("g", "Praia", "f", true));
  context.items.push_back(item("d", "d.jpg", "g", false, 1'705'000'000'000));
  ++context.itemsVersion;
  // The four choices are a real subfolder, "root", an id that no item has, and the id of a file.
  call("photos_prefs_set", {{"changes", {{"photoFolders", {"g", "root", "sumiu", "a"}}}}});
  const Json sources = call("photos_sources");
  EXPECT_FALSE(sources["backupRoot"]);
  // Every chosen id is reported in the order it was chosen, and missing ones are kept in the list.
  ASSERT_EQ(sources["folders"].size(), 4u);
  EXPECT_EQ(sources["folders"][0]["name"], "Praia");
  // The path holds the names of the folders above g, without the root itself.
  EXPECT_EQ(sources["folders"][0]["path"], Json::array({"Viagem"}));
  EXPECT_FALSE(sources["folders"][0]["missing"]);
  EXPECT_EQ(sources["folders"][1]["id"], "root");
  EXPECT_FALSE(sources["folders"][1]["missing"]);
  EXPECT_TRUE(sources["folders"][2]["missing"]);  // no such item
  EXPECT_TRUE(sources["folders"][3]["missing"]);  // a file, not a folder
  // "root" makes every photo of the drive count: a, b, c and d.
  EXPECT_EQ(sources["images"], 4);
  EXPECT_EQ(sources["videos"], 0);
  // Each file is made with 10 bytes, so the 4 photos give 40.
  EXPECT_EQ(sources["bytes"], 40);
}

TEST_F(PhotosCommandsTest, TextSearchListsPhotosByTheirWrittenText) {
  call("photos_prefs_set", {{"changes", {{"photoFolders", {"root"}}}}});
  // The third argument is the text found in each photo. Photo c gets no text at all.
  docs.things().setThings("a", "446:61", std::string("NOTA FISCAL\nCimento CP II"));
  docs.things().setThings("b", "", std::string("Orçamento: cimento e areia"));
  docs.things().setThings("c", "151:90", std::nullopt);
  // A lowercase word matches "Cimento" in a and "cimento" in b. The newer photo, a, comes first.
  const Json found = call("photos_text_search", {{"text", "cimento"}});
  EXPECT_EQ(found["count"], 2);
  ASSERT_EQ(found["items"].size(), 2u);
  EXPECT_EQ(found["items"][0]["id"], "a");  // the newest first
  EXPECT_EQ(found["items"][1]["id"], "b");
  // The query differs from the stored text in letter case and in the accent of "Orçamento", yet b
  // is still found.
  EXPECT_EQ(call("photos_text_search", {{"text", "orcamento AREIA"}})["items"][0]["id"], "b");
  // The two-letter fragment "ci" finds nothing, even though both texts contain "cimento".
  EXPECT_EQ(call("photos_text_search", {{"text", "ci"}})["count"], 0);
}

TEST_F(PhotosCommandsTest, BadRequestsAreRefused) {
  // An unknown view and an unknown album operation are both refused with the same worded failure,
  // which names the bad value.
  EXPECT_EQ(testing::engineFailure(table, io, "photos_view",
                                   {{"view", "nowhere"}, {"zoom", "day"}, {"offset", 0}, {"limit", 10}}),
            "Pedido de listagem inválido: nowhere");
  EXPECT_EQ(testing::engineFailure(table, io, "photos_album_edit", {{"id", "x"}, {"op", "explode"}}),
            "Pedido de listagem inválido: explode");
}

}  // namespace
}  // namespace vantor::bridge

namespace vantor::bridge {
namespace {

TEST_F(PhotosCommandsTest, ThePhotosSearchIsAViewOfTheLibrary) {
  call("photos_prefs_set", {{"changes", {{"photoFolders", {"root"}}}}});
  docs.things().setThings("b", "", std::string("Orçamento: cimento e areia"));
  // The search view takes its argument as kind|text. Only b is expected: its written text has
  // "cimento", and its folder is named Viagem.
  const Json page = call("photos_view", {{"view", "search"}, {"arg", "all|cimento viagem"}, {"zoom", "day"}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(page["items"], 1);
  EXPECT_EQ(page["rows"].back()["item"]["id"], "b");
  // The same text with the "videos" kind finds nothing, because every item here is a JPEG.
  EXPECT_EQ(call("photos_view", {{"view", "search"}, {"arg", "videos|cimento"}, {"zoom", "day"}, {"offset", 0}, {"limit", 100}})["items"], 0);
  // An argument with no kind part still works: "viagem" finds a and b, the two photos in the
  // folder of that name.
  EXPECT_EQ(call("photos_view", {{"view", "search"}, {"arg", "viagem"}, {"zoom", "month"}, {"offset", 0}, {"limit", 100}})["items"], 2);
}

}  // namespace
}  // namespace vantor::bridge
