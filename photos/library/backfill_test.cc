/*
 * Tests the backfill against JPEG fixtures from the formats test data and against scripted hooks.
 * The hooks throw for chosen ids, record sleeps and progress, and complete at once. runTask drives
 * backfillDates to completion on a local io_context, so each result can be checked as soon as it
 * returns.
 */
#include "photos/library/backfill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "base/run_task.h"

namespace vantor::photos {
namespace {

constexpr int64_t kNow = 1'767'225'600'000;  // 2026-01-01

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(VANTOR_FORMATS_TESTDATA) / "media" / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each helper photo has size 1000 and no `taken`, so it is a candidate unless a test changes that.
DriveItem photo(const std::string& id, const std::string& name, int64_t created, const std::string& mime = "") {
  DriveItem i;
  i.id = id;
  i.name = name;
  i.mime = mime;
  i.size = 1000;
  i.totalParts = 1;
  i.created = created;
  return i;
}

TEST(Backfill, EntriesFromTheExifHead) {
  struct Case {
    const char* file;
    size_t values;
    bool dated;
  } cases[] = {
      {"exif_ii.jpg", 3, true},
      {"exif_modify_only.jpg", 1, true},
      {"exif_gps_north_east.jpg", 3, false},
      {"exif_gps_zero.jpg", 1, false},  // 0/0 is no place
      {"exif_year0.jpg", 1, false},    // year 0000: no date
      {"exif_future.jpg", 1, false},   // more than a day ahead: no date
      {"base.jpg", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Json entry = backfillEntry(fixture(c.file), kNow);
    // The size shows which form came back: 3 only when a nonzero position was read.
    ASSERT_EQ(entry.size(), c.values);
    EXPECT_EQ(entry[0].get<int64_t>() != 0, c.dated);
  }
  // Bytes without any EXIF give neither a date nor a place.
  EXPECT_EQ(backfillEntry("not a jpeg", kNow), Json::array({0}));
}

TEST(Backfill, FloodWaitsAreWaitedOutOtherFailuresRecordedAsZero) {
  std::vector<DriveItem> candidates = {photo("gps", "a.jpg", 4), photo("flood", "b.JPEG", 3),
                                       photo("broken", "c.jpg", 2), photo("known", "d.jpg", 1)};
  std::map<std::string, Json> stored;
  std::vector<int64_t> sleeps;
  std::vector<std::pair<size_t, size_t>> progress;
  int floods = 0;
  BackfillHooks hooks;
  hooks.readHead = [&](const DriveItem& item, int64_t length) -> Task<std::string> {
    EXPECT_EQ(length, kBackfillHeadBytes);
    // Only the first read of "flood" throws, so `floods` ends at 2: the failed read and the
    // successful retry.
    if (item.id == "flood" && floods++ == 0) throw std::runtime_error("FLOOD_WAIT_3");
    if (item.id == "broken") throw std::runtime_error("FILE_REFERENCE_EXPIRED");
    co_return fixture(item.id == "gps" ? "exif_gps_north_east.jpg" : "exif_modify_only.jpg");
  };
  // Ids already stored report as present, so neither reader handles a photo twice.
  hooks.hasEntry = [&](const std::string& id) { return id == "known" || stored.count(id); };
  hooks.store = [&](const std::string& id, const Json& entry) { stored[id] = entry; };
  hooks.progress = [&](size_t done, size_t total) { progress.emplace_back(done, total); };
  hooks.sleep = [&](int64_t ms) -> Task<void> {
    sleeps.push_back(ms);
    co_return;
  };
  hooks.now = [] { return kNow; };
  asio::io_context io;
  const size_t n = runTask(io, backfillDates(candidates, hooks, CancelSignal()));
  // "gps", "flood" and "broken" are stored; "known" is skipped by hasEntry but still counted in
  // progress, which ends at 4 of 4.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(stored.at("gps").size(), 3u);
  EXPECT_NE(stored.at("flood")[0], 0);
  EXPECT_EQ(stored.at("broken"), Json::array({0}));
  EXPECT_FALSE(stored.count("known"));
  // The single flood wait of 3 seconds becomes 3 * 1000 + 500.
  EXPECT_EQ(sleeps, std::vector<int64_t>{3500});
  EXPECT_EQ(progress.back(), std::make_pair(size_t(4), size_t(4)));
  EXPECT_EQ(floods, 2);
}

TEST(Backfill, ACancelledRunStopsBetweenPhotos) {
  std::vector<DriveItem> candidates;
  for (int i = 0; i < 10; ++i) candidates.push_back(photo("p" + std::to_string(i), "x.jpg", i));
  CancelSource source;
  size_t stores = 0;
  BackfillHooks hooks;
  hooks.readHead = [&](const DriveItem&, int64_t) -> Task<std::string> { co_return std::string("no exif"); };
  hooks.hasEntry = [](const std::string&) { return false; };
  hooks.store = [&](const std::string&, const Json&) {
    // The cancel happens inside the third store, and a reader that resumes after it returns before
    // storing, so the count stays at 3.
    if (++stores == 3) source.cancel();
  };
  hooks.sleep = [](int64_t) -> Task<void> { co_return; };
  hooks.now = [] { return kNow; };
  asio::io_context io;
  EXPECT_EQ(runTask(io, backfillDates(candidates, hooks, source.signal())), 3u);
}

TEST(Backfill, CandidatesAreUndatedJpegsNewestUploadFirst) {
  LibraryInputs in;
  // Excluded: "png" by type and name, "dated" by its nonzero taken, "entry" by its existing entry,
  // "empty" by size 0.
  std::vector<DriveItem> items = {photo("old", "a.jpg", 1), photo("new", "b.jpeg", 9), photo("typed", "c", 5, "image/jpeg"),
                                  photo("png", "d.png", 7, "image/png"), photo("dated", "e.jpg", 8),
                                  photo("entry", "f.jpg", 6), photo("empty", "g.jpg", 4)};
  items[4].taken = 123;
  items[6].size = 0;
  in.snapshot = DriveSnapshot::build(items, "pt-BR");
  in.prefs.photoFolders = {"root"};
  in.photos = Json{{"entry", Json::array({0})}};
  auto lib = PhotoLibrary::build(std::move(in), nullptr, [](int64_t) { return int64_t(0); });
  std::vector<std::string> ids;
  for (const DriveItem& i : backfillCandidates(*lib)) ids.push_back(i.id);
  // The remaining three come back in created order 9, 5, 1.
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "typed", "old"}));
  EXPECT_EQ(floodWaitSeconds("A wait of FLOOD_WAIT_42 seconds"), 42);
  // Nothing follows the prefix, so from_chars reads no digits.
  EXPECT_FALSE(floodWaitSeconds("FLOOD_WAIT_"));
}

}  // namespace
}  // namespace vantor::photos
