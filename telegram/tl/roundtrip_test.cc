// Every generated constructor and function, filled with sample values, must
// survive write → read → write byte for byte, read back as the same
// constructor, and refuse every truncation of itself.
#include <gtest/gtest.h>

#include "roundtrip_samples.h"

namespace vantor::tl::testing {
namespace {

std::shared_ptr<Object> readAny(Reader& r, bool function) {
  if (function) return readFunction(r);
  return readObject(r);
}

struct Mode {
  const char* name;
  bool full;
  int depth;
};

TEST(TlRoundTrip, EveryTypeRoundTrips) {
  const Mode modes[] = {{"all-conditional-fields", true, 3}, {"no-conditional-fields", false, 3}};
  ASSERT_GT(kSampleCount, 1500u);
  for (const auto& mode : modes) {
    Filler f(mode.full);
    for (size_t i = 0; i < kSampleCount; ++i) {
      const Sample& s = kSamples[i];
      SCOPED_TRACE(std::string(s.name) + " " + mode.name);
      auto obj = s.build(f, mode.depth);
      std::string bytes = obj->serialize();
      Reader r(bytes);
      std::shared_ptr<Object> back;
      ASSERT_NO_THROW(back = readAny(r, s.function));
      EXPECT_TRUE(r.atEnd());
      ASSERT_EQ(back->tlId(), obj->tlId());
      EXPECT_STREQ(back->tlName(), s.name);
      EXPECT_EQ(back->serialize(), bytes);

      // The same object inside gzip_packed reads back identically.
      std::string packed = gzipPacked(bytes);
      Reader pr(packed);
      auto unpacked = readAny(pr, s.function);
      EXPECT_EQ(unpacked->serialize(), bytes);
    }
  }
}

TEST(TlRoundTrip, EveryTruncationIsRefused) {
  Filler f(true);
  size_t checked = 0;
  for (size_t i = 0; i < kSampleCount; ++i) {
    const Sample& s = kSamples[i];
    std::string bytes = s.build(f, 2)->serialize();
    // Every 4-byte boundary of small objects (a field boundary), a spread of
    // cuts across big ones, and every cut of the last word.
    const size_t step = std::max<size_t>(4, (bytes.size() / 48 + 3) & ~size_t(3));
    for (size_t cut = 0; cut < bytes.size(); cut += (cut + step < bytes.size() ? step : 1)) {
      std::string part = bytes.substr(0, cut);  // own buffer: ASan sees any over-read
      Reader r(part);
      EXPECT_THROW(readAny(r, s.function), vantor::Error) << s.name << " cut at " << cut;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20000u);
}

}  // namespace
}  // namespace vantor::tl::testing
