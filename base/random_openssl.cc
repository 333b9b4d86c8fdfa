// Secure random bytes from OpenSSL's generator (seeded by the system).
#include <openssl/rand.h>

#include <stdexcept>

#include "base/random.h"

namespace vantor {

void randomBytes(void* out, size_t size) {
  if (size == 0) return;
  // RAND_bytes only fails when the system has no entropy source at all; no
  // caller could continue safely, so this is not a recoverable Error.
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1)
    throw std::runtime_error("no secure random source");
}

}  // namespace vantor
