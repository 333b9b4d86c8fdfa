// Text written in photos, read with the Tesseract engine (its LSTM
// recogniser only, the Portuguese language data, the engine's own defaults
// for everything else) so that search finds a receipt by what it says.
//
// A picture is decoded with its orientation applied and scaled so that its
// longer side is at most 1,800 pixels (never enlarged). Of what the engine
// recognises, a word is kept when its confidence is at least 70 and it holds
// two consecutive letters or digits (any script); a line is kept when it has
// a kept word and its kept words are at least half of its words, as those
// words joined by single spaces. Fewer than four kept words in all read as
// no text; otherwise the kept lines joined by line feeds, cut to their first
// 2,000 characters (UTF-16 code units, never splitting a character).
//
// Threads: every method may be called from any thread; read calls are
// CPU-heavy (a second or more for a page) and belong on a worker pool, never
// on the engine loop. Concurrent reads each use an engine instance of their
// own; instances are kept for the next read until stop().
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/loop.h"
#include "engine/transfer/picture_pixels.h"

namespace vantor::photos {

inline constexpr int kOcrLongestSide = 1800;
inline constexpr size_t kOcrTextLimit = 2000;  // UTF-16 code units
inline constexpr float kOcrWordConfidence = 70;
inline constexpr size_t kOcrMinWords = 4;

// One recognised word and the engine's confidence in it (0–100).
struct OcrWord {
  std::string text;
  float confidence = 0;
};
using OcrLine = std::vector<OcrWord>;

// The stored text of recognised lines, by the rules above ("" for none).
std::string keptOcrText(const std::vector<OcrLine>& lines);
// Whether `word` holds two consecutive letters or digits.
bool ocrWordShape(std::string_view word);

struct OcrResult {
  enum class Kind {
    Text,         // read: `text` is what was found, possibly ""
    Undecodable,  // the picture could not be decoded: it reads as no text
    Failed,       // the engine could not run: an analysis error, retried later
  };
  Kind kind = Kind::Text;
  std::string text;
  std::string error;  // Failed only
};

// The folder of Debian's language data (tesseract-ocr-por).
std::filesystem::path defaultOcrDataDir();

struct OcrOptions {
  std::filesystem::path dataDir = defaultOcrDataDir();
  std::string language = "por";
};

class TextReader {
 public:
  explicit TextReader(OcrOptions options = {});
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // True when this build has the engine and the language data is present;
  // otherwise no read is attempted and unavailableReason() says why.
  bool available() const { return m_reason.empty(); }
  const std::string& unavailableReason() const { return m_reason; }

  // Reads the text of a picture (its file bytes).
  OcrResult readPicture(std::string_view bytes);
  // Reads the text of a picture in a local file.
  OcrResult readPictureFile(const std::filesystem::path& path);
  // Reads pixels already decoded and scaled.
  OcrResult readPixels(const engine::PicturePixels& pixels);
  // readPicture on `pool`, resuming the caller on its own executor.
  Task<OcrResult> read(WorkerPool& pool, std::string bytes);

  // The recognised lines before the keeping rules (tests, tools).
  std::vector<OcrLine> recognise(const engine::PicturePixels& pixels, std::string* error);

  // Frees every engine instance; the next read starts one again.
  void stop();

 private:
  struct Engine;
  std::unique_ptr<Engine> take(std::string* error);
  void give(std::unique_ptr<Engine> engine);

  OcrOptions m_options;
  std::string m_reason;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Engine>> m_idle;
};

}  // namespace vantor::photos
