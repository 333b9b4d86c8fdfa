// Media stream latency through the engine's stream cache over the file
// reader, against tgemu in this process (its server on a thread of its own,
// documents on data centre 2, the account on 1, as in real accounts).
//
// One file of --size MiB is uploaded, then the emulator adds --latency-ms
// before every answer, and we time:
//   rtt     upload.getFile of 4 KiB on the document's data centre through
//           the same file API the stream's reads use: one round trip;
//   open    a fresh file reader and stream cache, from registering the
//           stream to holding bytes [0, 128 KiB) — what a decoder needs to
//           start (the reader first looks the message up, as on a real open);
//   cold    a fresh stream cache on the same reader, a seek to a random
//           offset past the first blocks, to holding 128 KiB there;
//   warm    the same offset read again once its block is complete;
//   vault   the same content stored in the vault's encrypted layout, read
//           as the app streams a vault file (each block read decrypts
//           through a fresh random-access reader over the stored bytes, the
//           stream's header read once, at its open):
//           cold and warm seeks at the same offsets, and their ratio to the
//           plain ones of this run.
// Each is the median of --seeks samples (open: of 3), printed in ms and in
// round trips (ms / median rtt). The bytes are checked.
//
// Usage: streams_bench [--size MiB] [--latency-ms N] [--seeks N]. Prints one
// JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/drive_index.h"
#include "engine/model/message_info.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/stream_cache.h"
#include "engine/transfer/stream_source.h"
#include "engine/transfer/telegram_files.h"
#include "engine/transfer/upload.h"
#include "formats/vault.h"
#include "private/vault/vault_files.h"
#include "tgemu/testing/local_emulator.h"

using namespace vantor;
using namespace vantor::engine;

namespace {

constexpr const char* kPhone = "+5565900000001";
constexpr const char* kCode = "24680";
constexpr uint64_t kFirst = 128 * 1024;
constexpr uint64_t kMiB = 1024 * 1024;

class Index final : public UploadIndex {
 public:
  std::vector<DriveItem> items() const override { return m_index.items(); }
  std::optional<DriveItem> item(const std::string& id) const override {
    for (auto& i : m_index.items())
      if (i.id == id) return i;
    return std::nullopt;
  }
  void ingest(const MessageFacts& message) override {
    if (auto info = messageInfoOf(message)) m_index.ingest(*info);
  }
  void remove(const std::vector<int64_t>& msgIds) override { m_index.remove(msgIds); }

 private:
  DriveIndex m_index;
};

// Byte i of the file: a mix of i, so a shifted range never matches.
char byteAt(uint64_t i) {
  uint64_t z = i / 8 + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<char>(z >> ((i % 8) * 8));
}

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Reads [start, start + kFirst) through the cache, answer after answer;
// throws when a byte differs.
Task<void> firstBytes(StreamCache& cache, const std::string& token, uint64_t start) {
  uint64_t at = start;
  const uint64_t end = start + kFirst;
  while (at < end) {
    const std::optional<uint64_t> until = end;
    auto chunk = co_await cache.read(token, at, until);
    if (!chunk || chunk->size() == 0 || chunk->start != at) throw Error("stream answered short");
    auto bytes = chunk->bytes();
    for (size_t i = 0; i < bytes.size(); i += 4093)
      if (bytes[i] != byteAt(at + i)) throw Error("stream answered wrong bytes");
    at += chunk->size();
  }
}

// Reads to the end of the block holding `start`, so that block is complete.
Task<void> wholeBlock(StreamCache& cache, const std::string& token, uint64_t start, uint64_t size) {
  uint64_t at = start;
  const uint64_t end = std::min(size, (start / kMiB + 1) * kMiB);
  while (at < end) {
    const std::optional<uint64_t> until = end;
    auto chunk = co_await cache.read(token, at, until);
    if (!chunk || chunk->size() == 0) throw Error("stream answered short");
    at += chunk->size();
  }
}

Task<std::string> storedRange(FileReader* reader, DriveItem stored, CancelSignal signal,
                              std::shared_ptr<std::string> header, int64_t start, int64_t end) {
  const bool isHeader = start == 0 && end == static_cast<int64_t>(kVaultHeaderSize);
  if (isHeader && !header->empty()) co_return *header;
  std::string bytes = co_await reader->readRange(stored, start, end, signal);
  if (isHeader) *header = bytes;
  co_return bytes;
}

// A block of a vault file's clear content, read as the app reads one: a
// fresh random-access decryptor over the stored bytes, the stream's stored
// header read once.
Task<std::string> vaultBlock(FileReader* reader, DriveItem stored, const VaultKey* key, int64_t clearSize,
                             std::shared_ptr<std::string> header, uint64_t offset, uint64_t length,
                             CancelSignal signal) {
  vault::VaultRangeSource::StoredRead read = [reader, stored, signal, header](int64_t start, int64_t end) {
    return storedRange(reader, stored, signal, header, start, end);
  };
  vault::VaultRangeSource source(*key, clearSize, std::move(read));
  const int64_t start = static_cast<int64_t>(offset);
  const int64_t end = static_cast<int64_t>(offset + length);
  co_return co_await source.read(start, end);
}

Task<void> pause(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

struct Figures {
  std::vector<double> rtt, open, cold, warm, vaultCold, vaultWarm;
};

StreamLimits limits() {
  StreamLimits l;
  l.firstBytes = kFirst;  // as the app's stream endpoint sets it
  return l;
}

Task<void> bench(telegram::Client& client, tgemu::Emulator& emulator, uint64_t size, int latencyMs, int seeks,
                 Figures& out) {
  const std::string phone = kPhone, code = kCode;
  co_await tgemu::testing::signInWithCode(client, phone, code);
  const tgemu::testing::CreatedChannel created = co_await tgemu::testing::createChannel(client);
  const ChannelRef channel{created.id, created.accessHash, created.title, true};
  auto executor = co_await asio::this_coro::executor;
  TelegramFiles files(client, channel);
  Index index;
  UploaderOptions uploadOptions;
  uploadOptions.testServer = files.testServer();
  Uploader uploader(executor, files, index, uploadOptions);
  std::string data(size, '\0');
  for (uint64_t i = 0; i < size; ++i) data[i] = byteAt(i);
  UploadSource source = memorySource("film.mp4", std::move(data), "video/mp4");
  const std::string parent = "root";
  DriveItem item = co_await uploader.upload(std::move(source), parent);
  if (item.size != static_cast<int64_t>(size) || item.parts.empty()) throw Error("upload went wrong");

  emulator.faults().update([latencyMs](tgemu::FaultOptions& o) { o.latencyMs = latencyMs; });

  // The round trip: a 4 KiB read on the document's data centre.
  {
    const std::vector<int64_t> ids{item.parts[0].msgId};
    auto docs = co_await files.documents(ids);
    if (docs.empty()) throw Error("no document");
    const RemoteDocument doc = docs.begin()->second;
    for (int i = 0; i < 21; ++i) {
      auto t = std::chrono::steady_clock::now();
      std::string got = co_await files.getFile(doc, doc.dc, 0, 4096);
      if (i > 0) out.rtt.push_back(msSince(t));  // the first may open the connection
      if (got.size() != 4096) throw Error("getFile answered short");
    }
  }

  std::mt19937_64 random(42);
  for (int round = 0; round < 3; ++round) {
    FileReader reader(executor, files);
    StreamCache cache(executor, blockSourceOf(reader), {}, limits());
    auto t = std::chrono::steady_clock::now();
    auto url = cache.url(item);
    if (!url) throw Error("no stream");
    const std::string token = StreamCache::tokenFrom(*url);
    co_await firstBytes(cache, token, 0);
    out.open.push_back(msSince(t));
    co_await pause(300);  // let the read-ahead end before the next round
  }

  FileReader reader(executor, files);
  {
    // Warms the reader's document lookup, as an open before a seek does.
    StreamCache cache(executor, blockSourceOf(reader), {}, limits());
    auto url = cache.url(item);
    if (!url) throw Error("no stream");
    const std::string token = StreamCache::tokenFrom(*url);
    co_await firstBytes(cache, token, 0);
    co_await pause(300);
  }
  const uint64_t lowest = std::min<uint64_t>(size / 2, 8 * kMiB);
  std::vector<uint64_t> offsets;
  for (int i = 0; i < seeks; ++i) offsets.push_back(lowest + random() % (size - kFirst - lowest));
  for (int i = 0; i < seeks; ++i) {
    StreamCache cache(executor, blockSourceOf(reader), {}, limits());
    auto url = cache.url(item);
    if (!url) throw Error("no stream");
    const std::string token = StreamCache::tokenFrom(*url);
    const uint64_t offset = offsets[size_t(i)];
    auto t = std::chrono::steady_clock::now();
    co_await firstBytes(cache, token, offset);
    out.cold.push_back(msSince(t));
    co_await wholeBlock(cache, token, offset, size);
    co_await pause(300);  // the read-ahead after the seek ends
    auto t2 = std::chrono::steady_clock::now();
    co_await firstBytes(cache, token, offset);
    out.warm.push_back(msSince(t2));
  }

  // The same content in the vault's layout, streamed as the app streams a
  // vault file: every block read decrypts through a fresh reader.
  emulator.faults().update([](tgemu::FaultOptions& o) { o.latencyMs = 0; });
  const VaultKey key = VaultKey::generate();
  std::string plain(size, '\0');
  for (uint64_t i = 0; i < size; ++i) plain[i] = byteAt(i);
  UploadSource sealed = memorySource("film.mp4", encryptVaultFile(key, plain), "application/octet-stream");
  plain.clear();
  DriveItem stored = co_await uploader.upload(std::move(sealed), parent);
  emulator.faults().update([latencyMs](tgemu::FaultOptions& o) { o.latencyMs = latencyMs; });
  DriveItem shown = stored;
  shown.size = static_cast<int64_t>(size);  // the stream's size is the clear size
  FileReader* storedReader = &reader;
  const VaultKey* sealKey = &key;
  auto header = std::make_shared<std::string>();
  BlockSource decrypting = [storedReader, stored, sealKey, size, header](const DriveItem&, uint64_t offset,
                                                                          uint64_t length, CancelSignal signal) {
    return vaultBlock(storedReader, stored, sealKey, static_cast<int64_t>(size), header, offset, length,
                      std::move(signal));
  };
  {
    StreamCache cache(executor, decrypting, {}, limits());
    auto url = cache.url(shown);
    if (!url) throw Error("no vault stream");
    co_await firstBytes(cache, StreamCache::tokenFrom(*url), 0);  // the document lookup, as above
    co_await pause(300);
  }
  for (int i = 0; i < seeks; ++i) {
    StreamCache cache(executor, decrypting, {}, limits());
    auto url = cache.url(shown);
    if (!url) throw Error("no vault stream");
    const std::string token = StreamCache::tokenFrom(*url);
    const uint64_t offset = offsets[size_t(i)];
    auto t = std::chrono::steady_clock::now();
    co_await firstBytes(cache, token, offset);
    out.vaultCold.push_back(msSince(t));
    co_await wholeBlock(cache, token, offset, size);
    co_await pause(300);
    auto t2 = std::chrono::steady_clock::now();
    co_await firstBytes(cache, token, offset);
    out.vaultWarm.push_back(msSince(t2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMiB = 256;
  int latencyMs = 0, seeks = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--size") sizeMiB = std::stoull(argv[i + 1]);
    else if (flag == "--latency-ms") latencyMs = std::stoi(argv[i + 1]);
    else if (flag == "--seeks") seeks = std::stoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--size MiB] [--latency-ms N] [--seeks N]\n", argv[0]);
      return 2;
    }
  }
  if (sizeMiB < 12 || seeks < 1) {
    std::fprintf(stderr, "streams_bench: --size must be at least 12 MiB, --seeks at least 1\n");
    return 2;
  }
  const uint64_t size = sizeMiB * kMiB;

  tgemu::testing::LocalEmulatorOptions o;
  o.emulator.world.code = kCode;
  o.emulator.world.dcs = 2;
  o.emulator.world.mediaDc = 2;
  o.accounts = {std::string(kPhone) + ":Ana@1"};
  tgemu::testing::LocalEmulator local(o);

  Figures figures;
  std::string failure;
  const std::function<Task<void>(telegram::Client&)> body = [&](telegram::Client& client) -> Task<void> {
    co_await bench(client, local.emulator(), size, latencyMs, seeks, figures);
  };
  try {
    tgemu::testing::runClient(local.servers(), tgemu::testing::clientSettings(), body, std::chrono::hours(24));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  local.stop();
  if (!failure.empty()) {
    std::fprintf(stderr, "streams_bench failed: %s\n", failure.c_str());
    return 1;
  }
  const double rtt = median(figures.rtt);
  auto entry = [rtt](const std::vector<double>& v) {
    double ms = median(v);
    return nlohmann::json{{"ms", ms}, {"round_trips", rtt > 0 ? ms / rtt : 0}, {"samples", v}};
  };
  nlohmann::json j = {{"bytes", size},
                      {"first_bytes", kFirst},
                      {"added_latency_ms", latencyMs},
                      {"rtt_ms", rtt},
                      {"open", entry(figures.open)},
                      {"seek_cold", entry(figures.cold)},
                      {"seek_warm", entry(figures.warm)},
                      {"vault_seek_cold", entry(figures.vaultCold)},
                      {"vault_seek_warm", entry(figures.vaultWarm)},
                      {"vault_cold_vs_plain", median(figures.cold) > 0 ? median(figures.vaultCold) / median(figures.cold) : 0}};
  std::cout << j.dump() << std::endl;
  return 0;
}
