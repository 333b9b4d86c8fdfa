// The native side of the vault interoperability check, driven by
// run_interop.mjs:
//   vault_interop_tool open DIR   opens what the Web Crypto peer wrote in DIR
//   vault_interop_tool make DIR   writes a vault record, a name and files into DIR
// DIR holds vault.json ({record, password, passwordDecomposed, name,
// clearName, sizes}) and, per size N, file-N.bin (clear) and file-N.vtv1.
// Exits 0 when every check passed; prints each failure.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/random.h"
#include "formats/vault.h"

using namespace vantor;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++g_failures;
    std::cerr << "FAIL: " << what << "\n";
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string fileName(const std::string& dir, uint64_t size, const char* ext) {
  return dir + "/file-" + std::to_string(size) + ext;
}

// Fails (returns the error text) or returns "" when the whole stream opened.
std::string streamError(const VaultKey& key, const std::string& stored, uint64_t expected,
                        size_t piece, std::string* clear = nullptr) {
  VaultStreamDecryptor stream(key, expected);
  for (size_t at = 0; at < stored.size(); at += piece) {
    Result<std::string> out = stream.push(std::string_view(stored).substr(at, piece));
    if (!out) return out.error().text();
    if (clear) *clear += out.value();
  }
  Result<void> end = stream.finish();
  return end ? "" : end.error().text();
}

void openFile(const VaultKey& key, const std::string& dir, uint64_t size) {
  std::string tag = "file of " + std::to_string(size) + " bytes: ";
  std::string clear = readFile(fileName(dir, size, ".bin"));
  std::string stored = readFile(fileName(dir, size, ".vtv1"));
  check(clear.size() == size, tag + "clear copy has the announced size");
  check(stored.size() == vaultStoredSize(size), tag + "stored size");
  for (size_t piece : {size_t(1000), kVaultStoredChunkSize, size_t(1) << 21}) {
    std::string out;
    std::string error = streamError(key, stored, vaultStoredSize(size), piece, &out);
    check(error.empty() && out == clear, tag + "streaming decryption, pieces of " + std::to_string(piece));
  }
  VaultRangeDecryptor range(key, size);
  VaultByteSource source = [&](uint64_t offset, size_t length) -> Result<std::string> {
    return stored.substr(offset, length);
  };
  for (uint64_t start : {uint64_t(0), uint64_t(65535), uint64_t(65536), size / 3, size}) {
    Result<std::string> part = range.read(start, start + 70000, source);
    check(part && part.value() == clear.substr(std::min(start, size), 70000),
          tag + "random-access read at " + std::to_string(start));
  }
  uint64_t chunks = vaultChunkCount(size);
  if (chunks >= 2) {
    // Chunk 1 before chunk 0 (the second may be the short last one).
    std::string swapped = stored.substr(0, 12) +
                          stored.substr(12 + kVaultStoredChunkSize, kVaultStoredChunkSize) +
                          stored.substr(12, kVaultStoredChunkSize) +
                          stored.substr(std::min(stored.size(), 12 + 2 * kVaultStoredChunkSize));
    check(streamError(key, swapped, stored.size(), 65536) == kVaultUnreadableText,
          tag + "swapped chunks are refused");
    std::string cut = stored.substr(0, 12 + (chunks - 1) * kVaultStoredChunkSize);
    check(streamError(key, cut, cut.size(), 65536) == kVaultUnreadableText,
          tag + "a file cut after a whole chunk is refused");
    check(streamError(key, cut, stored.size(), 65536) == kVaultUnreadableText,
          tag + "a download cut short is refused");
  } else {
    std::string cut = stored.substr(0, stored.size() - 1);
    check(streamError(key, cut, cut.size(), 65536) == kVaultUnreadableText,
          tag + "a file one byte short is refused");
  }
}

int openDir(const std::string& dir) {
  auto doc = parseJson(readFile(dir + "/vault.json"));
  if (!doc) {
    std::cerr << "FAIL: no vault.json in " << dir << "\n";
    return 1;
  }
  auto record = parseVaultRecord((*doc)["record"]);
  check(record.has_value(), "record parses");
  if (!record) return 1;
  Result<VaultKey> key = openVaultKey(*record, (*doc)["passwordDecomposed"].get<std::string>());
  check(key.ok(), "the record opens with the password typed with a decomposed accent");
  if (!key) return 1;
  Result<VaultKey> wrong = openVaultKey(*record, "not the password");
  check(!wrong && wrong.error().text() == std::string(kVaultWrongPasswordText), "a wrong password is refused");
  check(decryptVaultName(key.value(), (*doc)["name"].get<std::string>()) ==
            (*doc)["clearName"].get<std::string>(),
        "encrypted name");
  for (const Json& size : (*doc)["sizes"]) openFile(key.value(), dir, size.get<uint64_t>());
  return g_failures ? 1 : 0;
}

int makeDir(const std::string& dir) {
  const std::string password = "Cofre do Jose\xCC\x81 2026";  // typed decomposed
  const std::string clearName = "Férias na praia 🏖️ (cópia).jpg";
  VaultKey key = VaultKey::generate();
  VaultRecord record = sealVaultKey(key, password, std::nullopt, 1765000000000);
  Json doc = {{"record", vaultRecordToJson(record)},
              {"password", "Cofre do Jos\xC3\xA9 2026"},
              {"passwordDecomposed", password},
              {"name", encryptVaultName(key, clearName)},
              {"clearName", clearName},
              {"sizes", {0, 65536, 65537, 1000000}}};
  for (uint64_t size : {0, 65536, 65537, 1000000}) {
    std::string clear = randomBytes(size);
    writeFile(fileName(dir, size, ".bin"), clear);
    // Upload reads the encrypted layout in 512 KiB slices.
    VaultEncryptingReader reader(key, size, [&](uint64_t offset, size_t length) -> Result<std::string> {
      return clear.substr(offset, length);
    });
    std::string stored;
    for (uint64_t at = 0; at < reader.size(); at += 512 * 1024)
      stored += reader.read(at, at + 512 * 1024).value();
    writeFile(fileName(dir, size, ".vtv1"), stored);
  }
  writeFile(dir + "/vault.json", doc.dump(2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vault_interop_tool open|make DIR\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "open") return openDir(argv[2]);
  if (mode == "make") return makeDir(argv[2]);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
