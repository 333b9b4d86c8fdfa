// The server side of MTProto's TCP transports: abridged, intermediate,
// padded intermediate and full, each also in the obfuscated form (AES-CTR
// over the stream, announced by a 64-byte random header). The transport is
// recognised from the first bytes a client sends.
//
// No sockets: feed() takes bytes as they arrive and yields whole packets;
// encode() frames a packet for sending. One instance per connection, used
// from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tgemu/crypto.h"

namespace vantor::tgemu {

enum class TransportKind { Unknown, Abridged, Intermediate, PaddedIntermediate, Full };

class ServerTransport {
 public:
  // Largest packet accepted; bigger lengths close the connection.
  static constexpr size_t kMaxPacket = 4u << 20;

  ServerTransport();
  ~ServerTransport();

  // Appends every complete packet of the bytes received so far to
  // `packets`. False when the stream is malformed (bad length, bad
  // checksum, unknown protocol tag): the connection must be closed.
  bool feed(std::string_view data, std::vector<std::string>& packets);
  // `packet` framed for this transport (and encrypted when obfuscated).
  std::string encode(std::string_view packet);

  TransportKind kind() const { return m_kind; }
  bool obfuscated() const { return m_in != nullptr; }

 private:
  bool detect();
  bool nextPacket(std::string& packet, bool& ok);

  TransportKind m_kind = TransportKind::Unknown;
  std::string m_buf;  // received, decrypted, not yet consumed
  std::unique_ptr<CtrStream> m_in, m_out;
  uint32_t m_seqIn = 0, m_seqOut = 0;
};

}  // namespace vantor::tgemu
