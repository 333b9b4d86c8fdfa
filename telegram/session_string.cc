/*
 * Converts SessionData to a text string and back. encodeSession packs the fields into raw bytes
 * and writes them as unpadded base64url after a '1', and decodeSession reverses each step,
 * returning nothing on any mismatch.
 */
#include "telegram/session_string.h"

#include <cstring>

namespace vantor::telegram {

namespace {
const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(const std::string& in) {
  std::string out;
  size_t i = 0;
  // Three bytes become four characters; a one- or two-byte tail becomes two or three, so 5 bytes
  // give 7 characters.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (i + 2 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> unbase64url(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // strchr would match the alphabet's terminating NUL, so NUL is refused explicitly.
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    if (!p) return std::nullopt;
    acc = (acc << 6) | uint32_t(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Six leftover bits means a stray final character (length one more than a multiple of 4) that
  // the encoder never produces.
  if (bits >= 6) return std::nullopt;
  return out;
}
}  // namespace

std::string encodeSession(const SessionData& s) {
  std::string raw;
  int16_t dc = static_cast<int16_t>(s.dc);
  // dc and port are stored in the machine's byte order, as decodeSession reads them back.
  raw.append(reinterpret_cast<const char*>(&dc), 2);
  raw.append(reinterpret_cast<const char*>(&s.address.port), 2);
  raw.push_back(static_cast<char>(std::min<size_t>(s.address.host.size(), 255)));
  raw += s.address.host.substr(0, 255);
  raw += s.key.bytes();
  return "1" + base64url(raw);
}

std::optional<SessionData> decodeSession(const std::string& text) {
  if (text.size() < 2 || text[0] != '1') return std::nullopt;
  auto raw = unbase64url(text.substr(1));
  if (!raw || raw->size() < 5) return std::nullopt;
  SessionData s;
  int16_t dc;
  std::memcpy(&dc, raw->data(), 2);
  std::memcpy(&s.address.port, raw->data() + 2, 2);
  size_t hostLen = static_cast<uint8_t>((*raw)[4]);
  // The size must be exact: a 7-byte host gives 5 + 7 + 256 = 268 bytes.
  if (raw->size() != 5 + hostLen + 256 || dc <= 0) return std::nullopt;
  s.dc = dc;
  s.address.host = raw->substr(5, hostLen);
  s.key = AuthKey(raw->substr(5 + hostLen));
  return s;
}

}  // namespace vantor::telegram
