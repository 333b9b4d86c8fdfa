// Two devices of one account change the same drive at the same moment,
// through the emulator with flood waits and dropped connections: random
// folders, moves (folders into each other included), renames, stars, trash,
// restore and deletion for good, and uploads of small files whose contents repeat or differ by
// one byte outside the fingerprint's samples. Afterwards both devices, and a
// third one that starts fresh, hold the same tree; every item reaches the top
// level through folders that exist; every file reads back the bytes it was
// uploaded with.
//
// The seed fixes each device's choices and the emulator's fault draws; the
// interleaving of the two devices follows the loop, so a failure prints the
// seed and the operations that led to it. Environment:
//   VANTOR_SYNC_OPS   operations of both devices together (default 240)
//   VANTOR_SYNC_SEED  seed (default 1)
//   VANTOR_SYNC_FLOOD share of calls answered with a flood wait (default 0.01)
//   VANTOR_SYNC_DROP  share of requests after which the connection drops (default 0.01)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "base/random.h"
#include "engine/account/telegram_session.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/sync/drive.h"
#include "engine/sync/sync_engine.h"
#include "engine/model/task_group.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/telegram_files.h"
#include "engine/transfer/upload.h"
#include "engine/view/view.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor::engine {
namespace {

constexpr const char* kPhone = "+5565900000001";
constexpr const char* kCode = "24680";
constexpr int64_t kBig = 1024 * 1024;
// Inside none of the fingerprint's samples of a 1 MiB file.
constexpr int64_t kUnsampled = 400'000;

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end && *end == '\0' ? d : fallback;
}

// The contents uploads choose from: small ones, and two 1 MiB ones with the
// same size and fingerprint that differ in one byte.
std::vector<std::string> contentPool(uint64_t seed) {
  std::mt19937_64 rng(seed * 7919 + 3);
  std::vector<std::string> pool;
  for (size_t size : {size_t(1), size_t(700), size_t(4096), size_t(65'536), size_t(300'000)}) {
    std::string s(size, '\0');
    for (char& c : s) c = char(rng());
    pool.push_back(std::move(s));
  }
  std::string big(size_t(kBig), '\0');
  for (char& c : big) c = char(rng());
  pool.push_back(big);
  big[size_t(kUnsampled)] = char(big[size_t(kUnsampled)] ^ 0x5A);
  pool.push_back(std::move(big));
  return pool;
}

// An item's content is named by a prefix that renames keep: "c<k>-…".
std::optional<size_t> contentOf(const std::string& name) {
  if (name.size() < 3 || name[0] != 'c') return std::nullopt;
  const size_t dash = name.find('-');
  if (dash == std::string::npos) return std::nullopt;
  try {
    return size_t(std::stoul(name.substr(1, dash - 1)));
  } catch (...) {
    return std::nullopt;
  }
}

struct Device {
  std::string label;
  std::unique_ptr<TelegramSession> session;
  std::unique_ptr<LocalStore> store;
  std::unique_ptr<LocalPrefs> prefs;
  std::unique_ptr<Drive> drive;
  std::unique_ptr<TelegramFiles> files;
  std::unique_ptr<UploadIndex> index;
  std::unique_ptr<Uploader> uploader;
  std::mt19937_64 rng;
};

struct Outcome {
  std::map<std::string, int> done;     // operation → succeeded
  std::map<std::string, int> failed;   // "operation: text" → count
  std::vector<std::string> log;        // every operation, in order
  std::set<std::string> circles;       // folders a device ever showed out of a circle
  std::vector<std::string> unreachable;  // items a device could not reach after an operation
};

class TwoDevicesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ops = int(envNumber("VANTOR_SYNC_OPS", 240));
    seed = uint64_t(envNumber("VANTOR_SYNC_SEED", 1));
    tgemu::testing::LocalEmulatorOptions o;
    o.emulator.world.code = kCode;
    o.emulator.world.dcs = 2;
    o.emulator.world.mediaDc = 2;
    o.emulator.faults.seed = seed;
    o.emulator.faults.floodSeconds = 1;
    o.accounts = {std::string(kPhone) + ":Ana@1"};
    // The emulator shares the devices' loop: one thread, as on a 2-core
    // machine, and no locking between the two.
    local = std::make_unique<tgemu::testing::LocalEmulator>(o, io);
    emulator = &local->emulator();
    servers = local->servers();
    profile = std::filesystem::temp_directory_path() / ("vantor-two-devices-" + newId());
    std::filesystem::create_directories(profile);
    pool = contentPool(seed);
  }
  void TearDown() override {
    for (Device* d : {&a, &b, &c}) {
      if (d->drive) d->drive->close();
      if (d->session) d->session->disconnect();
    }
    local->stop();
    io.restart();
    io.run_for(std::chrono::seconds(5));
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }


  // `live`: the device takes the changes Telegram pushes; otherwise it only
  // learns by its poll and its own pulls, and so often acts on a view that
  // is behind (where moves into each other happen).
  Task<void> open(Device& d, std::string label, uint64_t deviceSeed, bool live) {
    d.label = std::move(label);
    d.rng.seed(deviceSeed);
    d.session = std::make_unique<TelegramSession>(io.get_executor(), servers, tgemu::testing::clientSettings());
    co_await d.session->sendCode(kPhone);
    co_await d.session->submitCode(kCode);
    d.store = std::make_unique<LocalStore>(profile / d.label);
    d.prefs = std::make_unique<LocalPrefs>(profile / d.label);
    DriveOptions options;
    options.pollMs = live ? 40 : 400;
    options.publishMs = 1;
    options.treeDelayDivisor = 200;  // tree snapshots written while the devices work
    options.adoption = false;
    TelegramSession* session = d.session.get();
    d.drive = std::make_unique<Drive>(
        io.get_executor(), session->directory(),
        [session](const ChannelRef& ref) { return session->openChannel(ref); }, *d.store, *d.prefs,
        session->userId(), options);
    Drive* drive = d.drive.get();
    if (live) session->onChannelUpdate([drive](const ChannelUpdate& u) { drive->apply(u); });
    co_await d.drive->open();
    d.files = std::make_unique<TelegramFiles>(session->client(), d.drive->channelRef());
    d.index = syncIndex(d.drive->sync());
    UploaderOptions up;
    up.testServer = d.files->testServer();
    up.pieceSize = 512 * 1024;  // the 1 MiB contents go in two pieces
    up.thumbnails = false;
    d.uploader = std::make_unique<Uploader>(io.get_executor(), *d.files, *d.index, up);
  }

  template <typename T>
  static const T& pick(std::mt19937_64& rng, const std::vector<T>& from) {
    return from[size_t(rng() % from.size())];
  }

  // One random operation of device `d` on what it currently sees.
  Task<void> step(Device& d, int serial, Outcome& out) {
    const std::vector<DriveItem> items = d.drive->items();
    std::vector<DriveItem> folders, trashed;
    for (const DriveItem& i : items) {
      if (i.isFolder()) folders.push_back(i);
      if (i.trashed()) trashed.push_back(i);
    }
    auto folderOrRoot = [&]() -> std::string {
      if (folders.empty() || d.rng() % 4 == 0) return std::string(kRootId);
      return pick(d.rng, folders).id;
    };
    const int roll = int(d.rng() % 100);
    std::string op;
    std::string what;
    try {
      if (roll < 14 || items.empty()) {
        op = "mkdir";
        std::string parent = folderOrRoot();
        std::string name = "d" + std::to_string(serial);
        what = name + " in " + parent;
        co_await d.drive->createFolder(std::move(name), std::move(parent));
      } else if (roll < 36) {
        op = "mv";
        // Folders most of the time: they are the ones that can form circles.
        const DriveItem& it = folders.empty() || d.rng() % 3 == 0 ? pick(d.rng, items) : pick(d.rng, folders);
        std::string parent = folderOrRoot();
        what = it.id + " into " + parent;
        Json patch{{"parentId", parent}};
        co_await d.drive->update(it.id, std::move(patch));
      } else if (roll < 50) {
        op = "rename";
        const DriveItem& it = pick(d.rng, items);
        const std::optional<size_t> content = contentOf(it.name);
        std::string name = content ? "c" + std::to_string(*content) + "-r" + std::to_string(serial)
                                   : "d" + std::to_string(serial) + "r";
        what = it.id + " to " + name;
        Json patch{{"name", name}};
        co_await d.drive->update(it.id, std::move(patch));
      } else if (roll < 64) {
        op = "star";
        const DriveItem& it = pick(d.rng, items);
        what = it.id + (it.starred ? " off" : " on");
        Json patch{{"starred", !it.starred}};
        co_await d.drive->update(it.id, std::move(patch));
      } else if (roll < 72) {
        op = "trash";
        const DriveItem& it = pick(d.rng, items);
        what = it.id;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        Json patch{{"trashedAt", now}};
        co_await d.drive->update(it.id, std::move(patch));
      } else if (roll < 77) {
        op = "restore";
        if (trashed.empty()) co_return;
        const DriveItem& it = pick(d.rng, trashed);
        what = it.id;
        Json patch{{"trashedAt", 0}};
        co_await d.drive->update(it.id, std::move(patch));
      } else if (roll < 80) {
        // While the other device may be moving something into it.
        op = "purge";
        if (trashed.empty()) co_return;
        const DriveItem& it = pick(d.rng, trashed);
        what = it.id;
        std::vector<std::string> ids{it.id};
        co_await d.drive->deleteForever(std::move(ids));
      } else if (roll < 92) {
        op = "upload";
        // The two large contents are rarer: they cost the most.
        const size_t k = d.rng() % 5 == 0 ? pool.size() - 1 - d.rng() % 2 : d.rng() % (pool.size() - 2);
        std::string parent = folderOrRoot();
        what = "c" + std::to_string(k) + " in " + parent;
        UploadSource source = memorySource("c" + std::to_string(k) + "-u" + std::to_string(serial), pool[k]);
        UploadOptions options;
        co_await d.uploader->upload(std::move(source), std::move(parent), std::move(options));
      } else {
        op = "pull";
        co_await d.drive->refresh();
      }
      ++out.done[op];
      out.log.push_back(std::to_string(serial) + " " + d.label + " " + op + " " + what);
    } catch (const Error& e) {
      ++out.failed[op + ": " + e.text()];
      out.log.push_back(std::to_string(serial) + " " + d.label + " " + op + " " + what + " failed: " + e.text());
    }
  }

  Task<void> actor(Device& d, int count, int first, Outcome& out) {
    for (int n = 0; n < count; ++n) {
      co_await step(d, first + 2 * n, out);
      if (n > 0 && n % 1000 == 0) std::cout << d.label << ": " << n << " operations done" << std::endl;
      // What the device shows after each operation: nothing unreachable,
      // even while the channel holds a circle.
      const std::vector<DriveItem> items = d.drive->items();
      for (const std::string& id : unreachable(items))
        out.unreachable.push_back(d.label + " after operation " + std::to_string(first + 2 * n) + ": " + id);
      for (const DriveItem& item : items)
        if (const MetaEntry* m = d.drive->sync().index().meta(item.id))
          if (item.parentId != m->meta.text("p").value_or(std::string(kRootId))) out.circles.insert(item.id);
    }
  }

  // Sorted by id, so two devices' lists compare whatever order they met the
  // items in.
  static std::vector<DriveItem> sorted(std::vector<DriveItem> items) {
    std::sort(items.begin(), items.end(), [](const DriveItem& x, const DriveItem& y) { return x.id < y.id; });
    return items;
  }

  // Items whose parent chain does not reach the top level through folders
  // that exist (within the depth a listing follows), each with where the
  // chain breaks.
  static std::vector<std::string> unreachable(const std::vector<DriveItem>& items) {
    std::map<std::string, const DriveItem*> byId;
    for (const DriveItem& i : items) byId[i.id] = &i;
    std::vector<std::string> out;
    for (const DriveItem& i : items) {
      std::string at = i.parentId;
      std::string why = "deeper than a listing follows";
      int depth = 0;
      while (at != kRootId && depth <= kMaxDepth) {
        auto p = byId.find(at);
        if (p == byId.end() || !p->second->isFolder()) {
          why = (p == byId.end() ? "missing parent " : "parent is a file: ") + at;
          break;
        }
        at = p->second->parentId;
        ++depth;
      }
      if (at != kRootId) out.push_back(i.id + " (" + i.name + "): " + why);
    }
    return out;
  }

  // The items that differ between two sorted lists, one line each.
  static std::string differences(const std::vector<DriveItem>& x, const std::vector<DriveItem>& y) {
    std::map<std::string, std::pair<const DriveItem*, const DriveItem*>> byId;
    for (const DriveItem& i : x) byId[i.id].first = &i;
    for (const DriveItem& i : y) byId[i.id].second = &i;
    std::string out;
    for (auto& [id, pair] : byId) {
      if (pair.first && pair.second && *pair.first == *pair.second) continue;
      out += "\n  " + id + ": " + (pair.first ? toJson(*pair.first).dump() : "missing") + "\n     vs " +
             (pair.second ? toJson(*pair.second).dump() : "missing");
    }
    return out;
  }

  Task<std::string> download(Device& d, const DriveItem& item) {
    FileReader reader(io.get_executor(), *d.files);
    std::string bytes;
    const ByteSink sink = [&bytes](std::string_view chunk) -> Task<void> {
      bytes.append(chunk);
      co_return;
    };
    const ReadOptions options;
    co_await reader.download(item, sink, options);
    co_return bytes;
  }

  void runAll(const std::function<Task<void>()>& body, std::chrono::seconds limit) {
    bool finished = false;
    std::exception_ptr error;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
      error = e;
      finished = true;
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!finished && std::chrono::steady_clock::now() < until) io.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(finished) << "the run did not end (seed " << seed << ")";
    if (error) std::rethrow_exception(error);
  }

  int ops = 0;
  uint64_t seed = 1;
  std::vector<std::string> pool;
  asio::io_context io{1};
  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  tgemu::Emulator* emulator = nullptr;
  telegram::ServerConfig servers;
  std::filesystem::path profile;
  Device a, b, c;
};

TEST_F(TwoDevicesE2e, RandomConcurrentEditsConvergeWithNothingLost) {
  Outcome out;
  std::vector<DriveItem> first, second, fresh;
  std::vector<std::string> lost, wrongBytes;
  int rounds = 0, floods = 0, drops = 0, circles = 0;
  runAll(
      [&]() -> Task<void> {
        co_await open(a, "a", seed * 2 + 1, true);
        co_await open(b, "b", seed * 2 + 2, false);
        const double flood = envNumber("VANTOR_SYNC_FLOOD", 0.01);
        const double drop = envNumber("VANTOR_SYNC_DROP", 0.01);
        emulator->faults().update([&](tgemu::FaultOptions& f) {
          f.floodShare = flood;
          f.dropShare = drop;
        });
        {
          TaskGroup group(io.get_executor());
          group.spawn(actor(a, (ops + 1) / 2, 0, out));
          group.spawn(actor(b, ops / 2, 1, out));
          co_await group.join();
        }
        emulator->faults().update([](tgemu::FaultOptions& f) {
          f.floodShare = 0;
          f.dropShare = 0;
        });
        floods = emulator->faults().floodsAnswered();
        drops = emulator->faults().dropsDone();
        // Both pull until they agree (each pull is complete up to the pts
        // it reached, so two quiet pulls in a row must agree).
        for (rounds = 1; rounds <= 20; ++rounds) {
          co_await a.drive->refresh();
          co_await b.drive->refresh();
          first = sorted(a.drive->items());
          second = sorted(b.drive->items());
          if (first == second) break;
        }
        co_await open(c, "c", seed * 2 + 3, true);
        co_await c.drive->refresh();
        fresh = sorted(c.drive->items());
        lost = unreachable(first);
        // Circles in the channel shown broken, and items whose folder was
        // deleted for good: listed at the top level while the caption names
        // another parent.
        for (const DriveItem& item : first)
          if (const MetaEntry* m = a.drive->sync().index().meta(item.id))
            circles += item.parentId != m->meta.text("p").value_or(std::string(kRootId));
        for (const DriveItem& item : first) {
          if (!item.isFile()) continue;
          const std::optional<size_t> k = contentOf(item.name);
          if (!k || *k >= pool.size()) {
            wrongBytes.push_back(item.id + " has no known content: " + item.name);
            continue;
          }
          std::string bytes = co_await download(b, item);
          if (bytes != pool[*k]) wrongBytes.push_back(item.id + " (" + item.name + ")");
        }
      },
      std::chrono::seconds(3600));

  int files = 0, folders = 0, trashed = 0;
  for (const DriveItem& i : first) {
    (i.isFolder() ? folders : files)++;
    trashed += i.trashed();
  }
  std::cout << "seed " << seed << ", " << ops << " operations; " << folders << " folders, " << files << " files, "
            << trashed << " in the trash, " << circles
            << " shown at the top level (circle or folder gone); agreed after " << rounds << " pull round(s)\n";
  for (auto& [op, n] : out.done) std::cout << "  " << op << ": " << n << "\n";
  for (auto& [what, n] : out.failed) std::cout << "  failed " << what << ": " << n << "\n";
  std::cout << "  items shown at the top level (circle or folder gone) during the run: " << out.circles.size() << "\n";
  std::cout << "  flood waits answered: " << floods << ", connections dropped: " << drops << "\n";

  const bool ok =
      first == second && first == fresh && lost.empty() && wrongBytes.empty() && out.unreachable.empty();
  EXPECT_TRUE(first == second) << "the two devices disagree:" << differences(first, second);
  EXPECT_TRUE(first == fresh) << "a fresh device disagrees:" << differences(first, fresh);
  EXPECT_TRUE(lost.empty()) << "unreachable: " << ::testing::PrintToString(lost);
  EXPECT_TRUE(out.unreachable.empty()) << "unreachable on the way: " << ::testing::PrintToString(out.unreachable);
  EXPECT_TRUE(wrongBytes.empty()) << "wrong bytes: " << ::testing::PrintToString(wrongBytes);
  if (!ok) {
    std::cout << "operations of seed " << seed << ":\n";
    for (const std::string& line : out.log) std::cout << "  " << line << "\n";
  }
}

}  // namespace
}  // namespace vantor::engine
