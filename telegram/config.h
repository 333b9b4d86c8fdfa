// Where the client connects and whom it trusts, and how it introduces
// itself to Telegram.
//
// Production: Telegram's published data-centre addresses and public RSA key,
// built in. Test: one server address and that server's public key, given
// explicitly (the emulator); a test configuration is only ever used when it
// is passed in — nothing falls back to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/version.h"
#include "telegram/crypto.h"

namespace vantor::telegram {

struct DcAddress {
  std::string host;
  uint16_t port = 443;
};

struct ServerConfig {
  std::map<int, DcAddress> dcs;      // data centre number → address
  std::vector<RsaPublicKey> keys;    // trusted server keys
  bool test = false;                 // test servers: the key exchange names DC n as 10000 + n

  static ServerConfig production();
  // Every data centre number the emulator serves reaches the same address;
  // `publicKeyPem` is the emulator's public key ("RSA PUBLIC KEY" PEM).
  static ServerConfig testServer(const std::string& host, uint16_t port, const std::string& publicKeyPem,
                                 std::vector<int> dcIds = {1, 2, 3, 4, 5});
  // An emulator serving each data centre on its own address.
  static ServerConfig testServers(std::map<int, DcAddress> dcs, const std::string& publicKeyPem);
};

// How the client introduces itself (initConnection).
struct ClientSettings {
  int32_t apiId = 0;
  std::string apiHash;
  std::string deviceModel = "Pelagon Windows";
  std::string systemVersion = "Windows";
  std::string appVersion = kAppVersion;
  std::string langCode = "pt";
  std::string systemLangCode = "pt-BR";
  // Connection tries before giving up, and the pause between them.
  int connectRetries = 10;
  int retryDelayMs = 1500;
  bool autoReconnect = true;
};

// The layer of the generated schema.
inline constexpr int32_t kApiLayer = 198;

// Telegram's production public key (PKCS#1 PEM).
extern const char* const kTelegramProductionKeyPem;

}  // namespace vantor::telegram
