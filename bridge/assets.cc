/*
 * Looks up the embedded interface files, picks their content type and unpacks their Brotli bytes.
 * resolve() normalizes a request path and tries a fixed list of candidates through find().
 * contentTypeFor() judges only by the extension of the last path segment. decompress() sizes its
 * output from the asset's recorded size.
 */
#include "bridge/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vantor::bridge {

// A second add for the same path replaces the first asset.
void AssetSet::add(std::string path, Asset asset) { m_files[std::move(path)] = asset; }

const Asset* AssetSet::find(std::string_view path) const {
  // The map's transparent comparator lets a string_view be searched without building a string.
  auto it = m_files.find(path);
  return it == m_files.end() ? nullptr : &it->second;
}

const Asset* AssetSet::resolve(std::string_view path, std::string* resolvedPath) const {
  std::string base(path);
  // Empty and "/" both mean the index; trailing slashes are then cut, so "/docs/" tries the same
  // candidates as "/docs".
  if (base.empty() || base == "/") base = "/index.html";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // For "/about" the tries are "/about", then "/about.html", which matches; a path with no match
  // at all ends on "/index.html".
  const std::string candidates[] = {base, base + ".html", base + "/index.html", "/index.html"};
  for (const std::string& c : candidates) {
    if (const Asset* a = find(c)) {
      if (resolvedPath) *resolvedPath = c;
      return a;
    }
  }
  return nullptr;
}

std::string_view contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".tsv", "text/tab-separated-values; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".bin", "application/octet-stream"},
      {".traineddata", "application/octet-stream"},
  }};
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/dir.v2/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // Lowercased so "B.JS" matches ".js"; the table is then searched entry by entry.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::optional<std::string> decompress(const Asset& asset) {
  // The buffer is exactly the recorded size, and the decoder cannot grow it; a result of any other
  // length is refused by the size check below.
  std::string out(asset.size, '\0');
  size_t outSize = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                    &outSize, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || outSize != asset.size) return std::nullopt;
  return out;
}

}  // namespace vantor::bridge
