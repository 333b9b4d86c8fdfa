// Small videos made at test time with FFmpeg's own MPEG-4 encoder in an MP4
// container: every frame one flat grey level (frame i has level
// `firstLevel + step × i`), with a white left quarter when `marked`, so a
// test can tell which frame a thumbnail shows and which way up it is.
// Tests only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace vantor::engine::testing {

struct VideoShape {
  int width = 64;
  int height = 48;
  int fps = 10;
  int frames = 30;
  int firstLevel = 20;
  int step = 6;
  bool marked = false;
  int rotation = 0;  // degrees a player turns it clockwise (display matrix)
};

// The luma a frame was written with.
inline int frameLevel(const VideoShape& shape, int frame) { return shape.firstLevel + shape.step * frame; }

// Writes `shape` to `path`; false when this FFmpeg cannot.
inline bool writeVideo(const std::filesystem::path& path, const VideoShape& shape) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return false;
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) < 0 || !format) return false;
  AVStream* stream = avformat_new_stream(format, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  bool ok = stream && enc;
  if (ok) {
    enc->width = shape.width;
    enc->height = shape.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, shape.fps};
    enc->framerate = AVRational{shape.fps, 1};
    enc->gop_size = 12;
    enc->max_b_frames = 0;
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 2;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = avcodec_open2(enc, codec, nullptr) >= 0 &&
         avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
  }
  if (ok && shape.rotation != 0) {
    auto* matrix = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    ok = matrix != nullptr;
    // Set as a clockwise turn (read back as counter-clockwise).
    if (ok) av_display_rotation_set(matrix, shape.rotation);
  }
  if (ok) {
    stream->time_base = enc->time_base;
    ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  ok = ok && frame && packet;
  auto drain = [&]() {
    while (avcodec_receive_packet(enc, packet) >= 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) ok = false;
    }
  };
  if (ok) {
    frame->format = enc->pix_fmt;
    frame->width = shape.width;
    frame->height = shape.height;
    ok = av_frame_get_buffer(frame, 0) >= 0;
  }
  for (int i = 0; ok && i < shape.frames; ++i) {
    ok = av_frame_make_writable(frame) >= 0;
    const int level = frameLevel(shape, i);
    for (int y = 0; y < shape.height; ++y)
      for (int x = 0; x < shape.width; ++x)
        frame->data[0][y * frame->linesize[0] + x] =
            static_cast<uint8_t>(shape.marked && x < shape.width / 4 ? 235 : level);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < shape.height / 2; ++y)
        for (int x = 0; x < shape.width / 2; ++x) frame->data[p][y * frame->linesize[p] + x] = 128;
    frame->pts = i;
    ok = ok && avcodec_send_frame(enc, frame) >= 0;
    drain();
  }
  if (ok) {
    avcodec_send_frame(enc, nullptr);
    drain();
    ok = av_write_trailer(format) >= 0;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  if (format->pb) avio_closep(&format->pb);
  avformat_free_context(format);
  return ok;
}

}  // namespace vantor::engine::testing
