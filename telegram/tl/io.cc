/*
 * Implements the out-of-line Writer and Reader methods and the gzip helpers. Writer::bytes and
 * Reader::bytesView share one length-prefix and padding rule, and every Reader read checks
 * remaining() first. gzip_packed bodies are read as TL bytes, then inflated under a size limit.
 */
#include "telegram/tl/io.h"

#include <zlib.h>

namespace vantor::tl {

void decodeError(const char* what) {
  throw Error("Resposta inválida do Telegram: {0}", {what});
}

Writer::Writer(size_t reserve, size_t headroom) {
  m_buf.reserve(reserve + headroom);
  // Resizing, not only reserving, makes the zeroed headroom part of the buffer, so later writes
  // land after it.
  m_buf.resize(headroom);
}

void Writer::bytes(std::string_view v) {
  size_t n = v.size();
  size_t head;
  if (n < 254) {
    auto b = static_cast<char>(n);
    m_buf.push_back(b);
    head = 1;
  } else {
    if (n >= (1u << 24)) decodeError("string too long");
    uint32_t h = 254u | (static_cast<uint32_t>(n) << 8);
    put(&h, 4);
    head = 4;
  }
  m_buf.append(v.data(), n);
  // Padding counts the prefix: 5 bytes take 1 + 5 = 6, padded to 8; 300 bytes take 4 + 300 = 304,
  // padded by 0.
  size_t pad = (4 - (head + n) % 4) % 4;
  m_buf.append(pad, '\0');
}

bool Reader::boolean() {
  uint32_t id = u32();
  if (id == kBoolTrueId) return true;
  if (id == kBoolFalseId) return false;
  decodeError("Bool expected");
}

std::string_view Reader::bytesView() {
  if (remaining() < 1) decodeError("truncated");
  size_t n = m_p[0];
  size_t head = 1;
  if (n == 254) {
    if (remaining() < 4) decodeError("truncated");
    n = size_t(m_p[1]) | (size_t(m_p[2]) << 8) | (size_t(m_p[3]) << 16);
    head = 4;
  } else if (n == 255) {
    decodeError("bad string length");
  }
  size_t total = head + n;
  total += (4 - total % 4) % 4;
  if (remaining() < total) decodeError("truncated");
  std::string_view out(reinterpret_cast<const char*>(m_p + head), n);
  m_p += total;
  return out;
}

std::string_view Reader::raw(size_t size) {
  if (remaining() < size) decodeError("truncated");
  std::string_view out(reinterpret_cast<const char*>(m_p), size);
  m_p += size;
  return out;
}

uint32_t Reader::peekU32() const {
  if (remaining() < 4) decodeError("truncated");
  uint32_t v;
  std::memcpy(&v, m_p, 4);
  return v;
}

uint32_t Reader::vectorCount() {
  uint32_t n = u32();
  // Each element takes at least 4 bytes, so with 8 bytes left a count above 2 is refused before
  // anything is reserved.
  if (n > remaining() / 4) decodeError("vector longer than its data");
  return n;
}

std::string Reader::gunzipBody() {
  // Checked before inflating, since the inflated body is read by a Reader one level deeper.
  if (m_depth + 1 > kMaxDepth) decodeError("nesting too deep");
  return gzipDecompress(bytesView());
}

std::string gzipCompress(std::string_view data) {
  z_stream z{};
  // 15 + 16: a gzip header and trailer rather than a bare zlib stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("Falha ao compactar");
  std::string out;
  // The single Z_FINISH call must end the stream, so the buffer gets deflateBound plus room for
  // the gzip header and trailer.
  out.resize(deflateBound(&z, data.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Error("Falha ao compactar");
  out.resize(z.total_out);
  return out;
}

std::string gzipDecompress(std::string_view data, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) decodeError("gzip init");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  // Starts at four times the input, at least 256 and at most limit, doubling while full: 1000
  // input bytes try 4000, then 8000, and reaching limit fails.
  out.resize(std::min<size_t>(limit, std::max<size_t>(data.size() * 4, 256)));
  int rc = Z_OK;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_out == 0) {
      if (out.size() >= limit) {
        rc = Z_MEM_ERROR;
        break;
      }
      out.resize(std::min(limit, out.size() * 2));
      continue;
    }
    // Room left but no more input means the stream was cut short.
    if (z.avail_in == 0 || rc == Z_BUF_ERROR) break;  // input ended before the stream did
  }
  size_t produced = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) decodeError("bad gzip data");
  out.resize(produced);
  return out;
}

std::string gzipPacked(std::string_view data) {
  Writer w;
  w.u32(kGzipPackedId);
  w.bytes(gzipCompress(data));
  return w.take();
}

}  // namespace vantor::tl
