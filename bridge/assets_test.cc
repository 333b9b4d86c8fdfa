/*
 * Tests asset lookup, decompression and content types with Brotli data packed at run time, and
 * checks that the interface built into the executable holds a decompressible index page.
 */
#include "bridge/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace vantor::bridge {
namespace {

struct Packed {
  std::string bytes;
  size_t size;
};

Packed pack(const std::string& text) {
  // BrotliEncoderCompress rewrites n to the number of bytes it wrote, and the string is then cut
  // to that length.
  size_t n = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(n, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return {out, text.size()};
}

TEST(AssetSet, ResolvesPathThenHtmlThenIndexThenRootIndex) {
  // Static because each Asset holds only string_views into these bytes, which must stay alive
  // while the set is used.
  static const Packed index = pack("root index"), about = pack("about"), docs = pack("docs index"),
                      js = pack("js");
  AssetSet set;
  set.add("/index.html", {index.bytes, index.size, "text/html"});
  set.add("/about.html", {about.bytes, about.size, "text/html"});
  set.add("/docs/index.html", {docs.bytes, docs.size, "text/html"});
  set.add("/assets/app.js", {js.bytes, js.size, "text/javascript"});
  // A client route such as "/drive/pasta/x" and a missing script both fall through to the root
  // index.
  struct Case {
    const char* request;
    const char* resolved;
  } cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/about", "/about.html"},     {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"}, {"/assets/app.js", "/assets/app.js"},
      {"/drive/pasta/x", "/index.html"}, {"/assets/missing.js", "/index.html"},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_NE(set.resolve(c.request, &got), nullptr) << c.request;
    EXPECT_EQ(got, c.resolved) << c.request;
  }
  EXPECT_EQ(decompress(*set.find("/about.html")), "about");
}

TEST(AssetSet, CorruptBytesDoNotDecompress) {
  static const std::string junk = "not brotli at all";
  // The decoder refuses bytes that are not a Brotli stream, so the call yields no value.
  EXPECT_FALSE(decompress({junk, 5, "text/plain"}));
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(contentTypeFor("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/a/B.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/places.tsv"), "text/tab-separated-values; charset=utf-8");
  // ".bin" maps to octet-stream through the table, while "/dir.v2/file" gets it through the
  // no-extension rule.
  EXPECT_EQ(contentTypeFor("/models/x.bin"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor("/dir.v2/file"), "application/octet-stream");
}

TEST(AssetSet, EmbeddedInterfaceHasAnIndex) {
  // Resolving "/" finds "/index.html", and the decompressed page must contain an html tag.
  const Asset* index = AssetSet::embedded().resolve("/");
  ASSERT_NE(index, nullptr);
  auto html = decompress(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<html"), std::string::npos);
}

}  // namespace
}  // namespace vantor::bridge
