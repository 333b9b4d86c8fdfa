// Creating an authorization key (MTProto's Diffie-Hellman exchange), both
// ends, without I/O: each step takes the TL body the other end sent and
// returns the body to send back. The bodies travel in unencrypted messages
// (see wrapPlain / unwrapPlain).
//
// The client checks everything the protocol requires: nonces, the server
// key fingerprint, the answer hash, the DH prime (a 2048-bit safe prime)
// and generator, the ranges of g_a and g_b, and new_nonce_hash1/2/3. A
// failed check throws vantor::Error and the exchange must start over.
//
// KeyExchangeServer is what a server (the emulator, tests) runs; it is
// given an RSA private key whose public half the client trusts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/crypto.h"
#include "telegram/tl/io.h"

namespace vantor::telegram {

// An unencrypted MTProto message: auth_key_id 0, msg_id, length, body.
std::string wrapPlain(int64_t msgId, std::string_view body);
// The body of an unencrypted message; throws when it is not one.
std::string_view unwrapPlain(std::string_view packet, int64_t* msgId = nullptr);

struct KeyExchangeResult {
  AuthKey key;
  int64_t serverSalt = 0;
  // server time minus local time, in seconds, as seen during the exchange
  int32_t timeOffset = 0;
};

class KeyExchangeClient {
 public:
  // `keys`: the server public keys trusted; `dc`: the data centre number
  // written into p_q_inner_data_dc (negative for test servers).
  KeyExchangeClient(std::vector<RsaPublicKey> keys, int dc);
  // req_pq_multi.
  std::string start();
  // resPQ → req_DH_params.
  std::string onResPq(std::string_view body);
  // server_DH_params_ok → set_client_DH_params.
  std::string onServerDhParams(std::string_view body);
  // dh_gen_ok → result (the key is ready); dh_gen_retry → another
  // set_client_DH_params in `retry`; dh_gen_fail throws.
  std::optional<KeyExchangeResult> onDhGenAnswer(std::string_view body, std::string* retry);

 private:
  std::string clientDhParams();
  std::vector<RsaPublicKey> m_keys;
  int m_dc;
  tl::Int128 m_nonce{}, m_serverNonce{};
  tl::Int256 m_newNonce{};
  std::string m_dhPrime, m_gA, m_authKey;
  int m_g = 0;
  int64_t m_retryId = 0;
  int32_t m_timeOffset = 0;
  int m_retries = 0;
};

class KeyExchangeServer {
 public:
  KeyExchangeServer(const RsaPrivateKey& key, std::string dhPrime, int g);
  // req_pq_multi (or req_pq) → resPQ.
  std::string onReqPq(std::string_view body);
  // req_DH_params → server_DH_params_ok.
  std::string onReqDhParams(std::string_view body);
  // set_client_DH_params → dh_gen_ok; the new key is then result().
  std::string onSetClientDhParams(std::string_view body);
  const std::optional<KeyExchangeResult>& result() const { return m_result; }
  // The data centre the client named in p_q_inner_data_dc.
  int clientDc() const { return m_clientDc; }

 private:
  const RsaPrivateKey& m_rsa;
  std::string m_dhPrime;
  int m_g;
  tl::Int128 m_nonce{}, m_serverNonce{};
  tl::Int256 m_newNonce{};
  std::string m_pq, m_b;
  int m_clientDc = 0;
  std::optional<KeyExchangeResult> m_result;
};

// The 2048-bit safe prime Telegram's servers use (g = 3), big-endian.
std::string telegramDhPrime();

}  // namespace vantor::telegram
