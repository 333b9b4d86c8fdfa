/*
 * Adapts the client's TransportDetector and Framing to one server connection. Incoming bytes go to
 * the detector until it recognises a framing, and from then on straight to that framing's decoder.
 * An Error while decoding marks the transport failed for good, so feed() refuses every later call.
 * encode() turns a framing error into an empty result and a logged warning.
 */
#include "tgemu/transport.h"

#include "base/error.h"
#include "base/log.h"

namespace vantor::tgemu {

ServerTransport::ServerTransport() = default;
ServerTransport::~ServerTransport() = default;

TransportKind ServerTransport::kind() const {
  // Before the first bytes are recognised there is no framing, so the kind is Unknown.
  if (!m_framing) return TransportKind::Unknown;
  switch (m_framing->kind()) {
    case telegram::FramingKind::Abridged: return TransportKind::Abridged;
    case telegram::FramingKind::Intermediate: return TransportKind::Intermediate;
    case telegram::FramingKind::PaddedIntermediate: return TransportKind::PaddedIntermediate;
    case telegram::FramingKind::Full: return TransportKind::Full;
  }
  return TransportKind::Unknown;
}

bool ServerTransport::feed(std::string_view data, std::vector<std::string>& packets) {
  if (m_failed) return false;
  try {
    std::vector<std::string> got;
    if (!m_framing) {
      m_framing = m_detector.feed(data);
      if (!m_framing) return true;  // the header is not complete yet
      // This call's bytes were handed to the detector, so the new framing is asked for packets
      // with no further input.
      got = m_framing->decode({});
    } else {
      got = m_framing->decode(data);
    }
    // Packets are appended, never replacing what the caller already holds in `packets`.
    for (auto& p : got) packets.push_back(std::move(p));
    return true;
  } catch (const Error&) {
    // A malformed stream: the connection is closed, nothing more is read.
    m_failed = true;
    return false;
  }
}

std::string ServerTransport::encode(std::string_view packet) {
  std::string out;
  if (!m_framing) return out;
  try {
    m_framing->encode(packet, out);
  } catch (const Error& e) {
    logWarn("tgemu", "a packet could not be framed: " + e.message());
    out.clear();
  }
  return out;
}

}  // namespace vantor::tgemu
