/*
 * Tests the picture decoder and square JPEG encoder against pictures built here byte by byte and a
 * few fixture files. The png helper writes a minimal PNG (signature, IHDR, one zlib-compressed
 * IDAT, IEND) from raw 8-bit samples, and pngHeader rewrites only its declared size. Each test
 * checks sizes after scaling, conversion to three-band RGB on white, refusal of what is not a
 * picture, and the worded reasons. The fixture runs skip when libvips is absent, except under CI.
 */
#include "engine/transfer/picture_pixels.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/transfer/thumbnail.h"

namespace vantor::engine {
namespace {

// Writes v big-endian, most significant byte first, as PNG lengths, sizes and CRCs require.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

// A PNG of 8-bit samples: colour type 0 (grey), 2 (RGB) or 6 (RGBA).
std::string png(int w, int h, int colourType, const std::string& pixels) {
  // Samples per pixel: 1 for grey, 3 for RGB, 4 for RGBA; any other colour type is treated as
  // four.
  const int bands = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
  std::string rows;
  // Each row is prefixed with filter byte 0 (no filter), so the compressed data is the samples as
  // given, row by row.
  for (int y = 0; y < h; ++y) rows += '\0' + pixels.substr(static_cast<size_t>(y) * w * bands, static_cast<size_t>(w) * bands);
  uLongf packedSize = compressBound(rows.size());
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  packed.resize(packedSize);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // A chunk is its data length, then type and data, then a CRC-32 computed over type and data
  // only, not over the length.
  auto chunk = [&](const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  // Bit depth 8, the colour type, then compression, filter and interlace methods all 0.
  ihdr += std::string{8, static_cast<char>(colourType), 0, 0, 0};
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return out;
}

// w × h × bands bytes all equal to level: a single flat colour, so any resampled pixel should keep
// that value.
std::string flat(int w, int h, int bands, uint8_t level) {
  return std::string(static_cast<size_t>(w) * h * bands, static_cast<char>(level));
}

class PicturePixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!picturePixelsAvailable()) {
      // Under CI a build without libvips fails the test instead of quietly skipping it.
      if (std::getenv("CI")) FAIL() << "built without libvips";
      GTEST_SKIP() << "built without libvips";
    }
  }
};

// Worked case: 4000 × 1000 with a limit of 1800 scales by 0.45 to 1800 × 450, while 600 × 3000
// scales by 0.6 to 360 × 1800.
TEST_F(PicturePixelsTest, ScalesTheLongerSideDownAndNeverUp) {
  struct Case {
    int w, h, longest, wantW, wantH;
  } cases[] = {
      {4000, 1000, 1800, 1800, 450},
      {600, 3000, 1800, 360, 1800},
      {50, 20, 1800, 50, 20},  // never enlarged
      {1800, 1800, 1800, 1800, 1800},
      {800, 600, 1280, 800, 600},  // under the face analysis' 1,280: as it is
  };
  for (const auto& c : cases) {
    auto pixels = decodePicture(png(c.w, c.h, 2, flat(c.w, c.h, 3, 90)), c.longest);
    ASSERT_TRUE(pixels) << c.w << "x" << c.h;
    EXPECT_EQ(pixels->width, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(pixels->height, c.wantH) << c.w << "x" << c.h;
    ASSERT_EQ(pixels->rgb.size(), static_cast<size_t>(c.wantW) * c.wantH * 3);
    // The middle byte of a flat picture may drift by one through resampling and colour conversion.
    EXPECT_NEAR(pixels->rgb[pixels->rgb.size() / 2], 90, 1);
  }
}

TEST_F(PicturePixelsTest, GreyAndTransparentPicturesEndAsRgbOnWhite) {
  // Grey: three equal bands.
  auto grey = decodePicture(png(8, 8, 0, flat(8, 8, 1, 40)), 100);
  ASSERT_TRUE(grey);
  ASSERT_EQ(grey->rgb.size(), 8u * 8 * 3);
  EXPECT_EQ(grey->rgb[0], grey->rgb[1]);
  EXPECT_EQ(grey->rgb[1], grey->rgb[2]);
  EXPECT_NEAR(grey->rgb[0], 40, 1);

  // Fully transparent black pixels become white, opaque ones keep their colour.
  std::string rgba;
  // The first 32 of 64 pixels (the top four rows) are transparent black and the rest opaque, so
  // the first pixel and the last show both cases.
  for (int i = 0; i < 8 * 8; ++i) rgba += i < 32 ? std::string("\0\0\0\0", 4) : std::string("\x10\x20\x30\xff", 4);
  auto laid = decodePicture(png(8, 8, 6, rgba), 100);
  ASSERT_TRUE(laid);
  ASSERT_EQ(laid->rgb.size(), 8u * 8 * 3);
  EXPECT_EQ(laid->rgb[0], 255);
  EXPECT_EQ(laid->rgb[2], 255);
  const size_t last = laid->rgb.size() - 3;
  EXPECT_EQ(laid->rgb[last], 0x10);
  EXPECT_EQ(laid->rgb[last + 1], 0x20);
  EXPECT_EQ(laid->rgb[last + 2], 0x30);
}

TEST_F(PicturePixelsTest, WhatIsNotAPictureGivesNothing) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
  // Cutting this PNG to 40 bytes keeps the signature and IHDR (33 bytes) but ends inside the IDAT
  // chunk's header.
  const std::string good = png(16, 16, 2, flat(16, 16, 3, 7));
  for (const std::string& bytes : {std::string(), std::string("not a picture at all"), svg,
                                   good.substr(0, 40)}) {
    EXPECT_FALSE(decodePicture(bytes, 1800)) << bytes.size();
  }
  // A longest side of 0 is refused even for a good picture.
  EXPECT_FALSE(decodePicture(good, 0));
}

TEST_F(PicturePixelsTest, ReadsALocalFile) {
  // The brackets in the name check that the path is opened as a plain file; the process id keeps
  // concurrent runs apart.
  const auto path = std::filesystem::temp_directory_path() / ("picture_pixels_[x]_" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary) << png(300, 100, 2, flat(300, 100, 3, 200));
  auto pixels = decodePictureFile(path, 150);
  std::filesystem::remove(path);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 150);
  EXPECT_EQ(pixels->height, 50);
  // The file was removed above, so reading it again must give nothing rather than a stale result.
  EXPECT_FALSE(decodePictureFile(path, 150));  // gone
}

std::string readFixture(const std::string& name) {
  // VANTOR_TRANSFER_TESTDATA is a macro supplied by the build with the fixture directory.
  std::ifstream in(std::string(VANTOR_TRANSFER_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A PNG that declares `w` × `h` RGB pixels but carries one short row: enough
// for a reader that checks the size before decoding.
std::string pngHeader(int w, int h) {
  std::string out = png(4, 1, 2, flat(4, 1, 3, 0));
  std::string ihdr = "IHDR";
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string{8, 2, 0, 0, 0};
  std::string crc;
  put32(crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size())));
  // Offset 12 is the 8-byte signature plus IHDR's length field, kept because the data stays 13
  // bytes; 12 + 17 + 4 = 33 skips the old type, data and CRC.
  return out.substr(0, 12) + ihdr + crc + out.substr(12 + ihdr.size() + 4);
}

// Odd and broken pictures are read as 8-bit RGB or refused with a reason;
// never a crash.
TEST_F(PicturePixelsTest, OddAndBrokenPicturesGiveRgbOrAReason) {
  std::vector<uint8_t> noise(64 * 48 * 3);
  // A non-repeating byte pattern, so the JPEG made from it has real content to cut into.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 7) % 251);
  const std::string jpeg = encodeThumbnail(noise.data(), 64, 48).value_or("");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // nullptr: decodes to w × h
    // Fixture pictures default to 32 × 24 unless a case says otherwise.
    int w = 32, h = 24;
  } cases[] = {
      {"CMYK JPEG", readFixture("cmyk.jpg"), nullptr},
      {"16-bit PNG", readFixture("rgb16.png"), nullptr},
      {"animated GIF (its first frame)", readFixture("animated.gif"), nullptr},
      {"16-bit grey PNG", readFixture("gray.png"), nullptr},
      {"1 × 1", readFixture("one.png"), nullptr, 1, 1},
      // Like a browser, the rows that arrived are kept and the rest is grey.
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), nullptr, 64, 48},
      {"30,000 × 30,000", pngHeader(30000, 30000), "imagem grande demais"},
      {"not a picture", "this is text, not a picture", "imagem ilegível"},
      {"JPEG header only", jpeg.substr(0, 200), "imagem ilegível"},
      {"empty", "", "imagem vazia"},
  };
  for (const auto& c : cases) {
    const auto result = decodePictureOrReason(c.bytes, 1280);
    if (c.reason) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
      EXPECT_EQ(std::get<std::string>(result), c.reason) << c.name;
      EXPECT_FALSE(decodePicture(c.bytes, 1280)) << c.name;
      continue;
    }
    // The streamed message reads the reason only when the assertion fails, which is exactly when
    // result holds a string.
    ASSERT_TRUE(std::holds_alternative<PicturePixels>(result)) << c.name << ": " << std::get<std::string>(result);
    const auto& p = std::get<PicturePixels>(result);
    EXPECT_EQ(p.width, c.w) << c.name;
    EXPECT_EQ(p.height, c.h) << c.name;
    EXPECT_EQ(p.rgb.size(), size_t(c.w) * c.h * 3) << c.name;
  }
  // The GIF's first frame is red; the CMYK gradient starts red.
  const auto gif = std::get<PicturePixels>(decodePictureOrReason(readFixture("animated.gif"), 1280));
  // A red first pixel shows the first frame was taken and the CMYK data was converted rather than
  // read as inverted or raw channels.
  EXPECT_GT(gif.rgb[0], 200);
  EXPECT_LT(gif.rgb[2], 50);
  const auto cmyk = std::get<PicturePixels>(decodePictureOrReason(readFixture("cmyk.jpg"), 1280));
  EXPECT_GT(cmyk.rgb[0], 180);
  EXPECT_LT(cmyk.rgb[2], 90);
}

TEST_F(PicturePixelsTest, SquareCropsAreJpegsOfTheAskedSize) {
  std::vector<uint8_t> rgb(200 * 100 * 3, 90);
  // The square 120..200 × 0..80 fits a 200 × 100 picture exactly at its right edge and is drawn at
  // double size into 160 × 160.
  const auto jpeg = encodeSquareJpeg(rgb.data(), 200, 100, 120, 0, 80, 160, 85);
  ASSERT_TRUE(jpeg);
  const auto back = decodePicture(*jpeg, 1280);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 160);
  EXPECT_EQ(back->height, 160);
  // A square leaving the picture is refused rather than read outside it.
  EXPECT_FALSE(encodeSquareJpeg(rgb.data(), 200, 100, 150, 0, 80, 160, 85));
  // 30 + 80 = 110 passes the bottom edge at 100.
  EXPECT_FALSE(encodeSquareJpeg(rgb.data(), 200, 100, 0, 30, 80, 160, 85));
  EXPECT_FALSE(encodeSquareJpeg(rgb.data(), 200, 100, -1, 0, 80, 160, 85));
}

}  // namespace
}  // namespace vantor::engine
