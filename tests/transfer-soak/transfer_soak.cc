// A soak of the transfer pipelines against the emulator with its faults on:
// files of random sizes, several pieces each, uploaded and then downloaded
// to disk (one in ten stopped half way), while a share of calls is answered
// FLOOD_WAIT, a share of requests is followed by a dropped connection, and
// file references live one second of the emulator's time, which moves on
// with every chunk a download writes and every pause the pipelines wait.
//
//   transfer_soak [--count N] [--seed S] [--flood SHARE] [--drop SHARE]
//                 [--largest BYTES] [--piece BYTES]
//
// Prints the counts and exits 1 unless no transfer failed, no file came
// back different and nothing but the finished files is left on disk.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/random.h"
#include "engine/transfer/fake_files.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/telegram_files.h"
#include "engine/transfer/upload.h"
#include "tgemu/clock.h"
#include "tgemu/testing/local_emulator.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using engine::ByteSink;
using engine::DriveItem;

constexpr const char* kPhone = "+5565900000077";
constexpr const char* kCode = "13579";

struct Settings {
  int count = 1000;
  uint64_t seed = 1;
  double flood = 0.05;
  double drop = 0.02;
  int64_t largest = 5 * 512 * 1024 / 2;  // 2.5 MiB
  int64_t piece = 640 * 1024;            // two chunks a piece: 512 KiB and 128 KiB
};

struct Counts {
  int uploaded = 0, downloaded = 0, stopped = 0, failed = 0, corrupt = 0, leftovers = 0;
  int64_t bytes = 0;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pipelines' pauses pass in the emulator's time: a real millisecond, and
// the clock moves on by what was asked.
engine::SleepFn virtualSleep(std::shared_ptr<tgemu::ManualClock> clock) {
  return [clock](std::chrono::milliseconds d, const CancelSignal& signal) -> Task<void> {
    signal.throwIfCancelled();
    clock->advanceMs(d.count());
    co_await sleepFor(std::chrono::milliseconds(1));
    signal.throwIfCancelled();
  };
}

Task<void> soak(const Settings& settings, telegram::Client& client, std::shared_ptr<tgemu::ManualClock> clock,
                const fs::path& dir, Counts& counts) {
  const std::string phone = kPhone, code = kCode;
  co_await tgemu::testing::signInWithCode(client, phone, code);
  const tgemu::testing::CreatedChannel created = co_await tgemu::testing::createChannel(client);
  const engine::ChannelRef channel{created.id, created.accessHash, created.title, true};
  engine::TelegramFiles files(client, channel);
  engine::testing::MemoryIndex index;
  auto executor = co_await asio::this_coro::executor;
  engine::UploaderOptions uploadOptions;
  uploadOptions.testServer = true;
  uploadOptions.pieceSize = settings.piece;
  uploadOptions.sleep = virtualSleep(clock);
  engine::Uploader uploader(executor, files, index, uploadOptions);
  engine::FileReaderOptions readOptions;
  readOptions.sleep = virtualSleep(clock);
  engine::FileReader reader(executor, files, readOptions);

  std::mt19937_64 rng(settings.seed);
  for (int i = 0; i < settings.count; ++i) {
    // Mostly files of several pieces, now and then a tiny or an empty one.
    const int64_t size = i % 25 == 0 ? static_cast<int64_t>(rng() % 3)
                                     : static_cast<int64_t>(rng() % static_cast<uint64_t>(settings.largest)) + 1;
    const std::string data = engine::testing::pattern(static_cast<size_t>(size), static_cast<uint32_t>(rng()));
    const std::string name = "f" + std::to_string(i) + ".bin";
    DriveItem item;
    try {
      engine::UploadSource source = engine::memorySource(name, data);
      const std::string parent = "root";
      engine::UploadOptions options;
      item = co_await uploader.upload(std::move(source), parent, std::move(options));
      ++counts.uploaded;
    } catch (const Error& e) {
      ++counts.failed;
      std::cerr << "upload " << name << " (" << size << " bytes) failed: " << e.message() << "\n";
      continue;
    }
    // One download in ten is stopped half way: it must leave nothing.
    const bool stop = i % 10 == 5 && size > 2;
    CancelSource cancel;
    int64_t written = 0;
    engine::ReadOptions options;
    options.signal = cancel.signal();
    options.onProgress = [&](double fraction) {
      // A chunk written: the emulator's time moves on, references age.
      clock->advanceMs(300);
      written = static_cast<int64_t>(fraction * static_cast<double>(size));
      if (stop && written * 2 >= size) cancel.cancel();
    };
    const fs::path target = dir / name;
    try {
      co_await reader.downloadTo(item, target, options);
      if (stop && written < size) throw Error("a stopped download finished");
      ++counts.downloaded;
      counts.bytes += size;
      if (readFile(target) != data) {
        ++counts.corrupt;
        std::cerr << name << " came back different\n";
      }
      fs::remove(target);
    } catch (const Error& e) {
      if (stop && e.isAbort()) {
        ++counts.stopped;
        if (fs::exists(target)) {
          ++counts.leftovers;
          std::cerr << "stopped download " << name << " left its file\n";
        }
      } else {
        ++counts.failed;
        std::cerr << "download " << name << " (" << size << " bytes) failed: " << e.message() << "\n";
      }
    }
    if ((i + 1) % 100 == 0) std::cerr << (i + 1) << " files\n";
  }
}

int run(const Settings& settings) {
  auto clock = std::make_shared<tgemu::ManualClock>(tgemu::SystemClock().nowMs());
  tgemu::testing::LocalEmulatorOptions o;
  o.emulator.world.code = kCode;
  o.emulator.world.dcs = 2;
  o.emulator.world.mediaDc = 2;
  o.emulator.clock = clock;
  o.emulator.faults.floodShare = settings.flood;
  o.emulator.faults.floodSeconds = 2;
  o.emulator.faults.dropShare = settings.drop;
  o.emulator.faults.referenceTtlSeconds = 1;
  o.emulator.faults.seed = settings.seed;
  o.accounts = {std::string(kPhone) + ":Soak@1"};
  tgemu::testing::LocalEmulator local(o);
  tgemu::Emulator& emulator = local.emulator();

  const fs::path dir = fs::temp_directory_path() / ("transfer-soak-" + newId());
  fs::create_directories(dir);
  Counts counts;
  std::string fatal;
  const std::function<Task<void>(telegram::Client&)> body = [&](telegram::Client& client) -> Task<void> {
    co_await soak(settings, client, clock, dir, counts);
  };
  try {
    tgemu::testing::runClient(local.servers(), tgemu::testing::clientSettings(20), body, std::chrono::hours(24));
  } catch (const std::exception& e) {
    fatal = e.what();
  }
  local.stop();

  // Whatever is still in the folder was left behind.
  for (auto& e : fs::directory_iterator(dir)) {
    ++counts.leftovers;
    std::cerr << "left behind: " << e.path().filename().string() << "\n";
  }
  fs::remove_all(dir);
  std::cout << "files " << settings.count << ", uploaded " << counts.uploaded << ", downloaded " << counts.downloaded
            << " (" << counts.bytes << " bytes), stopped " << counts.stopped << ", failed " << counts.failed
            << ", corrupt " << counts.corrupt << ", leftovers " << counts.leftovers << "; floods answered "
            << emulator.faults().floodsAnswered() << ", connections dropped " << emulator.faults().dropsDone()
            << ", chunk requests " << emulator.faults().calls("upload.getFile") << ", message lookups "
            << emulator.faults().calls("channels.getMessages") << "\n";
  if (!fatal.empty()) std::cout << "stopped early: " << fatal << "\n";
  return fatal.empty() && counts.failed == 0 && counts.corrupt == 0 && counts.leftovers == 0 &&
                 counts.uploaded == settings.count
             ? 0
             : 1;
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  vantor::Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--count") s.count = std::stoi(value);
    else if (flag == "--seed") s.seed = std::stoull(value);
    else if (flag == "--flood") s.flood = std::stod(value);
    else if (flag == "--drop") s.drop = std::stod(value);
    else if (flag == "--largest") s.largest = std::stoll(value);
    else if (flag == "--piece") s.piece = std::stoll(value);
    else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  return vantor::run(s);
}
