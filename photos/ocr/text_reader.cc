#include "photos/ocr/text_reader.h"

#include "base/text.h"

#ifdef VANTOR_PHOTOS_OCR
#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#endif

namespace vantor::photos {

namespace {

size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

bool ocrWordShape(std::string_view word) {
  for (const auto& run : textWords(word))
    if (codePoints(run) >= 2) return true;
  return false;
}

std::string keptOcrText(const std::vector<OcrLine>& lines) {
  std::string out;
  size_t kept = 0;
  for (const auto& line : lines) {
    std::string text;
    size_t here = 0;
    for (const auto& word : line) {
      if (word.confidence < kOcrWordConfidence || !ocrWordShape(word.text)) continue;
      if (here++) text += ' ';
      text += word.text;
    }
    if (here == 0 || here * 2 < line.size()) continue;
    kept += here;
    if (!out.empty()) out += '\n';
    out += text;
  }
  if (kept < kOcrMinWords) return {};
  return utf16Prefix(out, kOcrTextLimit);
}

std::filesystem::path defaultOcrDataDir() { return "/usr/share/tesseract-ocr/5/tessdata"; }

#ifdef VANTOR_PHOTOS_OCR

struct TextReader::Engine {
  tesseract::TessBaseAPI api;
};

namespace {

// Debian's Tesseract splits the work of its recogniser over OpenMP threads
// that spin while they wait. Pictures are already read in parallel, one per
// worker: the extra threads only compete with them and with everything else
// on the machine, and on a loaded one a page took 30 times as long. So no
// parallel region is made active on a thread that reads. The setting belongs
// to the calling thread (libgomp keeps it per thread), hence once per thread;
// the runtime is found where Tesseract loaded it, and a build of Tesseract
// without OpenMP has nothing to turn off.
void serialOpenMp() {
  using SetLevels = void (*)(int);
  static const auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  thread_local bool done = false;
  if (done) return;
  done = true;
  if (set) set(0);
}

}  // namespace

TextReader::TextReader(OcrOptions options) : m_options(std::move(options)) {
  std::error_code ec;
  const auto data = m_options.dataDir / (m_options.language + ".traineddata");
  if (!std::filesystem::is_regular_file(data, ec))
    m_reason = "Os dados de leitura de texto em português não estão instalados (" + data.string() + ")";
}

std::unique_ptr<TextReader::Engine> TextReader::take(std::string* error) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
      auto engine = std::move(m_idle.back());
      m_idle.pop_back();
      return engine;
    }
  }
  // A failed start is not kept: the next read tries again.
  auto engine = std::make_unique<Engine>();
  if (engine->api.Init(m_options.dataDir.string().c_str(), m_options.language.c_str(),
                       tesseract::OEM_LSTM_ONLY) != 0) {
    *error = "the text recognition engine did not start with " + (m_options.dataDir / m_options.language).string();
    return nullptr;
  }
  return engine;
}

void TextReader::give(std::unique_ptr<Engine> engine) {
  std::lock_guard lock(m_mutex);
  m_idle.push_back(std::move(engine));
}

void TextReader::stop() {
  std::vector<std::unique_ptr<Engine>> gone;
  std::lock_guard lock(m_mutex);
  gone.swap(m_idle);
}

std::vector<OcrLine> TextReader::recognise(const engine::PicturePixels& pixels, std::string* error) {
  std::vector<OcrLine> lines;
  std::string ignored;
  if (!error) error = &ignored;
  if (!available()) {
    *error = m_reason;
    return lines;
  }
  serialOpenMp();
  auto engine = take(error);
  if (!engine) return lines;
  auto& api = engine->api;
  api.SetImage(pixels.rgb.data(), pixels.width, pixels.height, 3, pixels.width * 3);
  // Pixels carry no resolution; this is the value the engine would assume
  // anyway, given so that it does not warn on every picture.
  api.SetSourceResolution(70);
  if (api.Recognize(nullptr) != 0) {
    *error = "the text recognition engine failed on a picture";
    api.Clear();
    give(std::move(engine));
    return lines;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it && !it->Empty(tesseract::RIL_WORD)) {
    do {
      if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) lines.emplace_back();
      std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
      lines.back().push_back(OcrWord{word ? std::string(word.get()) : std::string(), it->Confidence(tesseract::RIL_WORD)});
    } while (it->Next(tesseract::RIL_WORD));
  }
  it.reset();
  api.Clear();
  give(std::move(engine));
  return lines;
}

#else

struct TextReader::Engine {};

TextReader::TextReader(OcrOptions options)
    : m_options(std::move(options)), m_reason("Esta versão do Pelagon não tem leitura de texto nas fotos") {}
std::unique_ptr<TextReader::Engine> TextReader::take(std::string* error) {
  *error = m_reason;
  return nullptr;
}
void TextReader::give(std::unique_ptr<Engine>) {}
void TextReader::stop() {}
std::vector<OcrLine> TextReader::recognise(const engine::PicturePixels&, std::string* error) {
  if (error) *error = m_reason;
  return {};
}

#endif

TextReader::~TextReader() = default;

OcrResult TextReader::readPixels(const engine::PicturePixels& pixels) {
  OcrResult out;
  if (!available()) {
    out.kind = OcrResult::Kind::Failed;
    out.error = m_reason;
    return out;
  }
  std::string error;
  auto lines = recognise(pixels, &error);
  if (!error.empty()) {
    out.kind = OcrResult::Kind::Failed;
    out.error = std::move(error);
    return out;
  }
  out.text = keptOcrText(lines);
  return out;
}

OcrResult TextReader::readPicture(std::string_view bytes) {
  if (!available()) return readPixels({});
  auto pixels = engine::decodePicture(bytes, kOcrLongestSide);
  if (!pixels) return OcrResult{OcrResult::Kind::Undecodable, {}, {}};
  return readPixels(*pixels);
}

OcrResult TextReader::readPictureFile(const std::filesystem::path& path) {
  if (!available()) return readPixels({});
  auto pixels = engine::decodePictureFile(path, kOcrLongestSide);
  if (!pixels) return OcrResult{OcrResult::Kind::Undecodable, {}, {}};
  return readPixels(*pixels);
}

Task<OcrResult> TextReader::read(WorkerPool& pool, std::string bytes) {
  auto work = [this, bytes = std::move(bytes)] { return readPicture(bytes); };
  co_return co_await runOn(pool, std::move(work));
}

}  // namespace vantor::photos
