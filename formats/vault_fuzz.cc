// Feeds outside bytes to every vault reader. Besides "never crash", it checks
// two properties: a file encrypted here and left intact always decrypts to the
// same bytes, and a changed one never decrypts to anything.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "formats/vault.h"

using namespace vantor;

namespace {

// Built once on first use and shared by every case, so files and names are encrypted and opened
// with one key.
const VaultKey& fuzzKey() {
  static const VaultKey key = *VaultKey::fromBytes(std::string(32, '\x5a'));
  return key;
}

// Pushes the stored bytes in slices of piece bytes and stops at the first rejected slice. ok ends
// true only if every push and the final finish succeed; the returned text holds whatever was
// released before that point.
std::string streamOpen(std::string_view stored, uint64_t expected, size_t piece, bool* ok) {
  VaultStreamDecryptor stream(fuzzKey(), expected);
  std::string out;
  *ok = true;
  for (size_t at = 0; at < stored.size(); at += piece) {
    Result<std::string> part = stream.push(stored.substr(at, piece));
    if (!part) {
      *ok = false;
      return out;
    }
    out += part.value();
  }
  *ok = stream.finish().ok();
  return out;
}

void rangeReads(std::string_view stored, uint64_t plainSize, uint8_t seed) {
  VaultRangeDecryptor range(fuzzKey(), plainSize);
  // Serves slices of the input and answers an empty string past its end, so a short input looks
  // truncated.
  VaultByteSource source = [stored](uint64_t offset, size_t length) -> Result<std::string> {
    if (offset >= stored.size()) return std::string();
    return std::string(stored.substr(offset, length));
  };
  // Four starts spread over the file; with seed 2 the second is 1954, and each request spans 1 + 2
  // * 613 = 1227 bytes.
  uint64_t starts[] = {0, uint64_t(seed) * 977, plainSize / 2, plainSize > 0 ? plainSize - 1 : 0};
  for (uint64_t start : starts) {
    Result<std::string> r = range.read(start, start + 1 + seed * 613u, source);
    // More clear bytes than the span asked for counts as a failure, even when the read succeeds.
    if (r && r.value().size() > 1 + seed * 613u) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first byte picks one of four modes and the next two are parameters; piece runs from 1 byte
  // when a is 0 to 65536 bytes when a is 255.
  const uint8_t mode = data[0] % 4;
  const uint8_t a = data[1], b = data[2];
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  size_t piece = 1 + size_t(a) * 257;

  switch (mode) {
    case 0: {  // arbitrary stored bytes, both readers
      bool ok = false;
      streamOpen(rest, rest.size(), piece, &ok);
      streamOpen(rest, vaultStoredSize(b * 1000u), piece, &ok);
      // The announced plain size is the input length less 28, the stored size of an empty file.
      rangeReads(rest, rest.size() > 28 ? rest.size() - 28 : b, b);
      break;
    }
    case 1: {  // our own file, intact or changed in one place
      std::string stored = encryptVaultFile(fuzzKey(), rest, "noncepfx");
      bool changed = false;
      if (b & 1) {
        // The modulo keeps the position inside the file, which is never empty, because even an
        // empty rest encrypts to a header and a tag.
        size_t at = (size_t(a) * 131 + b) % stored.size();
        // b | 1 is odd, so the XOR always changes the byte.
        stored[at] = char(stored[at] ^ (b | 1));
        changed = true;
      } else if (b & 2) {
        // The new length is below the old one, so the file always loses at least one byte.
        stored.resize((size_t(a) * 4099) % stored.size());
        changed = true;
      }
      bool ok = false;
      std::string out = streamOpen(stored, stored.size(), piece, &ok);
      // An intact file must open and a changed one must not; a mismatch either way traps.
      if (ok == changed) __builtin_trap();
      if (ok && out != rest) __builtin_trap();
      VaultRangeDecryptor range(fuzzKey(), rest.size());
      VaultByteSource source = [&](uint64_t offset, size_t length) -> Result<std::string> {
        if (offset >= stored.size()) return std::string();
        return stored.substr(offset, length);
      };
      Result<std::string> whole = range.read(0, rest.size(), source);
      if (!changed && (!whole || whole.value() != rest)) __builtin_trap();
      break;
    }
    case 2: {  // encrypted names
      std::string stored = std::string(kEncryptedNamePrefix) + std::string(rest);
      (void)decryptVaultName(fuzzKey(), stored);
      std::string name(rest);
      if (decryptVaultName(fuzzKey(), encryptVaultName(fuzzKey(), name)) == std::nullopt) __builtin_trap();
      break;
    }
    case 3: {  // records from the app-data document
      if (auto json = parseJson(rest)) {
        if (auto record = parseVaultRecord(*json)) {
          (void)vaultRecordToJson(*record);
          (void)reconcileVaultRecords(record, record);
        }
      }
      break;
    }
  }
  return 0;
}
