#include "bridge/music_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/sync/manual_scheduler.h"
#include "engine/sync/shared_docs.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using testing::callEngine;

engine::DriveItem item(const std::string& id, const std::string& name, const std::string& parent, bool folder = false) {
  engine::DriveItem i;
  i.id = id;
  i.name = name;
  i.parentId = parent;
  i.kind = folder ? engine::ItemKind::Folder : engine::ItemKind::File;
  if (!folder) {
    i.mime = name.ends_with(".mp3") ? "audio/mpeg" : "image/jpeg";
    i.size = 1000;
    i.totalParts = 1;
    i.created = 1'700'000'000'000;
  }
  return i;
}

class MusicCommandsTest : public ::testing::Test {
 protected:
  MusicCommandsTest()
      : dir(fs::temp_directory_path() / ("vantor-music-cmd-test-" + newId())), store(dir), docs(store, io.get_executor()) {
    context.events = &sink;
    engine::DriveItem trashed = item("t", "Velha.mp3", "root");
    trashed.trashedAt = 5;
    engine::DriveItem vault = item("v", "Segredo.mp3", "root");
    vault.enc = true;
    context.items = {item("f", "Praia", "root", true), item("a", "01 - Banda Aurora - Vento Sul.mp3", "f"),
                     item("b", "02 - Banda Aurora - Maré.mp3", "f"), item("c", "capa.jpg", "f"), trashed, vault};
    MusicServices services;
    services.scheduler = clock;
    music = registerMusicCommands(table, context, store, docs, io.get_executor(), services);
  }
  ~MusicCommandsTest() override {
    music.reset();
    fs::remove_all(dir);
  }
  Json call(const std::string& name, Json args = Json::object()) { return callEngine(table, io, name, std::move(args)); }

  asio::io_context io;
  fs::path dir;
  engine::LocalStore store;
  engine::SharedDocs docs;
  std::shared_ptr<engine::ManualScheduler> clock = std::make_shared<engine::ManualScheduler>();
  CoreContext context;
  testing::RecordingSink sink;
  CommandTable table;
  std::shared_ptr<MusicContext> music;
};

TEST_F(MusicCommandsTest, TheLibraryComesFromTheSongsAndTheDocument) {
  Json lib = call("music_library");
  // Neither the trashed song nor the vault's one, nor the picture.
  ASSERT_EQ(lib["songs"].size(), 2u);
  EXPECT_EQ(lib["songs"][0]["title"], "Maré");
  EXPECT_EQ(lib["songs"][0]["artist"], "Banda Aurora");
  EXPECT_EQ(lib["songs"][0]["album"], "Praia");
  EXPECT_EQ(lib["songs"][0]["known"], false);
  EXPECT_EQ(lib["songs"][0]["folder"], "f");
  ASSERT_EQ(lib["albums"].size(), 1u);
  EXPECT_EQ(lib["albums"][0]["tracks"], Json::array({"a", "b"}));
  EXPECT_EQ(lib["scan"]["running"], false);

  // Tags read on another device change the library here.
  musicStore(*music).setScanned("a", media::ScannedTags{"Vento Sul", "Banda Aurora", "Mar", "", 1, 2020, 200, "MPB", 0});
  musicStore(*music).scanEnded();
  EXPECT_TRUE(std::any_of(sink.events.begin(), sink.events.end(), [](const auto& e) { return e.first == "music-changed"; }));
  lib = call("music_library");
  EXPECT_EQ(lib["albums"].size(), 2u);
  EXPECT_EQ(lib["songs"][1]["album"], "Mar");
  EXPECT_EQ(lib["songs"][1]["genre"], "MPB");
  EXPECT_EQ(lib["songs"][1]["known"], true);

  call("music_play", {{"id", "a"}});
  call("music_play", {{"id", "nothing"}});
  lib = call("music_library");
  EXPECT_EQ(lib["plays"]["a"][0], 1);
  EXPECT_FALSE(lib["plays"].contains("nothing"));
}

TEST_F(MusicCommandsTest, PlaylistsThroughTheCommands) {
  const std::string id = call("music_playlist_create", {{"name", "  Estrada "}, {"ids", {"a"}}})["id"];
  EXPECT_EQ(call("music_playlist_edit", {{"id", id}, {"op", "add"}, {"ids", {"a", "b"}}})["added"], 1);
  call("music_playlist_edit", {{"id", id}, {"op", "move"}, {"from", 1}, {"to", 0}});
  call("music_playlist_edit", {{"id", id}, {"op", "rename"}, {"name", "Viagem"}});
  Json lib = call("music_library");
  ASSERT_EQ(lib["playlists"].size(), 1u);
  EXPECT_EQ(lib["playlists"][0]["name"], "Viagem");
  EXPECT_EQ(lib["playlists"][0]["items"], Json::array({"b", "a"}));
  EXPECT_TRUE(musicStore(*music).dirty());

  struct Bad {
    const char* name;
    Json args;
    const char* error;
  };
  const Bad bad[] = {
      {"music_playlist_create", {{"name", "  "}, {"ids", Json::array()}}, "dados inválidos"},
      {"music_playlist_create", {{"name", "a/b"}, {"ids", Json::array()}}, "O nome não pode ter / ou \\."},
      {"music_playlist_edit", {{"id", id}, {"op", "rename"}, {"name", "x\\y"}}, "O nome não pode ter / ou \\."},
      {"music_playlist_edit", {{"id", id}, {"op", "rename"}, {"name", std::string(201, 'x')}},
       "O nome pode ter no máximo 200 caracteres."},
      {"music_playlist_edit", {{"id", id}, {"op", "explode"}}, "Pedido de listagem inválido: explode"},
  };
  for (const Bad& b : bad) EXPECT_EQ(testing::engineFailure(table, io, b.name, b.args), b.error) << b.name;

  call("music_playlist_edit", {{"id", id}, {"op", "delete"}});
  EXPECT_TRUE(call("music_library")["playlists"].empty());
  EXPECT_EQ(musicStore(*music).get()["p"][id]["x"], 1);
}

TEST_F(MusicCommandsTest, StoredCoversAreServed) {
  store.putThumb("cover:a", std::string_view("JPEGBYTES"));
  store.putThumb("cover:b", std::nullopt);
  const auto cover = [&](const std::string& id) {
    Call call;
    call.name = "music_cover";
    call.args = Args(Json{{"id", id}});
    const Command* command = table.check(call).value();
    const Reply reply = runTask(io, command->task(std::move(call)));
    EXPECT_TRUE(reply.raw);
    return reply.bytes;
  };
  EXPECT_EQ(cover("a"), "JPEGBYTES");
  // Known to have none, and no drive to lend the folder's picture.
  EXPECT_EQ(cover("b"), "");
  EXPECT_EQ(cover("unknown"), "");
}

}  // namespace
}  // namespace vantor::bridge
