/*
 * Tests decodeWeights on a manifest that uses each stored form, with a byte string built to match
 * it, then a set of inputs it must reject, then requireWeight's checks. bytesOf gives literal
 * bytes; raw copies each value's in-memory bytes, which is what the decoder's memcpy reads back.
 */
#include "photos/nn/weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vantor::nn {
namespace {

std::string bytesOf(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }
template <typename T>
std::string raw(std::initializer_list<T> values) {
  std::string out;
  for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

TEST(Weights, DecodesEveryStoredForm) {
  const std::string manifest = R"([{"paths":["a.bin"],"weights":[
    {"name":"plain","shape":[2],"dtype":"float32"},
    {"name":"q8","shape":[3],"dtype":"float32","quantization":{"dtype":"uint8","scale":0.5,"min":-1}},
    {"name":"q16","shape":[1],"dtype":"float32","quantization":{"dtype":"uint16","scale":0.25,"min":2}},
    {"name":"half","shape":[4],"dtype":"float32","quantization":{"dtype":"float16"}},
    {"name":"int","shape":[],"dtype":"int32","quantization":{"dtype":"uint8","scale":0.4,"min":3}},
    {"name":"int32","shape":[1],"dtype":"int32"}]},
    {"paths":["b.bin"],"weights":[{"name":"second","shape":[1,1],"dtype":"float32"}]}])";
  // Laid out in manifest order across both groups: 8 + 3 + 2 + 8 + 1 + 4 + 4 = 30 bytes, exactly
  // what the manifest needs, since any leftover or shortfall throws.
  const std::string bytes = raw<float>({1.5f, -2.25f}) + bytesOf({0, 1, 255}) + raw<uint16_t>({1000}) +
                            raw<uint16_t>({0x3c00, 0xc000, 0x0001, 0x7c00}) + bytesOf({4}) + raw<int32_t>({-7}) +
                            raw<float>({9.0f});
  const WeightMap w = decodeWeights(manifest, bytes);
  EXPECT_EQ(w.at("plain").values, (std::vector<float>{1.5f, -2.25f}));
  // 0, 1 and 255 give 0 × 0.5 − 1, 1 × 0.5 − 1 and 255 × 0.5 − 1.
  EXPECT_EQ(w.at("q8").values, (std::vector<float>{-1.0f, -0.5f, 126.5f}));
  // 1000 × 0.25 + 2 = 252.
  EXPECT_EQ(w.at("q16").values, (std::vector<float>{252.0f}));
  const auto& half = w.at("half").values;
  EXPECT_EQ(half[0], 1.0f);
  // 0xc000 has the sign set with exponent 16 and mantissa 0: 1024 × 2^−9 = 2, negated.
  EXPECT_EQ(half[1], -2.0f);
  EXPECT_FLOAT_EQ(half[2], std::ldexp(1.0f, -24));  // the smallest subnormal
  // 0x7c00 has exponent 31 and mantissa 0, which is infinity.
  EXPECT_TRUE(std::isinf(half[3]));
  EXPECT_EQ(w.at("int").values, (std::vector<float>{5.0f}));  // round(4 × 0.4 + 3)
  // An empty shape is a scalar: the empty product counts one element, which reads one byte.
  EXPECT_TRUE(w.at("int").shape.empty());
  EXPECT_EQ(w.at("int32").values, (std::vector<float>{-7.0f}));
  EXPECT_EQ(w.at("second").shape, (std::vector<int>{1, 1}));
  EXPECT_EQ(manifestPaths(manifest), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST(Weights, RejectsWhatDoesNotMatch) {
  // Two float32 values need 8 bytes, so 4 bytes and 12 bytes must both fail.
  const std::string one = R"([{"paths":["a"],"weights":[{"name":"x","shape":[2],"dtype":"float32"}]}])";
  struct Case {
    const char* what;
    std::string manifest, bytes;
  } cases[] = {
      {"short weight file", one, raw<float>({1})},
      {"long weight file", one, raw<float>({1, 2, 3})},
      {"not JSON", "[{", ""},
      {"not a list", R"({"weights":[]})", ""},
      {"unknown dtype", R"([{"paths":[],"weights":[{"name":"x","shape":[1],"dtype":"string"}]}])", "abcd"},
      {"unknown quantisation", R"([{"paths":[],"weights":[{"name":"x","shape":[1],"dtype":"float32","quantization":{"dtype":"int4"}}]}])", "a"},
      {"quantisation without scale", R"([{"paths":[],"weights":[{"name":"x","shape":[1],"dtype":"float32","quantization":{"dtype":"uint8","min":0}}]}])", "a"},
      {"negative dimension", R"([{"paths":[],"weights":[{"name":"x","shape":[-1],"dtype":"float32"}]}])", ""},
      {"huge dimensions", R"([{"paths":[],"weights":[{"name":"x","shape":[1000000,1000000],"dtype":"float32"}]}])", ""},
      {"fractional dimension", R"([{"paths":[],"weights":[{"name":"x","shape":[1.5],"dtype":"float32"}]}])", ""},
      {"no name", R"([{"paths":[],"weights":[{"shape":[1],"dtype":"float32"}]}])", raw<float>({1})},
      {"a name twice", R"([{"paths":[],"weights":[{"name":"x","shape":[1],"dtype":"float32"},{"name":"x","shape":[1],"dtype":"float32"}]}])", raw<float>({1, 2})},
  };
  // Each case must throw WeightError itself, not an exception from the JSON parser; the
  // million-by-million shape passes the per-dimension cap but fails on the element count.
  for (const auto& c : cases) EXPECT_THROW(decodeWeights(c.manifest, c.bytes), WeightError) << c.what;
}

TEST(Weights, RequireChecksNameAndShape) {
  WeightMap w;
  // Six values, matching 2 × 3.
  w["a"] = WeightTensor{{2, 3}, std::vector<float>(6)};
  EXPECT_NO_THROW(requireWeight(w, "a", {2, 3}));
  try {
    requireWeight(w, "a", {3, 2});
    FAIL();
  } catch (const WeightError& e) {
    // The message is compared in full, which pins shapeText's bracketed, comma-separated form.
    EXPECT_STREQ(e.what(), "weights: a has shape [2,3], expected [3,2]");
  }
  EXPECT_THROW(requireWeight(w, "b", {1}), WeightError);
}

}  // namespace
}  // namespace vantor::nn
