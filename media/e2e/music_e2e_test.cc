// Songs uploaded from one device enter the library of a second device of the
// same account through the shared music document, without the second device
// reading the songs again; a playlist made on one appears on the other.
// Both devices talk to the emulator over loopback sockets; the reads are
// counted by the emulator (upload.getFile).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "base/run_task.h"
#include "engine/sync/sync_engine.h"
#include "engine/testing/emulator_device.h"
#include "engine/transfer/upload.h"
#include "formats/audio_tags_test_util.h"
#include "formats/id3.h"
#include "media/music/library.h"
#include "media/music/music_doc.h"
#include "media/music/music_store.h"
#include "media/music/scan.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::media {
namespace {

using namespace formats::testing;
namespace fs = std::filesystem;

// Uploads three tagged MP3s from one device to a local emulator, scans them there and puts them in
// a playlist. It then opens a second device of the same account, syncs the music document and
// checks that this device builds the full library and the playlist without reading any file
// itself. Each Device pairs an engine session with a MusicStore attached to its document channel.
// The fixture's helpers open a device, run its scan with hooks bound to that device's reader and
// store, and build its library from the document. Reads are counted from the emulator's call
// tally, so each phase takes a before-and-after difference.
constexpr const char* kPhone = "+5565900000007";
constexpr const char* kCode = "13579";

// A tagged MP3 of a few hundred frames with a small cover.
std::string taggedSong(const std::string& title, const std::string& album, int track) {
  const Bytes audio = mpegFrames(400);
  formats::Id3Fields f;
  f.title = title;
  f.artist = "Banda Aurora";
  f.album = album;
  f.track = track;
  f.year = 2021;
  f.genre = "MPB";
  // writeId3 returns the audio with an ID3 tag built from these fields, and the scan on device A
  // reads these fields back.
  const std::vector<uint8_t> out = formats::writeId3(audio, f);
  return std::string(out.begin(), out.end());
}

// Epoch milliseconds from the system clock, handed to the scan as its clock.
int64_t wallNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// music stays null until open() has finished, because the store is built over the engine's store
// and executor.
struct Device {
  engine::testing::EmulatorDevice engine;
  std::unique_ptr<MusicStore> music;
};

class MusicE2e : public ::testing::Test {
 protected:
  // One emulated account that logs in with kCode. Each test gets its own profile folder, named
  // with newId, so runs never share device data.
  void SetUp() override {
    tgemu::testing::LocalEmulatorOptions o;
    o.emulator.world.code = kCode;
    o.accounts = {std::string(kPhone) + ":Ana"};
    local = std::make_unique<tgemu::testing::LocalEmulator>(o, io);
    profile = fs::temp_directory_path() / ("vantor-music-e2e-" + newId());
    fs::create_directories(profile);
  }
  void TearDown() override {
    // The stores outlive their syncs: they go with the test, after the loop ran.
    for (Device* d : {&a, &b}) d->engine.close();
    // The engines are closed first and the emulator stopped. restart lets io run again after the
    // last run returned, and the bounded three-second run lets pending completions finish before
    // the profile folder is deleted.
    local->stop();
    io.restart();
    io.run_for(std::chrono::seconds(3));
    std::error_code ec;
    fs::remove_all(profile, ec);
  }

  Task<void> open(Device& d, const std::string& label) {
    telegram::ServerConfig servers = local->servers();
    std::string phone = kPhone, code = kCode;
    fs::path dir = profile / label;
    co_await d.engine.open(io.get_executor(), std::move(servers), std::move(phone), std::move(code), std::move(dir));
    // The music store is created only after the engine is open, then attached to the document
    // channel so it receives the shared music document.
    d.music = std::make_unique<MusicStore>(d.engine.store(), io.get_executor(),
                                           engine::loopScheduler(io.get_executor()));
    d.music->attach(d.engine.docChannel());
  }

  // The device's scan: what it would read, and the reading itself.
  Task<size_t> scan(Device& d) {
    // Only song candidates that the document does not yet mark as scanned go to scanSongs. On
    // device B, after its sync, this list is empty, which is why its read count is zero.
    std::vector<engine::DriveItem> songs;
    for (const engine::DriveItem& item : d.engine.drive().items())
      if (songCandidate(item) && !d.music->scanned(item.id)) songs.push_back(item);
    engine::FileReader* reader = &d.engine.reader();
    MusicStore* music = d.music.get();
    ScanHooks hooks;
    hooks.readHead = [reader](const engine::DriveItem& item, int64_t length, int64_t offset) {
      return reader->readHead(item, length, offset);
    };
    hooks.prepareHeads = [reader](const std::vector<engine::DriveItem>& items) { return reader->prepareHeads(items); };
    hooks.sleep = [](int64_t ms) -> Task<void> { co_await sleepFor(std::chrono::milliseconds(ms)); };
    hooks.now = wallNow;
    hooks.scanned = [music](const std::string& id) { return music->scanned(id); };
    // The cover is dropped. Only the tags are recorded, through setScanned, and these tags are
    // what reach the other device through the document.
    hooks.store = [music](const engine::DriveItem& item, const ScannedTags& tags, std::optional<formats::Cover>) {
      music->setScanned(item.id, tags);
    };
    // Any file that the scan gives up on fails the test, reported by its name.
    hooks.failed = [](const engine::DriveItem& item, bool) { ADD_FAILURE() << "not read: " << item.name; };
    const size_t stored = co_await scanSongs(std::move(songs), 0, std::move(hooks), CancelSignal());
    music->scanEnded();
    co_return stored;
  }

  Library library(Device& d) {
    std::vector<SongSource> sources;
    for (const engine::DriveItem& item : d.engine.drive().items()) {
      if (!songCandidate(item)) continue;
      // folderName is left empty, and fillFromDocument supplies the tags and edits held in this
      // device's music document.
      SongSource s{item.id, item.name, item.parentId, "", {}, {}};
      fillFromDocument(s, d.music->get());
      sources.push_back(std::move(s));
    }
    return buildLibrary(sources, "pt-BR");
  }

  // A running total of upload.getFile calls that the emulator has seen from both devices, so
  // callers take differences.
  int fileReads() { return local->faults().allCalls()["upload.getFile"]; }

  void run(const std::function<Task<void>()>& body) { engine::testing::runOnLoop(io, body); }

  asio::io_context io{1};
  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  fs::path profile;
  Device a, b;
};

TEST_F(MusicE2e, ASecondDeviceGetsTheLibraryWithoutReadingTheSongs) {
  // Sentinels that differ from the expected values, so the checks fail if the body never reaches
  // its assignments.
  size_t readOnA = 0, readOnB = 1;
  int headReadsOnA = 0, readsOnB = -1;
  Library onB;
  std::optional<Playlist> listOnB;
  std::string listId;
  run([&]() -> Task<void> {
    co_await open(a, "a");
    engine::UploaderOptions up;
    up.testServer = a.engine.files().testServer();
    up.thumbnails = false;
    auto index = engine::syncIndex(a.engine.drive().sync());
    engine::Uploader uploader(io.get_executor(), a.engine.files(), *index, up);
    const std::pair<const char*, int> titles[] = {{"Vento Sul", 1}, {"Maré Alta", 2}, {"Areia", 3}};
    for (const auto& [title, track] : titles) {
      engine::UploadSource source =
          engine::memorySource(std::string(title) + ".mp3", taggedSong(title, "Litoral", track), "audio/mpeg");
      std::string parent(engine::kRootId);
      engine::UploadOptions options;
      co_await uploader.upload(std::move(source), std::move(parent), std::move(options));
    }
    // Refreshing makes the drive list the three new uploads before scan() looks for candidates.
    co_await a.engine.drive().refresh();

    int before = fileReads();
    readOnA = co_await scan(a);
    headReadsOnA = fileReads() - before;
    listId = a.music->createPlaylist("Praia", {});
    for (const engine::DriveItem& item : a.engine.drive().items())
      if (songCandidate(item)) a.music->addToPlaylist(listId, {item.id});
    // Pushes the scanned tags and the playlist into the shared document before device B opens.
    EXPECT_TRUE(co_await a.music->syncNow());

    co_await open(b, "b");
    // Device B pulls the document before it scans, so every song already counts as scanned.
    EXPECT_TRUE(co_await b.music->syncNow());
    before = fileReads();
    readOnB = co_await scan(b);
    readsOnB = fileReads() - before;
    onB = library(b);
    listOnB = b.music->playlist(listId);
  });
  EXPECT_EQ(readOnA, 3u);
  // Only heads: one request per song (the tag and the frame after it fit
  // in the first 64 KiB).
  EXPECT_EQ(headReadsOnA, 3);
  EXPECT_EQ(readOnB, 0u);
  EXPECT_EQ(readsOnB, 0);
  ASSERT_EQ(onB.songs.size(), 3u);
  for (const Song& s : onB.songs) {
    EXPECT_TRUE(s.known) << s.name;
    EXPECT_EQ(s.artist, "Banda Aurora");
    EXPECT_EQ(s.album, "Litoral");
  }
  EXPECT_EQ(onB.albums.size(), 1u);
  ASSERT_TRUE(listOnB);
  EXPECT_EQ(listOnB->name, "Praia");
  EXPECT_EQ(listOnB->items.size(), 3u);
}

}  // namespace
}  // namespace vantor::media
