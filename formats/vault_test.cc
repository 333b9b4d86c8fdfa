/*
 * Pins down the vault formats with GoogleTest: the chunked file layout, the whole-file, streaming
 * and random-access decryptors, the random-access encrypting reader, encrypted names, the
 * password-sealed key record with its JSON form and reconcile rule, and a fixture from another
 * build. Files are built from pattern() data under a fixed nonce prefix, so ciphertexts can be
 * compared byte for byte. sourceOf turns a string into a VaultByteSource and counts its calls,
 * which lets the cache tests see how many reads reach storage. Failures are checked by their text
 * constants, which keep structural damage apart from failed authentication.
 */
#include "formats/vault.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "formats/base64.h"

namespace vantor {
namespace {

// A fixed eight-byte nonce prefix; with it encryptVaultFile and VaultEncryptingReader produce
// identical bytes, and the 8 bytes after the magic are known.
const std::string kPrefix = "\x01\x02\x03\x04\x05\x06\x07\x08";

// The fill character gives distinct keys: 'k' is the normal key, and 'o' is used as the wrong key
// throughout.
VaultKey testKey(char fill = 'k') { return *VaultKey::fromBytes(std::string(32, fill)); }

// Deterministic bytes from a linear congruential step, keeping the top byte of each state; the
// same size and seed always give the same data.
std::string pattern(size_t size, uint32_t seed = 7) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = char(x >> 24);
  }
  return out;
}

// The source holds bytes by reference, so the string must outlive it; calls, when given, counts
// each read, and an offset past the end yields an empty string.
VaultByteSource sourceOf(const std::string& bytes, int* calls = nullptr) {
  return [&bytes, calls](uint64_t offset, size_t length) -> Result<std::string> {
    if (calls) ++*calls;
    if (offset > bytes.size()) return std::string();
    return bytes.substr(offset, length);
  };
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- file format ---

TEST(VaultFile, StoredSizeAndChunkCount) {
  struct Case {
    uint64_t plain, chunks, stored;
  };
  // The cases imply 12 header bytes plus a 16-byte tag per chunk of up to 65536 clear bytes, with
  // at least one chunk even when empty: 65537 bytes make 2 chunks, and 65537 + 12 + 32 = 65581.
  const Case cases[] = {
      {0, 1, 28},           {1, 1, 29},           {65535, 1, 65563},
      {65536, 1, 65564},    {65537, 2, 65581},    {1000000, 16, 1000268},
      {uint64_t(5) << 30, 81920, (uint64_t(5) << 30) + 12 + 16 * 81920},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vaultChunkCount(c.plain), c.chunks) << c.plain;
    EXPECT_EQ(vaultStoredSize(c.plain), c.stored) << c.plain;
  }
}

TEST(VaultFile, LayoutIsMagicPrefixAndTaggedChunks) {
  VaultKey key = testKey();
  std::string stored = encryptVaultFile(key, pattern(65537), kPrefix);
  ASSERT_EQ(stored.size(), 65581u);
  // The header is the magic followed by the nonce prefix, 12 bytes in all.
  EXPECT_EQ(stored.substr(0, 12), "VTV1" + kPrefix);
  // Chunk 0 is a whole non-last chunk, chunk 1 the one-byte last chunk.
  VaultChunkCipher cipher(key, kPrefix);
  EXPECT_EQ(cipher.decrypt(0, std::string_view(stored).substr(12, 65552), false).value(),
            pattern(65537).substr(0, 65536));
  // The test expects decryption to fail when the last-chunk flag or the chunk index does not match
  // the one used to encrypt.
  EXPECT_FALSE(cipher.decrypt(0, std::string_view(stored).substr(12, 65552), true));
  EXPECT_EQ(cipher.decrypt(1, std::string_view(stored).substr(65564), true).value(),
            pattern(65537).substr(65536));
  EXPECT_FALSE(cipher.decrypt(1, std::string_view(stored).substr(65564), false));
  EXPECT_FALSE(cipher.decrypt(2, std::string_view(stored).substr(65564), true));
  // A fresh random prefix per file when none is given.
  EXPECT_NE(encryptVaultFile(key, "x").substr(4, 8), encryptVaultFile(key, "x").substr(4, 8));
}

TEST(VaultFile, RoundTripsEveryWayForBoundarySizes) {
  VaultKey key = testKey();
  for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537),
                      size_t(3 * 65536), size_t(200001)}) {
    SCOPED_TRACE(size);
    std::string plain = pattern(size);
    std::string stored = encryptVaultFile(key, plain, kPrefix);
    ASSERT_EQ(stored.size(), vaultStoredSize(size));
    EXPECT_EQ(decryptVaultFile(key, stored).value(), plain);

    // The streaming decryptor, fed in pieces of awkward sizes.
    for (size_t piece : {size_t(1) << 0, size_t(7), kVaultStoredChunkSize, size_t(100000)}) {
      if (piece == 1 && size > 70000) continue;  // byte by byte only where it is cheap
      VaultStreamDecryptor stream(key, stored.size());
      std::string out;
      // Slices may cut through the header and through chunks; the output is compared only after
      // every slice has been pushed.
      for (size_t at = 0; at < stored.size(); at += piece)
        out += stream.push(std::string_view(stored).substr(at, piece)).value();
      EXPECT_TRUE(stream.finish().ok());
      EXPECT_EQ(out, plain) << "piece " << piece;
    }

    // The encrypting reader serves the same bytes for any range.
    int plainReads = 0;
    VaultEncryptingReader encrypting(key, size, sourceOf(plain, &plainReads), kPrefix);
    EXPECT_EQ(encrypting.size(), stored.size());
    // read takes an end offset, not a length, here and in every reader below.
    EXPECT_EQ(encrypting.read(0, stored.size()).value(), stored);
    for (uint64_t start : {uint64_t(0), uint64_t(5), uint64_t(12), uint64_t(65563),
                           uint64_t(65564), uint64_t(stored.size() - 1)}) {
      if (start >= stored.size()) continue;
      for (uint64_t length : {uint64_t(1), uint64_t(11), uint64_t(65552), uint64_t(131105)}) {
        EXPECT_EQ(encrypting.read(start, start + length).value(), stored.substr(start, length))
            << start << "+" << length;
      }
    }
    // A range starting at the end yields an empty string rather than an error.
    EXPECT_EQ(encrypting.read(stored.size(), stored.size() + 10).value(), "");

    // The random-access decryptor, for any clear range.
    int storedReads = 0;
    VaultRangeDecryptor range(key, size);
    for (uint64_t start : {uint64_t(0), uint64_t(1), uint64_t(65535), uint64_t(65536),
                           uint64_t(size / 2)}) {
      for (uint64_t length : {uint64_t(1), uint64_t(2), uint64_t(65536), uint64_t(300000)}) {
        // The expected slice clamps start to the size, since a range past the end returns an empty
        // result.
        EXPECT_EQ(range.read(start, start + length, sourceOf(stored, &storedReads)).value(),
                  plain.substr(std::min<uint64_t>(start, size), length))
            << start << "+" << length;
      }
    }
  }
}

TEST(VaultFile, RandomAccessReadersKeepFortyEightChunks) {
  VaultKey key = testKey();
  const size_t size = 60 * kVaultChunkSize;
  std::string plain = pattern(size);
  std::string stored = encryptVaultFile(key, plain, kPrefix);

  int reads = 0;
  VaultRangeDecryptor range(key, size);
  auto readChunk = [&](uint32_t i) {
    return range.read(uint64_t(i) * kVaultChunkSize, uint64_t(i) * kVaultChunkSize + 10,
                      sourceOf(stored, &reads));
  };
  ASSERT_TRUE(readChunk(0));
  EXPECT_EQ(reads, 2);  // header once, then the chunk
  for (uint32_t i = 1; i < 48; ++i) ASSERT_TRUE(readChunk(i));
  // Chunks 0 to 47 fill the cache: one header read plus 48 chunk reads.
  EXPECT_EQ(reads, 49);
  ASSERT_TRUE(readChunk(0));  // still cached, and now the most recent
  EXPECT_EQ(reads, 49);
  ASSERT_TRUE(readChunk(48));  // evicts chunk 1, the least recently used
  EXPECT_EQ(reads, 50);
  ASSERT_TRUE(readChunk(0));
  EXPECT_EQ(reads, 50);
  // Chunk 1 was evicted and costs one read; the header is not read again.
  ASSERT_TRUE(readChunk(1));
  EXPECT_EQ(reads, 51);

  int plainReads = 0;
  VaultEncryptingReader encrypting(key, size, sourceOf(plain, &plainReads), kPrefix);
  ASSERT_TRUE(encrypting.read(0, encrypting.size()));
  // Sixty chunks cost sixty source reads; the header is built from the prefix.
  EXPECT_EQ(plainReads, 60);
  ASSERT_TRUE(encrypting.read(encrypting.size() - 48 * kVaultStoredChunkSize, encrypting.size()));
  EXPECT_EQ(plainReads, 60);  // the last 48 chunks are cached
  ASSERT_TRUE(encrypting.read(0, 12));
  EXPECT_EQ(plainReads, 60);  // the header needs no source read
  ASSERT_TRUE(encrypting.read(12, 13));
  // Byte 12 lies in chunk 0, which the later chunks evicted, so it costs one read.
  EXPECT_EQ(plainReads, 61);
}

TEST(VaultFile, StepwiseRangeDecryptionForAsynchronousCallers) {
  VaultKey key = testKey();
  std::string plain = pattern(3 * kVaultChunkSize + 5);
  std::string stored = encryptVaultFile(key, plain, kPrefix);
  VaultRangeDecryptor range(key, plain.size());
  // No chunk can be checked before setHeader has supplied the header.
  EXPECT_EQ(range.addChunk(0, stored.substr(12, kVaultStoredChunkSize)).error().text(),
            kVaultDamagedText);  // no header yet
  ASSERT_TRUE(range.setHeader(stored.substr(0, 12)));
  auto [offset, length] = range.storedSpan(3);
  // Chunk 3 is the last one, so its span is 5 clear bytes plus the tag, placed after the header
  // and three full stored chunks.
  EXPECT_EQ(offset, 12 + 3 * kVaultStoredChunkSize);
  EXPECT_EQ(length, 5 + kVaultTagSize);
  EXPECT_FALSE(range.hasChunk(3));
  ASSERT_TRUE(range.addChunk(3, stored.substr(offset, length)));
  // clearSlice cuts the chunk's clear bytes to the requested range, here from one byte into chunk
  // 3 to the end of the file.
  EXPECT_EQ(range.clearSlice(3, 3 * kVaultChunkSize + 1, plain.size()), plain.substr(3 * kVaultChunkSize + 1));
  EXPECT_FALSE(range.addChunk(4, "")) << "past the last chunk";
  // Chunk 2 is a full chunk, so the 21 bytes of chunk 3 have the wrong length for it.
  EXPECT_FALSE(range.addChunk(2, stored.substr(offset, length))) << "wrong length";
  EXPECT_EQ(range.setHeader("VTV2" + kPrefix).error().text(), kVaultDamagedText);
}

TEST(VaultFile, StepwiseEncryptionForAsynchronousSources) {
  VaultKey key = testKey();
  std::string plain = pattern(2 * kVaultChunkSize + 7);
  std::string expected = encryptVaultFile(key, plain, kPrefix);
  VaultEncryptingReader reader(key, plain.size(), {}, kPrefix);
  EXPECT_EQ(reader.chunksFor(0, 12), std::nullopt) << "the header needs no chunk";
  // The pairs are inclusive chunk indexes; byte 12 alone needs chunk 0.
  EXPECT_EQ(reader.chunksFor(12, 13), std::make_pair(0u, 0u));
  // An end past the file clamps to the last chunk, 2.
  EXPECT_EQ(reader.chunksFor(0, reader.size() + 100), std::make_pair(0u, 2u));
  EXPECT_EQ(reader.chunksFor(12 + kVaultStoredChunkSize, 12 + kVaultStoredChunkSize + 1),
            std::make_pair(1u, 1u));
  // The last chunk holds the 7 bytes left after two full chunks.
  EXPECT_EQ(reader.plainSpan(2), std::make_pair(uint64_t(2 * kVaultChunkSize), size_t(7)));
  // Clear bytes shorter than the announced span mean the source changed.
  EXPECT_EQ(reader.addPlain(2, "short").error().text(), kVaultSourceChangedText);
  EXPECT_FALSE(reader.addPlain(3, "")) << "past the last chunk";
  const uint64_t start = 5, end = reader.size() - 3;
  // The asynchronous path: headerSlice gives the header part of the range, then each needed chunk
  // is fed once with addPlain and cut with storedSlice.
  std::string out(reader.headerSlice(start, end));
  auto chunks = reader.chunksFor(start, end).value();
  for (uint32_t i = chunks.first; i <= chunks.second; ++i) {
    auto [offset, length] = reader.plainSpan(i);
    if (!reader.hasChunk(i)) ASSERT_TRUE(reader.addPlain(i, plain.substr(offset, length)));
    out += reader.storedSlice(i, start, end);
  }
  EXPECT_EQ(out, expected.substr(start, end - start));
  // Without a source, read() serves only what is cached.
  EXPECT_EQ(reader.read(0, reader.size()).value(), expected);
  // A reader with no source and no cached chunks can serve the header but not byte 12.
  VaultEncryptingReader empty(key, 10, {}, kPrefix);
  EXPECT_EQ(empty.read(0, 12).value(), "VTV1" + kPrefix);
  EXPECT_EQ(empty.read(0, 13).error().text(), kVaultSourceChangedText);
}

TEST(VaultFile, DamageIsDetected) {
  VaultKey key = testKey();
  std::string plain = pattern(3 * kVaultChunkSize + 100);
  std::string stored = encryptVaultFile(key, plain, kPrefix);
  const size_t c = kVaultStoredChunkSize;
  std::string swapped = stored;
  // Chunks 0 and 1 trade places, while chunk 2 and the last chunk stay where they were written.
  swapped.replace(12, c, stored.substr(12 + c, c));
  swapped.replace(12 + c, c, stored.substr(12, c));
  std::string flipped = stored;
  // One bit flipped inside chunk 1.
  flipped[12 + c + 77] ^= 1;
  std::string emptyFile = encryptVaultFile(key, "", kPrefix);

  struct Case {
    const char* what;
    std::string bytes;
    uint64_t expected;  // stored size the record announces
    const char* error;
  };
  // Structural faults (bad magic, too short for a header, no bytes at all) report damage; input
  // that parses but fails to authenticate or to match the announced size reports unreadable. The
  // empty-chunk case keeps the header and only 8 of the 16 tag bytes.
  const Case cases[] = {
      {"two chunks swapped", swapped, stored.size(), kVaultUnreadableText},
      {"last chunk cut off", stored.substr(0, 12 + 3 * c), 12 + 3 * c, kVaultUnreadableText},
      {"last chunk cut, size known", stored.substr(0, 12 + 3 * c), stored.size(), kVaultUnreadableText},
      {"one byte short", stored.substr(0, stored.size() - 1), stored.size() - 1, kVaultUnreadableText},
      {"one byte more", stored + "x", stored.size() + 1, kVaultUnreadableText},
      {"longer than announced", stored + "x", stored.size(), kVaultUnreadableText},
      {"a bit flipped", flipped, stored.size(), kVaultUnreadableText},
      {"bad magic", "VTV0" + stored.substr(4), stored.size(), kVaultDamagedText},
      {"other nonce prefix", "VTV1" + std::string(8, 'z') + stored.substr(12), stored.size(),
       kVaultUnreadableText},
      {"header only", stored.substr(0, 12), 12, kVaultUnreadableText},
      {"shorter than a header", "VTV1abc", 7, kVaultDamagedText},
      {"empty chunk missing its tag", emptyFile.substr(0, 20), 20, kVaultUnreadableText},
      {"nothing at all", "", 0, kVaultDamagedText},
  };
  for (const Case& k : cases) {
    VaultStreamDecryptor stream(key, k.expected);
    Result<std::string> out = stream.push(k.bytes);
    // A failing push skips finish, and its error is checked the same way.
    Result<void> end = out ? stream.finish() : Result<void>(out.error());
    ASSERT_FALSE(end.ok()) << k.what;
    EXPECT_EQ(end.error().text(), k.error) << k.what;
  }
  // Another key never opens the file.
  EXPECT_EQ(decryptVaultFile(testKey('o'), stored).error().text(), kVaultUnreadableText);
  VaultRangeDecryptor range(testKey('o'), plain.size());
  EXPECT_EQ(range.read(0, 10, sourceOf(stored)).error().text(), kVaultUnreadableText);
  VaultRangeDecryptor rangeSwapped(key, plain.size());
  EXPECT_FALSE(rangeSwapped.read(0, 10, sourceOf(swapped)));
  // Chunk 2 sits where it was written, so reading it succeeds even though chunks 0 and 1 are
  // swapped.
  EXPECT_TRUE(rangeSwapped.read(2 * kVaultChunkSize, 2 * kVaultChunkSize + 10, sourceOf(swapped)));
  // A record announcing an absurd size fails instead of looping or reserving it.
  VaultRangeDecryptor absurd(key, uint64_t(1) << 60);
  EXPECT_FALSE(absurd.read(uint64_t(1) << 59, (uint64_t(1) << 59) + 10, sourceOf(stored)));
  EXPECT_FALSE(absurd.read(0, uint64_t(1) << 50, sourceOf(stored)));
}

TEST(VaultFile, StreamingNeverReleasesTheLastChunkEarly) {
  VaultKey key = testKey();
  std::string plain = pattern(2 * kVaultChunkSize);
  std::string stored = encryptVaultFile(key, plain, kPrefix);
  VaultStreamDecryptor stream(key, stored.size());
  // One whole chunk buffered is not yet known to be a middle chunk.
  EXPECT_EQ(stream.push(std::string_view(stored).substr(0, 12 + kVaultStoredChunkSize)).value(), "");
  // One more byte proves chunk 0 was not the last, so it is released.
  EXPECT_EQ(stream.push(std::string_view(stored).substr(12 + kVaultStoredChunkSize, 1)).value(),
            plain.substr(0, kVaultChunkSize));
  EXPECT_FALSE(stream.finish().ok()) << "still incomplete";
  EXPECT_EQ(stream.push(std::string_view(stored).substr(13 + kVaultStoredChunkSize)).value(),
            plain.substr(kVaultChunkSize));
  EXPECT_TRUE(stream.finish().ok());
  // Nothing may be pushed after a successful finish.
  EXPECT_FALSE(stream.push("more").ok());
}

TEST(VaultFile, EncryptingReaderReportsAChangedSource) {
  VaultKey key = testKey();
  std::string shortSource = pattern(1000);
  VaultEncryptingReader reader(key, 2000, sourceOf(shortSource), kPrefix);
  EXPECT_EQ(reader.read(0, 12).value(), "VTV1" + kPrefix);
  // The reader was told 2000 clear bytes, but the source has only 1000, so chunk 0 comes back
  // short.
  EXPECT_EQ(reader.read(0, 100).error().text(), kVaultSourceChangedText);
  VaultEncryptingReader failing(
      key, 10, [](uint64_t, size_t) -> Result<std::string> { return Error("Sem acesso."); }, kPrefix);
  // A source's own error is passed through with its text.
  EXPECT_EQ(failing.read(0, 100).error().text(), "Sem acesso.");
}

// --- names ---

TEST(VaultNames, EncryptAndDecrypt) {
  VaultKey key = testKey();
  for (const std::string& name : {std::string(), std::string("a"),
                                  std::string("Relatório de férias 📷.pdf"), std::string(300, 'x')}) {
    std::string stored = encryptVaultName(key, name);
    EXPECT_TRUE(stored.starts_with("🔒v1:"));
    EXPECT_TRUE(isEncryptedVaultName(stored));
    std::string body = stored.substr(kEncryptedNamePrefix.size());
    // The body is base64url without padding.
    EXPECT_EQ(body.find_first_of("+/="), std::string::npos);
    // The decoded body is a 12-byte IV, the name, then a 16-byte tag.
    EXPECT_EQ(base64UrlDecode(body)->size(), 12 + name.size() + 16);
    EXPECT_EQ(decryptVaultName(key, stored), name);
    EXPECT_EQ(decryptVaultName(testKey('o'), stored), std::nullopt);
    EXPECT_NE(encryptVaultName(key, name), stored) << "fresh IV every time";
  }
  std::string good = encryptVaultName(key, "nome");
  std::string tampered = good;
  // Changing one body character alters the decoded bytes, and the name must then be refused.
  char& mid = tampered[kEncryptedNamePrefix.size() + 20];
  mid = mid == 'A' ? 'B' : 'A';
  // Each of these must be refused: no prefix, an empty body, a body that is not base64, and
  // another version tag.
  for (const std::string& bad : {std::string("nome"), std::string("🔒v1:"), std::string("🔒v1:!!!!"),
                                 std::string("🔒v2:") + good.substr(kEncryptedNamePrefix.size()),
                                 tampered}) {
    EXPECT_EQ(decryptVaultName(key, bad), std::nullopt) << bad;
  }
  // The prefix must match whole, lock sign included.
  EXPECT_FALSE(isEncryptedVaultName("v1:abc"));
}

// --- record ---

VaultRecord sealedForTest(const VaultKey& key, const std::string& password) {
  // 1000 becomes the record's creation time c, with no previous record.
  return sealVaultKey(key, password, std::nullopt, 1000);
}

TEST(VaultRecord, SealOpenAndPasswordChange) {
  VaultKey key = VaultKey::generate();
  // "é" precomposed when created.
  VaultRecord record = sealedForTest(key, "caf\xC3\xA9 secreto");
  EXPECT_EQ(record.iter, kVaultIterations);
  EXPECT_EQ(base64Decode(record.salt)->size(), 16u);
  EXPECT_EQ(base64Decode(record.iv)->size(), 12u);
  EXPECT_EQ(base64Decode(record.key)->size(), 48u);
  EXPECT_EQ(record.id.size(), 36u);
  EXPECT_EQ(record.c, 1000);
  EXPECT_EQ(record.r, std::nullopt);
  EXPECT_TRUE(openVaultKey(record, "caf\xC3\xA9 secreto").value() == key);
  // "e" followed by a combining acute opens it too.
  EXPECT_TRUE(openVaultKey(record, "cafe\xCC\x81 secreto").value() == key);
  EXPECT_EQ(openVaultKey(record, "cafe secreto").error().text(), kVaultWrongPasswordText);

  EXPECT_EQ(changeVaultPassword(record, "errada!!", "nova senha", 2000).error().text(),
            kVaultWrongCurrentPasswordText);
  // A password change keeps the vault's id and creation time, sets u to the change time and draws
  // a new salt, so only the new password opens it.
  VaultRecord changed = changeVaultPassword(record, "café secreto", "nova senha", 2000).value();
  EXPECT_EQ(changed.id, record.id);
  EXPECT_EQ(changed.c, record.c);
  EXPECT_EQ(changed.u, 2000);
  EXPECT_NE(changed.salt, record.salt);
  EXPECT_TRUE(openVaultKey(changed, "nova senha").value() == key);
  EXPECT_EQ(openVaultKey(changed, "café secreto").error().text(), kVaultWrongPasswordText);
}

TEST(VaultRecord, OutOfRangeParametersAreRefused) {
  VaultRecord good = sealedForTest(VaultKey::generate(), "senha boa");
  struct Case {
    const char* what;
    std::function<void(VaultRecord&)> change;
  };
  // Each case breaks one field of a good record, and every one must report an invalid
  // configuration, not a wrong password.
  const Case cases[] = {
      {"too few iterations", [](VaultRecord& r) { r.iter = 99999; }},
      {"too many iterations", [](VaultRecord& r) { r.iter = 10000001; }},
      {"no iteration count", [](VaultRecord& r) { r.iter = std::nan(""); }},
      {"infinite", [](VaultRecord& r) { r.iter = std::numeric_limits<double>::infinity(); }},
      {"short salt", [](VaultRecord& r) { r.salt = base64Encode(std::string(15, 's')); }},
      {"salt not base64", [](VaultRecord& r) { r.salt = "*not base64*"; }},
      {"wiped record", [](VaultRecord& r) { r = wipedVaultRecord(r, 5); }},
  };
  for (const Case& c : cases) {
    VaultRecord r = good;
    c.change(r);
    EXPECT_EQ(openVaultKey(r, "senha boa").error().text(), kVaultInvalidConfigText) << c.what;
  }
  // The ends of the range are accepted (a wrong password proves the check passed).
  VaultRecord edge = good;
  edge.iter = 100000;
  EXPECT_EQ(openVaultKey(edge, "senha boa").error().text(), kVaultWrongPasswordText);
}

TEST(VaultRecord, JsonFormAndLifecycle) {
  VaultRecord first = sealedForTest(VaultKey::generate(), "senha boa");
  Json j = vaultRecordToJson(first);
  EXPECT_EQ(j["v"], 1);
  // The seal test checks that kVaultIterations is stored as iter, and here that count is 310000.
  EXPECT_EQ(j["iter"], 310000);
  EXPECT_FALSE(j.contains("r"));
  EXPECT_FALSE(j.contains("wiped"));
  EXPECT_EQ(parseVaultRecord(j), first);
  EXPECT_TRUE(vaultExists(first));

  // Wiping keeps id, sets r to 1 from an absent r, zeroes iter and empties salt, so the record no
  // longer counts as an existing vault.
  VaultRecord wiped = wipedVaultRecord(first, 3000);
  Json w = vaultRecordToJson(wiped);
  EXPECT_EQ(w["wiped"], 1);
  EXPECT_EQ(w["r"], 1);
  EXPECT_EQ(w["iter"], 0);
  EXPECT_EQ(w["salt"], "");
  EXPECT_EQ(w["id"], first.id);
  EXPECT_EQ(w["u"], 3000);
  EXPECT_FALSE(vaultExists(parseVaultRecord(w)));
  EXPECT_FALSE(vaultExists(std::nullopt));

  // A vault created after a reset is a new vault that outranks the wiped one.
  VaultRecord second = sealVaultKey(VaultKey::generate(), "outra senha", wiped, 4000);
  EXPECT_NE(second.id, first.id);
  // r rises from the wiped record's 1 to 2.
  EXPECT_EQ(second.r, 2);
  EXPECT_EQ(second.c, 4000);
  EXPECT_EQ(reconcileVaultRecords(wiped, second), second);

  // Records from elsewhere with odd types read as absent fields.
  auto odd = parseVaultRecord(Json::parse(R"({"salt":5,"iter":"310000","wiped":true,"r":1.0})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->salt, "");
  EXPECT_TRUE(std::isnan(odd->iter));
  EXPECT_TRUE(odd->wiped);
  EXPECT_EQ(odd->r, 1);
  EXPECT_EQ(parseVaultRecord(Json("text")), std::nullopt);
}

TEST(VaultRecord, ReconcileRule) {
  auto rec = [](const char* id, std::optional<int64_t> r, int64_t c, int64_t u) {
    VaultRecord v;
    v.id = id;
    v.r = r;
    v.c = c;
    v.u = u;
    return v;
  };
  struct Case {
    const char* what;
    std::optional<VaultRecord> local, remote;
    std::optional<VaultRecord> winner;
  };
  VaultRecord a = rec("a", std::nullopt, 10, 50), aLater = rec("a", std::nullopt, 10, 60);
  VaultRecord b = rec("b", std::nullopt, 5, 40), reset = rec("a", 1, 10, 20);
  VaultRecord c = rec("c", std::nullopt, 5, 90);
  // The cases rank a larger r first, even against a later write; then, for the same id, the later
  // u; then, for different ids, the earlier c. Every result is the same with the sides swapped.
  const Case cases[] = {
      {"only local", a, std::nullopt, a},
      {"only remote", std::nullopt, a, a},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"larger reset generation", reset, aLater, reset},
      {"larger reset generation (remote)", aLater, reset, reset},
      {"same vault, later write", a, aLater, aLater},
      {"same vault, later write (local)", aLater, a, aLater},
      {"two vaults: earlier creation", a, b, b},
      {"two vaults: earlier creation (local)", b, a, b},
      {"created in the same ms: fixed order", c, b, b},
      {"created in the same ms: fixed order (swapped)", b, c, b},
  };
  for (const Case& k : cases) EXPECT_EQ(reconcileVaultRecords(k.local, k.remote), k.winner) << k.what;
}

// A record, a name and a file written by the other builds (Web Crypto), kept
// as a fixture so the format cannot drift even where Node is missing.
TEST(VaultInterop, OpensFixtureMadeWithWebCrypto) {
  std::string dir = std::string(VANTOR_FORMATS_TESTDATA) + "/crypto/";
  auto doc = parseJson(readFile(dir + "webcrypto-vault.json"));
  ASSERT_TRUE(doc) << "missing fixture";
  auto record = parseVaultRecord((*doc)["record"]);
  ASSERT_TRUE(record);
  // Created with a composed "é"; typed here with a decomposed one.
  VaultKey key = openVaultKey(*record, (*doc)["passwordDecomposed"].get<std::string>()).value();
  EXPECT_EQ(decryptVaultName(key, (*doc)["name"].get<std::string>()), (*doc)["clearName"].get<std::string>());
  std::string stored = readFile(dir + "webcrypto-file.vtv1");
  std::string clear = decryptVaultFile(key, stored).value();
  EXPECT_EQ(clear.size(), (*doc)["fileSize"].get<size_t>());
  // Only the first 12 clear bytes are compared, base64-encoded as the JSON stores them.
  EXPECT_EQ(base64Encode(clear.substr(0, 12)), (*doc)["fileHead"].get<std::string>());
}

}  // namespace
}  // namespace vantor
