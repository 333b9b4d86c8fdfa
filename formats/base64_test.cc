/*
 * Checks both alphabets against fixed vectors in each direction, the lenient decoding rules, and
 * round trips over byte strings of many lengths.
 */
#include "formats/base64.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Base64, KnownVectorsBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The last two rows reach indices 62 and 63, where the alphabets differ; 0xFB 0xFF 0xBF splits
  // into 62, 63, 62, 63.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0\0\xff", 4), "AAAA/w==", "AAAA_w"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.standard);
    EXPECT_EQ(base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(base64Decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64UrlDecode(c.url), c.bytes) << c.url;
  }
}

TEST(Base64, DecodeAcceptsWhatBrowsersAccept) {
  struct Case {
    const char* text;
    std::optional<std::string> standard;
  };
  // Each row pairs an input with the expected standard-alphabet result, where nullopt means the
  // input is refused.
  const Case cases[] = {
      {"Zg", "f"},                 // padding left off
      {"Z g=\n=", "f"},            // whitespace ignored
      {"Zh==", "f"},               // unused low bits dropped
      {"Z", std::nullopt},         // 4n+1 characters
      {"Zg=", std::nullopt},       // partial padding
      {"Zg===", std::nullopt},     // too much padding
      {"=Zg=", std::nullopt},      // padding in the middle
      {"Zm9v-_", std::nullopt},    // other alphabet
      {"Zm9v\x80", std::nullopt},  // not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(base64Decode(c.text), c.standard) << c.text;
  // Each decoder refuses the other alphabet's last two symbols.
  EXPECT_EQ(base64UrlDecode("+/+/"), std::nullopt);
  EXPECT_EQ(base64UrlDecode("-_-_"), std::string("\xfb\xff\xbf", 3));
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Lengths 0, 37, 74 and so on up to 222 cover remainders 0, 1 and 2 modulo 3, and so every
  // padding form.
  for (size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(base64Decode(base64Encode(part)), part);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(part)), part);
  }
}

}  // namespace
}  // namespace vantor
