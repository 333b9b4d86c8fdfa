// What the device's copy of the drive index costs on a big drive: a warm
// start (open the store, read the copy, rebuild the index) next to reading
// the stored file's bytes, and next to the older copy kept as one JSON value;
// and what saving one change costs with each form. All on the same synthetic
// drive in one run.
//
//   local_copy_bench [items]   (100000 by default)
//
// Prints the median time of each side and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "engine/model/drive_index.h"
#include "engine/model/local_store.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;
using namespace vantor::engine;

// The same key is used to save and load both store forms, so each read finds what the setup wrote.
const std::string kKey = "1:2";

// The fixed seed 42 builds the same drive on every run, apart from the ids and hashes. Each item
// becomes one metadata message with increasing message ids.
DriveIndex syntheticIndex(size_t count) {
  std::mt19937_64 rng(42);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  DriveIndex index;
  int64_t msgId = 1;
  std::vector<std::string> folders{"root"};
  for (size_t i = 0; i < count; ++i) {
    DriveItem d;
    d.id = newId();
    // The first tenth of the items are folders. Each item's parent is drawn from the folders made
    // so far, so nesting grows as the loop goes on.
    const bool folder = i < count / 10;
    d.kind = folder ? ItemKind::Folder : ItemKind::File;
    d.parentId = folders[pick(folders.size())];
    d.name = "Relatório " + std::to_string(pick(100000)) + (folder ? "" : ".pdf");
    d.created = d.modified = 1'700'000'000'000 + int64_t(pick(1'000'000'000));
    d.origin = "Linux";
    if (!folder) {
      d.size = 1000 + int64_t(pick(5'000'000));
      d.mime = "application/pdf";
      // About one file in twenty is split into two parts.
      d.totalParts = pick(20) == 0 ? 2 : 1;
      d.hash = std::to_string(rng());
    }
    const int64_t meta = msgId++;
    index.ingest({meta, captionFor(metaFromItem(d)), folder ? 0 : d.size, !folder && pick(3) == 0});
    // A two-part file gets a second metadata message for part 1 of 2, sized 1000, right after its
    // first.
    if (d.totalParts == 2) {
      OrderedJson piece = {{"v", 1}, {"k", "p"}, {"id", d.id}, {"i", 1}, {"np", 2}};
      index.ingest({msgId++, captionFor(*metaFromJson(std::move(piece))), 1000, false});
    }
    if (folder) folders.push_back(d.id);
  }
  return index;
}

// Takes the middle of the sorted times, so a single slow run does not move the result. Every call
// here uses an odd run count.
double medianMs(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 items.
  const size_t count = argc > 1 ? size_t(std::atol(argv[1])) : 100000;
  // Each run gets its own directory, so leftovers from an earlier run cannot mix in.
  const fs::path dir = fs::temp_directory_path() / ("local-copy-bench-" + newId());
  const fs::path rowsDir = dir / "rows";
  const fs::path jsonDir = dir / "json";
  DriveIndex index = syntheticIndex(count);
  {
    LocalStore rows(rowsDir);
    if (!rows.saveIndex(kKey, 1000, index)) return 1;
    LocalStore json(jsonDir);
    // The older form stores the whole snapshot as one key-value entry.
    json.setKv("index", toJson(LocalIndex{kKey, 1000, index.snapshot()}));
  }
  index.markStored();
  // One file of the store, as a start reads it (the write-ahead log folded in).
  { LocalStore checkpoint(rowsDir); }
  const fs::path file = rowsDir / "vantor-cache.db";
  size_t bytes = 0;
  size_t listed = 0;

  // Baseline cost is the main file plus its write-ahead log, if one is still on disk.
  const double raw = medianMs(7, [&] {
    std::string all = readBytes(file);
    for (const char* suffix : {"-wal"})
      if (fs::exists(file.string() + suffix)) all += readBytes(file.string() + suffix);
    bytes = all.size();
  });
  const double warm = medianMs(7, [&] {
    LocalStore store(rowsDir);
    std::optional<LocalIndex> local = store.loadIndex(kKey);
    if (!local) std::exit(1);
    // The row form hands its stored seqs to fromSnapshot; the JSON form at 947 has none to give.
    DriveIndex loaded = DriveIndex::fromSnapshot(std::move(local->index), &local->seqs);
    listed = loaded.metaCount();
  });
  const double older = medianMs(3, [&] {
    LocalStore store(jsonDir);
    std::optional<OrderedJson> stored = store.getKv("index");
    if (!stored) std::exit(1);
    std::optional<LocalIndex> local = localIndexFromJson(*stored, kKey);
    if (!local) std::exit(1);
    DriveIndex loaded = DriveIndex::fromSnapshot(std::move(local->index));
    // listed ends as the smaller meta count of the two loads, which shows whether they disagree.
    listed = std::min(listed, loaded.metaCount());
  });

  // One change saved: a rename of one item.
  const std::string someId = index.items()[count / 2].id;
  // Starts at the value saved during setup. Each save increments it first, so every save carries a
  // larger value than the one before.
  int64_t pts = 1000;
  LocalStore rows(rowsDir);
  LocalStore json(jsonDir);
  const double saveRows = medianMs(7, [&] {
    const MetaEntry* m = index.meta(someId);
    CaptionMeta meta = m->meta;
    // The rename rewrites only the "n" field of the existing metadata. The item is then
    // re-ingested under its same message id.
    meta.json["n"] = "renamed " + std::to_string(pts);
    index.ingest({m->msgId, captionFor(meta), 0, false});
    if (!rows.saveIndex(kKey, ++pts, index)) std::exit(1);
    index.markStored();
  });
  // Saving in the JSON form rewrites the whole snapshot for a one-item change. That is what the
  // final ratio measures against saveRows.
  const double saveJson = medianMs(3, [&] {
    json.setKv("index", toJson(LocalIndex{kKey, ++pts, index.snapshot()}));
  });

  // The error_code overload keeps a failed cleanup from throwing before the results print.
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("drive of %zu items (%zu metas), stored copy %.1f MB\n", count, listed, double(bytes) / 1e6);
  std::printf("read the stored bytes:                 %8.1f ms\n", raw);
  // For example, a raw read of 40 ms and a warm start of 70 ms print 1.75x, within the stated goal
  // of 2.
  std::printf("warm start from the rows:              %8.1f ms  (%.2fx the raw read; goal at most 2)\n", warm,
              warm / raw);
  std::printf("warm start from the older JSON copy:   %8.1f ms  (rows are %.1fx faster)\n", older, older / warm);
  std::printf("save one change as rows:               %8.2f ms\n", saveRows);
  std::printf("save one change as the whole JSON:     %8.1f ms  (rows are %.0fx faster)\n", saveJson,
              saveJson / saveRows);
  return 0;
}
