// The music scan through the engine against tgemu in this process (its
// server on a thread of its own).
//
// --files tagged songs are uploaded in five tag layouts (an ID3v2.3 tag of
// text frames; ID3v2.4 with a 200 KB picture after the texts, so the
// duration needs a read after the tag; a 100 KB picture before the texts,
// so the title needs a read past the first 64 KiB; no tag, a Xing frame;
// a tag with TLEN and 2 KiB of padding). Then:
//   scan     device A reads every song the way the library does (four
//            readers, heads only) and writes the music document: files per
//            second, bytes read per file against the mean file size (the
//            peer: reading whole files), upload.getFile calls;
//   rebuild  device B takes the music document from the channel and builds
//            the library from it alone, reading no song: its time against
//            the scan's.
// Prints one JSON line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/random.h"
#include "engine/sync/shared_doc_store.h"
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

using namespace vantor;
using namespace vantor::formats::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPhone = "+5565900000009";
constexpr const char* kCode = "11223";

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int64_t wallNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Bytes picture(size_t size) {
  Bytes apic = cat({{0}, str("image/jpeg"), {0}, {3}, {0}});
  apic.resize(apic.size() + size, 0xAB);
  return apic;
}

std::string song(int i) {
  const std::string title = "Faixa " + std::to_string(i);
  const std::string album = "Álbum " + std::to_string(i / 12);
  const Bytes texts = cat({id3Frame("TIT2", utf8Text(title), 3), id3Frame("TPE1", utf8Text("Banda " + std::to_string(i % 40)), 3),
                           id3Frame("TALB", utf8Text(album), 3), id3Frame("TRCK", latin1Text(std::to_string(i % 12 + 1)), 3)});
  Bytes out;
  switch (i % 5) {
    case 0: {
      formats::Id3Fields f;
      f.title = title;
      f.artist = "Banda " + std::to_string(i % 40);
      f.album = album;
      f.track = i % 12 + 1;
      f.year = 2000 + i % 25;
      f.genre = "MPB";
      out = formats::writeId3(mpegFrames(300), f);
      break;
    }
    case 1:
      out = cat({id3Tag(3, cat({texts, id3Frame("APIC", picture(200'000), 3)})), mpegFrames(300)});
      break;
    case 2:
      out = cat({id3Tag(3, cat({id3Frame("APIC", picture(100'000), 3), texts})), mpegFrames(300)});
      break;
    case 3:
      out = cat({xingFrame(300), mpegFrames(299)});
      break;
    default:
      out = cat({id3Tag(3, cat({texts, id3Frame("TLEN", latin1Text("7836"), 3)}), 2048), mpegFrames(300)});
  }
  return std::string(out.begin(), out.end());
}

struct Device {
  engine::testing::EmulatorDevice engine;
  std::unique_ptr<media::MusicStore> music;
};

struct Bench {
  asio::io_context io{1};
  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  fs::path profile;
  Device a, b;

  Task<void> open(Device& d, const std::string& label) {
    telegram::ServerConfig servers = local->servers();
    std::string phone = kPhone, code = kCode;
    fs::path dir = profile / label;
    co_await d.engine.open(io.get_executor(), std::move(servers), std::move(phone), std::move(code), std::move(dir));
    d.music = std::make_unique<media::MusicStore>(d.engine.store(), io.get_executor(),
                                                  engine::loopScheduler(io.get_executor()));
    d.music->attach(d.engine.docChannel());
  }

  int fileReads() { return local->onServer([this] { return local->faults().allCalls()["upload.getFile"]; }); }
};

}  // namespace

int main(int argc, char** argv) {
  int files = 1000, latency = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--latency-ms")) latency = std::atoi(argv[i + 1]);
  }
  Bench bench;
  tgemu::testing::LocalEmulatorOptions o;
  o.emulator.world.code = kCode;
  o.accounts = {std::string(kPhone) + ":Ana"};
  bench.local = std::make_unique<tgemu::testing::LocalEmulator>(o);
  bench.profile = fs::temp_directory_path() / ("vantor-music-bench-" + newId());
  fs::create_directories(bench.profile);

  uint64_t totalSize = 0, bytesRead = 0;
  size_t stored = 0, songsOnB = 0, knownOnB = 0;
  int scanCalls = 0, rebuildCalls = 0;
  double scanSeconds = 0, rebuildSeconds = 0, uploadSeconds = 0;
  bool ok = false;
  std::string failure;
  auto body = [&]() -> Task<void> {
    Bench& s = bench;
    co_await s.open(s.a, "a");
    engine::UploaderOptions up;
    up.testServer = s.a.engine.files().testServer();
    up.thumbnails = false;
    auto index = engine::syncIndex(s.a.engine.drive().sync());
    engine::Uploader uploader(s.io.get_executor(), s.a.engine.files(), *index, up);
    const auto uploadStart = Clock::now();
    for (int i = 0; i < files; ++i) {
      std::string bytes = song(i);
      totalSize += bytes.size();
      engine::UploadSource source = engine::memorySource("faixa " + std::to_string(i) + ".mp3", std::move(bytes), "audio/mpeg");
      std::string parent(engine::kRootId);
      engine::UploadOptions options;
      co_await uploader.upload(std::move(source), std::move(parent), std::move(options));
    }
    co_await s.a.engine.drive().refresh();
    uploadSeconds = since(uploadStart);
    if (latency > 0)
      s.local->onServer([&] { s.local->faults().update([&](tgemu::FaultOptions& f) { f.latencyMs = latency; }); });

    // The scan on device A.
    std::vector<engine::DriveItem> songs;
    for (const engine::DriveItem& item : s.a.engine.drive().items())
      if (media::songCandidate(item)) songs.push_back(item);
    engine::FileReader* reader = &s.a.engine.reader();
    media::MusicStore* music = s.a.music.get();
    media::ScanHooks hooks;
    hooks.readHead = [reader, &bytesRead](const engine::DriveItem& item, int64_t length, int64_t offset) -> Task<std::string> {
      std::string bytes = co_await reader->readHead(item, length, offset);
      bytesRead += bytes.size();
      co_return bytes;
    };
    hooks.prepareHeads = [reader](const std::vector<engine::DriveItem>& items) { return reader->prepareHeads(items); };
    hooks.audioInfo = [reader](const engine::DriveItem& item) -> Task<std::optional<media::TelegramAudio>> {
      const std::optional<engine::AudioInfo> info = co_await reader->audioInfo(item);
      if (!info) co_return std::nullopt;
      co_return media::TelegramAudio{info->title, info->performer, static_cast<int>(info->duration + 0.5)};
    };
    hooks.sleep = [](int64_t ms) -> Task<void> { co_await sleepFor(std::chrono::milliseconds(ms)); };
    hooks.now = wallNow;
    hooks.scanned = [music](const std::string& id) { return music->scanned(id); };
    hooks.store = [music](const engine::DriveItem& item, const media::ScannedTags& tags, std::optional<formats::Cover>) {
      music->setScanned(item.id, tags);
    };
    hooks.failed = [](const engine::DriveItem&, bool) {};
    int before = s.fileReads();
    const auto scanStart = Clock::now();
    stored = co_await media::scanSongs(songs, 0, std::move(hooks), CancelSignal());
    music->scanEnded();
    co_await music->syncNow();
    scanSeconds = since(scanStart);
    scanCalls = s.fileReads() - before;

    // Device B: the library from the document alone.
    co_await s.open(s.b, "b");
    before = s.fileReads();
    const auto rebuildStart = Clock::now();
    co_await s.b.music->syncNow();
    std::vector<media::SongSource> sources;
    for (const engine::DriveItem& item : s.b.engine.drive().items()) {
      if (!media::songCandidate(item)) continue;
      media::SongSource src{item.id, item.name, item.parentId, "", {}, {}};
      media::fillFromDocument(src, s.b.music->get());
      sources.push_back(std::move(src));
    }
    const media::Library lib = media::buildLibrary(sources, "pt-BR");
    rebuildSeconds = since(rebuildStart);
    rebuildCalls = s.fileReads() - before;
    songsOnB = lib.songs.size();
    for (const auto& song : lib.songs) knownOnB += song.known;
    ok = true;
  };
  asio::co_spawn(bench.io, body(), [&](std::exception_ptr e) {
    bench.io.stop();  // the drives' timers would keep the loop running
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      failure = x.what();
    }
  });
  bench.io.run();
  // The stores outlive their syncs: they go with the bench, after the loop ran.
  for (Device* d : {&bench.a, &bench.b}) d->engine.close();
  bench.io.restart();
  bench.io.run_for(std::chrono::seconds(2));
  bench.local->stop();
  std::error_code ec;
  fs::remove_all(bench.profile, ec);
  if (!ok) {
    std::fprintf(stderr, "music_scan_bench failed: %s\n", failure.c_str());
    return 1;
  }
  const double n = files > 0 ? files : 1;
  std::printf(
      "{\"files\": %d, \"latency_ms\": %d, \"upload_s\": %.2f, \"scan_s\": %.3f, \"files_per_s\": %.1f, "
      "\"stored\": %zu, \"bytes_read_per_file\": %.0f, \"mean_file_bytes\": %.0f, \"whole_over_head\": %.1f, "
      "\"scan_getfile_calls\": %d, \"rebuild_s\": %.3f, \"rebuild_getfile_calls\": %d, \"scan_over_rebuild\": %.1f, "
      "\"songs_on_b\": %zu, \"known_on_b\": %zu}\n",
      files, latency, uploadSeconds, scanSeconds, n / scanSeconds, stored, bytesRead / n, totalSize / n,
      bytesRead ? double(totalSize) / double(bytesRead) : 0.0, scanCalls, rebuildSeconds, rebuildCalls,
      rebuildSeconds > 0 ? scanSeconds / rebuildSeconds : 0.0, songsOnB, knownOnB);
  return stored == size_t(files) && knownOnB == size_t(files) ? 0 : 1;
}
