/*
 * Exercises MusicStore against a manual clock and an in-memory channel. Each Device has its own
 * LocalStore in a temporary directory, all devices share one Channel, and sync(d) runs syncNow to
 * completion on the fixture's io_context. Time moves only through clock->advance, so stamps such
 * as created, updated and syncDue can be compared with clock->now() exactly.
 */
#include "media/music/music_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/model/gzip.h"
#include "engine/sync/manual_scheduler.h"
#include "media/music/music_doc.h"

namespace vantor::media {
namespace {

namespace fs = std::filesystem;

// The music messages of one channel, shared by the devices.
class Channel : public engine::SharedDocChannel {
 public:
  // Holds at most one encoded copy: each write replaces the previous one, so a reader sees the
  // latest writer's document.
  std::vector<std::string> copies;
  int rev = 0;
  // Empty until the first write, then a new value for each write through rev ("1:1", then "1:2"),
  // so a device can tell that a new copy is there.
  std::string sharedSig(engine::SharedKind) override {
    return copies.empty() ? "" : "1:" + std::to_string(rev);
  }
  Task<std::vector<std::string>> readShared(engine::SharedKind) override { co_return copies; }
  Task<void> writeShared(std::string bytes, engine::SharedKind) override {
    copies = {std::move(bytes)};
    ++rev;
    co_return;
  }
};

struct Device {
  Device(asio::io_context& io, std::shared_ptr<engine::ManualScheduler> clock)
      : dir(fs::temp_directory_path() / ("vantor-music-test-" + newId())),
        store(std::make_unique<engine::LocalStore>(dir)),
        music(std::make_unique<MusicStore>(*store, io.get_executor(), clock)) {}
  // The MusicStore refers to the LocalStore, so it goes first; the directory is removed last, and
  // a failure to remove it is ignored through ec.
  ~Device() {
    music.reset();
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::unique_ptr<engine::LocalStore> store;
  std::unique_ptr<MusicStore> music;
};

struct Fixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<engine::ManualScheduler> clock = std::make_shared<engine::ManualScheduler>();
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  bool sync(Device& d) { return runTask(io, d.music->syncNow()); }
};

using MusicStoreTest = Fixture;

std::vector<std::string> names(const std::vector<Playlist>& lists) {
  std::vector<std::string> out;
  for (const auto& p : lists) out.push_back(p.name);
  return out;
}

TEST_F(MusicStoreTest, PlaylistOperations) {
  Device d(io, clock);
  MusicStore& m = *d.music;
  const std::string id = m.createPlaylist("Estrada", {"a", "b", "a", "c"});
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  Playlist p = *m.playlist(id);
  EXPECT_EQ(p.items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.created, clock->now());
  EXPECT_EQ(p.updated, clock->now());

  // Only new songs are added; none new saves nothing.
  EXPECT_EQ(m.addToPlaylist(id, {"c", "d", "d"}), 1u);
  // Only "d" is new and the clock has not moved, so updated becomes max(now, previous + 1), one
  // more than at creation.
  const int64_t stamped = m.playlist(id)->updated;
  EXPECT_EQ(stamped, p.updated + 1);  // same clock: still later than before
  // Read before an add with nothing new and compared after it, to show that no change was
  // recorded.
  const uint64_t version = m.version();
  EXPECT_EQ(m.addToPlaylist(id, {"a", "d"}), 0u);
  EXPECT_EQ(m.version(), version);
  EXPECT_EQ(m.playlist(id)->updated, stamped);

  struct Move {
    size_t from, to;
    std::vector<std::string> after;
  };
  // From a, b, c, d: 0 to 3 takes a out and puts it last (b, c, d, a), and 3 to 0 brings it back;
  // the last two moves name an index past the end and change nothing.
  for (const Move& mv : {Move{0, 3, {"b", "c", "d", "a"}}, Move{3, 0, {"a", "b", "c", "d"}},
                         Move{1, 9, {"a", "b", "c", "d"}}, Move{7, 0, {"a", "b", "c", "d"}}}) {
    m.movePlaylistEntry(id, mv.from, mv.to);
    EXPECT_EQ(m.playlist(id)->items, mv.after) << mv.from << "→" << mv.to;
  }
  m.removeFromPlaylist(id, {"b", "zz"});
  EXPECT_EQ(m.playlist(id)->items, (std::vector<std::string>{"a", "c", "d"}));
  m.renamePlaylist(id, "Viagem");
  EXPECT_EQ(m.playlist(id)->name, "Viagem");

  // The clock moves on by 10, so the new playlist's stamp is later and it comes first in
  // playlists().
  clock->advance(10, io);
  const std::string other = m.createPlaylist("Calma", {});
  EXPECT_EQ(names(m.playlists()), (std::vector<std::string>{"Calma", "Viagem"}));

  // Deleted: gone from the lists, kept as a tombstone, deaf to changes.
  m.deletePlaylist(id);
  EXPECT_FALSE(m.playlist(id));
  EXPECT_EQ(names(m.playlists()), std::vector<std::string>{"Calma"});
  const Json& record = m.get()["p"][id];
  EXPECT_EQ(record["x"], 1);
  EXPECT_EQ(record["i"], Json::array());
  // The calls below act on a deleted and on an unknown playlist, so the whole document must stay
  // equal to this snapshot.
  const Json before = m.get();
  m.addToPlaylist(id, {"x"});
  m.renamePlaylist(id, "Volta");
  m.movePlaylistEntry("unknown", 0, 1);
  EXPECT_EQ(m.get(), before);
  (void)other;
}

TEST_F(MusicStoreTest, PlaylistNames) {
  EXPECT_EQ(playlistName("  Minha playlist "), "Minha playlist");
  EXPECT_FALSE(playlistName("   "));
  EXPECT_FALSE(playlistName("a/b"));
  EXPECT_FALSE(playlistName("a\\b"));
  EXPECT_TRUE(playlistName(std::string(100, 'x') + std::string(100, 'y')));
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  EXPECT_EQ(playlistName(accented), accented);  // 200 characters, 400 bytes
}

TEST_F(MusicStoreTest, TwoDevicesShareTagsAndPlaylists) {
  Device a(io, clock), b(io, clock);
  a.music->attach(channel);
  b.music->attach(channel);

  a.music->setScanned("song1", ScannedTags{"Vento Sul", "Banda Aurora"});
  const std::string trip = a.music->createPlaylist("Viagem", {"song1"});
  EXPECT_TRUE(sync(a));
  EXPECT_TRUE(sync(b));
  EXPECT_TRUE(b.music->scanned("song1"));
  EXPECT_EQ(b.music->playlist(trip)->items, std::vector<std::string>{"song1"});
  // The first scan of a file stays, whoever reads it again.
  b.music->setScanned("song1", ScannedTags{"Outro"});
  // b's own scan with another title is dropped because the entry from a already holds the song.
  EXPECT_EQ(scannedTagsOf(b.music->get()["t"]["song1"])->title, "Vento Sul");

  // Both change the playlist offline; the later change wins everywhere.
  clock->advance(1000, io);
  // a renames at +1000 and b adds song2 at +2000, with no sync in between. The record with the
  // later stamp wins whole, so b's copy, still named Viagem, holds everywhere and a's rename is
  // lost. The a, b, a order lets a push, b merge and push, and a pull.
  a.music->renamePlaylist(trip, "Viagem longa");
  clock->advance(1000, io);
  b.music->addToPlaylist(trip, {"song2"});
  EXPECT_TRUE(sync(a));
  EXPECT_TRUE(sync(b));
  EXPECT_TRUE(sync(a));
  for (Device* d : {&a, &b}) {
    EXPECT_EQ(d->music->playlist(trip)->name, "Viagem");
    EXPECT_EQ(d->music->playlist(trip)->items, (std::vector<std::string>{"song1", "song2"}));
  }

  // Created and deleted on one device, then merged with the other's older
  // copy: it stays deleted.
  const std::string brief = a.music->createPlaylist("Rascunho", {"song1"});
  EXPECT_TRUE(sync(a));
  EXPECT_TRUE(sync(b));
  // b's copy while brief is still live; merging it into a's copy after the delete must not bring
  // the playlist back, because the tombstone has the later stamp.
  const Json older = b.music->get();
  clock->advance(1000, io);
  a.music->deletePlaylist(brief);
  EXPECT_TRUE(sync(a));
  Json merged = a.music->get();
  musicRules()->merge(merged, older);
  EXPECT_EQ(merged["p"][brief]["x"], 1);
  EXPECT_TRUE(sync(b));
  EXPECT_FALSE(b.music->playlist(brief));
}

TEST_F(MusicStoreTest, EditsAddUpPerSong) {
  Device d(io, clock);
  EXPECT_FALSE(d.music->edit("s"));
  d.music->saveEdit("s", TagEdit{.title = "Vento Sul", .track = 3});
  EXPECT_EQ(d.music->syncDue(), clock->now() + kEditSyncMs);
  const int64_t first = d.music->edit("s")->updated;
  // A later folder-wide artist keeps the title corrected before; an empty
  // text is an edit of its own (the field is cleared, not left alone).
  d.music->saveEdit("s", TagEdit{.artist = "Banda Aurora", .album = ""});
  // Title and track were absent from the second edit, so the earlier values stay; album was
  // present but empty, so it is stored as an empty value; year was never given.
  const TagEdit both = *d.music->edit("s");
  EXPECT_EQ(both.title, "Vento Sul");
  EXPECT_EQ(both.track, 3);
  EXPECT_EQ(both.artist, "Banda Aurora");
  EXPECT_EQ(both.album, "");
  EXPECT_FALSE(both.year);
  EXPECT_GT(both.updated, first) << "the same clock still moves the edit time on";
  d.music->saveEdit("s", TagEdit{.title = "Maré"});
  EXPECT_EQ(d.music->edit("s")->title, "Maré");
  EXPECT_EQ(d.music->edit("s")->artist, "Banda Aurora");
}

TEST_F(MusicStoreTest, DeviceIdAndPlays) {
  Device d(io, clock);
  const std::string dev = d.music->deviceId();
  EXPECT_EQ(dev.size(), 8u);
  EXPECT_EQ(dev.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(d.music->deviceId(), dev);
  d.music->recordPlay("s");
  d.music->recordPlay("s");
  // Two plays at the same moment give a count of 2 and the last play time now; the raw history
  // under h, keyed by this device's id, holds the count first.
  EXPECT_EQ(playStats(d.music->get())["s"], (PlayStat{2, clock->now()}));
  EXPECT_EQ(d.music->get()["h"][dev]["s"][0], 2);
  EXPECT_EQ(d.music->syncDue(), clock->now() + kPlaySyncMs);
}

TEST_F(MusicStoreTest, ScannedSongsAreAnnouncedInBatches) {
  Device d(io, clock);
  int told = 0;
  auto stop = d.music->subscribe([&] { ++told; });
  // The 45 songs cross the batch size at 20 and 40, so subscribers are told twice and the last 5
  // wait; the sync is set 60 s ahead.
  for (int i = 0; i < 45; ++i) d.music->setScanned("s" + std::to_string(i), ScannedTags{"t"});
  EXPECT_EQ(told, 2);
  EXPECT_EQ(d.music->syncDue(), clock->now() + kScanSyncMs);
  // Ending the scan tells subscribers once more and brings the sync forward to 2 s.
  d.music->scanEnded();
  EXPECT_EQ(told, 3);
  EXPECT_EQ(d.music->syncDue(), clock->now() + kScanEndSyncMs);
  stop();
}

}  // namespace
}  // namespace vantor::media
