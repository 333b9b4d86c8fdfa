/*
 * Tests VaultFiles against an in-memory drive and a vault created with a fixed password in SetUp.
 * The tests cover uploads inside and outside the vault, downloads and range reads of intact and
 * damaged files, moves in both directions with roll-back on failure, edits across the vault's
 * edge, deletion and reset. FakeBackend keeps items and stored bytes in maps and counts uploads
 * and range reads, so a test can make one upload fail or check how many stored reads a seek costs.
 * The second namespace block tests VaultStreamEncryptor on its own and uploadStored with its
 * output.
 */
#include "private/vault/vault_files.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/model/folder_roles.h"
#include "private/vault/vault_test_util.h"

namespace vantor::vault {
namespace {

using engine::DriveItem;
using testing::errorOf;
using testing::FakeDocChannel;
using testing::VaultDevice;

constexpr const char* kPassword = "vault password";

// Deterministic bytes that differ by seed. The i >> 8 term shifts the sequence every 256 bytes so
// it does not repeat, which means a misplaced chunk shows up as a mismatch.
std::string pattern(size_t n, unsigned seed = 7) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return out;
}

// An in-memory drive: items and stored bytes. Uploads read their source in
// parts of 200,000 bytes, last part first, as the uploader may.
class FakeBackend : public VaultBackend {
 public:
  // Items by id; the map order is the order items() and the move tests see.
  std::map<std::string, DriveItem> all;
  std::map<std::string, std::string> bytes;
  int uploads = 0;
  // Compared before uploads is incremented, so a value of 1 fails the second upload.
  int failUploadAt = -1;  // the upload number (from 0) that fails
  int rangeReads = 0;

  std::vector<DriveItem> items() override {
    std::vector<DriveItem> out;
    for (auto& [id, i] : all) out.push_back(i);
    return out;
  }
  Task<DriveItem> createFolder(std::string name, std::string parentId, std::optional<std::string> role) override {
    DriveItem f;
    f.id = "d" + std::to_string(m_next++);
    f.kind = engine::ItemKind::Folder;
    f.name = name;
    f.parentId = parentId;
    if (role) f.special = role;
    all[f.id] = f;
    co_return f;
  }
  Task<DriveItem> update(std::string id, Json patch) override {
    DriveItem& i = all.at(id);
    if (patch.contains("name")) i.name = patch["name"].get<std::string>();
    if (patch.contains("parentId")) i.parentId = patch["parentId"].get<std::string>();
    co_return i;
  }
  Task<void> deleteForever(std::vector<std::string> ids) override {
    std::set<std::string> gone(ids.begin(), ids.end());
    // Keeps adding items whose parent is already gone until nothing changes, so descendants at any
    // depth are removed too.
    for (bool grew = true; grew;) {
      grew = false;
      for (auto& [id, i] : all)
        if (!gone.count(id) && gone.count(i.parentId)) grew = gone.insert(id).second || grew;
    }
    for (const std::string& id : gone) {
      all.erase(id);
      bytes.erase(id);
    }
    co_return;
  }
  Task<DriveItem> upload(engine::UploadSource source, std::string parentId, engine::UploadOptions options) override {
    if (uploads++ == failUploadAt) throw Error("Falha de rede");
    std::string stored(static_cast<size_t>(source.size), '\0');
    constexpr int64_t kPart = 200'000;
    // Parts are read from the last one back to offset 0, so a source that only works with
    // sequential reads fails; every part must come back at full length.
    for (int64_t start = (source.size - 1) / kPart * kPart; start >= 0 && source.size > 0; start -= kPart) {
      const int64_t end = std::min(source.size, start + kPart);
      const std::string part = co_await source.read(start, end);
      if (static_cast<int64_t>(part.size()) != end - start) throw Error("short read");
      stored.replace(static_cast<size_t>(start), part.size(), part);
    }
    DriveItem f;
    f.id = "f" + std::to_string(m_next++);
    f.kind = engine::ItemKind::File;
    f.name = options.nameOverride.value_or(source.name);
    f.parentId = parentId;
    // An upload counts as encrypted exactly when the options carry vault content, and the item
    // then records that content's clear size and type instead of the source's.
    f.enc = options.vault.has_value();
    f.size = options.vault ? options.vault->size : source.size;
    f.mime = options.vault ? options.vault->mime : source.type;
    f.totalParts = 1;
    all[f.id] = f;
    bytes[f.id] = std::move(stored);
    co_return f;
  }
  Task<std::string> readRange(DriveItem item, int64_t start, int64_t end, CancelSignal) override {
    ++rangeReads;
    const std::string& b = bytes.at(item.id);
    EXPECT_EQ(static_cast<int64_t>(b.size()), item.size);  // callers pass the stored size
    // A read past the stored bytes fails, which is how a cut file shows up on the range path.
    if (end > static_cast<int64_t>(b.size())) throw Error("Trecho do arquivo não encontrado.");
    co_return b.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  Task<void> download(DriveItem item, engine::ByteSink sink, engine::ReadOptions) override {
    const std::string& b = bytes.at(item.id);
    // Fixed 70,000-byte slices that ignore the chunk layout, so the decrypting sink must accept
    // stored bytes in arbitrary pieces.
    for (size_t at = 0; at < b.size(); at += 70'000) {
      const std::string slice = b.substr(at, 70'000);
      co_await sink(slice);
    }
  }

  // Places a plain file directly in the maps, bypassing VaultFiles, as content that was on the
  // drive before a move.
  DriveItem addFile(const std::string& name, const std::string& content, const std::string& parent = "root") {
    DriveItem f;
    f.id = "f" + std::to_string(m_next++);
    f.kind = engine::ItemKind::File;
    f.name = name;
    f.parentId = parent;
    f.size = static_cast<int64_t>(content.size());
    f.mime = "application/pdf";
    f.totalParts = 1;
    all[f.id] = f;
    bytes[f.id] = content;
    return f;
  }
  DriveItem addFolder(const std::string& name, const std::string& parent = "root") {
    DriveItem f;
    f.id = "d" + std::to_string(m_next++);
    f.kind = engine::ItemKind::Folder;
    f.name = name;
    f.parentId = parent;
    all[f.id] = f;
    return f;
  }
  std::vector<DriveItem> childrenOf(const std::string& id) {
    std::vector<DriveItem> out;
    for (auto& [_, i] : all)
      if (i.parentId == id) out.push_back(i);
    return out;
  }

 private:
  // A single counter for folders and files, so no two items share an id.
  int m_next = 1;
};

class VaultFilesTest : public ::testing::Test {
 protected:
  // Every test starts with a configured vault; tests that need a locked one lock it themselves.
  void SetUp() override { run(device.vault->create(kPassword)); }
  template <typename T>
  T run(Task<T> task) {
    return runTask(io, std::move(task));
  }
  void run(Task<void> task) { runTask(io, std::move(task)); }
  std::string downloaded(const DriveItem& item) {
    std::string out;
    engine::ByteSink sink = [&out](std::string_view b) -> Task<void> {
      out.append(b);
      co_return;
    };
    run(files.download(item, sink, {}));
    return out;
  }
  DriveItem uploadInto(const std::string& parent, const std::string& name, const std::string& content) {
    return run(files.upload(engine::memorySource(name, content, "image/jpeg"), parent, {}));
  }
  DriveItem vaultFolder() { return run(files.ensureFolder()); }

  asio::io_context io;
  std::shared_ptr<engine::ManualScheduler> clock = std::make_shared<engine::ManualScheduler>();
  std::shared_ptr<FakeDocChannel> channel = std::make_shared<FakeDocChannel>();
  VaultDevice device{io, clock, channel};
  FakeBackend backend;
  VaultFiles files{*device.vault, backend};
};

TEST_F(VaultFilesTest, UploadsIntoTheVaultStoreOnlyCiphertextAndEncryptedNames) {
  const DriveItem vault = vaultFolder();
  EXPECT_EQ(vault.name, "Cofre");
  // Covers an empty file, one byte, sizes on either side of 65,536, and a file larger than the
  // fake's 200,000-byte upload part.
  for (size_t size : {size_t(0), size_t(1), size_t(65'536), size_t(65'537), size_t(700'001)}) {
    const std::string clear = pattern(size);
    const DriveItem item = uploadInto(vault.id, "RG.jpg", clear);
    const std::string& stored = backend.bytes.at(item.id);
    EXPECT_TRUE(item.enc);
    EXPECT_EQ(item.size, static_cast<int64_t>(size));
    EXPECT_EQ(item.mime, "image/jpeg");
    EXPECT_EQ(stored.size(), vaultStoredSize(size)) << size;
    EXPECT_TRUE(isEncryptedVaultName(item.name));
    EXPECT_EQ(decryptVaultFile(device.vault->key(), stored).value(), clear) << size;
    EXPECT_EQ(downloaded(item), clear) << size;
  }
  // Each upload took a free clear name.
  std::set<std::string> names;
  for (const DriveItem& i : backend.childrenOf(vault.id)) names.insert(*device.vault->clearName(i.name));
  // Five uploads under one clear name give the name itself and then numbered variants.
  EXPECT_EQ(names, (std::set<std::string>{"RG.jpg", "RG (1).jpg", "RG (2).jpg", "RG (3).jpg", "RG (4).jpg"}));
  // The vault folder plus the five files.
  EXPECT_EQ(files.subtree().size(), 6u);
}

TEST_F(VaultFilesTest, UploadsOutsideTheVaultAreUntouched) {
  const DriveItem item = uploadInto("root", "plain.jpg", "hello");
  EXPECT_FALSE(item.enc);
  EXPECT_EQ(item.name, "plain.jpg");
  EXPECT_EQ(backend.bytes.at(item.id), "hello");
}

TEST_F(VaultFilesTest, DamagedStoredFilesNeverDecryptToWrongBytes) {
  const DriveItem vault = vaultFolder();
  const std::string clear = pattern(200'000);
  const DriveItem item = uploadInto(vault.id, "video.mp4", clear);
  const std::string good = backend.bytes.at(item.id);
  const size_t chunk = kVaultStoredChunkSize;

  std::string swapped = good;
  // Swaps the first two stored chunks after the header, so each chunk is intact but sits in the
  // wrong place.
  swapped.replace(kVaultHeaderSize, chunk, good.substr(kVaultHeaderSize + chunk, chunk));
  swapped.replace(kVaultHeaderSize + chunk, chunk, good.substr(kVaultHeaderSize, chunk));
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string flipped = good;
  // Flips one bit 20 bytes before the end, inside the last chunk.
  flipped[good.size() - 20] ^= 1;
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {{"swapped chunks", swapped}, {"altered last chunk", flipped}, {"not a vault file", badMagic}};
  for (const auto& c : cases) {
    backend.bytes[item.id] = c.stored;
    std::string seen;
    engine::ByteSink sink = [&seen](std::string_view b) -> Task<void> {
      seen.append(b);
      co_return;
    };
    const std::string error = errorOf([&] { run(files.download(item, sink, {})); });
    EXPECT_TRUE(error == kVaultUnreadableText || error == kVaultDamagedText) << c.what << ": " << error;
    EXPECT_EQ(clear.compare(0, seen.size(), seen), 0) << c.what;  // only verified bytes passed on
    // The failure must come before the whole clear file has been passed on.
    EXPECT_LT(seen.size(), clear.size()) << c.what;
    // The range path must fail too; "(no error)" is what errorOf answers when nothing threw.
    const std::string rangeError = errorOf([&] { run(files.sourceFor(item).read(0, 200'000)); });
    EXPECT_NE(rangeError, "(no error)") << c.what;
  }

  // A cut file: the last chunk missing.
  backend.bytes[item.id] = good.substr(0, kVaultHeaderSize + 2 * chunk);
  engine::ByteSink ignore = [](std::string_view) -> Task<void> { co_return; };
  // The cut falls on a chunk boundary and is reported as unreadable.
  EXPECT_EQ(errorOf([&] { run(files.download(item, ignore, {})); }), kVaultUnreadableText);
}

TEST_F(VaultFilesTest, RangeReadsDecryptOnlyWhatTheyTouch) {
  const DriveItem vault = vaultFolder();
  const std::string clear = pattern(1'000'000);
  const DriveItem item = uploadInto(vault.id, "filme.mp4", clear);
  engine::UploadSource source = files.sourceFor(item);
  EXPECT_EQ(source.size, 1'000'000);
  EXPECT_EQ(source.name, "filme.mp4");
  const std::pair<int64_t, int64_t> ranges[] = {
      {0, 1}, {65'535, 65'537}, {900'000, 1'000'000}, {999'999, 1'000'000}, {123'456, 654'321}, {500, 500}};
  for (auto [s, e] : ranges) EXPECT_EQ(run(source.read(s, e)), clear.substr(s, e - s)) << s << "-" << e;
  // A seek near the end read its own chunk, not the file from the start.
  backend.rangeReads = 0;
  engine::UploadSource fresh = files.sourceFor(item);
  EXPECT_EQ(run(fresh.read(990'000, 990'010)), clear.substr(990'000, 10));
  EXPECT_EQ(backend.rangeReads, 2);  // the header and one chunk

  // The block reads of one stream share its header: after the first, a
  // seek reads its chunk only.
  auto header = std::make_shared<std::string>();
  backend.rangeReads = 0;
  EXPECT_EQ(run(files.sourceFor(item, {}, header).read(0, 10)), clear.substr(0, 10));
  // The first read through a fresh shared header still fetches the header.
  EXPECT_EQ(backend.rangeReads, 2);
  backend.rangeReads = 0;
  EXPECT_EQ(run(files.sourceFor(item, {}, header).read(700'000, 700'010)), clear.substr(700'000, 10));
  // The header now comes from the shared string, so only the chunk is read.
  EXPECT_EQ(backend.rangeReads, 1);
}

TEST_F(VaultFilesTest, MovingInAndOutKeepsContentAndDeletesOriginalsOnlyAtTheEnd) {
  const DriveItem docs = backend.addFolder("Documentos");
  const DriveItem inner = backend.addFolder("Antigos", docs.id);
  // c is an empty file, so the move also has to carry an empty encrypted file.
  const std::string a = pattern(70'000, 1), b = pattern(5, 2), c = pattern(0, 3);
  backend.addFile("a.pdf", a, docs.id);
  backend.addFile("b.pdf", b, inner.id);
  const DriveItem loose = backend.addFile("c.txt", c);

  device.vault->setInside(true);  // the user watches the vault meanwhile
  const VaultFiles::MoveOutcome in = run(files.moveIn({docs.id, loose.id}));
  EXPECT_EQ(in.files, 3);
  // The two folders are Documentos and Antigos.
  EXPECT_EQ(in.folders, 2);
  EXPECT_FALSE(backend.all.count(docs.id));
  EXPECT_FALSE(backend.all.count(loose.id));
  // Nothing outside the vault is left; everything inside is encrypted.
  const std::vector<DriveItem> tree = files.subtree();
  // Every remaining item lies in the vault subtree, so nothing was left outside.
  EXPECT_EQ(tree.size(), backend.all.size());
  for (const DriveItem& i : tree) {
    if (i.special) continue;
    EXPECT_TRUE(isEncryptedVaultName(i.name));
    if (i.isFile()) EXPECT_TRUE(i.enc);
  }
  std::set<std::string> shown;
  // decorate shows the clear names of the copied folder's children.
  for (const DriveItem& i : device.vault->decorate(backend.childrenOf(in.copies.at(0)))) shown.insert(i.name);
  EXPECT_EQ(shown, (std::set<std::string>{"a.pdf", "Antigos"}));

  // Moves the top-level copies back out to the root.
  const VaultFiles::MoveOutcome out = run(files.moveOut(in.copies, "root"));
  EXPECT_EQ(out.files, 3);
  EXPECT_EQ(files.subtree().size(), 1u);  // the empty vault folder
  std::map<std::string, std::string> found;
  for (auto& [id, i] : backend.all)
    if (i.isFile()) found[i.name] = backend.bytes.at(id);
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"a.pdf", a}, {"b.pdf", b}, {"c.txt", c}}));
  // Nothing encrypted remains after moving out.
  for (auto& [id, i] : backend.all) EXPECT_FALSE(i.enc);
}

TEST_F(VaultFilesTest, AFailedMoveKeepsTheOriginalsAndRemovesTheCopies) {
  const DriveItem docs = backend.addFolder("Documentos");
  backend.addFile("a.pdf", pattern(10), docs.id);
  backend.addFile("b.pdf", pattern(20), docs.id);
  const auto before = backend.all;
  // The second upload fails after the first file's copy exists, so the roll-back has to remove a
  // real copy.
  backend.failUploadAt = 1;
  const std::string error = errorOf([&] { run(files.moveIn({docs.id})); });
  EXPECT_EQ(error, kMoveFailedText);
  // Only the vault folder is left, so every copy was removed.
  EXPECT_EQ(files.subtree().size(), 1u);
  for (auto& [id, i] : before) EXPECT_TRUE(backend.all.count(id)) << i.name;
  // The user was not looking at the vault: it locks once the move ended.
  EXPECT_FALSE(device.vault->unlocked());
}

TEST_F(VaultFilesTest, MovesNeedAVaultAndAKey) {
  const DriveItem f = backend.addFile("a.pdf", "x");
  // Locked before any vault operation; each call below fails with the locked text, and the file
  // stays put.
  device.vault->lock();
  EXPECT_EQ(errorOf([&] { run(files.moveIn({f.id})); }), kLockedText);
  // vaultFolder() still works while locked because ensureFolder needs no key.
  EXPECT_EQ(errorOf([&] { run(files.createFolder("x", vaultFolder().id)); }), kLockedText);
  EXPECT_EQ(errorOf([&] { uploadInto(vaultFolder().id, "a", "b"); }), kLockedText);
  EXPECT_TRUE(backend.all.count(f.id));
}

TEST_F(VaultFilesTest, EditsAcrossTheVaultsEdgeAreRefusedAndRenamesStayEncrypted) {
  const DriveItem vault = vaultFolder();
  const DriveItem sub = run(files.createFolder("Segredos", vault.id));
  EXPECT_EQ(*device.vault->clearName(sub.name), "Segredos");
  const DriveItem secret = uploadInto(sub.id, "a.jpg", "abc");
  const DriveItem plainFolder = backend.addFolder("Fotos");
  const DriveItem plain = backend.addFile("b.jpg", "def");

  // Moves out to the root and into a plain folder are refused, as is a plain file moved into the
  // vault.
  EXPECT_EQ(errorOf([&] { run(files.update(secret.id, Json{{"parentId", "root"}})); }), kUseMoveOutText);
  EXPECT_EQ(errorOf([&] { run(files.update(secret.id, Json{{"parentId", plainFolder.id}})); }), kUseMoveOutText);
  EXPECT_EQ(errorOf([&] { run(files.update(plain.id, Json{{"parentId", sub.id}})); }), kUseMoveInText);
  // Inside the vault moves are ordinary.
  run(files.update(secret.id, Json{{"parentId", vault.id}}));

  const DriveItem renamed = run(files.update(secret.id, Json{{"name", "b.jpg"}}));
  EXPECT_TRUE(isEncryptedVaultName(renamed.name));
  // Renaming produces a new ciphertext, which differs from the earlier stored name.
  EXPECT_NE(renamed.name, secret.name);
  EXPECT_EQ(device.vault->shownName(renamed.name), "b.jpg");
  device.vault->lock();
  // Once locked, the name shows as the protected placeholder.
  EXPECT_EQ(device.vault->shownName(renamed.name), kProtectedName);
}

TEST_F(VaultFilesTest, ResetErasesEverythingInsideAndDeletesOnlyVaultItems) {
  const DriveItem vault = vaultFolder();
  const DriveItem sub = run(files.createFolder("Segredos", vault.id));
  const DriveItem secret = uploadInto(sub.id, "a.jpg", "abc");
  const DriveItem plain = backend.addFile("b.jpg", "def");

  // The plain file is skipped silently, and only the vault item is deleted.
  run(files.deleteItems({plain.id, secret.id}));
  EXPECT_TRUE(backend.all.count(plain.id));
  EXPECT_FALSE(backend.all.count(secret.id));

  uploadInto(sub.id, "c.jpg", "ghi");
  // Reset empties the vault folder, keeps the plain file and clears the configuration and the
  // unlocked state.
  run(files.resetAll());
  EXPECT_EQ(files.subtree().size(), 1u);
  EXPECT_TRUE(backend.all.count(plain.id));
  EXPECT_FALSE(device.vault->configured());
  EXPECT_FALSE(device.vault->unlocked());
}

}  // namespace
}  // namespace vantor::vault

namespace vantor::vault {
namespace {

TEST(VaultStreamEncryptor, SlicesOfAnySizeMakeTheSameFileFormat) {
  const VaultKey key = VaultKey::generate();
  for (size_t size : {size_t(0), size_t(1), size_t(65'536), size_t(65'537), size_t(200'000)}) {
    // Slice sizes below, equal to and above 65,536 bytes, so push sees whole, partial and
    // multi-chunk input.
    for (size_t slice : {size_t(1'000), size_t(65'536), size_t(70'001)}) {
      const std::string clear = pattern(size, 5);
      VaultStreamEncryptor encryptor(key, static_cast<int64_t>(size));
      std::string stored = encryptor.start();
      // For size 0 the loop never runs, and start() alone must give the whole stored file.
      for (size_t at = 0; at < size; at += slice) stored += encryptor.push(clear.substr(at, slice)).value();
      EXPECT_EQ(encryptor.received(), static_cast<int64_t>(size));
      ASSERT_EQ(static_cast<int64_t>(stored.size()), encryptor.storedSize()) << size << "/" << slice;
      EXPECT_EQ(decryptVaultFile(key, stored).value(), clear) << size << "/" << slice;
    }
  }
  VaultStreamEncryptor small(key, 3);
  (void)small.start();
  // Pushing four bytes into a three-byte file fails.
  EXPECT_FALSE(small.push("four").ok());
}

TEST_F(VaultFilesTest, StoredContentGoesInUnderAFreeEncryptedName) {
  const DriveItem vault = vaultFolder();
  uploadInto(vault.id, "scan.pdf", "first");
  VaultStreamEncryptor encryptor(device.vault->key(), 6);
  // All six bytes arrive in one push, which emits the final chunk.
  std::string stored = encryptor.start() + encryptor.push("second").value();
  const DriveItem item = run(files.uploadStored(engine::memorySource("x", stored), 6, "application/pdf", "scan.pdf",
                                                vault.id, {}));
  EXPECT_TRUE(item.enc);
  EXPECT_EQ(item.size, 6);
  // The clear name collides with scan.pdf and gets the first numbered variant.
  EXPECT_EQ(device.vault->shownName(item.name), "scan (1).pdf");
  EXPECT_EQ(downloaded(item), "second");
  // A parent outside the vault is refused.
  EXPECT_EQ(errorOf([&] { run(files.uploadStored(engine::memorySource("x", stored), 6, "", "a", "root", {})); }),
            kNotInVaultText);
}

}  // namespace
}  // namespace vantor::vault
