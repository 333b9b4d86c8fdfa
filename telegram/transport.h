// MTProto transport framing over a byte stream, for both ends of a TCP
// connection: abridged, intermediate, padded intermediate and full framing,
// each optionally wrapped in the obfuscated2 stream cipher.
//
// These are codecs only (no sockets). A client makes a Framing with
// Framing::client() and sends start() once, then encode() per packet; a
// server feeds the first bytes a client sent to TransportDetector, which
// recognises the framing from them and hands back a server-side Framing.
// Both ends then feed every received chunk to decode(), which returns the
// complete packets in it and keeps partial ones for the next chunk.
//
// Malformed input (a length out of range, a full-framing CRC or sequence
// mismatch, an unknown header) throws vantor::Error; the connection must
// then be dropped. One Framing per connection; not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantor::telegram {

enum class FramingKind { Abridged, Intermediate, PaddedIntermediate, Full };

// Largest packet either end accepts (a file part plus protocol overhead is
// far below this).
inline constexpr size_t kMaxPacketSize = 16u << 20;

// AES-256-CTR keystream, one direction of an obfuscated2 connection.
class CtrCipher {
 public:
  CtrCipher(const uint8_t key[32], const uint8_t iv[16]);
  ~CtrCipher();
  CtrCipher(const CtrCipher&) = delete;
  CtrCipher& operator=(const CtrCipher&) = delete;
  void apply(uint8_t* data, size_t size);

 private:
  void* m_ctx;
};

class Framing {
 public:
  enum class Role { Client, Server };
  // `obfuscated`: wrap in obfuscated2 (Full framing cannot be); `dc` is
  // written into the obfuscation header (negative for a media/test DC).
  static std::unique_ptr<Framing> client(FramingKind kind, bool obfuscated, int16_t dc = 0);

  virtual ~Framing();
  FramingKind kind() const { return m_kind; }
  bool obfuscated() const { return m_send != nullptr; }
  // Client: the bytes to send before the first packet (the framing tag or
  // the 64-byte obfuscation header). Empty for a server.
  std::string start();
  // Appends the framed (and, when obfuscated, encrypted) packet to `out`.
  // Packets are multiples of 4 bytes. Padded intermediate adds 0..15 random
  // bytes, which the MTProto layer ignores.
  void encode(std::string_view packet, std::string& out);
  // Takes received bytes; returns the packets they complete. For the
  // decoding end of padded intermediate, packets include the random tail.
  std::vector<std::string> decode(std::string_view bytes);

 protected:
  Framing(FramingKind kind, Role role) : m_kind(kind), m_role(role) {}
  friend class TransportDetector;
  FramingKind m_kind;
  Role m_role;
  std::string m_startBytes;
  std::unique_ptr<CtrCipher> m_send, m_recv;
  std::string m_in;  // received, decrypted, not yet a whole packet
  uint32_t m_sendSeq = 0, m_recvSeq = 0;
};

// Server side: recognises the client's framing from its first bytes.
class TransportDetector {
 public:
  // Feeds bytes from the client. Returns the server-side Framing once the
  // header is recognised (with any bytes after the header already fed to
  // it: take them with decode({})); nullopt while more bytes are needed.
  // Throws on a header no framing matches. `dc` receives the data centre
  // named in an obfuscation header.
  std::unique_ptr<Framing> feed(std::string_view bytes, int16_t* dc = nullptr);

 private:
  std::string m_buf;
};

// For packets read from padded intermediate framing: an encrypted MTProto
// packet is 24 + 16·k bytes, so the random tail can be cut off.
std::string_view trimPadding(std::string_view packet);

}  // namespace vantor::telegram
