// Secure random bytes from the system's generator (BCryptGenRandom, the
// source Windows' own cryptography uses).
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "base/random.h"

namespace vantor {

void randomBytes(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    // Failing only when the system has no generator at all: no caller could
    // continue safely, so this is not a recoverable Error.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw std::runtime_error("no secure random source");
    bytes += chunk;
    size -= chunk;
  }
}

}  // namespace vantor
