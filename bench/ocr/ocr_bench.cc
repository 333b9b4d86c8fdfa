// Our side of bench/ocr/run: reads every picture given, `rounds` times, on
// `threads` worker threads (one engine instance each, as the app's worker
// pool would), after one warm-up read per thread. Prints one JSON line:
// {"pictures": n, "seconds": s, "cpu": s, "texts": {file: text}} (cpu: the
// process's CPU time over the same span, every thread).
//
// With --decode-only the pictures are only decoded and scaled (the share of
// the time that is libvips's).
//
// usage: ocr_bench [--data TESSDATA_DIR] [--threads N] [--rounds R] [--decode-only] FILE...
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "photos/ocr/text_reader.h"

using namespace vantor;

namespace {

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  photos::OcrOptions options;
  int threads = 1;
  int rounds = 1;
  bool decodeOnly = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc)
      options.dataDir = argv[++i];
    else if (arg == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--decode-only")
      decodeOnly = true;
    else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: ocr_bench [--data DIR] [--threads N] [--rounds R] [--decode-only] FILE...\n");
    return 2;
  }
  photos::TextReader reader(options);
  if (!reader.available()) {
    std::fprintf(stderr, "text reading unavailable: %s\n", reader.unavailableReason().c_str());
    return 1;
  }
  std::vector<std::string> pictures;
  for (const auto& f : files) pictures.push_back(readFile(f));

  // Warm-up: every thread starts its engine instance on the first picture.
  {
    std::vector<std::thread> warm;
    for (int t = 0; t < threads; ++t) warm.emplace_back([&] { reader.readPicture(pictures[0]); });
    for (auto& t : warm) t.join();
  }

  const size_t jobs = pictures.size() * static_cast<size_t>(rounds);
  std::vector<photos::OcrResult> results(pictures.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t job; (job = next++) < jobs;) {
        const size_t k = job % pictures.size();
        if (decodeOnly) {
          if (!engine::decodePicture(pictures[k], photos::kOcrLongestSide)) failed = true;
          continue;
        }
        auto result = reader.readPicture(pictures[k]);
        if (result.kind == photos::OcrResult::Kind::Failed) failed = true;
        if (job < pictures.size()) results[k] = std::move(result);
      }
    });
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  if (failed) {
    std::fprintf(stderr, "a read failed\n");
    return 1;
  }
  Json texts = Json::object();
  for (size_t k = 0; k < files.size(); ++k) texts[files[k]] = results[k].text;
  Json out{{"pictures", jobs}, {"seconds", seconds}, {"cpu", cpu}, {"texts", texts}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
