/*
 * Tests the viewer commands end to end through a CommandTable. The fixture builds a ViewerService
 * over fake services: an item lookup over `items`, a temporary BlobCache, a download that streams
 * `content` in 1,000,000-byte chunks and can be held on a timer, and a vault decrypt that prefixes
 * "clear:". Tests drive commands by name. Asynchronous commands go through `start` or `call` on
 * the fixture's io_context. Raw-body commands go through `raw`, which calls the handler directly.
 * The fakes record each id they serve in `downloads` and `decrypted`, so a test can count real
 * fetches.
 */
#include "bridge/viewer_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/error.h"
#include "base/random.h"
#include "base/run_task.h"
#include "bridge/recording_sink.h"
#include "engine/transfer/blob_cache.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using engine::DriveItem;

// Builds a one-part JPEG at the top level whose hash is derived from its id; a test changes `hash`
// to stand for an edit made on another device.
DriveItem file(std::string id, int64_t size) {
  DriveItem item;
  item.id = std::move(id);
  item.name = item.id + ".jpg";
  item.parentId = std::string(engine::kRootId);
  item.size = size;
  item.totalParts = 1;
  item.mime = "image/jpeg";
  item.hash = "h-" + item.id;
  return item;
}

// The bytes of a file of `size` bytes: position-dependent, so a range read
// from the wrong offset shows.
std::string content(int64_t size) {
  std::string s(size_t(size), '\0');
  // Each byte depends on its position: for i = 14 the value is 'a' + (98 + 1) % 26 = 'v'. A read
  // from a shifted offset therefore never matches the expected substring.
  for (int64_t i = 0; i < size; ++i) s[size_t(i)] = char('a' + (i * 7 + i / 13) % 26);
  return s;
}

class ViewerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory per test, named with a new id, so no test sees another's cached blobs;
    // TearDown removes it.
    dir = fs::temp_directory_path() / ("vantor-viewer-commands-" + newId());
    fs::create_directories(dir);
    cache = std::make_unique<engine::BlobCache>(dir);
    // Events the service sends through the core context land in `sink`, where the first test reads
    // the progress events.
    context.events = &sink;
    // Item "a" is large enough to arrive in three download chunks of 1,000,000 bytes.
    items = {file("a", 3'000'000), file("b", 10), file("vault", 10)};
    // Marks the third item as a vault file, which the service must route through `decrypt`.
    items[2].enc = true;
    ViewerServices s;
    s.core = &context;
    // Looks items up in the live `items` vector, so an edit a test makes between calls (a new
    // hash) is seen by the service.
    s.item = [this](const std::string& id) -> std::optional<DriveItem> {
      for (const auto& i : items)
        if (i.id == id) return i;
      return std::nullopt;
    };
    s.blobs = [this]() -> engine::BlobCache& { return *cache; };
    // Records each call, may park on a one-hour timer, then streams the content chunk by chunk and
    // reports progress after each chunk.
    s.download = [this](const DriveItem& item, engine::ByteSink out, engine::ReadOptions options) -> Task<void> {
      downloads.push_back(item.id);
      if (hold) {
        // Stands for a slow download: waits until released or cancelled.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        // The timer is cancelled either by the service's cancel signal or by a test calling
        // `held->cancel()`; redirect_error turns both into an error code rather than an exception.
        options.signal.onCancel([&timer] { timer.cancel(); });
        // Published so a test can spin the io_context until the download is parked, then release
        // it.
        held = &timer;
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        held = nullptr;
        // After waking, a cancelled signal becomes a thrown abort, while a plain release through
        // `held->cancel()` falls through and streams the bytes.
        options.signal.throwIfCancelled();
      }
      const std::string bytes = content(item.size);
      const size_t chunk = 1'000'000;
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        std::string_view part = std::string_view(bytes).substr(at, chunk);
        co_await out(part);
        // Progress is the fraction delivered so far: for item "a" it is 1/3, 2/3 and 1.0, the
        // three events the first test counts.
        if (options.onProgress) options.onProgress(double(at + part.size()) / double(bytes.size()));
      }
    };
    // The vault's decryption: the clear bytes while open, its refusal while locked.
    s.decrypt = [this](const DriveItem& item, engine::ByteSink out, engine::ReadOptions) -> Task<void> {
      decrypted.push_back(item.id);
      if (!vaultOpen) throw Error("Abra o cofre primeiro.");
      const std::string bytes = "clear:" + content(item.size);
      co_await out(bytes);
    };
    // `plain` copies the services before `s` is moved into the service, and then drops decrypt,
    // for the test that rebuilds the service without a vault.
    plain = s;
    plain.decrypt = nullptr;
    service = std::make_unique<ViewerService>(table, std::move(s));
  }
  void TearDown() override {
    // The service is destroyed before the cache it reads from, then the directory is removed, with
    // removal errors ignored through `ec`.
    service.reset();
    cache.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Checks the call against the table as a real request would be checked and returns the command's
  // task unstarted, so tests can co_spawn several at once; a refused check is thrown as its Error.
  Task<Reply> start(const std::string& name, Json args) {
    Call call;
    call.name = name;
    call.args = Args(std::move(args));
    auto checked = table.check(call);
    if (!checked.ok()) throw checked.error();
    return checked.value()->task(std::move(call));
  }
  Reply call(const std::string& name, Json args) { return runTask(io, start(name, std::move(args))); }
  // Turns a refusal into its message and a success into "(no error)", so failures compare as plain
  // strings.
  std::string failure(const std::string& name, Json args) {
    try {
      call(name, std::move(args));
    } catch (const Error& e) {
      return e.message();
    }
    return "(no error)";
  }
  // Sends a raw body instead of JSON arguments and calls the synchronous handler directly, after
  // checking that the command is marked to run on the worker pool.
  Reply raw(const std::string& name, std::string body) {
    Call c;
    c.name = name;
    c.raw = true;
    c.body = std::move(body);
    auto checked = table.check(c);
    if (!checked.ok()) throw checked.error();
    EXPECT_EQ(checked.value()->runs, Runs::Worker) << name << " is pure work for the pool";
    return checked.value()->handler(c);
  }

  fs::path dir;
  asio::io_context io;
  CommandTable table;
  CoreContext context;
  testing::RecordingSink sink;
  std::unique_ptr<engine::BlobCache> cache;
  std::vector<DriveItem> items;
  std::vector<std::string> downloads;
  std::vector<std::string> decrypted;
  // Read by the fake decrypt on every call, so a test can lock the vault between calls.
  bool vaultOpen = true;
  ViewerServices plain;  // the same services without the vault
  bool hold = false;
  asio::steady_timer* held = nullptr;
  std::unique_ptr<ViewerService> service;
};

// First open downloads with progress, a second open with the same hash is served from the cache,
// and a changed hash forces a new download.
TEST_F(ViewerCommandsTest, AFileIsDownloadedOnceThenServedFromTheDevice) {
  Reply first = call("viewer_file", {{"id", "a"}});
  ASSERT_TRUE(first.raw);
  EXPECT_EQ(first.bytes, content(3'000'000));
  EXPECT_EQ(first.contentType, "image/jpeg");
  std::vector<double> progress;
  for (const auto& [event, payload] : sink.events) {
    EXPECT_EQ(event, "viewer-progress");
    EXPECT_EQ(payload["id"], "a");
    progress.push_back(payload["progress"].get<double>());
  }
  // Three chunks give three progress events, the last one exactly 1.0.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);

  Reply again = call("viewer_file", {{"id", "a"}});
  EXPECT_EQ(again.bytes, first.bytes);
  EXPECT_EQ(downloads, std::vector<std::string>{"a"}) << "the second open reads the device's copy";

  // Edited on another device: the old copy is not served.
  items[0].hash = "h-new";
  call("viewer_file", {{"id", "a"}});
  EXPECT_EQ(downloads, (std::vector<std::string>{"a", "a"}));
}

// A prefetch and an open of the same item, started together while the download is held, must both
// finish from one download; a later prefetch of the cached item does nothing.
TEST_F(ViewerCommandsTest, APrefetchAndAnOpenShareOneDownload) {
  hold = true;
  std::optional<Reply> opened;
  bool prefetched = false;
  asio::co_spawn(io, start("viewer_prefetch", {{"id", "a"}}), [&](std::exception_ptr e, Reply) { prefetched = !e; });
  asio::co_spawn(io, start("viewer_file", {{"id", "a"}}), [&](std::exception_ptr e, Reply r) {
    if (!e) opened = std::move(r);
  });
  while (!held) io.run_one();
  io.poll();
  held->cancel();  // lets the one download finish
  while (!opened || !prefetched) io.run_one();
  EXPECT_EQ(downloads.size(), 1u);
  EXPECT_EQ(opened->bytes.size(), 3'000'000u);
  EXPECT_TRUE(call("viewer_prefetch", {{"id", "a"}}).json.is_null());
  EXPECT_EQ(downloads.size(), 1u);
}

// Cancelling an open while its download is held ends that open with an AbortError and leaves
// nothing in the cache.
TEST_F(ViewerCommandsTest, CancellingStopsTheDownloadAndKeepsNothing) {
  hold = true;
  std::string error;
  asio::co_spawn(io, start("viewer_file", {{"id", "a"}}), [&](std::exception_ptr e, Reply) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const Error& err) {
      error = err.name() + ": " + err.message();
    }
  });
  while (!held) io.run_one();
  // The cancel runs as its own command while the held download waits; the service's signal then
  // cancels the timer.
  call("viewer_cancel", {{"id", "a"}});
  while (error.empty()) io.run_one();
  EXPECT_EQ(error, "AbortError: Cancelado");
  EXPECT_FALSE(cache->has("a"));
  // Cancelling what is not running does nothing.
  EXPECT_TRUE(call("viewer_cancel", {{"id", "b"}}).json.is_null());
}

// Unknown ids are refused with one message by both commands; without decrypt, vault files are
// refused the same way, and nothing is downloaded or decrypted.
TEST_F(ViewerCommandsTest, RefusesWhatIsNotAPlainFile) {
  EXPECT_EQ(failure("viewer_file", {{"id", "gone"}}), "Item não encontrado.");
  EXPECT_EQ(failure("viewer_prefetch", {{"id", "gone"}}), "Item não encontrado.");
  // Without the vault, its files are not files this service can show.
  service.reset();
  table = CommandTable();
  service = std::make_unique<ViewerService>(table, plain);
  for (const char* id : {"vault", "gone"}) {
    EXPECT_EQ(failure("viewer_file", {{"id", id}}), "Item não encontrado.") << id;
    EXPECT_EQ(failure("viewer_prefetch", {{"id", id}}), "Item não encontrado.") << id;
  }
  EXPECT_TRUE(downloads.empty());
  EXPECT_TRUE(decrypted.empty());
}

// Vault items go only through decrypt, never reach the cache, are decrypted again each time,
// ignore a cache entry under their id, and surface the vault's own error when it is locked.
TEST_F(ViewerCommandsTest, VaultFilesAreDecryptedIntoMemoryOnly) {
  Reply shown = call("viewer_file", {{"id", "vault"}});
  EXPECT_EQ(shown.bytes, "clear:" + content(10));
  EXPECT_EQ(decrypted, std::vector<std::string>{"vault"});
  EXPECT_TRUE(downloads.empty()) << "the stored bytes are read only through the vault";
  EXPECT_FALSE(cache->has("vault")) << "clear vault content reached the file cache";
  // Shown again: decrypted again, as nothing was kept; fetching ahead keeps
  // nothing either, so it does nothing.
  call("viewer_file", {{"id", "vault"}});
  EXPECT_TRUE(call("viewer_prefetch", {{"id", "vault"}}).json.is_null());
  EXPECT_EQ(decrypted.size(), 2u);
  EXPECT_FALSE(cache->has("vault"));
  // A copy someone put in the cache under the vault file's id is never served.
  cache->put("vault", "stale clear bytes", "image/jpeg", std::nullopt, &items[2]);
  EXPECT_EQ(call("viewer_file", {{"id", "vault"}}).bytes, "clear:" + content(10));
  // Locked: the vault's own refusal.
  vaultOpen = false;
  EXPECT_EQ(failure("viewer_file", {{"id", "vault"}}), "Abra o cofre primeiro.");
}

// readCachedRange serves a range only when the cache holds a copy for the item's current hash and
// the whole range fits inside it.
TEST_F(ViewerCommandsTest, StreamsReadTheCachedCopyOnlyWhileItIsValid) {
  DriveItem a = items[0];
  EXPECT_FALSE(readCachedRange(*cache, a, 0, 10)) << "nothing held yet";
  call("viewer_file", {{"id", "a"}});
  const std::string whole = content(a.size);
  // A 1,048,576-byte range from offset 1,048,576 crosses the 2,000,000 boundary between download
  // chunks, so badly joined chunks would show.
  EXPECT_EQ(readCachedRange(*cache, a, 1'048'576, 1'048'576), whole.substr(1'048'576, 1'048'576));
  EXPECT_EQ(readCachedRange(*cache, a, uint64_t(a.size) - 5, 5), whole.substr(size_t(a.size) - 5));
  // Ends one byte past the 3,000,000-byte file, so it is refused rather than shortened.
  EXPECT_FALSE(readCachedRange(*cache, a, uint64_t(a.size) - 5, 6)) << "past the end";
  DriveItem edited = a;
  edited.hash = "h-other";
  EXPECT_FALSE(readCachedRange(*cache, edited, 0, 10)) << "another content";
}

// exif_read parses metadata from the raw bytes it is given; the sample JPEG comes from the formats
// test data.
TEST_F(ViewerCommandsTest, ReadsExifFromTheBytesGiven) {
  std::ifstream in(fs::path(VANTOR_FORMATS_TESTDATA) / "media" / "exif_ii.jpg", std::ios::binary);
  std::string jpeg((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(jpeg.empty());
  Json exif = raw("exif_read", jpeg).json;
  EXPECT_EQ(exif["make"], "Pelagon Optics");
  EXPECT_EQ(exif["model"], "PX-7");
  EXPECT_EQ(exif["iso"], 200);
  EXPECT_EQ(exif["width"], 4000);
  EXPECT_EQ(exif["height"], 3000);
  EXPECT_DOUBLE_EQ(exif["geo"][0].get<double>(), -22.90847);
  EXPECT_TRUE(exif.contains("taken"));
  // Not a picture, or nothing at all: an empty record, never a failure.
  EXPECT_EQ(raw("exif_read", "<html>").json, Json::object());
  EXPECT_EQ(raw("exif_read", "").json, Json::object());
}

// subtitle_load decodes legacy-encoded and BOM-prefixed files into cues timed in seconds, refuses
// files without usable cues or over its size limit, and rejects calls that carry no raw body.
TEST_F(ViewerCommandsTest, LoadsSubtitlesAsEveryDeviceDoes) {
  // Windows-1252 with accents, and a UTF-8 byte order mark.
  Json latin = raw("subtitle_load", "1\r\n00:01:02,5 --> 00:01:04,000\r\nA\xe7\xe3o!\r\n").json;
  // "00:01:02,5" becomes 62.5 seconds: one minute, two seconds and a half second; the Windows-1252
  // bytes come out as UTF-8.
  EXPECT_EQ(latin, Json({{"cues", {{{"start", 62.5}, {"end", 64.0}, {"text", "Ação!"}}}}}));
  Json bom = raw("subtitle_load", "\xef\xbb\xbfWEBVTT\n\n1:02.250 --> 1:03\n<i>Olá</i>\n").json;
  EXPECT_EQ(bom["cues"][0]["text"], "Olá");
  // "1:02.250", written without hours, is 62.25 seconds, and the italic tag is dropped from the
  // text.
  EXPECT_DOUBLE_EQ(bom["cues"][0]["start"].get<double>(), 62.25);

  auto refused = [&](std::string body) {
    try {
      raw("subtitle_load", std::move(body));
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("(no error)");
  };
  // An end before the start makes the only cue unusable, so the file is refused as having no cues.
  EXPECT_EQ(refused("1\n00:00:05 --> 00:00:04\nbroken timing\n"), "Não encontrei falas nesse arquivo (use .srt ou .vtt).");
  // One byte more than 5 × 1,048,576, refused as too large to be a subtitle.
  EXPECT_EQ(refused(std::string(5'242'881, 'x')), "Arquivo grande demais para ser legenda.");

  // Sent as JSON instead of bytes: refused before anything runs.
  Call json;
  json.name = "subtitle_load";
  ASSERT_TRUE(table.check(json).ok());
  // The table accepts the call by its name; the handler itself throws because no raw body was
  // sent.
  EXPECT_THROW(table.find("subtitle_load")->handler(json), Error);
}

// subtitle_candidates scores subtitle names against the video's name, drops non-subtitle files,
// orders by score, and gives in `auto` the index to load, or null when no name matches the video.
TEST_F(ViewerCommandsTest, RanksTheSubtitlesBesideAVideo) {
  Call c;
  c.name = "subtitle_candidates";
  c.args = Args(Json{{"video", "Episode 02.mkv"},
                     {"names", {"Episode 02.en.srt", "Episode 02.pt-br.srt", "notes.txt", "Episode 02.srt", "Other.vtt"}}});
  ASSERT_TRUE(table.check(c).ok());
  Json got = table.find("subtitle_candidates")->handler(c).json;
  // The exact base name scores 100 and language-tagged names follow, pt-br ahead of en; notes.txt
  // is left out and Other.vtt is offered with score 0.
  EXPECT_EQ(got, Json({{"candidates",
                        {{{"name", "Episode 02.srt"}, {"score", 100}},
                         {{"name", "Episode 02.pt-br.srt"}, {"score", 90}},
                         {{"name", "Episode 02.en.srt"}, {"score", 80}},
                         {{"name", "Other.vtt"}, {"score", 0}}}},
                       {"auto", 0}}));
  c.args = Args(Json{{"video", "film.mp4"}, {"names", {"Other.vtt"}}});
  got = table.find("subtitle_candidates")->handler(c).json;
  EXPECT_TRUE(got["auto"].is_null()) << "a subtitle of another name is offered, not loaded";
}

}  // namespace
}  // namespace vantor::bridge
