// Our MTProto client moving one file up and down through a running tgemu:
// upload.saveBigFilePart with 512 KiB parts, 4 in flight, then
// messages.sendMedia; then upload.getFile in 1 MiB chunks, 4 in flight, on
// the transfer connections, each chunk checked against the bytes sent and
// dropped (nothing is held but the chunks in flight). The file's bytes are
// made on the fly from a seed, so the upload holds no copy either.
//
// The peak resident memory (VmHWM) is reset after the upload (clear_refs),
// so the figure printed for the download is the download's own.
//
// Usage: transfers_bench DCS_JSON KEY_PEM_FILE PHONE CODE SIZE_BYTES
// (DCS_JSON: tgemu's first output line). Prints one JSON line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "telegram/client.h"
#include "tgemu/testing/local_emulator.h"

using vantor::Error;
using vantor::Task;
namespace asio = vantor::asio;
namespace tg = vantor::telegram;
namespace tl = vantor::tl;

namespace {

constexpr int64_t kPart = 512 * 1024;
constexpr int64_t kChunk = 1024 * 1024;
constexpr int kInFlight = 4;

// Bytes [offset, offset + length) of the benchmark file: splitmix64 of the
// 8-byte word index, so any slice can be made (and checked) on its own.
std::string fileBytes(int64_t offset, int64_t length) {
  std::string out(static_cast<size_t>(length), '\0');
  for (int64_t i = 0; i < length;) {
    uint64_t word = static_cast<uint64_t>(offset + i) / 8;
    uint64_t z = word + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    int64_t at = (offset + i) % 8;
    for (; at < 8 && i < length; ++at, ++i) out[static_cast<size_t>(i)] = static_cast<char>(z >> (at * 8));
  }
  return out;
}

long statusKb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

void resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Figures {
  double uploadSeconds = 0;
  double downloadSeconds = 0;
  long rssBeforeDownloadKb = 0;
  long downloadPeakKb = 0;
  bool verified = true;
};

// Jobs 0…count-1, kInFlight at a time, each worker taking the next job.
struct Work {
  int64_t next = 0;
  int64_t count = 0;
  int running = 0;
  std::function<Task<void>(int64_t)> job;
  std::exception_ptr failure;
  std::unique_ptr<asio::steady_timer> done;
};

Task<void> worker(Work* w) {
  try {
    while (w->next < w->count && !w->failure) co_await w->job(w->next++);
  } catch (...) {
    if (!w->failure) w->failure = std::current_exception();
  }
  if (--w->running == 0) w->done->cancel();
}

Task<void> runWorkers(int64_t count, std::function<Task<void>(int64_t)> job) {
  auto ex = co_await asio::this_coro::executor;
  Work w;
  w.count = count;
  w.running = kInFlight;
  w.job = std::move(job);
  w.done = std::make_unique<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  for (int i = 0; i < kInFlight; ++i) asio::co_spawn(ex, worker(&w), asio::detached);
  boost::system::error_code ec;
  while (w.running > 0) co_await w.done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (w.failure) std::rethrow_exception(w.failure);
}

Task<void> savePart(tg::Client& c, int64_t fileId, int part, int parts, int64_t size) {
  tl::fn::upload_saveBigFilePart p;
  p.file_id = fileId;
  p.file_part = part;
  p.file_total_parts = parts;
  p.bytes = fileBytes(part * kPart, std::min(kPart, size - part * kPart));
  co_await c.invoke(p, 0, true);
}

Task<void> getChunk(tg::Client& c, std::shared_ptr<tl::inputDocumentFileLocation> loc, int dc, int64_t k,
                    int64_t size, bool& verified) {
  tl::fn::upload_getFile get;
  get.location = loc;
  get.offset = k * kChunk;
  get.limit = static_cast<int32_t>(kChunk);
  auto got = co_await c.invoke(get, dc, true);
  auto* f = tl::as<tl::upload_file>(got);
  int64_t want = std::min(kChunk, size - k * kChunk);
  if (!f || static_cast<int64_t>(f->bytes.size()) != want) throw Error("short chunk");
  if (f->bytes != fileBytes(k * kChunk, want)) verified = false;
}

Task<void> bench(tg::Client& c, const std::string& phone, const std::string& code, int64_t size, Figures& out) {
  co_await vantor::tgemu::testing::signInWithCode(c, phone, code);
  const vantor::tgemu::testing::CreatedChannel channel = co_await vantor::tgemu::testing::createChannel(c);

  // ---- upload
  const int parts = static_cast<int>((size + kPart - 1) / kPart);
  const int64_t fileId = tg::Client::randomId();
  auto t0 = std::chrono::steady_clock::now();
  // Named locals, not temporaries, in co_await expressions: g++ 12
  // destroys such temporaries twice.
  std::function<Task<void>(int64_t)> saveJob = [&c, fileId, parts, size](int64_t part) -> Task<void> {
    return savePart(c, fileId, static_cast<int>(part), parts, size);
  };
  co_await runWorkers(parts, std::move(saveJob));
  auto file = std::make_shared<tl::inputFileBig>();
  file->id = fileId;
  file->parts = parts;
  file->name = "bench.bin";
  auto media = std::make_shared<tl::inputMediaUploadedDocument>();
  media->file = file;
  media->mime_type = "application/octet-stream";
  auto name = std::make_shared<tl::documentAttributeFilename>();
  name->file_name = "bench.bin";
  media->attributes = {name};
  media->force_file = true;
  auto peer = std::make_shared<tl::inputPeerChannel>();
  peer->channel_id = channel.id;
  peer->access_hash = channel.accessHash;
  tl::fn::messages_sendMedia sendMedia;
  sendMedia.peer = peer;
  sendMedia.media = media;
  sendMedia.message = "";
  sendMedia.random_id = tg::Client::randomId();
  auto updates = co_await c.invoke(sendMedia);
  out.uploadSeconds = secondsSince(t0);

  std::shared_ptr<tl::document> doc;
  if (auto* all = tl::as<tl::updates>(updates)) {
    for (auto& u : all->updates_) {
      auto* n = tl::as<tl::updateNewChannelMessage>(u);
      auto* msg = n ? tl::as<tl::message>(n->message) : nullptr;
      auto* md = msg ? tl::as<tl::messageMediaDocument>(msg->media) : nullptr;
      if (md) doc = tl::asShared<tl::document>(md->document);
    }
  }
  if (!doc || doc->size != size) throw Error("no document of the uploaded size");

  // ---- download
  out.rssBeforeDownloadKb = statusKb("VmRSS:");
  resetPeak();
  auto loc = std::make_shared<tl::inputDocumentFileLocation>();
  loc->id = doc->id;
  loc->access_hash = doc->access_hash;
  loc->file_reference = doc->file_reference;
  loc->thumb_size = "";
  const int64_t chunks = (size + kChunk - 1) / kChunk;
  auto t1 = std::chrono::steady_clock::now();
  std::function<Task<void>(int64_t)> getJob = [&c, loc, dc = doc->dc_id, size, &out](int64_t k) -> Task<void> {
    return getChunk(c, loc, dc, k, size, out.verified);
  };
  co_await runWorkers(chunks, std::move(getJob));
  out.downloadSeconds = secondsSince(t1);
  out.downloadPeakKb = statusKb("VmHWM:");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DCS_JSON KEY_PEM_FILE PHONE CODE SIZE_BYTES\n", argv[0]);
    return 2;
  }
  auto info = nlohmann::json::parse(argv[1]);
  std::map<int, tg::DcAddress> dcs;
  for (auto& d : info.at("dcs")) dcs[d.at("id").get<int>()] = {d.at("host").get<std::string>(), d.at("port").get<uint16_t>()};
  std::ifstream keyFile(argv[2]);
  std::string pem((std::istreambuf_iterator<char>(keyFile)), {});
  const std::string phone = argv[3], code = argv[4];
  const int64_t size = std::atoll(argv[5]);

  Figures figures;
  std::exception_ptr error;
  const std::function<Task<void>(tg::Client&)> body = [&](tg::Client& client) -> Task<void> {
    co_await bench(client, phone, code, size, figures);
  };
  // Reaching the emulator is not timed: the client's default pause between
  // connection attempts.
  const tg::ClientSettings settings = vantor::tgemu::testing::clientSettings(tg::ClientSettings{}.retryDelayMs);
  try {
    vantor::tgemu::testing::runClient(tg::ServerConfig::testServers(dcs, pem), settings, body, std::chrono::hours(24));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "transfers_bench failed: %s\n", e.what());
    }
    return 1;
  }
  nlohmann::json j = {{"client", "ours"},
                      {"bytes", size},
                      {"upload_s", figures.uploadSeconds},
                      {"download_s", figures.downloadSeconds},
                      {"upload_MBps", size / figures.uploadSeconds / 1e6},
                      {"download_MBps", size / figures.downloadSeconds / 1e6},
                      {"rss_before_download_kb", figures.rssBeforeDownloadKb},
                      {"download_peak_kb", figures.downloadPeakKb},
                      {"verified", figures.verified}};
  std::cout << j.dump() << std::endl;
  return figures.verified ? 0 : 1;
}
