#include "formats/faces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formats/base64.h"

namespace vantor {
namespace {

FaceRecord sampleFace(int seed) {
  FaceRecord f{10 + seed, 20, 300, 400, 97, {}};
  for (size_t i = 0; i < kFaceDescriptorSize; ++i) f.d[i] = float((int(i) - 64) * (seed + 1)) / 400.0f;
  return f;
}

std::string descriptorOf(int8_t value) {
  return base64UrlEncode(std::string(kFaceDescriptorSize, char(value)));
}

TEST(Faces, QuantisationRoundsHalfUpAndClamps) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int stored;
  };
  const Case cases[] = {
      {0.0f, 0},        {0.5f, 127},      {-0.5f, -127},   {0.3175f, 127},
      {-0.3175f, -127}, {0.0025f, 1},     {0.03125f, 13},  {-0.03125f, -12},  // x.5 exactly: halves go up
      {-0.03126f, -13},  {0.31f, 124},     {inf, 127},      {-inf, -127},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(quantizeDescriptorValue(c.value), c.stored) << c.value;
}

TEST(Faces, RoundTripKeepsBoxesAndQuantisedDescriptors) {
  std::vector<FaceRecord> faces = {sampleFace(0), sampleFace(1)};
  faces[1].d[0] = 0.5f;  // read back as 127 / 400
  std::string stored = encodeFaces(faces);
  EXPECT_EQ(stored.find('='), std::string::npos);
  auto decoded = decodeFaces(stored);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const FaceRecord& in = faces[k];
    const FaceRecord& out = (*decoded)[k];
    EXPECT_EQ(std::tie(in.x, in.y, in.w, in.h, in.s), std::tie(out.x, out.y, out.w, out.h, out.s));
    for (size_t i = 1; i < kFaceDescriptorSize; ++i)
      EXPECT_NEAR(out.d[i], in.d[i], 0.5f / 400 + 1e-6f) << i;
  }
  EXPECT_FLOAT_EQ((*decoded)[1].d[0], 0.3175f);
  // Decoding and encoding again is stable.
  EXPECT_EQ(encodeFaces(*decoded), stored);
}

TEST(Faces, StoredFormIsTheDocumentedText) {
  FaceRecord f{0, 1000, 5, 6, 100, {}};
  f.d[0] = -0.3175f;
  f.d[127] = 0.0025f;
  std::string bytes(kFaceDescriptorSize, '\0');
  bytes[0] = char(-127);
  bytes[127] = 1;
  std::string expected = "0.1000.5.6.100." + base64UrlEncode(bytes);
  EXPECT_EQ(encodeFaces({f}), expected);
  EXPECT_EQ(base64UrlEncode(bytes).size(), 171u);
  EXPECT_EQ(encodeFaces({f, f}), expected + "|" + expected);
  EXPECT_EQ(encodeFaces({}), "");
}

TEST(Faces, DecodeSkipsFacesWithoutDescriptor) {
  std::string good = "1.2.3.4.50." + descriptorOf(4);
  struct Case {
    std::string stored;
    size_t faces;
  };
  const Case cases[] = {
      {"", 0},
      {good, 1},
      {good + "|1.2.3.4.50", 1},      // descriptor field missing
      {good + "|1.2.3.4.50.", 1},     // descriptor field empty
      {"1.2|" + good + "|", 1},       // short entry and a trailing separator
      {good + "|" + good, 2},
  };
  for (const Case& c : cases) {
    auto decoded = decodeFaces(c.stored);
    ASSERT_TRUE(decoded) << c.stored;
    EXPECT_EQ(decoded->size(), c.faces) << c.stored;
  }
  EXPECT_FLOAT_EQ((*decodeFaces(good))[0].d[5], 0.01f);
}

// -128 is never written (values are clamped) but is a valid byte; it reads as
// -0.32 and is clamped again when written back.
TEST(Faces, ByteMinus128ReadsAsIsAndWritesBackClamped) {
  std::string bytes(kFaceDescriptorSize, '\0');
  bytes[3] = char(-128);
  auto decoded = decodeFaces("1.1.1.1.1." + base64UrlEncode(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_FLOAT_EQ((*decoded)[0].d[3], -0.32f);
  bytes[3] = char(-127);
  EXPECT_EQ(encodeFaces(*decoded), "1.1.1.1.1." + base64UrlEncode(bytes));
}

TEST(Faces, MalformedListsAreRejected) {
  std::string d = descriptorOf(-3);
  const std::string cases[] = {
      "1.2.3.4.x." + d,                                    // not a number
      "1.2.3.4.5.5." + d,                                  // seven fields
      "1.2.3.4. 5." + d,                                   // space in a number
      "1.2.3.4.+5." + d,                                   // sign other than minus
      "1.2.3.4.99999999999." + d,                          // beyond an int
      "1.2.3.4.5." + d.substr(0, 170),                     // 127 bytes and a half
      "1.2.3.4.5." + d + "AA",                             // 129 bytes
      "1.2.3.4.5." + base64Encode(std::string(128, '\xfb')),  // standard alphabet, padded
      "1.2.3.4.5." + d.substr(0, 100) + "*" + d.substr(101),  // outside the alphabet
      "1.2.3.4.5." + d + "|1.2.3.4.5.!",                   // one bad face spoils the list
  };
  for (const std::string& c : cases) EXPECT_EQ(decodeFaces(c), std::nullopt) << c;
}

TEST(Faces, CacheRemembersListsAndEmptiesPastItsBound) {
  FaceListCache cache;
  std::string good = "1.2.3.4.50." + descriptorOf(4);
  EXPECT_EQ(cache.decode(good), decodeFaces(good));
  EXPECT_EQ(cache.decode("1.x.3.4.50." + descriptorOf(4)), std::nullopt);
  EXPECT_EQ(cache.size(), 2u);
  for (size_t i = cache.size(); i < FaceListCache::kMaxLists; ++i) (void)cache.decode(std::to_string(i) + ".0.0.0.0");
  EXPECT_EQ(cache.size(), FaceListCache::kMaxLists);
  EXPECT_EQ(cache.decode(good)->size(), 1u);  // a hit keeps the cache as it is
  EXPECT_EQ(cache.size(), FaceListCache::kMaxLists);
  EXPECT_EQ(cache.decode("").value().size(), 0u);  // one more list empties it first
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace vantor
