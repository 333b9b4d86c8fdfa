#include "photos/faces/face_avatar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/transfer/picture_pixels.h"
#include "engine/transfer/thumbnail.h"

namespace vantor::faces {
namespace {

// A 320 × 240 thumbnail: black, with a white 64 × 64 square at (200, 100).
std::string thumbnail() {
  std::vector<uint8_t> rgb(320 * 240 * 3, 0);
  for (int y = 100; y < 164; ++y)
    for (int x = 200; x < 264; ++x)
      for (int c = 0; c < 3; ++c) rgb[(y * 320 + x) * 3 + c] = 255;
  return engine::encodeThumbnail(rgb.data(), 320, 240).value();
}

TEST(FaceAvatar, CutsTheFaceSquareFromTheThumbnail) {
  if (!engine::picturePixelsAvailable()) {
    if (std::getenv("CI")) FAIL() << "built without libvips";
    GTEST_SKIP() << "built without libvips";
  }
  const std::string thumb = thumbnail();
  // The white square as a stored box: 625/1000 of 320 = 200, 100/240 → 417.
  FaceRecord face;
  face.x = 625;
  face.y = 417;
  face.w = 200;
  face.h = 267;
  const auto avatar = faceAvatarFromThumbnail(thumb, face);
  ASSERT_TRUE(avatar);
  const auto pixels = engine::decodePicture(*avatar, 1000);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, kAvatarSide);
  EXPECT_EQ(pixels->height, kAvatarSide);
  // 1.5 × the box: the square is centred with a black margin of about a
  // sixth on each side.
  auto at = [&](int x, int y) { return pixels->rgb[(y * kAvatarSide + x) * 3]; };
  EXPECT_GT(at(64, 64), 200);
  EXPECT_LT(at(5, 64), 50);
  EXPECT_LT(at(64, 5), 50);
  EXPECT_GT(at(30, 30), 200);

  face.w = 0;
  EXPECT_FALSE(faceAvatarFromThumbnail(thumb, face));
  face.w = 200;
  EXPECT_FALSE(faceAvatarFromThumbnail("not a thumbnail", face));
}

}  // namespace
}  // namespace vantor::faces
