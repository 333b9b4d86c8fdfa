/*
 * Gzip compression and decompression over zlib. gzipCompress deflates the whole input in one
 * Z_FINISH call into a buffer sized by deflateBound. gunzip inflates through a 64 KiB stack buffer
 * and starts over at each further member. It succeeds only when the last member ends exactly at
 * the input's end. decodeDocument picks gunzip or a plain copy by the first two bytes.
 */
#include "engine/model/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace vantor::engine {
namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's flag for a gzip wrapper

}  // namespace

std::string gzipCompress(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  std::string out;
  // The extra 32 bytes are slack beyond deflateBound's figure; the string is cut back to total_out
  // once deflate returns.
  out.resize(deflateBound(&z, uLong(data.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // deflateBound guarantees room for one Z_FINISH; anything else is a zlib
  // fault, not something a caller can handle.
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return out;
}

std::optional<std::string> gunzip(std::string_view data, size_t maxBytes) {
  if (data.size() < 2 || uint8_t(data[0]) != 0x1F || uint8_t(data[1]) != 0x8B) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  bool ok = false;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Checked after each chunk is appended: 100000 decoded bytes pass a limit of 100000 and are
    // refused under a limit of 99999.
    if (out.size() > maxBytes) break;
    if (rc == Z_STREAM_END) {
      // Another member may follow (what `cat a.gz b.gz` makes).
      if (z.avail_in >= 2 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B) {
        if (inflateReset(&z) != Z_OK) break;
        continue;
      }
      // Leftover bytes that do not start another member make the whole input refused.
      ok = z.avail_in == 0;
      break;
    }
    if (rc != Z_OK) break;
    if (z.avail_in == 0 && z.avail_out != 0) break;  // truncated
  }
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> decodeDocument(std::string_view bytes, size_t maxBytes) {
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0x1F && uint8_t(bytes[1]) == 0x8B) return gunzip(bytes, maxBytes);
  return std::string(bytes);
}

}  // namespace vantor::engine
