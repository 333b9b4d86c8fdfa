// The server side of MTProto's TCP transports: abridged, intermediate,
// padded intermediate and full, each also in the obfuscated form (AES-CTR
// over the stream, announced by a 64-byte random header). The transport is
// recognised from the first bytes a client sends.
//
// The framings themselves are the client's codecs (telegram/transport.h,
// TransportDetector and Framing); this adds what a server connection wants
// around them: a refusal instead of an exception, and the kind recognised.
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

#include "telegram/transport.h"

namespace vantor::tgemu {

enum class TransportKind { Unknown, Abridged, Intermediate, PaddedIntermediate, Full };

class ServerTransport {
 public:
  // Largest packet accepted; bigger lengths close the connection.
  static constexpr size_t kMaxPacket = telegram::kMaxPacketSize + 16;

  ServerTransport();
  ~ServerTransport();

  // Appends every complete packet of the bytes received so far to
  // `packets`. False when the stream is malformed (bad length, bad
  // checksum, unknown protocol tag): the connection must be closed.
  bool feed(std::string_view data, std::vector<std::string>& packets);
  // `packet` framed for this transport (and encrypted when obfuscated);
  // empty before the client's transport is known.
  std::string encode(std::string_view packet);

  TransportKind kind() const;
  bool obfuscated() const { return m_framing && m_framing->obfuscated(); }

 private:
  telegram::TransportDetector m_detector;
  std::unique_ptr<telegram::Framing> m_framing;
  bool m_failed = false;
};

}  // namespace vantor::tgemu
