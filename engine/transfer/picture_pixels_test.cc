#include "engine/transfer/picture_pixels.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace vantor::engine {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

// A PNG of 8-bit samples: colour type 0 (grey), 2 (RGB) or 6 (RGBA).
std::string png(int w, int h, int colourType, const std::string& pixels) {
  const int bands = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
  std::string rows;
  for (int y = 0; y < h; ++y) rows += '\0' + pixels.substr(static_cast<size_t>(y) * w * bands, static_cast<size_t>(w) * bands);
  uLongf packedSize = compressBound(rows.size());
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  packed.resize(packedSize);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string{8, static_cast<char>(colourType), 0, 0, 0};
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return out;
}

std::string flat(int w, int h, int bands, uint8_t level) {
  return std::string(static_cast<size_t>(w) * h * bands, static_cast<char>(level));
}

class PicturePixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!picturePixelsAvailable()) GTEST_SKIP() << "built without libvips";
  }
};

TEST_F(PicturePixelsTest, ScalesTheLongerSideDownAndNeverUp) {
  struct Case {
    int w, h, longest, wantW, wantH;
  } cases[] = {
      {4000, 1000, 1800, 1800, 450},
      {600, 3000, 1800, 360, 1800},
      {50, 20, 1800, 50, 20},  // never enlarged
      {1800, 1800, 1800, 1800, 1800},
  };
  for (const auto& c : cases) {
    auto pixels = decodePicture(png(c.w, c.h, 2, flat(c.w, c.h, 3, 90)), c.longest);
    ASSERT_TRUE(pixels) << c.w << "x" << c.h;
    EXPECT_EQ(pixels->width, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(pixels->height, c.wantH) << c.w << "x" << c.h;
    ASSERT_EQ(pixels->rgb.size(), static_cast<size_t>(c.wantW) * c.wantH * 3);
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
  const std::string good = png(16, 16, 2, flat(16, 16, 3, 7));
  for (const std::string& bytes : {std::string(), std::string("not a picture at all"), svg,
                                   good.substr(0, 40)}) {
    EXPECT_FALSE(decodePicture(bytes, 1800)) << bytes.size();
  }
  EXPECT_FALSE(decodePicture(good, 0));
}

TEST_F(PicturePixelsTest, ReadsALocalFile) {
  const auto path = std::filesystem::temp_directory_path() / ("picture_pixels_[x]_" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary) << png(300, 100, 2, flat(300, 100, 3, 200));
  auto pixels = decodePictureFile(path, 150);
  std::filesystem::remove(path);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 150);
  EXPECT_EQ(pixels->height, 50);
  EXPECT_FALSE(decodePictureFile(path, 150));  // gone
}

}  // namespace
}  // namespace vantor::engine
