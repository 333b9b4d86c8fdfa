// readTags throughput: every file given is loaded into memory once, then read
// repeatedly for about `seconds`. Prints one JSON object with files per second.
//   bench_tags SECONDS FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/audio_tags.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_tags SECONDS FILE...\n");
    return 2;
  }
  double seconds = std::stod(argv[1]);
  std::vector<std::vector<uint8_t>> files;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  uint64_t reads = 0, found = 0;
  double elapsed = 0;
  do {
    for (const auto& f : files) {
      auto r = vantor::formats::readTags(f, f.size());
      found += r.title.has_value() || r.duration.has_value();
      ++reads;
    }
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("{\"reads\": %llu, \"seconds\": %.6f, \"files_per_second\": %.1f, \"with_facts\": %llu}\n",
              static_cast<unsigned long long>(reads), elapsed, reads / elapsed,
              static_cast<unsigned long long>(found));
  return 0;
}
