/*
 * Tests the music commands end to end on one io_context, with a temporary local store, the shared
 * documents, a manual scheduler and a transfer queue. The fake drive has a folder "Praia" with two
 * MP3-named files and a picture, plus a trashed song and a vault song at the root. The download
 * and replaceContent hooks read and write the in-memory `files` map, so a rewrite can be checked
 * byte for byte. Commands go through callEngine. The store is also driven directly through
 * musicStore, to stand in for tags read or edits made on another device.
 */
#include "bridge/music_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "bridge/engine_calls.h"
#include "bridge/recording_sink.h"
#include "engine/sync/manual_scheduler.h"
#include "engine/sync/shared_docs.h"
#include "engine/transfer/transfer_queue.h"
#include "formats/audio_tags.h"
#include "formats/audio_tags_test_util.h"
#include "media/music/rewrite.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using testing::callEngine;

// Files are typed by name: ".mp3" gives audio/mpeg and anything else image/jpeg, so "capa.jpg"
// becomes the folder's cover picture. Folders get no mime, size or parts.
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
  // Members are built in declaration order (io, dir, store, docs), which these initialisers depend
  // on. A fresh random id keeps each fixture in its own directory.
  MusicCommandsTest()
      : dir(fs::temp_directory_path() / ("vantor-music-cmd-test-" + newId())), store(dir), docs(store, io.get_executor()) {
    context.events = &sink;
    // A nonzero trashedAt and the enc flag both keep a song out of the library, as the first test
    // checks.
    engine::DriveItem trashed = item("t", "Velha.mp3", "root");
    trashed.trashedAt = 5;
    engine::DriveItem vault = item("v", "Segredo.mp3", "root");
    vault.enc = true;
    context.items = {item("f", "Praia", "root", true), item("a", "01 - Banda Aurora - Vento Sul.mp3", "f"),
                     item("b", "02 - Banda Aurora - Maré.mp3", "f"), item("c", "capa.jpg", "f"), trashed, vault};
    MusicServices services;
    // The music document's timers go to the ManualScheduler rather than to steady timers on the
    // loop.
    services.scheduler = clock;
    // The drive's files, rewritten in place.
    services.download = [this](const engine::DriveItem& item, std::function<void(double)> progress,
                               CancelSignal) -> Task<std::string> {
      // Counts the fetches. Two rewrites and one edit without write should leave this at 2.
      // files.at throws for an id with no content.
      ++downloads;
      progress(1.0);
      co_return files.at(item.id);
    };
    services.replaceContent = [this](const engine::DriveItem& item, std::string bytes,
                                     CancelSignal) -> Task<engine::DriveItem> {
      // Stores the rewritten bytes and answers the item with its new size, as a real replacement
      // would.
      files[item.id] = std::move(bytes);
      engine::DriveItem out = item;
      out.size = int64_t(files[item.id].size());
      co_return out;
    };
    services.queue = &queue;
    music = registerMusicCommands(table, context, store, docs, io.get_executor(), services);
  }
  ~MusicCommandsTest() override {
    // The context is released before the directory goes, since the store it uses keeps its files
    // there.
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
  engine::TransferQueue queue{io.get_executor(), engine::TransferQueue::Options{.ticker = false}};
  std::map<std::string, std::string> files;
  int downloads = 0;
  std::shared_ptr<MusicContext> music;
};

TEST_F(MusicCommandsTest, TheLibraryComesFromTheSongsAndTheDocument) {
  Json lib = call("music_library");
  // Neither the trashed song nor the vault's one, nor the picture.
  ASSERT_EQ(lib["songs"].size(), 2u);
  // With no tags read yet, title and artist come from "02 - Banda Aurora - Maré.mp3" and the album
  // from its folder; known stays false.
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
  // An unknown id is not an error, but it records no play. plays["a"][0] is the count.
  call("music_play", {{"id", "nothing"}});
  lib = call("music_library");
  EXPECT_EQ(lib["plays"]["a"][0], 1);
  EXPECT_FALSE(lib["plays"].contains("nothing"));
}

TEST_F(MusicCommandsTest, PlaylistsThroughTheCommands) {
  const std::string id = call("music_playlist_create", {{"name", "  Estrada "}, {"ids", {"a"}}})["id"];
  // Adding a and b to [a] adds only b, so added is 1. Moving from 1 to 0 then gives [b, a].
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
  // The deleted playlist stays in the document under "p", with "x" set to 1, while the library no
  // longer lists it.
  EXPECT_EQ(musicStore(*music).get()["p"][id]["x"], 1);
}

TEST_F(MusicCommandsTest, EditsAreKeptAndMp3sRewritten) {
  using namespace formats::testing;
  const Bytes audio = mpegFrames(20);
  files["a"] = std::string(audio.begin(), audio.end());
  files["b"] = "um texto com nome de música";
  // "ar" is trimmed. "tr" 0 clears the track, which is why the rewritten tag has none.
  const Json fields = {{"ar", "  Banda Aurora "}, {"al", "Mar"}, {"y", 2020}, {"tr", 0}};
  // c is a picture and "nothing" is unknown, so only a and b are saved. Both are MP3-named, so
  // each gets a rewrite task.
  const Json done = call("music_edit", {{"ids", {"a", "b", "c", "nothing"}}, {"fields", fields}, {"write", true}});
  EXPECT_EQ(done["saved"], 2) << "the picture and the unknown id are left out";
  ASSERT_EQ(done["rewrites"].size(), 2u);
  // The earlier call's run stopped the context. restart lets io.run drain the queued rewrite jobs.
  io.restart();
  io.run();

  // The library shows the edits on both songs, whatever became of the files.
  for (const Json& s : call("music_library")["songs"]) {
    EXPECT_EQ(s["artist"], "Banda Aurora");
    EXPECT_EQ(s["album"], "Mar");
    EXPECT_EQ(s["year"], 2020);
  }
  // The MP3 holds the new tag before its untouched audio.
  const std::string& a = files["a"];
  const formats::TagRecord tags = formats::readTags({reinterpret_cast<const uint8_t*>(a.data()), a.size()}, a.size());
  EXPECT_EQ(tags.artist, "Banda Aurora");
  EXPECT_EQ(tags.album, "Mar");
  EXPECT_EQ(tags.year, 2020);
  EXPECT_FALSE(tags.track);
  // The new tag is written ahead of the 20 original MPEG frames, which stay unchanged at the end.
  EXPECT_TRUE(a.ends_with(std::string(audio.begin(), audio.end())));
  // The text named .mp3 is left as it was, its task failed with the reason.
  EXPECT_EQ(files["b"], "um texto com nome de música");
  std::map<std::string, engine::TransferTask> tasks;
  for (const auto& t : queue.list()) tasks[t.id] = t;
  EXPECT_EQ(tasks[done["rewrites"][0]].status, engine::TransferStatus::Done);
  EXPECT_EQ(tasks[done["rewrites"][0]].name, "Gravando informações em “01 - Banda Aurora - Vento Sul.mp3”");
  // b is text named .mp3. Its task fails with kNotMp3 and the file is left as it was, while its
  // edits still show in the library.
  EXPECT_EQ(tasks[done["rewrites"][1]].status, engine::TransferStatus::Error);
  EXPECT_EQ(tasks[done["rewrites"][1]].error, engine::transferError(std::string(media::kNotMp3)));

  // Without "write" only the document changes.
  EXPECT_TRUE(call("music_edit", {{"ids", {"a"}}, {"fields", {{"ti", "Sul"}}}, {"write", false}})["rewrites"].empty());
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(musicStore(*music).edit("a")->title, "Sul");
  EXPECT_EQ(musicStore(*music).edit("a")->artist, "Banda Aurora");

  struct Bad {
    Json args;
    const char* error;
  };
  const Bad bad[] = {
      {{{"ids", {"a"}}, {"fields", Json::object()}, {"write", false}}, "dados inválidos"},
      {{{"ids", {"a"}}, {"fields", {{"tr", -1}}}, {"write", false}}, "dados inválidos"},
      {{{"ids", {"a"}}, {"fields", {{"y", 1.5}}}, {"write", false}}, "dados inválidos"},
      {{{"ids", {"a"}}, {"fields", {{"ti", 5}}}, {"write", false}}, "dados inválidos"},
      {{{"ids", {"a"}}, {"fields", {{"cover", "x"}}}, {"write", false}}, "dados inválidos"},
      {{{"ids", {"c", "t", "v"}}, {"fields", {{"ti", "x"}}}, {"write", false}}, "Item não encontrado."},
  };
  for (const Bad& b : bad) EXPECT_EQ(testing::engineFailure(table, io, "music_edit", b.args), b.error) << b.args.dump();
}

TEST_F(MusicCommandsTest, StoredCoversAreServed) {
  // A stored empty entry for b marks it as known to have no cover. Without readHead, the folder's
  // capa.jpg is never read.
  store.putThumb("cover:a", std::string_view("JPEGBYTES"));
  store.putThumb("cover:b", std::nullopt);
  const auto cover = [&](const std::string& id) {
    Call call;
    call.name = "music_cover";
    call.args = Args(Json{{"id", id}});
    // The command is run directly so the raw reply bytes can be checked. raw is set even when the
    // bytes are empty.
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
