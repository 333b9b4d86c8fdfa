/*
 * Builds the demo's backend: a Telegram emulator with two data centres, served on the local
 * machine and seeded with a sample drive whose files are all made in code. The byte makers (PNG,
 * JPEG, text pictures, H.264 MP4, silent MP3, PDF) feed sampleFiles. writeSampleDrive posts each
 * folder and file to a new channel as captioned messages and stored documents, then adds gzipped
 * faces and things documents. DemoBackend's constructor seeds and saves the emulator, starts the
 * server and arms a one-second save timer. Its accessors hand out the servers and sign-in details,
 * and its destructor saves once more.
 */
#include "demo/demo_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <vips/vips.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <system_error>

#include "base/error.h"
#include "base/log.h"
#include "base/random.h"
#include "engine/model/caption.h"
#include "engine/model/channel.h"
#include "engine/model/gzip.h"
#include "formats/faces.h"
#include "formats/id3.h"
#include "telegram/crypto.h"
#include "tgemu/demo.h"
#include "tgemu/emulator.h"
#include "tgemu/server.h"

namespace vantor::engine {
namespace {

// Milliseconds in a day (86,400,000), the unit of every drive time below.
constexpr int64_t kDay = 24LL * 3600 * 1000;
// Two data centres, like a real account whose client starts on its default
// data centre and is sent home (PHONE_MIGRATE) at sign-in.
constexpr int kDemoDcs = 2;

// ------------------------------------------------------------ sample bytes

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};
using Painter = std::function<Rgb(double x, double y)>;  // x, y in [0, 1)

// Big-endian: 0x0102 becomes the four bytes 00 00 01 02.
void putBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A PNG chunk is the data's length, then the type and data, then a CRC-32 over the type and data
// only; an empty IEND chunk comes to 12 bytes.
void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBe32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  putBe32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// An 8-bit RGB PNG painted by `paint`.
std::string png(int w, int h, const Painter& paint) {
  // Raw scanlines hold one filter byte, then three bytes per pixel, so 640 × 480 reserves 480 ×
  // 1921 = 922,080 bytes.
  std::string raw;
  raw.reserve(static_cast<size_t>(h) * (w * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < w; ++x) {
      // The painter gets the pixel's top-left corner scaled to [0, 1): x = 0, 1/w, …, (w−1)/w.
      Rgb c = paint(static_cast<double>(x) / w, static_cast<double>(y) / h);
      raw.push_back(static_cast<char>(c.r));
      raw.push_back(static_cast<char>(c.g));
      raw.push_back(static_cast<char>(c.b));
    }
  }
  // compressBound gives the worst-case deflate size; compress2 at level 9 replaces `size` with the
  // bytes it wrote, and the buffer is cut to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  std::string header;
  putBe32(header, static_cast<uint32_t>(w));
  putBe32(header, static_cast<uint32_t>(h));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  // The fixed eight-byte PNG signature comes first, followed by the header, the one data chunk and
  // the end chunk.
  std::string out = "\x89PNG\r\n\x1a\n";
  pngChunk(out, "IHDR", header);
  pngChunk(out, "IDAT", packed);
  pngChunk(out, "IEND", "");
  return out;
}

// A baseline JPEG painted by `paint` (the form cameras and Telegram's
// thumbnails have).
std::string jpeg(int w, int h, const Painter& paint) {
  // libvips is started once per process for this function; if that failed, every later call
  // throws.
  static const bool ready = VIPS_INIT("vantor") == 0;
  if (!ready) throw Error("demo: the image library did not start");
  std::string raw;
  raw.reserve(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = paint(static_cast<double>(x) / w, static_cast<double>(y) / h);
      raw.push_back(static_cast<char>(c.r));
      raw.push_back(static_cast<char>(c.g));
      raw.push_back(static_cast<char>(c.b));
    }
  // The image is made over `raw`'s pixels and released while `raw` still exists.
  VipsImage* image = vips_image_new_from_memory(raw.data(), raw.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  if (!image) throw Error("demo: image not made");
  void* buffer = nullptr;
  size_t size = 0;
  // Quality 85 with metadata stripped; the buffer libvips hands back is copied into the string and
  // then released with g_free.
  int rc = vips_jpegsave_buffer(image, &buffer, &size, "Q", 85, "strip", TRUE, nullptr);
  g_object_unref(image);
  if (rc != 0 || !buffer) throw Error("demo: image not encoded");
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

// A picture of dark text on a light page (the demo's receipts and
// screenshots), rendered with the DejaVu font; `jpeg` false gives a PNG.
// A 160 × 120 JPEG of a picture (its Telegram thumbnail).
std::string thumbnailOf(const std::string& picture) {
  // Scaled to 160 wide and cropped around the centre to 120 high, so every thumbnail is exactly
  // 160 × 120 whatever the picture's shape.
  VipsImage* thumb = nullptr;
  if (vips_thumbnail_buffer(const_cast<char*>(picture.data()), picture.size(), &thumb, 160, "height", 120, "crop",
                            VIPS_INTERESTING_CENTRE, nullptr) != 0 || !thumb)
    throw Error("demo: thumbnail not made");
  void* buffer = nullptr;
  size_t size = 0;
  const int rc = vips_jpegsave_buffer(thumb, &buffer, &size, "Q", 80, "strip", TRUE, nullptr);
  g_object_unref(thumb);
  if (rc != 0 || !buffer) throw Error("demo: thumbnail not encoded");
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

// The text is wrapped at width − 80, so the 40-pixel margins on each side bring a full line back
// to `width`: 640 wraps at 560.
std::string textPicture(const std::string& text, int width, bool asJpeg) {
  static const bool ready = VIPS_INIT("vantor") == 0;
  if (!ready) throw Error("demo: the image library did not start");
  VipsImage* mask = nullptr;
  if (vips_text(&mask, text.c_str(), "font", "DejaVu Sans 22", "width", width - 80, "dpi", 96, nullptr) != 0 || !mask)
    throw Error("demo: text not rendered");
  // Ink where the mask is set, on an off-white page with a margin.
  VipsImage* ink = nullptr;
  VipsImage* page = nullptr;
  // Ink = 245 − 0.85 × mask: where the mask is 0 the page stays 245, and where it is 255 the ink
  // is about 28, a dark grey.
  double scale = -0.85, offset = 245;
  int rc = vips_linear(mask, &ink, &scale, &offset, 1, "uchar", TRUE, nullptr);
  g_object_unref(mask);
  if (rc == 0) {
    VipsArrayDouble* white = vips_array_double_newv(1, 245.0);
    rc = vips_embed(ink, &page, 40, 40, ink->Xsize + 80, ink->Ysize + 80, "extend", VIPS_EXTEND_BACKGROUND,
                    "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
  }
  if (ink) g_object_unref(ink);
  if (rc != 0 || !page) throw Error("demo: text picture not made");
  void* buffer = nullptr;
  size_t size = 0;
  // JPEG at quality 90 when asked, otherwise PNG.
  rc = asJpeg ? vips_jpegsave_buffer(page, &buffer, &size, "Q", 90, "strip", TRUE, nullptr)
              : vips_pngsave_buffer(page, &buffer, &size, nullptr);
  g_object_unref(page);
  if (rc != 0 || !buffer) throw Error("demo: text picture not encoded");
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

// A short H.264 video in an MP4 with its index up front (as streaming
// players want), painted frame by frame by `paint(t)` with t in
// [0, 1). Written through a scratch file in `scratchDir`: the MP4 muxer
// moves the index by re-reading its output.
using Animator = std::function<Painter(double t)>;  // the painter of the frame at t
std::string mp4(int w, int h, int fps, int frames, const Animator& paint, const std::filesystem::path& scratchDir) {
  // newId makes the scratch name unique, so videos made at the same time do not share a file.
  const std::filesystem::path path = scratchDir / ("video-" + newId() + ".mp4");
  // Cleanup runs on every way out, thrown errors included. It frees the packet, frame, encoder and
  // muxer, closes and deletes the scratch file, and restores the log level. logLevel is read when
  // `c` is built, before the level is lowered.
  struct Cleanup {
    AVFormatContext* oc = nullptr;
    AVCodecContext* cc = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::filesystem::path path;
    int logLevel = av_log_get_level();
    ~Cleanup() {
      av_packet_free(&packet);
      av_frame_free(&frame);
      avcodec_free_context(&cc);
      if (oc) {
        if (oc->pb) avio_closep(&oc->pb);
        avformat_free_context(oc);
      }
      std::error_code ec;
      std::filesystem::remove(path, ec);
      av_log_set_level(logLevel);  // after the encoder's closing statistics
    }
  } c;
  c.path = path;
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are no news here
  auto fail = [](const char* what) { return Error("demo: video not made ({0})", {what}); };

  // Only libx264 is tried; without it no video can be made and the call throws.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw fail("no H.264 encoder");
  if (avformat_alloc_output_context2(&c.oc, nullptr, "mp4", path.c_str()) < 0) throw fail("muxer");
  AVStream* stream = avformat_new_stream(c.oc, nullptr);
  c.cc = avcodec_alloc_context3(codec);
  if (!stream || !c.cc) throw fail("stream");
  c.cc->width = w;
  c.cc->height = h;
  c.cc->pix_fmt = AV_PIX_FMT_YUV420P;
  // A time base of 1/fps makes each frame's pts its index. A keyframe every fps frames gives one
  // per second, and with no B-frames the packets stay in presentation order.
  c.cc->time_base = AVRational{1, fps};
  c.cc->framerate = AVRational{fps, 1};
  c.cc->gop_size = fps;
  c.cc->max_b_frames = 0;
  c.cc->thread_count = 1;
  // MP4 asks for global headers, so the encoder puts its parameter sets in extradata instead of in
  // every keyframe.
  if (c.oc->oformat->flags & AVFMT_GLOBALHEADER) c.cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c.cc->priv_data, "preset", "veryfast", 0);
  av_opt_set(c.cc->priv_data, "crf", "28", 0);
  if (avcodec_open2(c.cc, codec, nullptr) < 0) throw fail("encoder");
  // Copied after avcodec_open2 so the stream parameters carry the opened encoder's extradata.
  avcodec_parameters_from_context(stream->codecpar, c.cc);
  stream->time_base = c.cc->time_base;
  // The muxer writes to the scratch file itself; with +faststart it later rewrites that file to
  // move the index to the front.
  if (avio_open(&c.oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) throw fail("scratch file");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  int rc = avformat_write_header(c.oc, &options);
  av_dict_free(&options);
  if (rc < 0) throw fail("header");

  c.frame = av_frame_alloc();
  c.packet = av_packet_alloc();
  c.frame->format = AV_PIX_FMT_YUV420P;
  c.frame->width = w;
  c.frame->height = h;
  if (av_frame_get_buffer(c.frame, 0) < 0) throw fail("frame");
  // Writes every packet the encoder has ready, rescaled from the encoder's time base to the
  // stream's, which the muxer may have changed when writing the header.
  auto drain = [&]() {
    while (avcodec_receive_packet(c.cc, c.packet) == 0) {
      av_packet_rescale_ts(c.packet, c.cc->time_base, stream->time_base);
      c.packet->stream_index = stream->index;
      av_interleaved_write_frame(c.oc, c.packet);
    }
  };
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold the previous frame's buffers; making the frame writable gives it
    // its own buffers before painting.
    av_frame_make_writable(c.frame);
    // t = i / frames: 36 frames give 0, 1/36, … 35/36, never 1.
    Painter painter = paint(static_cast<double>(i) / frames);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Every pixel sets its luma. Chroma is 4:2:0, so only the even-x, even-y pixel of each 2 ×
        // 2 block sets its Cb and Cr. White (255, 255, 255) gives luma ≈ 235 and Cb = Cr = 128.
        Rgb px = painter(static_cast<double>(x) / w, static_cast<double>(y) / h);
        // BT.601, limited range.
        double luma = 16 + 0.257 * px.r + 0.504 * px.g + 0.098 * px.b;
        c.frame->data[0][y * c.frame->linesize[0] + x] = static_cast<uint8_t>(luma);
        if (x % 2 == 0 && y % 2 == 0) {
          double cb = 128 - 0.148 * px.r - 0.291 * px.g + 0.439 * px.b;
          double cr = 128 + 0.439 * px.r - 0.368 * px.g - 0.071 * px.b;
          c.frame->data[1][(y / 2) * c.frame->linesize[1] + x / 2] = static_cast<uint8_t>(cb);
          c.frame->data[2][(y / 2) * c.frame->linesize[2] + x / 2] = static_cast<uint8_t>(cr);
        }
      }
    c.frame->pts = i;
    if (avcodec_send_frame(c.cc, c.frame) < 0) throw fail("encode");
    drain();
  }
  // A null frame flushes the encoder, and the last drain writes what it held back.
  avcodec_send_frame(c.cc, nullptr);
  drain();
  if (av_write_trailer(c.oc) < 0) throw fail("trailer");
  // Closed before reading back, so everything the trailer wrote is in the file.
  avio_closep(&c.oc->pb);

  // The whole scratch file becomes the result; Cleanup then deletes it.
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  if (out.empty()) throw fail("empty");
  return out;
}

// Adds 0.5 before truncating, so it rounds: mix(0, 255, 0.5) = 128. A t outside [0, 1] is clamped.
uint8_t mix(uint8_t a, uint8_t b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return static_cast<uint8_t>(a + (b - a) * t + 0.5);
}
Rgb mix(Rgb a, Rgb b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

// A landscape: a sky gradient, a sun and a rolling horizon.
Painter landscape(Rgb skyTop, Rgb skyLow, Rgb sun, Rgb ground, double sunX, double hills) {
  // The horizon per 1/1024 of the width, so painting needs no sine per pixel.
  auto horizon = std::make_shared<std::array<double, 1025>>();
  // The table has 1025 entries so that x = 1 still indexes it (at 1024). The horizon sits at 0.62
  // ± 0.06 of the height and waves `hills` times across the width.
  for (size_t i = 0; i < horizon->size(); ++i) (*horizon)[i] = 0.62 + 0.06 * std::sin(i / 1024.0 * hills * 6.2832);
  // The table is shared by every copy of the returned painter.
  return [=](double x, double y) {
    double line = (*horizon)[static_cast<size_t>(std::clamp(x, 0.0, 1.0) * 1024)];
    // Below the horizon the ground darkens toward a fixed dark colour at the bottom edge.
    if (y > line) return mix(ground, Rgb{20, 30, 25}, (y - line) / (1 - line));
    // The sun is a disc centred at (sunX, 0.3); dy is squeezed by 0.75, and any point whose
    // squared distance is under 0.006 is inside it.
    double dx = x - sunX, dy = (y - 0.3) * 0.75;
    if (dx * dx + dy * dy < 0.006) return sun;
    // Above the horizon, the sky runs from skyTop at the top edge to skyLow at the horizon.
    return mix(skyTop, skyLow, y / line);
  };
}

// A diagonal two-colour gradient (logos, covers).
Painter diagonal(Rgb a, Rgb b) {
  // t = (x + y) / 2 is 0 at the top-left corner and nears 1 at the bottom-right.
  return [=](double x, double y) { return mix(a, b, (x + y) / 2); };
}

// Silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, mono): every frame
// has empty side information, which decoders play as silence.
std::string silentMp3(double seconds) {
  // Three seconds give ceil(3 × 44100 / 1152) = ceil(114.8) = 115 frames, and 115 × 417 = 47,955
  // bytes.
  constexpr int kFrameBytes = 417;  // 144 × 128000 / 44100, no padding
  int frames = static_cast<int>(std::ceil(seconds * 44100.0 / 1152.0));
  std::string frame(kFrameBytes, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  frame[3] = '\xC4';
  std::string out;
  out.reserve(static_cast<size_t>(frames) * kFrameBytes);
  for (int i = 0; i < frames; ++i) out += frame;
  return out;
}

std::string song(const std::string& title, const std::string& artist, const std::string& album, int track,
                 int year, double seconds) {
  // The silent audio gets an ID3 tag with a title, an artist (also used as the album artist), an
  // album, a track, a year and a fixed genre.
  std::string audio = silentMp3(seconds);
  formats::Id3Fields f;
  f.title = title;
  f.artist = artist;
  f.album = album;
  f.albumArtist = artist;
  f.track = track;
  f.year = year;
  f.genre = "MPB";
  auto tagged = formats::writeId3(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(audio.data()), audio.size()), f);
  return std::string(tagged.begin(), tagged.end());
}

// A one-page PDF showing `lines` in Helvetica (ASCII text).
std::string pdf(const std::vector<std::string>& lines) {
  // One text object: 14-point F1 starting at (72, 770) from the bottom-left, with an 18-point
  // leading that T* steps down after each line.
  std::string content = "BT /F1 14 Tf 72 770 Td 18 TL\n";
  for (const auto& line : lines) {
    std::string escaped;
    for (char c : line) {
      // Parentheses and backslashes would end or escape a PDF string, so each gets a backslash
      // before it.
      if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    content += "(" + escaped + ") Tj T*\n";
  }
  content += "ET\n";
  // Object numbers are positions in this list plus one, and the references inside ("2 0 R", "4 0
  // R", "5 0 R") depend on that. The stream's /Length is the content's byte count.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each object's byte offset is noted before it is written, for the cross-reference table.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The table has the free entry 0 and one row per object; each row is exactly 20 bytes: a
  // 10-digit offset, generation 00000 and 'n'.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", off);
    out += row;
  }
  // The trailer's size counts entry 0 too (6 here), and startxref gives the table's own offset.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The content fingerprint of the upload pipeline: SHA-256 over the size in
// decimal, the head, the middle (above 768 KiB) and the tail (above
// 256 KiB), 256 KiB each; the first 12 bytes in hex.
std::string fingerprintOf(const std::string& bytes) {
  // For 1 MiB (1,048,576 bytes), the head is the first 256 KiB, the middle starts at 512 KiB and
  // the tail is the last 256 KiB. For 500 KiB there is no middle and the tail overlaps the head.
  // Up to 256 KiB, only the head, which is the whole file, is hashed.
  constexpr size_t kSample = 256 * 1024;
  const size_t size = bytes.size();
  std::string_view all(bytes);
  std::string_view head = all.substr(0, std::min(size, kSample));
  std::string_view middle = size > 3 * kSample ? all.substr(size / 2, kSample) : std::string_view();
  std::string_view tail = size > kSample ? all.substr(size - kSample) : std::string_view();
  std::string decimal = std::to_string(size);
  auto digest = telegram::sha256({decimal, head, middle, tail});
  return toHex(telegram::view(digest.data(), 12));
}

// ------------------------------------------------------------ the sample drive

struct SampleFolder {
  std::string key;     // for children to name their parent
  std::string parent;  // key of the parent; "" for the top level
  std::string name;
  int ageDays = 30;
  // Optional looks and roles: a colour, an icon name, and `special` for the backup folders' roles.
  std::optional<std::string> color, icon, special;
  bool starred = false;
};

struct SampleFile {
  std::string parent;  // folder key; "" for the top level
  std::string name;
  std::string mime;
  std::string bytes;
  int ageDays = 10;
  bool starred = false;
  bool trashed = false;
  std::string origin{kPlatform};
  // Photos and videos: the picture's size, a thumbnail, when and where it
  // was taken; videos their length.
  int width = 0, height = 0;
  double duration = 0;  // > 0: a video
  std::string thumb;
  std::optional<int64_t> taken;
  std::optional<GeoPoint> geo;
};

const char* kTravelNote =
    "# Lista da viagem\n\n"
    "Viagem para Lisboa e Porto, de 12 a 26 de março.\n\n"
    "## Documentos\n\n"
    "- [x] Passaporte\n- [x] Seguro viagem\n- [ ] Reserva do hotel impressa\n\n"
    "## Mala\n\n"
    "- [ ] Casaco leve\n- [ ] Adaptador de tomada\n- [ ] Carregador do celular\n"
    "- [ ] Guarda-chuva\n\n"
    "## Roteiro\n\n"
    "1. Alfama e o Castelo de São Jorge\n2. Belém: mosteiro e pastéis\n"
    "3. Sintra (um dia inteiro)\n4. Porto: Ribeira e a Livraria Lello\n\n"
    "> Lembrar de baixar os mapas para usar sem internet.\n";

// Parents come before their children: writeSampleDrive looks each parent key up with at(), which
// throws for a key not yet written.
std::vector<SampleFolder> sampleFolders() {
  return {
      {"docs", "", "Documentos", 120, "#4aa8e8", "doc", {}, false},
      {"projects", "", "Projetos", 90, "#9b7bff", "briefcase", {}, false},
      {"site", "projects", "Site novo", 60, {}, {}, {}, false},
      {"family", "", "Família", 200, "#f06f9a", "heart", {}, true},
      {"music", "", "Músicas", 150, {}, "music", {}, false},
      {"album1", "music", "Céu Aberto", 150, {}, {}, {}, false},
      {"album2", "music", "Noites de Verão", 140, {}, {}, {}, false},
      {"backup", "", "Backup do celular", 300, {}, {}, std::string(kRoleBackupRoot), false},
      {"camera", "backup", "Camera", 300, {}, {}, std::string(kRoleBackupBucket), false},
      {"screens", "backup", "Screenshots", 300, {}, {}, std::string(kRoleBackupBucket), false},
  };
}

// The pictures with writing: folder, name, the text and their age (days).
struct WrittenPicture {
  const char* parent;
  const char* name;
  const char* text;
  int age;
  std::optional<GeoPoint> geo;  // the camera's pictures are placed
};
// writeSampleDrive finds these again by name to put their text in the things document and to keep
// them out of the faces list.
const WrittenPicture kWrittenPictures[] = {
    {"camera", "IMG_20251205_143000.jpg",
     "DEPÓSITO SÃO JORGE\nNOTA FISCAL DE VENDA\nCimento CP II 50 kg  4 un  R$ 156,00\nAreia média lavada  2 m3  R$ 240,00\n"
     "Tijolo baiano  500 un  R$ 450,00\nTOTAL  R$ 846,00",
     12, GeoPoint{-22.9249, -43.2330}},
    {"screens", "Screenshot_20251211_093000.png",
     "Comprovante de transferência Pix\nValor: R$ 320,00\nPara: Oficina do Zé Mecânica\nRevisão do carro e troca de óleo",
     6, std::nullopt},
};

std::vector<SampleFile> sampleFiles(int64_t now) {
  std::vector<SampleFile> files;
  // A plain file: the bytes as given, with no picture size or thumbnail.
  auto text = [&](std::string parent, std::string name, std::string mime, std::string body, int age) {
    SampleFile f;
    f.parent = std::move(parent);
    f.name = std::move(name);
    f.mime = std::move(mime);
    f.bytes = std::move(body);
    f.ageDays = age;
    return f;
  };
  // Pictures: JPEG photos, PNG for drawn images; thumbnails are JPEG.
  auto picture = [&](std::string parent, std::string name, const Painter& paint, int age) {
    SampleFile f;
    f.parent = std::move(parent);
    f.name = std::move(name);
    bool isPng = f.name.ends_with(".png");
    f.mime = isPng ? "image/png" : "image/jpeg";
    f.width = 640;
    f.height = 480;
    f.bytes = isPng ? png(f.width, f.height, paint) : jpeg(f.width, f.height, paint);
    // The thumbnail is painted anew at 160 × 120 from the same painter, not scaled down from the
    // picture.
    f.thumb = jpeg(160, 120, paint);
    f.ageDays = age;
    return f;
  };

  files.push_back(text("", "Lista da viagem.md", "text/markdown", kTravelNote, 4));
  files.push_back(text("", "Bem-vindo ao Pelagon.txt", "text/plain",
                       "Este é um drive de demonstração.\n\n"
                       "Tudo o que você vê aqui fica num canal privado da sua própria conta do "
                       "Telegram. Crie pastas, envie arquivos, marque favoritos e experimente a "
                       "busca: nada sai deste computador enquanto a demonstração estiver aberta.\n",
                       1));
  files.back().starred = true;

  files.push_back(text("docs", "Contrato de aluguel.pdf", "application/pdf",
                       pdf({"Contrato de aluguel (exemplo)", "", "Locador: Maria Souza",
                            "Locataria: Ana Lima", "Valor mensal: R$ 2.300,00",
                            "Vigencia: 30 meses a partir de 1o de fevereiro"}),
                       45));
  files.push_back(text("docs", "Orçamento da casa.csv", "text/csv",
                       "mês;aluguel;mercado;luz;internet\n"
                       "janeiro;2300;1250;180;120\nfevereiro;2300;1190;165;120\n"
                       "março;2300;1320;172;120\n",
                       20));
  files.push_back(text("docs", "Receitas da vó.txt", "text/plain",
                       "Bolo de fubá\n\n3 ovos, 2 xícaras de fubá, 1 xícara de açúcar, "
                       "1 xícara de leite, meia xícara de óleo, 1 colher de fermento.\n"
                       "Bater tudo, assar por 40 minutos a 180 °C.\n",
                       300));
  // An empty file: its meta is a text message without a document.
  files.push_back(text("docs", "Anotações.txt", "text/plain", "", 2));

  files.push_back(text("site", "ideias.md", "text/markdown",
                       "# Site novo\n\n- Página inicial mais limpa\n- Galeria de fotos\n"
                       "- Formulário de contato\n",
                       12));
  files.push_back(picture("projects", "Logo.png", diagonal({108, 140, 255}, {240, 111, 154}), 30));

  files.push_back(picture("family", "Natal 2025.jpg",
                          landscape({20, 30, 80}, {90, 60, 140}, {255, 230, 150}, {40, 90, 60}, 0.7, 1.5),
                          358));
  // Videos: a sunset whose sun goes down.
  auto video = [&](std::string parent, std::string name, Rgb top, Rgb low, Rgb ground, int age) {
    SampleFile f;
    f.parent = std::move(parent);
    f.name = std::move(name);
    f.mime = "video/mp4";
    f.width = 256;
    f.height = 192;
    f.duration = 3;
    // Each video lasts 3 s (36 frames at 12 fps), and its sun moves from x 0.3 toward 0.7 of the
    // width. Its thumbnail is the first frame.
    auto frame = [=](double t) { return landscape(top, low, {255, 220, 150}, ground, 0.3 + 0.4 * t, 1.2); };
    f.bytes = mp4(f.width, f.height, 12, 36, frame, std::filesystem::temp_directory_path());
    f.thumb = jpeg(160, 120, frame(0));
    f.ageDays = age;
    return f;
  };
  files.push_back(video("family", "Praia ao entardecer.mp4", {240, 120, 90}, {250, 200, 140}, {40, 80, 120}, 40));

  files.push_back(picture("family", "Aniversário da Bia.jpg",
                          diagonal({242, 169, 59}, {255, 143, 122}), 80));

  struct Track {
    std::string album, folder, title;
    int n;
  };
  for (const auto& t : std::vector<Track>{{"Céu Aberto", "album1", "Manhã de Domingo", 1},
                                          {"Céu Aberto", "album1", "Estrada de Terra", 2},
                                          {"Noites de Verão", "album2", "Luz da Lua", 1},
                                          {"Noites de Verão", "album2", "Brisa do Mar", 2}}) {
    SampleFile f;
    f.parent = t.folder;
    f.name = std::to_string(t.n) + " - " + t.title + ".mp3";
    f.mime = "audio/mpeg";
    f.bytes = song(t.title, "Banda Exemplo", t.album, t.n, t.album == "Céu Aberto" ? 2023 : 2024, 3.0);
    f.ageDays = 150;
    files.push_back(std::move(f));
  }

  struct Shot {
    std::string name;
    int daysAgo;
    double lat, lon;
    Painter paint;
  };
  // Home is Rio de Janeiro (the most days with photos); four days in
  // Portugal, from Lisbon to Porto, make a trip.
  std::vector<Shot> shots = {
      {"IMG_20250312_101500.jpg", 280, 38.7139, -9.1334,
       landscape({70, 140, 220}, {190, 220, 250}, {255, 250, 220}, {180, 120, 80}, 0.25, 2)},
      {"IMG_20250313_113000.jpg", 279, 38.7980, -9.3883,
       landscape({110, 170, 120}, {200, 230, 210}, {255, 250, 220}, {70, 120, 70}, 0.4, 1.5)},
      {"IMG_20250314_173000.jpg", 278, 38.6916, -9.2160,
       landscape({240, 140, 90}, {250, 210, 150}, {255, 240, 200}, {90, 70, 60}, 0.8, 1)},
      {"IMG_20250315_120000.jpg", 277, 41.1408, -8.6112,
       landscape({90, 160, 230}, {200, 230, 250}, {255, 255, 230}, {60, 110, 150}, 0.5, 3)},
      {"IMG_20250315_190000.jpg", 277, 41.1496, -8.6109,
       landscape({230, 110, 90}, {250, 190, 140}, {255, 235, 190}, {120, 80, 60}, 0.7, 1.2)},
      {"IMG_20251102_090000.jpg", 45, -22.9519, -43.2105,
       landscape({40, 120, 210}, {160, 210, 250}, {255, 245, 200}, {40, 120, 70}, 0.35, 2.5)},
      {"IMG_20251103_183000.jpg", 44, -22.9711, -43.1822,
       landscape({250, 120, 80}, {255, 200, 120}, {255, 230, 160}, {200, 170, 110}, 0.6, 0.8)},
      {"IMG_20251117_080000.jpg", 30, -22.9068, -43.1729,
       landscape({60, 130, 200}, {180, 215, 245}, {255, 250, 230}, {90, 90, 90}, 0.3, 2)},
      {"IMG_20251207_161000.jpg", 10, -22.9835, -43.2045,
       landscape({50, 150, 220}, {170, 220, 250}, {255, 245, 210}, {210, 190, 140}, 0.55, 1.8)},
      {"IMG_20251214_100000.jpg", 3, -22.9121, -43.2302,
       landscape({80, 140, 190}, {190, 220, 240}, {255, 250, 225}, {60, 100, 60}, 0.45, 2.2)},
  };
  // Camera photos come from "Android", are taken one hour before the moment their age points to,
  // and carry the shot's place.
  for (auto& s : shots) {
    SampleFile f = picture("camera", s.name, s.paint, s.daysAgo);
    f.origin = "Android";
    f.taken = now - s.daysAgo * kDay - 3600 * 1000;
    f.geo = GeoPoint{s.lat, s.lon};
    files.push_back(std::move(f));
  }
  // Pictures with writing in them, read by the analysis (the text travels
  // in the things document below).
  for (const auto& [parent, name, body, age, geo] : kWrittenPictures) {
    SampleFile f;
    f.parent = parent;
    f.name = name;
    const bool png = f.name.ends_with(".png");
    f.mime = png ? "image/png" : "image/jpeg";
    // These become images of the text itself: the extension chooses JPEG or PNG, and the thumbnail
    // is cut from the finished image.
    f.bytes = textPicture(body, 640, !png);
    f.thumb = thumbnailOf(f.bytes);
    f.width = 640;
    f.height = 480;
    f.ageDays = age;
    f.origin = "Android";
    // Taken two hours before their age mark; of these pictures only the camera's one has a place.
    f.taken = now - age * kDay - 7200 * 1000;
    f.geo = geo;
    files.push_back(std::move(f));
  }
  // The camera's one video, placed like the photo of the same age.
  SampleFile clip = video("camera", "VID_20251103_184500.mp4", {250, 120, 80}, {255, 200, 120}, {200, 170, 110}, 44);
  clip.origin = "Android";
  clip.taken = now - 44 * kDay - 3000 * 1000;
  clip.geo = GeoPoint{-22.9711, -43.1822};
  files.push_back(std::move(clip));

  SampleFile old = text("", "Rascunho antigo.txt", "text/plain", "Ideias soltas que não servem mais.\n", 60);
  // The only trashed file; writeSampleDrive dates its trashing two days before now.
  old.trashed = true;
  files.push_back(std::move(old));
  return files;
}

tgemu::DocAttribute fileNameAttribute(const std::string& name) {
  tgemu::DocAttribute a;
  a.kind = tgemu::AttrKind::Filename;
  a.fileName = name;
  return a;
}

// A post with no document (0) is plain text with link previews off; a failed post ends seeding
// with an Error.
void post(tgemu::World& world, int64_t channelId, const std::string& text, int64_t documentId) {
  tgemu::Message m;
  m.text = text;
  m.documentId = documentId;
  m.noWebpage = documentId == 0;
  auto sent = world.postForeign(channelId, std::move(m));
  if (!sent.ok()) throw Error("demo: {0}", {sent.error().message});
}

// The faces document of the demo: the camera's pictures hold no real faces,
// so their face lists are made up (descriptors of three people around
// random centres), as face analysis would have stored them. "Ana" is named
// in two photos and found in a third; two more photos of her look different
// enough to be asked about; two people have no name yet.
std::string sampleFaces(const std::vector<std::string>& shots, int64_t now) {
  // A fixed seed, so every seeding makes the same descriptors.
  std::mt19937 rng(20251217);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  auto centre = [&] {
    std::array<float, kFaceDescriptorSize> c;
    for (float& v : c) v = normal(rng) * 0.06f;
    return c;
  };
  // Three people's centres, each component drawn with a spread of 0.06 around zero.
  const auto ana = centre(), bruno = centre(), carla = centre();
  // A random direction scaled to length 0.45; adding it to the first person's centre gives faces
  // of that person that sit apart from the rest.
  std::array<float, kFaceDescriptorSize> shift;
  float norm = 0;
  for (float& v : shift) {
    v = normal(rng);
    norm += v * v;
  }
  for (float& v : shift) v *= 0.45f / std::sqrt(norm);
  auto face = [&](const std::array<float, kFaceDescriptorSize>& c, float noise, int x, int y, int size,
                  const std::array<float, kFaceDescriptorSize>* offset = nullptr) {
    // The box is at (x, y), `size` wide and a third taller. Each descriptor component is the
    // centre, plus the optional shift, plus noise of the given spread.
    FaceRecord f{x, y, size, size * 4 / 3, 97, {}};
    for (size_t k = 0; k < kFaceDescriptorSize; ++k)
      f.d[k] = c[k] + (offset ? (*offset)[k] : 0.0f) + normal(rng) * noise;
    return f;
  };
  std::vector<std::vector<FaceRecord>> lists(shots.size());
  // Faces for shots the drive does not have are dropped, so a shorter camera list still works.
  auto put = [&](size_t shot, FaceRecord f) {
    if (shot < lists.size()) lists[shot].push_back(f);
  };
  // With this drive's ten camera photos, shots 0–8 get faces and shot 9 gets none. The first
  // person appears in shots 0–2 with tight noise and again, shifted, in 5–6; the other two are
  // spread over 0, 3, 4, 7 and 8.
  put(0, face(ana, 0.012f, 380, 220, 160));
  put(0, face(bruno, 0.012f, 620, 260, 140));
  put(1, face(ana, 0.012f, 420, 200, 200));
  put(2, face(ana, 0.012f, 300, 240, 150));
  put(3, face(bruno, 0.012f, 450, 230, 170));
  put(4, face(bruno, 0.012f, 250, 250, 150));
  put(4, face(carla, 0.012f, 600, 240, 150));
  put(5, face(ana, 0.006f, 400, 210, 180, &shift));
  put(6, face(ana, 0.006f, 350, 260, 160, &shift));
  put(7, face(carla, 0.012f, 480, 220, 190));
  put(8, face(bruno, 0.012f, 520, 200, 160));
  // Every photo gets an entry, with an empty list for one without faces.
  OrderedJson doc{{"v", 1}, {"m", "fa1"}, {"photos", OrderedJson::object()}, {"people", OrderedJson::object()},
                  {"labels", OrderedJson::object()}, {"no", OrderedJson::object()}};
  for (size_t k = 0; k < shots.size(); ++k) doc["photos"][shots[k]] = encodeFaces(lists[k]);
  // One named person under a fixed id, created and updated now.
  const std::string anaId = "d3m0a11ce000";
  doc["people"][anaId] = OrderedJson{{"c", now}, {"u", now}, {"n", "Ana"}};
  // Labels name face 0 of shots 0 and 1 ("<photo id>:0") as that person, with the time; no other
  // face gets a label.
  for (size_t k : {0, 1})
    if (k < shots.size()) doc["labels"][shots[k] + ":0"] = OrderedJson::array({anaId, now});
  return doc.dump();
}

}  // namespace

int64_t writeSampleDrive(tgemu::World& world, const tgemu::Account& account) {
  // An account that already has a live channel with the drive marker gets that channel back, so
  // seeding twice adds nothing.
  for (const auto& [id, ch] : world.channels())
    if (ch.creatorUserId == account.userId && !ch.deleted && hasChannelMarker(ch.about)) return id;

  tgemu::Channel& channel = world.addChannel(account.userId, std::string(kChannelTitle), std::string(kChannelAbout));
  channel.notify.muteUntil = kChannelMuteUntil;
  const int64_t channelId = channel.id;
  // Every time is counted back from the emulator's clock, so ages stay relative to its now.
  const int64_t now = world.clock().nowMs();

  std::map<std::string, std::string> folderIds;
  for (const auto& f : sampleFolders()) {
    DriveItem item;
    item.id = newId();
    item.kind = ItemKind::Folder;
    item.name = f.name;
    // Children of the top level point at kRootId; the rest use the id their parent got a moment
    // earlier.
    item.parentId = f.parent.empty() ? std::string(kRootId) : folderIds.at(f.parent);
    item.created = item.modified = now - f.ageDays * kDay;
    item.starred = f.starred;
    item.origin = std::string(kPlatform);
    item.color = f.color;
    item.icon = f.icon;
    item.special = f.special;
    folderIds[f.key] = item.id;
    // A folder is only a caption: a text message built from its metadata.
    post(world, channelId, captionFor(metaFromItem(item)), 0);
  }

  std::vector<std::string> shots;  // the camera's pictures, in order
  std::map<std::string, std::string> written;  // pictures with writing: id → their text
  // Files are written in sampleFiles' order, which also sets the order of `shots` and so decides
  // which photo gets which faces.
  for (auto& f : sampleFiles(now)) {
    DriveItem item;
    item.id = newId();
    item.kind = ItemKind::File;
    item.name = f.name;
    item.parentId = f.parent.empty() ? std::string(kRootId) : folderIds.at(f.parent);
    item.created = item.modified = now - f.ageDays * kDay;
    item.starred = f.starred;
    item.trashedAt = f.trashed ? now - 2 * kDay : 0;
    item.origin = f.origin;
    item.size = static_cast<int64_t>(f.bytes.size());
    item.mime = f.mime;
    // An empty file has no parts and no fingerprint; a non-empty one is a single part.
    item.totalParts = f.bytes.empty() ? 0 : 1;
    if (!f.bytes.empty()) item.hash = fingerprintOf(f.bytes);
    item.taken = f.taken;
    item.geo = f.geo;
    for (const WrittenPicture& w : kWrittenPictures)
      if (f.name == w.name) written[item.id] = w.text;
    // Camera JPEGs other than the pictures with writing: ten here, since the clip is an MP4 and
    // the receipt has writing.
    if (f.parent == "camera" && f.mime == "image/jpeg" && !written.count(item.id)) shots.push_back(item.id);
    std::string caption = captionFor(metaFromItem(item));
    if (f.bytes.empty()) {
      post(world, channelId, caption, 0);
      continue;
    }
    // The document as the upload pipeline sends it: the file name first,
    // the image size for pictures with a thumbnail, the thumbnail itself.
    std::vector<tgemu::DocAttribute> attributes = {fileNameAttribute(f.name)};
    std::vector<tgemu::PhotoSize> thumbs;
    // A video gets a streaming video attribute with its length and size; a picture gets its image
    // size only when it has a thumbnail.
    if (f.duration > 0) {
      tgemu::DocAttribute v;
      v.kind = tgemu::AttrKind::Video;
      v.duration = f.duration;
      v.w = f.width;
      v.h = f.height;
      v.supportsStreaming = true;
      attributes.push_back(v);
    } else if (!f.thumb.empty()) {
      tgemu::DocAttribute size;
      size.kind = tgemu::AttrKind::ImageSize;
      size.w = f.width;
      size.h = f.height;
      attributes.push_back(size);
    }
    if (!f.thumb.empty())
      thumbs.push_back({"m", 160, 120, std::make_shared<const std::string>(std::move(f.thumb))});
    int64_t doc = world.storeDocument(std::move(f.bytes), f.mime, std::move(attributes), std::move(thumbs));
    post(world, channelId, caption, doc);
  }
  // The faces document, as a device that analysed the photos would leave it.
  const int64_t faces = world.storeDocument(gzipCompress(sampleFaces(shots, now)), "application/gzip",
                                            {fileNameAttribute(sharedFileName(SharedKind::Faces))}, {});
  // The faces JSON was stored gzipped under the shared faces file name; here it is posted with the
  // shared caption.
  post(world, channelId, sharedCaptionFor({now, std::string(kPlatform), SharedKind::Faces}), faces);
  // The things document: the text read in the pictures with writing (no
  // labels: the demo has no things model either).
  OrderedJson things{{"v", 1}, {"m", "mn3"}, {"photos", OrderedJson::object()}};
  // Each picture with writing maps to a two-element array: an empty first element, then the text
  // read in it.
  for (const auto& [id, text] : written) things["photos"][id] = OrderedJson::array({"", text});
  const int64_t thingsDoc = world.storeDocument(gzipCompress(things.dump()), "application/gzip",
                                                {fileNameAttribute(sharedFileName(SharedKind::Things))}, {});
  post(world, channelId, sharedCaptionFor({now, std::string(kPlatform), SharedKind::Things}), thingsDoc);
  return channelId;
}

// ------------------------------------------------------------ DemoBackend

struct DemoBackend::Running {
  std::shared_ptr<tgemu::Emulator> emulator;
  std::unique_ptr<tgemu::Server> server;
  // Reset in the destructor; the save loop stops once it is gone.
  std::unique_ptr<asio::steady_timer> saver;
  std::vector<tgemu::DcAddress> dcs;
};

DemoBackend::DemoBackend(asio::io_context& io, std::filesystem::path stateDir)
    : m_running(std::make_shared<Running>()) {
  std::error_code ec;
  // The folder is made if missing; a failure there, or a non-folder at that path, stops the demo.
  std::filesystem::create_directories(stateDir, ec);
  if (ec || !std::filesystem::is_directory(stateDir))
    throw Error("Não foi possível abrir a pasta da demonstração: {0}", {stateDir.string()});
  // Narrowed to the owner's read, write and search permissions; a failure here is ignored.
  std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);

  tgemu::EmulatorOptions options;
  options.world.dcs = kDemoDcs;
  options.stateDir = stateDir.string();
  m_running->emulator = std::make_shared<tgemu::Emulator>(options);
  // writeSampleDrive is the seeding step for the account; the channel id it returns is not needed
  // here.
  tgemu::seedDemo(m_running->emulator->world(), [](tgemu::World& world, const tgemu::Account& account) {
    writeSampleDrive(world, account);
  });
  // Saved at once, so the seeded drive is on disk before the server starts.
  m_running->emulator->saveIfChanged();

  m_running->server = std::make_unique<tgemu::Server>(io, *m_running->emulator, m_running->emulator);
  // Port 0 lets the system choose a free port for each of the two data centres.
  auto dcs = m_running->server->listen("127.0.0.1", 0, kDemoDcs);
  if (!dcs.ok()) throw dcs.error();
  m_running->dcs = dcs.value();

  m_running->saver = std::make_unique<asio::steady_timer>(io);
  armSaver(m_running);
}

// Saves changed state every second. The callback holds a weak pointer, so it stops instead of
// re-arming once Running is gone or its timer is reset or cancelled. A failed save is logged and
// the loop goes on.
void DemoBackend::armSaver(const std::shared_ptr<Running>& running) {
  running->saver->expires_after(std::chrono::seconds(1));
  std::weak_ptr<Running> weak = running;
  running->saver->async_wait([weak](const boost::system::error_code& ec) {
    auto r = weak.lock();
    if (ec || !r || !r->saver) return;
    try {
      r->emulator->saveIfChanged();
    } catch (const std::exception& e) {
      logWarn("demo", std::string("saving the demo state failed: ") + e.what());
    }
    armSaver(r);
  });
}

DemoBackend::~DemoBackend() {
  if (!m_running) return;
  m_running->saver.reset();  // cancels the pending save
  // The server stops before the last save, and a failure of that save is logged rather than thrown
  // out of the destructor.
  m_running->server->stop();
  try {
    m_running->emulator->saveIfChanged();
  } catch (const std::exception& e) {
    logWarn("demo", std::string("saving the demo state failed: ") + e.what());
  }
}

void DemoBackend::save() { m_running->emulator->save(); }

// Maps each listening data centre's id to its host and port, and pairs them with the emulator's
// RSA public key as a test-server configuration.
telegram::ServerConfig DemoBackend::servers() const {
  std::map<int, telegram::DcAddress> dcs;
  for (const auto& d : m_running->dcs)
    dcs[d.id] = telegram::DcAddress{d.host, static_cast<uint16_t>(d.port)};
  return telegram::ServerConfig::testServers(std::move(dcs), m_running->emulator->rsa().publicPem());
}

// The sign-in number gets a leading plus, while the emulator's lookups use kDemoPhone as it is.
std::string DemoBackend::phone() const { return std::string("+") + tgemu::kDemoPhone; }

std::string DemoBackend::code() const { return m_running->emulator->world().options().code; }

std::optional<std::string> DemoBackend::password() const {
  const tgemu::Account* account = m_running->emulator->world().accountByPhone(tgemu::kDemoPhone);
  if (!account || account->passwordText.empty()) return std::nullopt;
  return account->passwordText;
}

}  // namespace vantor::engine
