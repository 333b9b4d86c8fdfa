// The web interface embedded in the executable.
//
// Every file of the built interface is stored Brotli-compressed and keyed by
// its absolute path ("/index.html", "/assets/app.js"). resolve() maps a
// request path to a file in this order: the path itself ("/" means
// "/index.html"), the path + ".html", the path + "/index.html", and finally
// "/index.html", so client-side routes load the page. Only keys of the set
// can ever be answered: nothing is read from the disk at run time.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::bridge {

struct Asset {
  std::string_view brotli;  // the compressed bytes, static storage
  size_t size = 0;          // size once decompressed
  std::string_view contentType;
};

class AssetSet {
 public:
  void add(std::string path, Asset asset);
  const Asset* find(std::string_view path) const;
  // The file answering `path`; null only when the set has no "/index.html".
  const Asset* resolve(std::string_view path, std::string* resolvedPath = nullptr) const;
  size_t count() const { return m_files.size(); }

  // The interface built into this executable.
  static const AssetSet& embedded();

 private:
  std::map<std::string, Asset, std::less<>> m_files;
};

// The content type for a file name, by its extension.
std::string_view contentTypeFor(std::string_view path);

// Decompresses an asset; std::nullopt when the bytes are corrupt.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace vantor::bridge
