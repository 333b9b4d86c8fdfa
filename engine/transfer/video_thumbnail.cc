/*
 * Builds a video thumbnail by feeding a local file or an in-memory buffer to FFmpeg through a
 * custom I/O context backed by an Input, so the demuxer reads only those bytes and may open
 * nothing else. thumbnailFrom opens the container and picks the best video stream. It seeks near
 * min(1 s, duration / 3) and decodes until a frame reaches that time or the stream ends. It then
 * scales the frame with its pixel aspect corrected, rotates it by the display matrix and passes
 * the RGB pixels to encodeThumbnail. One deadline, set from the timeout, is polled both by
 * FFmpeg's interrupt callback and by the decode loop.
 */
#include "engine/transfer/video_thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef VANTOR_ENGINE_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace vantor::engine {

#ifdef VANTOR_ENGINE_AV
namespace {

using Clock = std::chrono::steady_clock;
// Size of the av_malloc'd buffer given to the AVIOContext; IoDeleter frees it through io->buffer
// rather than the original pointer, since the context may replace its buffer.
constexpr int kIoBuffer = 64 * 1024;

// Where the container's bytes come from.
class Input {
 public:
  virtual ~Input() = default;
  // Returns the number of bytes read, or AVERROR_EOF when none are left, as FFmpeg's read callback
  // expects.
  virtual int read(uint8_t* into, int size) = 0;
  // Returns the new position, or the total size when whence is AVSEEK_SIZE, or -1 on failure.
  virtual int64_t seek(int64_t offset, int whence) = 0;
};

// Owns the FILE and closes it on destruction, so the handle lives as long as the Input that
// thumbnailFrom holds.
class FileInput final : public Input {
 public:
  explicit FileInput(std::FILE* file) : m_file(file) {}
  ~FileInput() override { std::fclose(m_file); }
  int read(uint8_t* into, int size) override {
    const size_t n = std::fread(into, 1, static_cast<size_t>(size), m_file);
    // A read of zero bytes, whether at end of file or after an fread error, is reported as
    // AVERROR_EOF.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
  int64_t seek(int64_t offset, int whence) override {
    // AVSEEK_SIZE only asks for the size: seek to the end to measure, then restore the old
    // position so the next read is unaffected.
    if (whence == AVSEEK_SIZE) {
      const long at = std::ftell(m_file);
      if (std::fseek(m_file, 0, SEEK_END) != 0) return -1;
      const long size = std::ftell(m_file);
      std::fseek(m_file, at, SEEK_SET);
      return size;
    }
    // AVSEEK_FORCE is a hint bit; masking it leaves SEEK_SET, SEEK_CUR or SEEK_END for fseek.
    if (std::fseek(m_file, static_cast<long>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
    return std::ftell(m_file);
  }

 private:
  std::FILE* m_file;
};

// Reads from a view it does not own, so the caller's bytes must outlive thumbnailFrom.
class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::string_view bytes) : m_bytes(bytes) {}
  int read(uint8_t* into, int size) override {
    if (m_at >= m_bytes.size()) return AVERROR_EOF;
    // The read is capped by what remains: 100 bytes with m_at at 90 and size 64 copies 10.
    const size_t n = std::min(m_bytes.size() - m_at, static_cast<size_t>(size));
    std::copy_n(m_bytes.data() + m_at, n, into);
    m_at += n;
    return static_cast<int>(n);
  }
  int64_t seek(int64_t offset, int whence) override {
    const auto size = static_cast<int64_t>(m_bytes.size());
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size;
      case SEEK_SET:
        to = offset;
        break;
      case SEEK_CUR:
        to = static_cast<int64_t>(m_at) + offset;
        break;
      case SEEK_END:
        to = size + offset;
        break;
      default:
        return -1;
    }
    // Positions outside 0..size are refused, so m_at never passes the end; a position equal to
    // size is allowed, and the next read then returns EOF.
    if (to < 0 || to > size) return -1;
    m_at = static_cast<size_t>(to);
    return to;
  }

 private:
  std::string_view m_bytes;
  size_t m_at = 0;
};

// Forwards FFmpeg's C callbacks to the Input passed as the opaque pointer.
int readPacket(void* opaque, uint8_t* into, int size) {
  return static_cast<Input*>(opaque)->read(into, size);
}
int64_t seekInput(void* opaque, int64_t offset, int whence) {
  return static_cast<Input*>(opaque)->seek(offset, whence);
}

// A container never opens anything besides the bytes it was given.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// A nonzero result makes blocking demuxer calls give up once the deadline has passed.
int pastDeadline(void* opaque) { return Clock::now() >= *static_cast<Clock::time_point*>(opaque) ? 1 : 0; }

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Clockwise rotation a player applies, in quarter turns (0..3).
int quarterTurns(const AVStream* stream) {
  // A display matrix is 3×3 int32; missing or too-short side data counts as no rotation.
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(angle)) return 0;
  // av_display_rotation_get returns a counterclockwise angle, hence the negation. A matrix angle
  // of 90 gives -90, which is -1 turn and normalises to 3 (((-1 % 4) + 4) % 4).
  const long turns = std::lround(angle / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

// Packed RGB `w` × `h` turned clockwise by `turns` quarter turns.
std::vector<uint8_t> rotate(const std::vector<uint8_t>& rgb, int w, int h, int turns) {
  if (turns == 0) return rgb;
  std::vector<uint8_t> out(rgb.size());
  // ow is the output row width: the same for a half turn, the old height for one or three quarter
  // turns.
  const int ow = turns == 2 ? w : h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nx = 0, ny = 0;
      if (turns == 1) {
        // One quarter turn clockwise sends (x, y) to (h-1-y, x). With w=4 and h=2, the top-left
        // pixel lands at (1, 0), the top-right of the 2-wide output.
        nx = h - 1 - y;
        ny = x;
      } else if (turns == 2) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else {
        // Three quarter turns send (x, y) to (y, w-1-x), so the top-left pixel goes to the
        // bottom-left.
        nx = y;
        ny = w - 1 - x;
      }
      std::copy_n(&rgb[(static_cast<size_t>(y) * w + x) * 3], 3,
                  &out[(static_cast<size_t>(ny) * ow + nx) * 3]);
    }
  }
  return out;
}

// input owns the reader, while io holds only a raw pointer to it. As a parameter, input is
// destroyed after every local that uses it.
std::optional<Thumbnail> thumbnailFrom(std::unique_ptr<Input> input, std::chrono::milliseconds timeout) {
  auto deadline = std::make_unique<Clock::time_point>(Clock::now() + timeout);
  // A zero or negative timeout returns before anything is read.
  if (timeout.count() <= 0) return std::nullopt;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return std::nullopt;
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, kIoBuffer, 0, input.get(), readPacket, nullptr, seekInput));
  if (!io) {
    // When the context was not created, the buffer still belongs here and must be freed.
    av_free(buffer);
    return std::nullopt;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::nullopt;
  raw->pb = io.get();
  // With CUSTOM_IO, avformat_close_input leaves pb alone, so io stays its only owner.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Refusing every open keeps container formats that reference other files or addresses from
  // reading anything beyond pb.
  raw->io_open = refuseOpen;
  raw->interrupt_callback.callback = pastDeadline;
  raw->interrupt_callback.opaque = deadline.get();
  if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) return std::nullopt;  // frees `raw`
  // format is declared after io, so it is closed first, while its pb is still valid.
  std::unique_ptr<AVFormatContext, FormatDeleter> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
  const AVCodec* codec = nullptr;
  // The decoder comes back with the stream, so a video stream with no available decoder is
  // rejected.
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return std::nullopt;
  AVStream* stream = format->streams[index];
  std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return std::nullopt;
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;

  double duration = 0;
  // The container duration (in AV_TIME_BASE units) is preferred, then the stream's (in its own
  // time base); the duration stays 0 when neither is known.
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    duration = static_cast<double>(format->duration) / AV_TIME_BASE;
  else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  // A 3 s video gives 1.0 (the cap), 1.5 s gives 0.5, 0.6 s gives 0.2, and an unknown duration
  // gives 2/3.
  const double at = std::min(1.0, (duration > 0 ? duration : 2.0) / 3.0);
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  // target is in the stream's time base, offset by start_time: 0.5 s with a 1/12800 base and start
  // 0 is 6400. AVSEEK_FLAG_BACKWARD lands at or before it, so the loop below decodes forward to
  // target; the decoder is flushed only after a successful seek.
  const int64_t target =
      start + av_rescale_q(static_cast<int64_t>(at * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
  // A failed seek just decodes from the start.
  if (av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) >= 0)
    avcodec_flush_buffers(decoder.get());

  // frame receives each decoded picture, and chosen keeps the latest one, so the last decoded
  // frame stands if target is never reached.
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc()), chosen(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!frame || !chosen || !packet) return std::nullopt;
  // have means a frame was decoded, reached ends the search, and draining means input is exhausted
  // and the decoder was sent the flush packet.
  bool have = false, reached = false, draining = false;
  while (!reached) {
    // The interrupt callback covers demuxer I/O; this check also bounds time spent decoding.
    if (Clock::now() >= *deadline) return std::nullopt;
    if (!draining) {
      // Read errors and end of file both switch to draining; the null packet makes the decoder
      // give up the frames it still holds.
      const int rc = av_read_frame(format.get(), packet.get());
      if (rc < 0) {
        draining = true;
        avcodec_send_packet(decoder.get(), nullptr);
      } else {
        // Packets of other streams are dropped; a send error is ignored and later packets still go
        // in.
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    // Takes every frame the input produced; EAGAIN means the decoder needs more input.
    while (true) {
      const int rc = avcodec_receive_frame(decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) {
        reached = true;  // end of stream: the last frame stands
        break;
      }
      av_frame_unref(chosen.get());
      av_frame_move_ref(chosen.get(), frame.get());
      have = true;
      const int64_t pts = chosen->best_effort_timestamp;
      // Frames without a timestamp are kept but never end the search.
      if (pts != AV_NOPTS_VALUE && pts >= target) {
        reached = true;
        break;
      }
    }
  }
  // Without a decoded frame of positive size there is nothing to scale.
  if (!have || chosen->width <= 0 || chosen->height <= 0) return std::nullopt;

  // What a player shows: square pixels, then the container's rotation.
  AVRational aspect = chosen->sample_aspect_ratio;
  // The frame's aspect ratio comes first, then the stream's; an invalid or 1:1 ratio leaves the
  // coded width.
  if (aspect.num <= 0 || aspect.den <= 0) aspect = stream->sample_aspect_ratio;
  int shownW = chosen->width;
  if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
    shownW = std::max(1, static_cast<int>(std::lround(chosen->width * av_q2d(aspect))));
  const int shownH = chosen->height;
  const int turns = quarterTurns(stream);
  // An odd number of quarter turns swaps the displayed width and height.
  const bool sideways = turns % 2 == 1;
  Thumbnail out;
  out.width = sideways ? shownH : shownW;
  out.height = sideways ? shownW : shownH;
  out.duration = duration;
  // The frame is scaled before rotating, so for a sideways video the box's sides swap for scaling
  // and rotate turns them back. A 64×48 frame turned once shows as 48×64, scales to 64×48 and
  // rotates to 48×64.
  const auto [boxW, boxH] = thumbnailBox(out.width, out.height);
  const int scaledW = sideways ? boxH : boxW;
  const int scaledH = sideways ? boxW : boxH;
  std::unique_ptr<SwsContext, ScaleDeleter> scale(
      sws_getContext(chosen->width, chosen->height, static_cast<AVPixelFormat>(chosen->format), scaledW,
                     scaledH, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scale) return std::nullopt;
  // The extra 64 bytes give sws_scale room past the last row; they are trimmed before rotating.
  std::vector<uint8_t> rgb(static_cast<size_t>(scaledW) * scaledH * 3 + 64);
  uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  // One packed RGB24 plane, 3 bytes per pixel, rows without padding.
  int strides[4] = {scaledW * 3, 0, 0, 0};
  // An output height of zero or less counts as failure.
  if (sws_scale(scale.get(), chosen->data, chosen->linesize, 0, chosen->height, planes, strides) <= 0)
    return std::nullopt;
  rgb.resize(static_cast<size_t>(scaledW) * scaledH * 3);
  const std::vector<uint8_t> shown = rotate(rgb, scaledW, scaledH, turns);
  // After rotation the pixels are boxW × boxH, the size encodeThumbnail is told.
  auto jpeg = encodeThumbnail(shown.data(), boxW, boxH);
  if (!jpeg) return std::nullopt;
  out.jpeg = std::move(*jpeg);
  return out;
}

}  // namespace

// Video thumbnails also depend on the picture encoder being available.
bool videoThumbnailsAvailable() { return thumbnailsAvailable(); }

std::optional<Thumbnail> videoThumbnailFile(const std::filesystem::path& path,
                                            std::chrono::milliseconds timeout) {
  // Ownership of the open file passes to FileInput, which closes it.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  // Exceptions thrown while decoding, such as allocation failures in the vectors, become no
  // thumbnail.
  try {
    return thumbnailFrom(std::make_unique<FileInput>(file), timeout);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Thumbnail> videoThumbnail(std::string_view bytes, std::chrono::milliseconds timeout) {
  // Empty input returns before FFmpeg is touched.
  if (bytes.empty()) return std::nullopt;
  try {
    return thumbnailFrom(std::make_unique<MemoryInput>(bytes), timeout);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

#else

// Built without FFmpeg, no call produces a thumbnail.
bool videoThumbnailsAvailable() { return false; }
std::optional<Thumbnail> videoThumbnailFile(const std::filesystem::path&, std::chrono::milliseconds) {
  return std::nullopt;
}
std::optional<Thumbnail> videoThumbnail(std::string_view, std::chrono::milliseconds) { return std::nullopt; }

#endif

}  // namespace vantor::engine
