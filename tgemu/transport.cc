#include "tgemu/transport.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/random.h"

namespace vantor::tgemu {
namespace {
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void putLe32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
constexpr uint32_t kAbridgedTag = 0xefefefef;
constexpr uint32_t kIntermediateTag = 0xeeeeeeee;
constexpr uint32_t kPaddedTag = 0xdddddddd;
}  // namespace

ServerTransport::ServerTransport() = default;
ServerTransport::~ServerTransport() = default;

bool ServerTransport::detect() {
  // Plain forms first: their first bytes are fixed.
  if (!m_buf.empty() && static_cast<unsigned char>(m_buf[0]) == 0xef) {
    m_kind = TransportKind::Abridged;
    m_buf.erase(0, 1);
    return true;
  }
  if (m_buf.size() < 8) return true;  // wait for more
  uint32_t first = le32(m_buf, 0);
  if (first == kIntermediateTag || first == kPaddedTag) {
    m_kind = first == kIntermediateTag ? TransportKind::Intermediate : TransportKind::PaddedIntermediate;
    m_buf.erase(0, 4);
    return true;
  }
  // The full transport starts with a length and sequence number 0; an
  // obfuscated header never has zero there.
  if (le32(m_buf, 4) == 0) {
    m_kind = TransportKind::Full;
    return true;
  }
  if (m_buf.size() < 64) return true;
  std::string header = m_buf.substr(0, 64);
  std::string reversed(header.rbegin(), header.rend());
  m_in = std::make_unique<CtrStream>(header.substr(8, 32), header.substr(40, 16));
  m_out = std::make_unique<CtrStream>(reversed.substr(8, 32), reversed.substr(40, 16));
  std::string plain = m_in->apply(header);
  uint32_t tag = le32(plain, 56);
  if (tag == kAbridgedTag)
    m_kind = TransportKind::Abridged;
  else if (tag == kIntermediateTag)
    m_kind = TransportKind::Intermediate;
  else if (tag == kPaddedTag)
    m_kind = TransportKind::PaddedIntermediate;
  else
    return false;
  std::string rest = m_buf.substr(64);
  m_buf = m_in->apply(rest);
  return true;
}

bool ServerTransport::nextPacket(std::string& packet, bool& ok) {
  ok = true;
  switch (m_kind) {
    case TransportKind::Unknown:
      return false;
    case TransportKind::Abridged: {
      if (m_buf.empty()) return false;
      // The high bit asks for a quick ack, which is not sent.
      unsigned char b = static_cast<unsigned char>(m_buf[0]) & 0x7f;
      size_t header = 1, words = b;
      if (b == 0x7f) {
        if (m_buf.size() < 4) return false;
        words = (static_cast<unsigned char>(m_buf[1])) | (static_cast<unsigned char>(m_buf[2]) << 8) |
                (static_cast<size_t>(static_cast<unsigned char>(m_buf[3])) << 16);
        header = 4;
      }
      size_t len = words * 4;
      if (len == 0 || len > kMaxPacket) return ok = false;
      if (m_buf.size() < header + len) return false;
      packet = m_buf.substr(header, len);
      m_buf.erase(0, header + len);
      return true;
    }
    case TransportKind::Intermediate:
    case TransportKind::PaddedIntermediate: {
      if (m_buf.size() < 4) return false;
      size_t len = le32(m_buf, 0) & 0x7fffffff;
      if (len == 0 || len > kMaxPacket) return ok = false;
      if (m_buf.size() < 4 + len) return false;
      packet = m_buf.substr(4, len);
      m_buf.erase(0, 4 + len);
      return true;
    }
    case TransportKind::Full: {
      if (m_buf.size() < 4) return false;
      size_t len = le32(m_buf, 0);
      if (len < 12 || len > kMaxPacket + 12 || len % 4) return ok = false;
      if (m_buf.size() < len) return false;
      uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(m_buf.data()), static_cast<uInt>(len - 4)));
      if (crc != le32(m_buf, len - 4) || le32(m_buf, 4) != m_seqIn) return ok = false;
      ++m_seqIn;
      packet = m_buf.substr(8, len - 12);
      m_buf.erase(0, len);
      return true;
    }
  }
  return false;
}

bool ServerTransport::feed(std::string_view data, std::vector<std::string>& packets) {
  if (m_in) {
    std::string plain(data);
    m_in->apply(plain.data(), plain.size());
    m_buf += plain;
  } else {
    m_buf += data;
  }
  if (m_kind == TransportKind::Unknown) {
    if (!detect()) return false;
    if (m_kind == TransportKind::Unknown) return m_buf.size() < 64;
  }
  // Each pass consumes a packet, so the loop ends with the buffer.
  while (true) {
    std::string packet;
    bool ok = true;
    if (!nextPacket(packet, ok)) return ok;
    packets.push_back(std::move(packet));
  }
}

std::string ServerTransport::encode(std::string_view packet) {
  std::string out;
  switch (m_kind) {
    case TransportKind::Abridged: {
      size_t words = packet.size() / 4;
      if (words < 0x7f) {
        out += static_cast<char>(words);
      } else {
        out += static_cast<char>(0x7f);
        out += static_cast<char>(words & 255);
        out += static_cast<char>((words >> 8) & 255);
        out += static_cast<char>((words >> 16) & 255);
      }
      out += packet;
      break;
    }
    case TransportKind::Intermediate:
      putLe32(out, static_cast<uint32_t>(packet.size()));
      out += packet;
      break;
    case TransportKind::PaddedIntermediate: {
      size_t pad = randomU64() % 16;
      putLe32(out, static_cast<uint32_t>(packet.size() + pad));
      out += packet;
      out += randomBytes(pad);
      break;
    }
    case TransportKind::Full:
    case TransportKind::Unknown: {
      putLe32(out, static_cast<uint32_t>(packet.size() + 12));
      putLe32(out, m_seqOut++);
      out += packet;
      uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
      putLe32(out, crc);
      break;
    }
  }
  if (m_out) m_out->apply(out.data(), out.size());
  return out;
}

}  // namespace vantor::tgemu
