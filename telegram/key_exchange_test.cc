/*
 * Runs KeyExchangeClient and KeyExchangeServer against each other in memory, handing each returned
 * body straight to the other end's next step. It checks that both ends agree on key, key id, salt
 * and the client's data centre, and that an untrusted key, a changed prime, a foreign nonce and a
 * tampered new_nonce_hash1 each throw. It also pins the plain framing of req_pq_multi to fixed
 * bytes.
 */
#include "telegram/key_exchange.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "telegram/tl/types.h"

namespace vantor::telegram {
namespace {

// Generated once on first use and shared by every test, so all clients can be given its public
// half.
const RsaPrivateKey& serverKey() {
  static RsaPrivateKey key = RsaPrivateKey::generate(2048);
  return key;
}

TEST(KeyExchange, ClientAndServerAgreeOnTheKey) {
  KeyExchangeClient client({serverKey().publicKey()}, -2);
  KeyExchangeServer server(serverKey(), telegramDhPrime(), 3);
  std::string req = client.start();
  std::string res = server.onReqPq(unwrapPlain(wrapPlain(1, req)));
  std::string dhReq = client.onResPq(res);
  std::string dhRes = server.onReqDhParams(dhReq);
  std::string setReq = client.onServerDhParams(dhRes);
  std::string gen = server.onSetClientDhParams(setReq);
  std::string retry;
  auto done = client.onDhGenAnswer(gen, &retry);
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(server.result().has_value());
  EXPECT_EQ(done->key.bytes(), server.result()->key.bytes());
  EXPECT_EQ(done->key.id(), server.result()->key.id());
  EXPECT_EQ(done->serverSalt, server.result()->serverSalt);
  EXPECT_EQ(server.clientDc(), -2);
  // Both ends read the same clock, so the offset should be near zero; two seconds allows for a
  // tick between reads.
  EXPECT_LE(std::abs(done->timeOffset), 2);
}

TEST(KeyExchange, ClientRefusesUntrustedOrTamperedServers) {
  // A server key the client does not know.
  {
    // The client trusts only a new key, so no fingerprint in the server's resPQ can match.
    KeyExchangeClient client({rsaPublicKeyFromPem(RsaPrivateKey::generate(2048).publicPem())}, 2);
    KeyExchangeServer server(serverKey(), telegramDhPrime(), 3);
    std::string res = server.onReqPq(client.start());
    EXPECT_THROW(client.onResPq(res), Error);
  }
  // A DH group that is not a safe prime.
  {
    std::string weak = telegramDhPrime();
    weak.back() = static_cast<char>(weak.back() + 2);
    KeyExchangeClient client({serverKey().publicKey()}, 2);
    KeyExchangeServer server(serverKey(), weak, 3);
    std::string dhRes = server.onReqDhParams(client.onResPq(server.onReqPq(client.start())));
    EXPECT_THROW(client.onServerDhParams(dhRes), Error);
  }
  // A resPQ answering another nonce.
  {
    KeyExchangeClient client({serverKey().publicKey()}, 2);
    client.start();
    KeyExchangeClient other({serverKey().publicKey()}, 2);
    KeyExchangeServer server(serverKey(), telegramDhPrime(), 3);
    // The server answers other's nonce, not the one client.start() sent, so onResPq must refuse
    // it.
    EXPECT_THROW(client.onResPq(server.onReqPq(other.start())), Error);
  }
  // A dh_gen_ok whose new_nonce_hash1 is wrong.
  {
    KeyExchangeClient client({serverKey().publicKey()}, 2);
    KeyExchangeServer server(serverKey(), telegramDhPrime(), 3);
    std::string gen = server.onSetClientDhParams(
        client.onServerDhParams(server.onReqDhParams(client.onResPq(server.onReqPq(client.start())))));
    auto ok = tl::parse<tl::Set_client_DH_params_answer>(gen).value();
    // Flipping one bit of the hash and re-serialising leaves a well-formed dh_gen_ok that only the
    // hash check can reject.
    tl::as<tl::dh_gen_ok>(ok)->new_nonce_hash1[0] ^= 1;
    std::string retry;
    EXPECT_THROW(client.onDhGenAnswer(ok->serialize(), &retry), Error);
  }
}

TEST(KeyExchange, DocumentedFirstRequestLayout) {
  // The first message of Telegram's worked key-exchange example: req_pq_multi
  // in an unencrypted message, byte for byte.
  tl::fn::req_pq_multi req;
  std::string nonce = "\x51\xA1\x14\x3F\xC7\xA3\x66\x6B\xE4\xBE\x54\xD6\x89\x0A\x02\xDC";
  std::memcpy(req.nonce.data(), nonce.data(), 16);
  const int64_t msgId = 0x6A4670610004F478LL;
  std::string msg = wrapPlain(msgId, req.serialize());
  EXPECT_EQ(toHex(msg), "0000000000000000" "78f404006170466a" "14000000" "f18e7ebe" "51a1143fc7a3666be4be54d6890a02dc");
  int64_t id = 0;
  EXPECT_EQ(unwrapPlain(msg, &id), req.serialize());
  EXPECT_EQ(id, msgId);
  EXPECT_THROW(unwrapPlain(msg.substr(0, 30)), Error);
}

}  // namespace
}  // namespace vantor::telegram
