/*
 * Frames MTProto packets onto a byte stream and reads them back, for both the client and the
 * server end. A client Framing is built by Framing::client with its start bytes. encode() adds the
 * length header of its kind (plus sequence and CRC for Full) and, when ciphers are present,
 * encrypts the framed bytes. decode() decrypts only newly received bytes into m_in and slices off
 * whole packets. TransportDetector inspects a client's first bytes to choose the kind and builds
 * the server's Framing. The two CtrCipher objects are running keystreams, so every byte in each
 * direction must pass through them exactly once and in stream order.
 */
#include "telegram/transport.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/random.h"

namespace vantor::telegram {

namespace {

// Every refused input or setup error ends here as a vantor::Error carrying a short reason.
[[noreturn]] void bad(const char* what) { throw Error("Falha no transporte do Telegram: {0}", {what}); }

constexpr uint32_t kTagAbridged = 0xefefefef;
constexpr uint32_t kTagIntermediate = 0xeeeeeeee;
constexpr uint32_t kTagPadded = 0xdddddddd;

// memcpy reads 4 bytes from any alignment; the byte order is the host's.
uint32_t le32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void putLe32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// The tag sent inside the encrypted 64-byte header; Full framing has none, so asking for it
// throws.
uint32_t tagOf(FramingKind k) {
  switch (k) {
    case FramingKind::Abridged: return kTagAbridged;
    case FramingKind::Intermediate: return kTagIntermediate;
    case FramingKind::PaddedIntermediate: return kTagPadded;
    case FramingKind::Full: break;
  }
  bad("full framing cannot be obfuscated");
}

// Gives make_unique a public constructor that can reach Framing's protected one.
class FramingImpl : public Framing {
 public:
  FramingImpl(FramingKind kind, Role role) : Framing(kind, role) {}
};

}  // namespace

// CTR mode, so the same encrypt call both encrypts and decrypts.
CtrCipher::CtrCipher(const uint8_t key[32], const uint8_t iv[16]) {
  auto* ctx = EVP_CIPHER_CTX_new();
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv) != 1) bad("cipher init");
  m_ctx = ctx;
}

CtrCipher::~CtrCipher() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(m_ctx)); }

// Works in chunks of at most 1 GiB so the int length cannot overflow; the counter carries across
// calls, so split calls equal one call over the same bytes.
void CtrCipher::apply(uint8_t* data, size_t size) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(m_ctx);
  while (size > 0) {
    int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
    int outLen = 0;
    EVP_EncryptUpdate(ctx, data, &outLen, data, chunk);
    data += chunk;
    size -= static_cast<size_t>(chunk);
  }
}

Framing::~Framing() = default;

// Without encryption the start bytes are a bare tag: one 0xef byte for abridged, a 4-byte tag for
// the intermediate kinds, nothing for Full, which the detector recognises from its first length
// and sequence.
std::unique_ptr<Framing> Framing::client(FramingKind kind, bool obfuscated, int16_t dc) {
  auto f = std::make_unique<FramingImpl>(kind, Role::Client);
  if (!obfuscated) {
    switch (kind) {
      case FramingKind::Abridged: f->m_startBytes = "\xef"; break;
      case FramingKind::Intermediate: putLe32(f->m_startBytes, kTagIntermediate); break;
      case FramingKind::PaddedIntermediate: putLe32(f->m_startBytes, kTagPadded); break;
      case FramingKind::Full: break;
    }
    return f;
  }
  const uint32_t tag = tagOf(kind);
  // Header layout: 8..40 send key, 40..56 send IV, 56..60 tag, 60..62 dc, and the rest random.
  uint8_t init[64];
  // The first bytes must not look like another protocol or framing.
  while (true) {
    randomBytes(init, sizeof init);
    uint32_t first = le32(init), second = le32(init + 4);
    // A leading 0xef would be taken for plain abridged by TransportDetector::feed.
    if (init[0] == 0xef) continue;
    if (first == 0x44414548 /*HEAD*/ || first == 0x54534f50 /*POST*/ || first == 0x20544547 /*GET */ ||
        first == 0x4954504f /*OPTI*/ || first == 0x02010316 /*TLS*/ || first == kTagIntermediate ||
        first == kTagPadded || first == kTagAbridged)
      continue;
    // A zero second word plus a suitable first word would match the detector's Full test.
    if (second == 0) continue;
    break;
  }
  // Tag and dc are written only after the check, so they never take part in it.
  std::memcpy(init + 56, &tag, 4);
  std::memcpy(init + 60, &dc, 2);
  uint8_t rev[48];
  // The 48 key and IV bytes reversed key the receiving direction: rev[0..32) is the key,
  // rev[32..48) the IV.
  std::reverse_copy(init + 8, init + 56, rev);
  f->m_send = std::make_unique<CtrCipher>(init + 8, init + 40);
  f->m_recv = std::make_unique<CtrCipher>(rev, rev + 32);
  uint8_t enc[64];
  std::memcpy(enc, init, 64);
  // Encrypting all 64 bytes moves the send keystream 64 bytes forward, matching the server's
  // decryption of the header; only bytes 56..64 are sent in encrypted form.
  f->m_send->apply(enc, 64);
  std::memcpy(init + 56, enc + 56, 8);
  f->m_startBytes.assign(reinterpret_cast<const char*>(init), 64);
  return f;
}

// Hands the start bytes out once; any later call returns an empty string.
std::string Framing::start() { return std::exchange(m_startBytes, {}); }

void Framing::encode(std::string_view packet, std::string& out) {
  // Packets must be whole 4-byte words and at most kMaxPacketSize.
  if (packet.size() % 4 || packet.size() > kMaxPacketSize) bad("packet size");
  const size_t begin = out.size();
  switch (m_kind) {
    case FramingKind::Abridged: {
      uint32_t words = static_cast<uint32_t>(packet.size() / 4);
      // Under 127 words the count fits in one byte; otherwise 0x7f is followed by the low three
      // bytes of the count. For example, 500 bytes (125 words) give 0x7d, while 508 bytes (127
      // words) give 7f 7f 00 00.
      if (words < 0x7f) {
        out.push_back(static_cast<char>(words));
      } else {
        out.push_back('\x7f');
        out.append(reinterpret_cast<const char*>(&words), 3);
      }
      out.append(packet);
      break;
    }
    case FramingKind::Intermediate:
      putLe32(out, static_cast<uint32_t>(packet.size()));
      out.append(packet);
      break;
    case FramingKind::PaddedIntermediate: {
      // padLen is 0..15; the length word counts it so the reader takes the random tail too.
      uint8_t padLen = 0;
      randomBytes(&padLen, 1);
      padLen %= 16;
      putLe32(out, static_cast<uint32_t>(packet.size() + padLen));
      out.append(packet);
      out.append(randomBytes(padLen));
      break;
    }
    case FramingKind::Full: {
      // The length counts itself, the sequence word and the CRC (4+4+4=12) around the packet; the
      // CRC covers everything written for this packet before it.
      putLe32(out, static_cast<uint32_t>(packet.size() + 12));
      putLe32(out, m_sendSeq++);
      out.append(packet);
      uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(out.data() + begin), static_cast<uInt>(out.size() - begin)));
      putLe32(out, crc);
      break;
    }
  }
  // Only the bytes of this packet are encrypted; anything already in out before begin is left
  // alone.
  if (m_send) m_send->apply(reinterpret_cast<uint8_t*>(out.data() + begin), out.size() - begin);
}

std::vector<std::string> Framing::decode(std::string_view bytes) {
  const size_t old = m_in.size();
  m_in.append(bytes);
  // Earlier bytes in m_in are already decrypted, so only the new tail goes through the keystream.
  if (m_recv && m_in.size() > old) m_recv->apply(reinterpret_cast<uint8_t*>(m_in.data() + old), m_in.size() - old);
  std::vector<std::string> packets;
  size_t pos = 0;
  while (true) {
    const size_t avail = m_in.size() - pos;
    const char* p = m_in.data() + pos;
    size_t head = 0, len = 0;
    if (m_kind == FramingKind::Abridged) {
      if (avail < 1) break;
      uint8_t b = static_cast<uint8_t>(p[0]) & 0x7f;  // high bit: quick-ack request
      if (b < 0x7f) {
        head = 1;
        len = size_t(b) * 4;
      } else {
        if (avail < 4) break;
        head = 4;
        // A 3-byte little-endian word count follows the 0x7f marker.
        len = (size_t(uint8_t(p[1])) | size_t(uint8_t(p[2])) << 8 | size_t(uint8_t(p[3])) << 16) * 4;
      }
    } else {
      if (avail < 4) break;
      uint32_t n = le32(p) & 0x7fffffff;  // high bit: quick-ack request
      head = 4;
      len = n;
      // For Full, n counts the length word itself, so len = n-4 covers sequence, payload and CRC:
      // a 16-byte payload gives n=28 and len=24.
      if (m_kind == FramingKind::Full) {
        if (n < 12) bad("full framing length");
        len = n - 4;
      }
    }
    // The 16 bytes of headroom cover padded intermediate's tail and Full's sequence and CRC words.
    if (len > kMaxPacketSize + 16) bad("packet too large");
    // Padded intermediate lengths include the random tail, so they need not be word multiples.
    if (m_kind != FramingKind::PaddedIntermediate && len % 4) bad("packet not aligned");
    // A partial packet and its header stay in m_in until the next call completes them.
    if (avail < head + len) break;
    if (m_kind == FramingKind::Full) {
      uint32_t seq = le32(p + 4);
      uint32_t crcGot = le32(p + head + len - 4);
      // The CRC covers the length word through the payload, which is every byte except the final
      // CRC word.
      uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(head + len - 4)));
      if (crc != crcGot) bad("CRC mismatch");
      if (seq != m_recvSeq++) bad("sequence mismatch");
      // Skips the length and sequence words (8 bytes) and drops sequence and CRC from len.
      packets.emplace_back(p + 8, len - 8);
    } else {
      packets.emplace_back(p + head, len);
    }
    pos += head + len;
  }
  // Only whole packets are removed; a trailing partial one remains for the next call.
  m_in.erase(0, pos);
  return packets;
}

std::unique_ptr<Framing> TransportDetector::feed(std::string_view bytes, int16_t* dc) {
  m_buf.append(bytes);
  const auto* b = reinterpret_cast<const uint8_t*>(m_buf.data());
  // Bytes after a plain tag are kept undecoded in m_in, to come out of the caller's decode({}).
  auto finish = [&](FramingKind kind, size_t headerLen) {
    auto f = std::make_unique<FramingImpl>(kind, Framing::Role::Server);
    std::string rest = m_buf.substr(headerLen);
    m_buf.clear();
    f->m_in = std::move(rest);
    return f;
  };
  if (m_buf.empty()) return nullptr;
  // The client header generator never sends 0xef first, so this byte marks plain abridged only.
  if (b[0] == 0xef) return finish(FramingKind::Abridged, 1);
  if (m_buf.size() < 4) return nullptr;
  uint32_t first = le32(b);
  if (first == kTagIntermediate) return finish(FramingKind::Intermediate, 4);
  if (first == kTagPadded) return finish(FramingKind::PaddedIntermediate, 4);
  if (first == 0x44414548 || first == 0x54534f50 || first == 0x20544547 || first == 0x4954504f)
    bad("HTTP is not served here");
  // Full framing needs its second word, the sequence number, before it can be told apart.
  if (m_buf.size() < 8) return nullptr;
  // Full framing starts with a length and sequence number 0.
  if (le32(b + 4) == 0 && first >= 12 && first <= kMaxPacketSize && first % 4 == 0)
    return finish(FramingKind::Full, 0);
  // Anything else must be a 64-byte encrypted header, so it waits until all of it has arrived.
  if (m_buf.size() < 64) return nullptr;
  // obfuscated2: the client encrypts with init[8..40) / init[40..56); the
  // reverse of init[8..56) keys the other direction.
  uint8_t init[64];
  std::memcpy(init, b, 64);
  uint8_t rev[48];
  std::reverse_copy(init + 8, init + 56, rev);
  // The server mirrors the client: its receive cipher uses the client's send key and IV.
  auto recv = std::make_unique<CtrCipher>(init + 8, init + 40);
  auto send = std::make_unique<CtrCipher>(rev, rev + 32);
  uint8_t dec[64];
  std::memcpy(dec, init, 64);
  // Decrypting all 64 bytes moves the receive keystream to where the client's send stream stood
  // after the header.
  recv->apply(dec, 64);
  uint32_t tag = le32(dec + 56);
  FramingKind kind;
  if (tag == kTagAbridged) kind = FramingKind::Abridged;
  else if (tag == kTagIntermediate) kind = FramingKind::Intermediate;
  else if (tag == kTagPadded) kind = FramingKind::PaddedIntermediate;
  else bad("unknown transport header");
  if (dc) std::memcpy(dc, dec + 60, 2);
  auto f = std::make_unique<FramingImpl>(kind, Framing::Role::Server);
  f->m_recv = std::move(recv);
  f->m_send = std::move(send);
  std::string rest = m_buf.substr(64);
  m_buf.clear();
  // Bytes after the header wait, decrypted, for the caller's decode({}).
  f->m_recv->apply(reinterpret_cast<uint8_t*>(rest.data()), rest.size());
  f->m_in = std::move(rest);
  return f;
}

// An unencrypted packet starts with a zero auth_key_id, then msg_id, with message_length at offset
// 16; it is cut to 20+length. Otherwise the size is reduced to 24+16k: 59 bytes give (59-24)%16=3,
// leaving 56.
std::string_view trimPadding(std::string_view packet) {
  if (packet.size() >= 8 && le32(packet.data()) == 0 && le32(packet.data() + 4) == 0) {
    // Unencrypted: auth_key_id 0, msg_id, then message_length gives the size.
    if (packet.size() < 20) return packet;
    uint32_t len = le32(packet.data() + 16);
    if (len <= packet.size() - 20) return packet.substr(0, 20 + len);
    return packet;
  }
  // Shorter than the smallest encrypted size, so nothing is cut.
  if (packet.size() < 24) return packet;
  return packet.substr(0, packet.size() - (packet.size() - 24) % 16);
}

}  // namespace vantor::telegram
