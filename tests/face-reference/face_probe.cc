// Runs the native face analysis on pictures for the reference check and the
// benchmark: `face_probe [--threads N] [--repeat N] OUTDIR PICTURE...`.
//
// For each picture it writes the analysed (reduced) pixels to OUTDIR/<i>.rgb
// so that the reference implementation sees exactly the same input, and
// prints one JSON line: the picture, its analysed size, the faces (box in
// pixels, score, landmarks, descriptor, crop size) or the error.
// --repeat analyses the decoded pixels N more times and prints the time
// taken; --serve then reads counts from standard input, one a line, and for
// each analyses every picture that many times and prints the time taken
// (the benchmark interleaves these rounds with the other implementation's).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "engine/transfer/picture_pixels.h"
#include "photos/faces/face_analyzer.h"

using namespace vantor;

int main(int argc, char** argv) {
  int threads = 0, repeat = 0, arg = 1;
  bool serve = false;
  for (; arg + 1 < argc && std::string(argv[arg]).starts_with("--"); arg += 2) {
    const std::string name = argv[arg];
    if (name == "--serve") {
      serve = true;
      --arg;
      continue;
    }
    if (name == "--threads") threads = std::stoi(argv[arg + 1]);
    else if (name == "--repeat") repeat = std::stoi(argv[arg + 1]);
    else {
      std::cerr << "unknown option " << name << "\n";
      return 2;
    }
  }
  if (argc - arg < 2) {
    std::cerr << "usage: face_probe [--threads N] [--repeat N] OUTDIR PICTURE...\n";
    return 2;
  }
  const std::string outDir = argv[arg++];
  faces::FaceAnalyzer analyzer(threads);
  std::vector<faces::RgbImage> images;
  for (int i = 0; arg + i < argc; ++i) {
    const std::string path = argv[arg + i];
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    Json line = {{"picture", path}, {"index", i}};
    auto decoded = engine::decodePictureOrReason(bytes.str(), faces::kAnalysisMaxSide);
    if (auto* error = std::get_if<std::string>(&decoded)) {
      line["error"] = *error;
      std::cout << line.dump() << std::endl;
      continue;
    }
    auto& pixels = std::get<engine::PicturePixels>(decoded);
    faces::RgbImage image{pixels.width, pixels.height, std::move(pixels.rgb)};
    std::ofstream(outDir + "/" + std::to_string(i) + ".rgb", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    const auto analysis = analyzer.analyzePixels(image);
    line["width"] = analysis.width;
    line["height"] = analysis.height;
    line["faces"] = Json::array();
    for (const auto& f : analysis.faces) {
      Json points = Json::array();
      for (const auto& p : f.landmarks.points) points.push_back({p.x, p.y});
      const auto& b = f.detection.box;
      line["faces"].push_back({{"box", {b.x, b.y, b.w, b.h}},
                               {"score", f.detection.score},
                               {"landmarks", points},
                               {"descriptor", f.record.d},
                               {"record", {f.record.x, f.record.y, f.record.w, f.record.h, f.record.s}},
                               {"cropBytes", f.crop.size()}});
    }
    std::cout << line.dump() << std::endl;
    images.push_back(std::move(image));
  }
  auto rounds = [&](int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < count; ++r)
      for (const auto& image : images) analyzer.analyzePixels(image, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << Json{{"photos", count * images.size()}, {"seconds", seconds}, {"threads", analyzer.threads()}}.dump()
              << std::endl;
  };
  if (repeat > 0 && !images.empty()) rounds(repeat);
  if (serve) {
    std::string line;
    while (std::getline(std::cin, line) && !line.empty()) rounds(std::stoi(line));
  }
  return 0;
}
