// The native side of the vault interoperability check, driven by
// run_interop.mjs:
//   vault_interop_tool open DIR   opens what the Web Crypto peer wrote in DIR
//   vault_interop_tool make DIR   writes a vault record, a name and files into DIR
// DIR holds vault.json ({record, password, passwordDecomposed, name,
// clearName, sizes}) and, per size N, file-N.bin (clear) and file-N.vtv1.
// Both modes go through the program's vault service and vault files, as the
// vault commands do: the peer's record arrives as another device's app-data
// document and is opened with the password; files are read back through
// downloads and range reads, and made through the vault's own uploads.
// Exits 0 when every check passed; prints each failure.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/random.h"
#include "base/run_task.h"
#include "engine/sync/manual_scheduler.h"
#include "engine/sync/shared_doc_rules.h"
#include "engine/sync/shared_doc_store.h"
#include "formats/vault.h"
#include "private/vault/vault_files.h"
#include "private/vault/vault_service.h"

using namespace vantor;

namespace {

// Counts failed checks; both modes exit 1 when it is not zero.
int g_failures = 0;

// The sizes are empty, one byte, 65536 and 65537 on either side of a boundary, and ten million
// bytes for a file of many chunks.
const std::vector<uint64_t> kSizes = {0, 1, 65536, 65537, 10'000'000};

// Records a failure and carries on, so that one run reports every broken check.
void check(bool ok, const std::string& what) {
  if (!ok) {
    ++g_failures;
    std::cerr << "FAIL: " << what << "\n";
  }
}

// A missing file reads as an empty string, which makes openDir's parseJson fail and report that
// vault.json is missing.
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

// For example, fileName("d", 65536, ".bin") gives "d/file-65536.bin".
std::string fileName(const std::string& dir, uint64_t size, const char* ext) {
  return dir + "/file-" + std::to_string(size) + ext;
}

// The app-data messages of a channel, as another device left them.
class DocChannel : public engine::SharedDocChannel {
 public:
  // copies holds the channel's stored documents; rev counts the writes.
  std::vector<std::string> copies;
  int rev = 0;
  std::string sharedSig(engine::SharedKind) override {
    // The signature is empty while there are no copies, and otherwise changes with every write:
    // "1:1" after the first write.
    return copies.empty() ? std::string() : "1:" + std::to_string(rev);
  }
  Task<std::vector<std::string>> readShared(engine::SharedKind) override { co_return copies; }
  Task<void> writeShared(std::string bytes, engine::SharedKind) override {
    // A write replaces every copy with the single new document.
    copies = {std::move(bytes)};
    ++rev;
    co_return;
  }
};

// Stored files in memory, read and written the way the drive does.
class MemoryBackend : public vault::VaultBackend {
 public:
  std::map<std::string, engine::DriveItem> all;
  std::map<std::string, std::string> bytes;

  std::vector<engine::DriveItem> items() override {
    std::vector<engine::DriveItem> out;
    for (auto& [id, i] : all) out.push_back(i);
    return out;
  }
  Task<engine::DriveItem> createFolder(std::string name, std::string parentId,
                                       std::optional<std::string> role) override {
    engine::DriveItem f;
    // Folders ("d") and files ("f") take ids from one counter, so no two items share an id.
    f.id = "d" + std::to_string(m_next++);
    f.kind = engine::ItemKind::Folder;
    f.name = std::move(name);
    f.parentId = std::move(parentId);
    f.special = std::move(role);
    all[f.id] = f;
    co_return f;
  }
  // The change is ignored, and the item comes back as it is.
  Task<engine::DriveItem> update(std::string id, Json) override { co_return all.at(id); }
  Task<void> deleteForever(std::vector<std::string> ids) override {
    for (auto& id : ids) all.erase(id);
    co_return;
  }
  Task<engine::DriveItem> upload(engine::UploadSource source, std::string parentId,
                                 engine::UploadOptions options) override {
    std::string stored;
    constexpr int64_t kPart = 512 * 1024;  // the uploader's parts
    // The source is read in 512 KiB parts. The second argument is an end offset capped at the
    // size: a 600000-byte source is read as [0, 524288) and [524288, 600000).
    for (int64_t at = 0; at < source.size; at += kPart) stored += co_await source.read(at, std::min(source.size, at + kPart));
    engine::DriveItem f;
    f.id = "f" + std::to_string(m_next++);
    f.name = options.nameOverride.value_or(source.name);
    f.parentId = std::move(parentId);
    // A vault upload is marked enc and takes its size and mime from the vault options, not from
    // the stored source.
    f.enc = options.vault.has_value();
    f.size = options.vault ? options.vault->size : source.size;
    f.mime = options.vault ? options.vault->mime : source.type;
    f.totalParts = 1;
    all[f.id] = f;
    bytes[f.id] = std::move(stored);
    co_return f;
  }
  Task<std::string> readRange(engine::DriveItem item, int64_t start, int64_t end, CancelSignal) override {
    co_return bytes.at(item.id).substr(size_t(start), size_t(end - start));
  }
  Task<void> download(engine::DriveItem item, engine::ByteSink sink, engine::ReadOptions) override {
    const std::string& b = bytes.at(item.id);
    // Feeds the sink in pieces of 1 MiB. Empty content never calls the sink.
    for (size_t at = 0; at < b.size(); at += 1 << 20) {
      const std::string piece = b.substr(at, 1 << 20);
      co_await sink(piece);
    }
  }
  // Places bytes the peer already encrypted as an enc item with its clear size, without going
  // through upload.
  engine::DriveItem add(const std::string& name, std::string stored, int64_t clearSize, const std::string& parent) {
    engine::DriveItem f;
    f.id = "f" + std::to_string(m_next++);
    f.name = name;
    f.parentId = parent;
    f.enc = true;
    f.size = clearSize;
    f.mime = "application/octet-stream";
    f.totalParts = 1;
    all[f.id] = f;
    bytes[f.id] = std::move(stored);
    return f;
  }

 private:
  int m_next = 1;
};

// One device of the account: its app data and vault over the channel.
struct Device {
  // Members are built in declaration order, so io and clock exist before data is handed io's
  // executor and the clock.
  explicit Device(std::shared_ptr<DocChannel> channel)
      : dir(std::filesystem::temp_directory_path() / ("vault-interop-" + newId())),
        store(dir),
        data(store, io.get_executor(), clock) {
    vault::VaultService::Options options;
    // Wall time and scheduling both come from the manual clock.
    options.wallMs = [clock = clock] { return clock->now(); };
    options.scheduler = clock;
    service = std::make_unique<vault::VaultService>(data, io.get_executor(), options);
    data.attach(std::move(channel));
  }
  ~Device() {
    // files is built over service, so it is released first. Afterwards the temporary folder is
    // removed, and errors are ignored.
    files.reset();
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  template <typename T>
  T run(Task<T> task) {
    // Runs the task on io until it finishes and returns its result.
    return runTask(io, std::move(task));
  }
  void run(Task<void> task) { runTask(io, std::move(task)); }
  // Returns the Error's text, or "" when the task succeeded. Exceptions of other types pass
  // through.
  std::string failure(Task<void> task) {
    try {
      run(std::move(task));
    } catch (const Error& e) {
      return e.text();
    }
    return "";
  }

  asio::io_context io;
  std::shared_ptr<engine::ManualScheduler> clock = std::make_shared<engine::ManualScheduler>();
  std::filesystem::path dir;
  engine::LocalStore store;
  engine::AppDataStore data;
  std::unique_ptr<vault::VaultService> service;
  MemoryBackend backend;
  std::unique_ptr<vault::VaultFiles> files;
};

// Needs d.files to be set. It collects every piece VaultFiles hands to the sink, in order, into
// one string.
std::string downloadAll(Device& d, const engine::DriveItem& item) {
  std::string out;
  engine::ByteSink sink = [&out](std::string_view b) -> Task<void> {
    out.append(b);
    co_return;
  };
  d.run(d.files->download(item, sink, {}));
  return out;
}

// Fails (returns the error text) or returns "" when the whole stream opened.
std::string streamError(const VaultKey& key, const std::string& stored, uint64_t expected,
                        size_t piece, std::string* clear = nullptr) {
  // Pushes the stored bytes in pieces of the given size. The first error from push is returned,
  // and finish must still accept the end of the stream.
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
  // Pieces of 1000 bytes, of exactly one stored chunk and of 2 MiB, so that chunk boundaries fall
  // inside pieces, on their edges and across several pieces.
  for (size_t piece : {size_t(1000), kVaultStoredChunkSize, size_t(1) << 21}) {
    std::string out;
    std::string error = streamError(key, stored, vaultStoredSize(size), piece, &out);
    check(error.empty() && out == clear, tag + "streaming decryption, pieces of " + std::to_string(piece));
  }
  VaultRangeDecryptor range(key, size);
  // Serves the stored bytes by offset and length to the range decryptor.
  VaultByteSource source = [&](uint64_t offset, size_t length) -> Result<std::string> {
    return stored.substr(offset, length);
  };
  // The starts sit on either side of 65536, at a third of the size, and at the very end, where an
  // empty result is expected. For size 0 every start is 0.
  for (uint64_t start : {uint64_t(0), uint64_t(65535), uint64_t(65536), size / 3, size}) {
    Result<std::string> part = range.read(start, start + 70000, source);
    // min keeps substr from throwing when the start lies past the end: for a 1-byte file the start
    // 65535 becomes 1, and the expected part is "".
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
    // Keeps the header and every chunk but the last. Passed with its own size it looks like a
    // complete file; passed with the full size it looks like a download that stopped early.
    std::string cut = stored.substr(0, 12 + (chunks - 1) * kVaultStoredChunkSize);
    check(streamError(key, cut, cut.size(), 65536) == kVaultUnreadableText,
          tag + "a file cut after a whole chunk is refused");
    check(streamError(key, cut, stored.size(), 65536) == kVaultUnreadableText,
          tag + "a download cut short is refused");
  } else {
    // With one chunk or none, dropping the last byte is the truncation case.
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
  // The peer's record reaches this device in the account's app data.
  auto channel = std::make_shared<DocChannel>();
  // Wraps the record in a {"v":1,"vault":…} document, as another device would have written it. rev
  // is 1 so that the signature is not empty.
  channel->copies = {Json{{"v", 1}, {"vault", (*doc)["record"]}}.dump()};
  channel->rev = 1;
  Device device(channel);
  // The sync pulls the document into app data before the service is asked whether a vault exists.
  device.run(device.data.syncNow());
  check(device.service->configured(), "the peer's vault is seen");
  check(device.failure(device.service->unlock("not the password")) == kVaultWrongPasswordText,
        "a wrong password is refused");
  const std::string decomposed = (*doc)["passwordDecomposed"].get<std::string>();
  // The decomposed spelling must open a vault whose password the peer holds, as vault.json gives
  // both spellings.
  check(device.failure(device.service->unlock(decomposed)).empty(),
        "the vault opens with the password typed with a decomposed accent");
  // Stops here while the vault is still locked, since the key and file checks below need it open.
  if (!device.service->unlocked()) return 1;
  const VaultKey& key = device.service->key();
  device.files = std::make_unique<vault::VaultFiles>(*device.service, device.backend);
  const engine::DriveItem folder = device.run(device.files->ensureFolder());
  // shownName of the peer's stored name must give the clear name the peer recorded.
  check(device.service->shownName((*doc)["name"].get<std::string>()) == (*doc)["clearName"].get<std::string>(),
        "encrypted name");
  for (const Json& size : (*doc)["sizes"]) {
    const uint64_t n = size.get<uint64_t>();
    const std::string tag = "file of " + std::to_string(n) + " bytes through the vault: ";
    const std::string clear = readFile(fileName(dir, n, ".bin"));
    // The peer's encrypted file is placed straight into the vault folder, under the peer's stored
    // name.
    const engine::DriveItem item =
        device.backend.add((*doc)["name"].get<std::string>(), readFile(fileName(dir, n, ".vtv1")), int64_t(n), folder.id);
    check(downloadAll(device, item) == clear, tag + "download");
    engine::UploadSource source = device.files->sourceFor(item);
    // The n > 100 guard keeps n - 100 from wrapping around for the 0- and 1-byte files.
    for (uint64_t start : {uint64_t(0), uint64_t(65535), n / 2, n > 100 ? n - 100 : 0}) {
      // The end may run past n; the expected part is the clear copy clamped the same way.
      const std::string part = device.run(source.read(int64_t(start), int64_t(start + 70000)));
      check(part == clear.substr(std::min<uint64_t>(start, n), 70000), tag + "range at " + std::to_string(start));
    }
    openFile(key, dir, n);
  }
  return g_failures ? 1 : 0;
}

int makeDir(const std::string& dir) {
  // This is the decomposed spelling; vault.json also carries the composed one as "password".
  const std::string password = "Cofre do Jose\xCC\x81 2026";  // typed decomposed
  const std::string clearName = "Férias na praia 🏖️ (cópia).jpg";
  auto channel = std::make_shared<DocChannel>();
  Device device(channel);
  // Creating the vault writes its record through app data into channel->copies, which is checked
  // next.
  device.run(device.service->create(password));
  device.files = std::make_unique<vault::VaultFiles>(*device.service, device.backend);
  const engine::DriveItem folder = device.run(device.files->ensureFolder());
  // The record as the account's channel holds it after the creation.
  const std::optional<Json> written = channel->copies.empty() ? std::nullopt : engine::decodeSharedDoc(channel->copies[0]);
  if (!written || !written->contains("vault")) {
    std::cerr << "FAIL: the vault record was not written to the channel\n";
    return 1;
  }
  Json doc = {{"record", (*written)["vault"]},
              {"password", "Cofre do Jos\xC3\xA9 2026"},
              {"passwordDecomposed", password},
              {"clearName", clearName},
              {"sizes", kSizes}};
  for (uint64_t size : kSizes) {
    std::string clear = randomBytes(size);
    writeFile(fileName(dir, size, ".bin"), clear);
    // Uploaded into the vault folder as the page's uploads are.
    engine::UploadOptions options;
    options.nameOverride = clearName;
    // Every size is uploaded under the same clear name through VaultFiles, so each one is stored
    // encrypted.
    const engine::DriveItem item =
        device.run(device.files->upload(engine::memorySource(clearName, clear), folder.id, std::move(options)));
    // The item must keep the enc mark and report the clear size, not the stored size.
    check(item.enc && item.size == int64_t(size), "the vault's upload keeps the clear size and the mark");
    // The later uploads take free names ("… (1).jpg"); the first keeps it.
    if (!doc.contains("name")) doc["name"] = item.name;
    // backend.bytes holds exactly what the upload stored: the encrypted form the peer will open.
    writeFile(fileName(dir, size, ".vtv1"), device.backend.bytes.at(item.id));
  }
  // vault.json is written last, after every file and the first stored name are known.
  writeFile(dir + "/vault.json", doc.dump(2));
  return g_failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vault_interop_tool open|make DIR\n";
    return 2;
  }
  std::string mode = argv[1];
  // Usage errors and unknown modes exit 2. Otherwise the mode's own result, 0 or 1, is returned.
  if (mode == "open") return openDir(argv[2]);
  if (mode == "make") return makeDir(argv[2]);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
