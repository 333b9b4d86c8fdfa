/*
 * Builds a real SharedDocs over a temporary store with one photo folder holding four photos and
 * one photo outside it. It registers the Photos and People commands and writes face lists for two
 * synthetic persons. grouped() polls people_list while stepping the loop until the model matches
 * the faces document's version, so each check sees a grouping of the latest edits. The tests name,
 * rename and merge through commands and Photos views, and check that turning recognition off
 * empties the faces document.
 */
#include "bridge/people_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/random.h"
#include "bridge/engine_calls.h"
#include "bridge/photos_commands.h"
#include "bridge/recording_sink.h"
#include "engine/sync/shared_docs.h"
#include "formats/faces.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using testing::callEngine;

// Photo item whose created and taken times are both the given milliseconds value; it is a one-part
// JPEG.
engine::DriveItem photo(const std::string& id, const std::string& parent, int64_t taken) {
  engine::DriveItem i;
  i.id = id;
  i.name = id + ".jpg";
  i.parentId = parent;
  i.kind = engine::ItemKind::File;
  i.mime = "image/jpeg";
  i.size = 10;
  i.totalParts = 1;
  i.created = taken;
  i.taken = taken;
  return i;
}

// Descriptor for person who: a centre seeded by who alone plus small noise seeded by who and
// variant, so one person's faces lie close together and different persons lie apart. The box's w
// of 200 is what the cover check expects.
FaceRecord faceOf(int who, int variant) {
  std::mt19937 centre(uint32_t(500 + who));
  std::mt19937 noise(uint32_t(who * 131 + variant));
  std::normal_distribution<float> n(0.0f, 1.0f);
  FaceRecord f{100, 100, 200, 200, 90, {}};
  for (float& v : f.d) v = n(centre) * 0.09f;
  for (float& v : f.d) v = float(quantizeDescriptorValue(v + n(noise) * 0.012f)) / 400.0f;
  return f;
}

class PeopleCommandsTest : public ::testing::Test {
 protected:
  PeopleCommandsTest()
      : dir(fs::temp_directory_path() / ("vantor-people-cmd-test-" + newId())), store(dir), docs(store, io.get_executor()) {
    context.events = &sink;
    engine::DriveItem folder;
    folder.id = "f";
    folder.name = "Fotos";
    folder.parentId = "root";
    folder.kind = engine::ItemKind::Folder;
    context.items = {folder};
    // Four photos in f, each 400 days after the last, so a3 is the newest.
    for (int k = 0; k < 4; ++k) context.items.push_back(photo("a" + std::to_string(k), "f", 1'700'000'000'000 + k * 86'400'000LL * 400));
    context.items.push_back(photo("g", "root", 1'700'000'000'000));  // outside the photo set
    photos = registerPhotosCommands(table, context, docs);
    people = registerPeopleCommands(table, context, docs, pool, io.get_executor(), *photos);
    // Makes f the photo folder, which puts a0..a3 in the photo set and leaves g out.
    call("photos_prefs_set", {{"changes", {{"photoFolders", {"f"}}}}});
    // Ana in a0..a2 and g; Bia with Ana in a3 and alone in a2 as well.
    docs.faces().setPhoto("a0", encodeFaces({faceOf(1, 0)}));
    docs.faces().setPhoto("a1", encodeFaces({faceOf(1, 1)}));
    docs.faces().setPhoto("a2", encodeFaces({faceOf(1, 2), faceOf(2, 0)}));
    docs.faces().setPhoto("a3", encodeFaces({faceOf(2, 1)}));
    docs.faces().setPhoto("g", encodeFaces({faceOf(1, 3)}));
  }
  ~PeopleCommandsTest() override { fs::remove_all(dir); }
  Json call(const std::string& name, Json args = Json::object()) { return callEngine(table, io, name, std::move(args)); }

  // Waits for the grouping of the current faces document ("people-changed").
  Json grouped() {
    // Each round asks for the list, then runs one handler. restart is needed because run_one
    // leaves the context stopped when it runs out of work.
    for (int k = 0; k < 1000; ++k) {
      Json list = call("people_list");
      // Waiting for the faces document's version, not just ready, keeps a test from reading a
      // grouping made before its last edit.
      if (list["ready"] == true && list["version"] == docs.faces().version()) return list;
      io.restart();
      io.run_one();
    }
    ADD_FAILURE() << "no grouping";
    return Json();
  }

  asio::io_context io;
  // One worker thread runs the grouping while the test thread drives the loop.
  WorkerPool pool{1};
  fs::path dir;
  engine::LocalStore store;
  engine::SharedDocs docs;
  CoreContext context;
  testing::RecordingSink sink;
  CommandTable table;
  std::shared_ptr<PhotosContext> photos;
  std::shared_ptr<PeopleContext> people;
};

TEST_F(PeopleCommandsTest, GroupsNamingAndThePersonView) {
  Json list = grouped();
  ASSERT_EQ(list["groups"].size(), 2u) << list.dump();
  EXPECT_EQ(list["groups"][0]["id"], "c:a0:0");
  EXPECT_EQ(list["groups"][0]["count"], 3);  // g is not in the photo set
  EXPECT_EQ(list["groups"][1]["id"], "c:a2:1");
  EXPECT_EQ(list["groups"][0]["cover"]["id"], "a0");
  EXPECT_EQ(list["groups"][0]["cover"]["w"], 200);

  const Json named = call("people_act", {{"op", "name"}, {"id", "c:a0:0"}, {"text", "Ana"}});
  const std::string ana = named["id"];
  EXPECT_EQ(named["merged"], false);
  list = grouped();
  EXPECT_EQ(list["groups"][0]["name"], "Ana");
  EXPECT_TRUE(std::any_of(sink.events.begin(), sink.events.end(), [](const auto& e) { return e.first == "people-changed"; }));

  // The person's photos as a Photos view, with the filters.
  auto items = [&](const std::string& arg) {
    std::vector<std::string> ids;
    const Json page = call("photos_view", {{"view", "person"}, {"arg", arg}, {"zoom", "day"}, {"offset", 0}, {"limit", 100}});
    for (const Json& row : page["rows"])
      if (row["t"] == "item") ids.push_back(row["item"]["id"]);
    return ids;
  };
  // Newest first. With "|only", a2 drops out because Bia is in it too.
  EXPECT_EQ(items(ana), (std::vector<std::string>{"a2", "a1", "a0"}));
  EXPECT_EQ(items(ana + "|only"), (std::vector<std::string>{"a1", "a0"}));
  const std::string bia = call("people_act", {{"op", "rename"}, {"id", "c:a2:1"}, {"text", "Bia"}})["id"];
  grouped();
  EXPECT_EQ(items(ana + "|with:" + bia), (std::vector<std::string>{"a2"}));

  // The Drive search finds named persons by name only.
  const Json found = call("people_search", {{"text", "bia"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["name"], "Bia");
  // Bia is in a2 and a3, and both are in the set.
  EXPECT_EQ(found[0]["count"], 2);
  EXPECT_TRUE(call("people_search", {{"text", "carla"}}).empty());
  EXPECT_TRUE(call("people_search", {{"text", ""}}).empty());

  const Json group = call("people_group", {{"id", ana}});
  EXPECT_EQ(group["group"]["faces"].size(), 3u);
  EXPECT_EQ(group["group"]["with"][0]["name"], "Bia");
  const Json inPhoto = call("people_in_photo", {{"id", "a2"}});
  ASSERT_EQ(inPhoto.size(), 2u);
  EXPECT_EQ(inPhoto[0]["face"]["key"], "a2:0");

  // Merging Bia into Ana: Bia's id leads to Ana afterwards.
  EXPECT_EQ(call("people_act", {{"op", "merge"}, {"id", bia}, {"other", ana}})["id"], ana);
  grouped();
  EXPECT_EQ(call("people_group", {{"id", bia}})["redirect"], ana);
  EXPECT_EQ(call("people_group", {{"id", "c:zz:0"}})["missing"], true);
  EXPECT_EQ(testing::engineFailure(table, io, "people_act", {{"op", "rename"}, {"id", "c:zz:0"}, {"text", "x"}}),
            "Pessoa não encontrada");
}

TEST_F(PeopleCommandsTest, SwitchingRecognitionOffWipesTheFacesDocument) {
  grouped();
  call("people_act", {{"op", "name"}, {"id", "c:a0:0"}, {"text", "Ana"}});
  call("photos_prefs_set", {{"changes", {{"faces", false}}}});
  // Steps the loop until photos is empty, at most 100 handlers. The checks below expect photos,
  // people and labels emptied but w kept.
  for (int k = 0; k < 100 && !docs.faces().get()["photos"].empty(); ++k) {
    io.restart();
    io.run_one();
  }
  const Json& doc = docs.faces().get();
  EXPECT_TRUE(doc["photos"].empty());
  EXPECT_TRUE(doc["people"].empty());
  EXPECT_TRUE(doc["labels"].empty());
  EXPECT_TRUE(doc.contains("w"));
  const Json list = grouped();
  EXPECT_EQ(list["faces"], false);
  EXPECT_TRUE(list["groups"].empty());
}

}  // namespace
}  // namespace vantor::bridge
