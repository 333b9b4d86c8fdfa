/*
 * Tests the thumbnail maker on synthetic inputs: PNGs built byte by byte with zlib, and JPEG sizes
 * read back from the frame header. It checks scaling and rejection rules directly. It also checks
 * the Uploader's use of thumbnails: the thumbnail and full size sent with a one-piece picture, the
 * disk and memory size limits, a source's own thumbnail, and files that get none. Tests that need
 * libvips skip themselves when thumbnailsAvailable() is false.
 */
#include "engine/transfer/thumbnail.h"

#include <gtest/gtest.h>

#include "engine/transfer/fake_files.h"
#include "engine/transfer/upload.h"

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace vantor::engine {
namespace {

void put32(std::string& out, uint32_t v) {
  // Writes `v` big-endian, the byte order PNG lengths, sizes and CRCs use.
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

// A PNG of `w` × `h` pixels, 3 bands (RGB) or 4 (with transparency), noisy
// so that it does not compress to nothing.
std::string png(int w, int h, int bands) {
  // Seeding the noise with w+h gives each size its own bytes, so the compressed data and the JPEG
  // sizes differ from case to case.
  const std::string pixels = testing::pattern(static_cast<size_t>(w) * h * bands, static_cast<uint32_t>(w + h));
  std::string rows;
  // Each row is prefixed with a 0 filter byte, meaning the row is stored unfiltered.
  for (int y = 0; y < h; ++y) rows += '\0' + pixels.substr(static_cast<size_t>(y) * w * bands, static_cast<size_t>(w) * bands);
  uLongf packedSize = compressBound(rows.size());
  std::string packed(packedSize, '\0');
  // compress may shrink packedSize in place to the real output length, which the resize then
  // keeps.
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  packed.resize(packedSize);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    // The CRC covers the type and the data, but not the length.
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  // 8 bits per sample, a colour type with alpha when bands is 4 and without it otherwise, then
  // default compression, filter and no interlacing.
  ihdr += std::string{8, static_cast<char>(bands == 4 ? 6 : 2), 0, 0, 0};
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return out;
}

// Width and height from a JPEG's frame header.
std::pair<int, int> sizeOfJpeg(const std::string& jpeg) {
  // Scanning starts at offset 2, after the first marker. Each segment is skipped by its 2 marker
  // bytes plus its stated length, which counts its own two length bytes.
  size_t i = 2;
  // Requiring i+9 < size keeps every byte read below, up to i+8, inside the string; a non-0xFF
  // byte or the end gives {0, 0}.
  while (i + 9 < jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    const size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    if (marker >= 0xC0 && marker <= 0xC3) {
      auto at = [&](size_t k) { return static_cast<int>(static_cast<unsigned char>(jpeg[k])); };
      // The frame header stores the height at i+5..6 before the width at i+7..8, so the pair is
      // reordered into width then height.
      return {at(i + 7) << 8 | at(i + 8), at(i + 5) << 8 | at(i + 6)};
    }
    i += 2 + length;
  }
  return {0, 0};
}

TEST(Thumbnail, LongerSideAtMost320AndNeverEnlarged) {
  if (!thumbnailsAvailable()) GTEST_SKIP() << "built without libvips";
  struct Case {
    int w, h, bands, tw, th;
  };
  // 400×900 scales by 320/900 ≈ 0.356, so the width is lround(142.2) = 142. 100×80 is smaller than
  // the box and stays as it is. 2000×1 keeps a height of 1. The 4-band case also exercises
  // flattening.
  for (Case c : {Case{1000, 500, 3, 320, 160}, Case{400, 900, 4, 142, 320}, Case{100, 80, 3, 100, 80},
                 Case{2000, 1, 3, 320, 1}}) {
    auto thumb = imageThumbnail(png(c.w, c.h, c.bands), "image/png");
    ASSERT_TRUE(thumb) << c.w << "x" << c.h;
    // The reported size is the source picture's, not the thumbnail's.
    EXPECT_EQ(thumb->width, c.w);
    EXPECT_EQ(thumb->height, c.h);
    EXPECT_LT(thumb->jpeg.size(), kThumbnailTarget) << c.w << "x" << c.h;
    EXPECT_EQ(thumb->jpeg.substr(0, 2), "\xFF\xD8");
    auto [tw, th] = sizeOfJpeg(thumb->jpeg);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, NoneForSvgGarbageOrOtherTypes) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
  EXPECT_FALSE(imageThumbnail(svg, "image/svg+xml"));
  // Noise labelled image/png passes the type check but does not decode; the PDF type is refused
  // before any decoding; empty bytes are refused by the size check.
  EXPECT_FALSE(imageThumbnail(testing::pattern(5000), "image/png"));
  EXPECT_FALSE(imageThumbnail(png(50, 50, 3), "application/pdf"));
  EXPECT_FALSE(imageThumbnail("", "image/jpeg"));
}

TEST(Thumbnail, OnePiecePictureIsSentWithItsThumbnailAndSize) {
  if (!thumbnailsAvailable()) GTEST_SKIP() << "built without libvips";
  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  Uploader up(io.get_executor(), files, index);
  WorkerPool pool(1);
  UploaderOptions withPool;
  withPool.pool = &pool;
  Uploader pooled(io.get_executor(), files, index, withPool);
  // The same result is required whether the uploader encodes inline or on the one-thread worker
  // pool.
  for (Uploader* u : {&up, &pooled}) {
    DriveItem item = testing::runTask(io, u->upload(memorySource("a.png", png(640, 480, 3), "image/png"), "root"));
    EXPECT_TRUE(item.hasThumb);
    const auto* doc = files.docOfMessage(item.parts[0].msgId);
    ASSERT_TRUE(doc->imageSize);
    EXPECT_EQ(doc->imageSize->width, 640);
    EXPECT_EQ(doc->imageSize->height, 480);
    // The document carries the full 640×480 as its image size, while its thumbnail is scaled by
    // 0.5 to 320×240.
    EXPECT_EQ(sizeOfJpeg(doc->thumb), (std::pair<int, int>{320, 240}));
  }
}

// A real picture followed by zeros up to `size` bytes (decoders stop at the
// picture's end; the file stays sparse on disk).
std::filesystem::path paddedPicture(const std::filesystem::path& dir, const std::string& name, int64_t size) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << png(640, 480, 3);
  // Growing the file appends zeros after the real PNG, which the decoder never reaches, so the
  // test needs no large write.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
  return path;
}

TEST(Thumbnail, BigPicturesFromTheDiskUpTo80MiBNotPastTheReadLimitFromMemory) {
  if (!thumbnailsAvailable()) GTEST_SKIP() << "built without libvips";
  const auto dir = std::filesystem::temp_directory_path() / ("vantor-thumb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  Uploader up(io.get_executor(), files, index);
  constexpr int64_t kMiB = 1024 * 1024;
  struct Case {
    int64_t size;
    bool onDisk;
    bool expected;
  };
  // On disk the limit is kThumbnailImageLimit (80 MiB), counted inclusively, so one byte more
  // gives nothing. Without a local file the content is read into memory, and kThumbnailReadLimit
  // (40 MiB) applies instead, also inclusively.
  for (Case c : {Case{60 * kMiB, true, true}, Case{80 * kMiB, true, true}, Case{80 * kMiB + 1, true, false},
                 Case{40 * kMiB, false, true}, Case{40 * kMiB + 1, false, false}}) {
    const auto path = paddedPicture(dir, "big.png", c.size);
    UploadSource source = fileSource(path, "image/png");
    // Clearing `file` makes makeThumbnail take the in-memory path.
    if (!c.onDisk) source.file.reset();  // as a source that can only read bytes
    auto thumb = testing::runTask(io, up.makeThumbnail(source, "image/png"));
    EXPECT_EQ(thumb.has_value(), c.expected) << c.size << (c.onDisk ? " on disk" : " in memory");
    if (thumb) EXPECT_EQ(sizeOfJpeg(thumb->jpeg), (std::pair<int, int>{320, 240}));
  }
  // A name with what libvips would read as loader options is just a name.
  const auto odd = paddedPicture(dir, "odd.png[shrink=8]", 1000);
  UploadSource source = fileSource(odd, "image/png");
  auto thumb = testing::runTask(io, up.makeThumbnail(source, "image/png"));
  ASSERT_TRUE(thumb);
  // A width of 640 shows the whole picture was decoded, and that "[shrink=8]" was not applied as a
  // loader option.
  EXPECT_EQ(thumb->width, 640);
  std::filesystem::remove_all(dir);
}

TEST(Thumbnail, ASourcesOwnThumbnailIsUsedAsIs) {
  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  Uploader up(io.get_executor(), files, index);
  UploadSource source = memorySource("a.png", "not a picture", "image/png");
  // The source's own thumbnail is returned untouched, even though the source's bytes are not a
  // picture.
  source.thumb = []() -> Task<std::optional<Thumbnail>> { co_return Thumbnail{"\xFF\xD8ready", 10, 20, {}}; };
  auto thumb = testing::runTask(io, up.makeThumbnail(source, "image/png"));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->jpeg, "\xFF\xD8ready");
  // For a non-picture type no thumbnail is made, even though the source offers one.
  EXPECT_FALSE(testing::runTask(io, up.makeThumbnail(source, "application/pdf")));
}

TEST(Thumbnail, OtherFilesGoWithout) {
  asio::io_context io;
  testing::FakeFiles files;
  testing::MemoryIndex index;
  Uploader up(io.get_executor(), files, index);
  DriveItem item = testing::runTask(io, up.upload(memorySource("a.txt", "texto", "text/plain"), "root"));
  EXPECT_FALSE(item.hasThumb);
  // No thumbnail also means no image size is sent with the document.
  EXPECT_FALSE(files.docOfMessage(item.parts[0].msgId)->imageSize);
}

}  // namespace
}  // namespace vantor::engine
