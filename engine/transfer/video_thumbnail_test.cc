/*
 * Tests encode small synthetic MP4s into a per-test temp directory, make thumbnails from them and
 * decode the JPEGs with FFmpeg's MJPEG decoder to check sizes and luma at chosen pixels.
 * frameLevel gives the gray level each frame carries, so the centre pixel identifies which frame
 * was picked. Tests are skipped when the build cannot make video thumbnails. The upload test
 * checks that a video's thumbnail, duration and size reach the stored document.
 */
#include "engine/transfer/video_thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/transfer/fake_files.h"
#include "engine/transfer/upload.h"

#ifdef VANTOR_ENGINE_AV
#include "engine/transfer/test_video.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// A decoded JPEG's size and luma plane (full range).
struct Luma {
  int width = 0;
  int height = 0;
  std::vector<int> y;
  // Row-major lookup, row * width + x, one int per pixel.
  int at(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
};

// Returns width 0 and no pixels if decoding fails, so size assertions fail rather than reading
// pixels.
Luma decodeJpeg(const std::string& jpeg) {
  Luma out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(dec, codec, nullptr) >= 0 && av_new_packet(packet, static_cast<int>(jpeg.size())) >= 0) {
    std::copy(jpeg.begin(), jpeg.end(), packet->data);
    if (avcodec_send_packet(dec, packet) >= 0 && avcodec_receive_frame(dec, frame) >= 0) {
      out.width = frame->width;
      out.height = frame->height;
      // Copies only plane 0, skipping any linesize padding beyond the width.
      for (int r = 0; r < frame->height; ++r)
        for (int x = 0; x < frame->width; ++x) out.y.push_back(frame->data[0][r * frame->linesize[0] + x]);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  return out;
}

// A level written in limited range as a JPEG's full-range luma.
int fullRange(int level) { return static_cast<int>(std::lround((level - 16) * 255.0 / 219.0)); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VideoThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!videoThumbnailsAvailable()) GTEST_SKIP() << "built without FFmpeg or libvips";
    // The pid and test name keep parallel runs and separate tests from sharing files.
    dir = fs::temp_directory_path() / ("vantor-video-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing in TearDown.
    fs::remove_all(dir, ec);
  }
  fs::path make(const std::string& name, const testing::VideoShape& shape) {
    fs::path p = dir / name;
    // A failed encode is recorded, but the path is still returned so the test goes on and fails at
    // the thumbnail.
    if (!testing::writeVideo(p, shape)) ADD_FAILURE() << "could not encode " << name;
    return p;
  }
  fs::path dir;
};

TEST_F(VideoThumbnailTest, FrameAtOneSecondOrAThirdOfShortVideosWithDurationAndSize) {
  struct Case {
    int frames, width, height;
    int expectFrame;  // 10 frames per second
    int thumbW, thumbH;
  };
  // At 10 frames per second, 30 frames picks frame 10 at 1 s, 15 picks 5 at 0.5 s and 6 picks 2 at
  // 0.2 s; the 640×360 video is scaled to 320×180.
  for (Case c : {Case{30, 64, 48, 10, 64, 48}, Case{15, 64, 48, 5, 64, 48}, Case{6, 64, 48, 2, 64, 48},
                 Case{30, 640, 360, 10, 320, 180}}) {
    testing::VideoShape shape;
    shape.frames = c.frames;
    shape.width = c.width;
    shape.height = c.height;
    const fs::path file = make("v" + std::to_string(c.frames) + "-" + std::to_string(c.width) + ".mp4", shape);
    auto thumb = videoThumbnailFile(file);
    ASSERT_TRUE(thumb) << c.frames << " frames";
    EXPECT_EQ(thumb->width, c.width);
    EXPECT_EQ(thumb->height, c.height);
    ASSERT_TRUE(thumb->duration);
    // The duration must be within 0.15 s of frames / 10.
    EXPECT_NEAR(*thumb->duration, c.frames / 10.0, 0.15);
    EXPECT_LT(thumb->jpeg.size(), kThumbnailTarget);
    const Luma luma = decodeJpeg(thumb->jpeg);
    ASSERT_EQ(luma.width, c.thumbW);
    ASSERT_EQ(luma.height, c.thumbH);
    // A tolerance of 3 levels absorbs JPEG loss.
    EXPECT_NEAR(luma.at(c.thumbW / 2, c.thumbH / 2), fullRange(testing::frameLevel(shape, c.expectFrame)), 3)
        << c.frames << " frames: not frame " << c.expectFrame;
  }
}

TEST_F(VideoThumbnailTest, RotationIsAppliedAsAPlayerShowsIt) {
  testing::VideoShape shape;
  shape.marked = true;  // white left quarter
  shape.rotation = 90;
  auto thumb = videoThumbnailFile(make("turned.mp4", shape));
  ASSERT_TRUE(thumb);
  // The reported size is the displayed one, with width and height swapped by the quarter turn.
  EXPECT_EQ(thumb->width, 48);
  EXPECT_EQ(thumb->height, 64);
  const Luma luma = decodeJpeg(thumb->jpeg);
  ASSERT_EQ(luma.width, 48);
  ASSERT_EQ(luma.height, 64);
  // Turned clockwise, the left edge becomes the top.
  EXPECT_GT(luma.at(24, 3), 200);
  // The bottom stays dark, which rules out a counterclockwise turn.
  EXPECT_LT(luma.at(24, 60), 150);
}

TEST_F(VideoThumbnailTest, BytesInMemoryGiveTheSameThumbnailAsTheFile) {
  testing::VideoShape shape;
  const fs::path file = make("same.mp4", shape);
  auto fromFile = videoThumbnailFile(file);
  auto fromBytes = videoThumbnail(slurp(file));
  ASSERT_TRUE(fromFile && fromBytes);
  // Identical JPEG bytes show that both readers feed the decoder the same way.
  EXPECT_EQ(fromFile->jpeg, fromBytes->jpeg);
}

TEST_F(VideoThumbnailTest, NothingForGarbageMissingFilesOrATimeOutAlreadyPast) {
  testing::VideoShape shape;
  const fs::path file = make("ok.mp4", shape);
  // A timeout of zero gives nothing, even for a valid file.
  EXPECT_FALSE(videoThumbnailFile(file, std::chrono::milliseconds(0)));
  EXPECT_FALSE(videoThumbnail(testing::pattern(100000)));
  EXPECT_FALSE(videoThumbnail(""));
  EXPECT_FALSE(videoThumbnailFile(dir / "missing.mp4"));
  // A playlist names other addresses: nothing of it is opened.
  std::ofstream(dir / "list.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                  << file.string() << "\n#EXT-X-ENDLIST\n";
  // Whatever format is detected, the listed file is never opened through it, so no thumbnail
  // results.
  EXPECT_FALSE(videoThumbnailFile(dir / "list.mp4"));
}

TEST_F(VideoThumbnailTest, UploadedVideoCarriesItsThumbnailAndVideoAttribute) {
  testing::VideoShape shape;
  shape.width = 640;
  shape.height = 360;
  const fs::path file = make("clip.mp4", shape);
  shape.firstLevel = 30;  // other content, or the second upload is a copy of the first
  const fs::path other = make("other.mp4", shape);
  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  Uploader up(io.get_executor(), files, index);
  // From the file itself and from a source that only reads bytes.
  for (bool onDisk : {true, false}) {
    UploadSource source =
        onDisk ? fileSource(file, "video/mp4") : memorySource("other.mp4", slurp(other), "video/mp4");
    DriveItem item = testing::runTask(io, up.upload(std::move(source), "root"));
    EXPECT_TRUE(item.hasThumb) << onDisk;
    const auto* doc = files.docOfMessage(item.parts[0].msgId);
    ASSERT_TRUE(doc && doc->imageSize) << onDisk;
    EXPECT_TRUE(doc->video);
    // The stored document keeps the full 640×360 size and the duration, while its thumbnail is 320
    // wide.
    EXPECT_NEAR(doc->duration, 3.0, 0.15);
    EXPECT_EQ(doc->imageSize->width, 640);
    EXPECT_EQ(doc->imageSize->height, 360);
    EXPECT_EQ(decodeJpeg(doc->thumb).width, 320);
  }
}

}  // namespace
}  // namespace vantor::engine

#endif  // VANTOR_ENGINE_AV
