/*
 * Builds ServerConfig values: the production one from five built-in DC addresses and the built-in
 * PKCS#1 key, and test ones from addresses and a PEM the caller passes, marked test. Each call
 * parses its PEM again, and rsaPublicKeyFromPem throws if it is not a valid RSA public key.
 */
#include "telegram/config.h"

namespace vantor::telegram {

const char* const kTelegramProductionKeyPem =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIIBCgKCAQEA6LszBcC1LGzyr992NzE0ieY+BSaOW622Aa9Bd4ZHLl+TuFQ4lo4g\n"
    "5nKaMBwK/BIb9xUfg0Q29/2mgIR6Zr9krM7HjuIcCzFvDtr+L0GQjae9H0pRB2OO\n"
    "62cECs5HKhT5DZ98K33vmWiLowc621dQuwKWSQKjWf50XYFw42h21P2KXUGyp2y/\n"
    "+aEyZ+uVgLLQbRA1dEjSDZ2iGRy12Mk5gpYc397aYp438fsJoHIgJ2lgMv5h7WY9\n"
    "t6N/byY9Nw9p21Og3AoXSL2q/2IJ1WRUhebgAdGVMlV1fkuOQoEzR7EdpqtQD9Cs\n"
    "5+bfo3Nhmcyvk5ftB0WkJ9z6bNZ7yxrP8wIDAQAB\n"
    "-----END RSA PUBLIC KEY-----\n";

ServerConfig ServerConfig::production() {
  ServerConfig c;
  c.dcs = {{1, {"149.154.175.53", 443}},
           {2, {"149.154.167.51", 443}},
           {3, {"149.154.175.100", 443}},
           {4, {"149.154.167.91", 443}},
           {5, {"91.108.56.130", 443}}};
  c.keys = {rsaPublicKeyFromPem(kTelegramProductionKeyPem)};
  return c;
}

ServerConfig ServerConfig::testServer(const std::string& host, uint16_t port, const std::string& publicKeyPem,
                                      std::vector<int> dcIds) {
  ServerConfig c;
  // Every listed DC id maps to the same host and port; a repeated id just overwrites its entry.
  for (int id : dcIds) c.dcs[id] = {host, port};
  c.keys = {rsaPublicKeyFromPem(publicKeyPem)};
  c.test = true;
  return c;
}

ServerConfig ServerConfig::testServers(std::map<int, DcAddress> dcs, const std::string& publicKeyPem) {
  ServerConfig c;
  c.dcs = std::move(dcs);
  c.keys = {rsaPublicKeyFromPem(publicKeyPem)};
  c.test = true;
  return c;
}

}  // namespace vantor::telegram
