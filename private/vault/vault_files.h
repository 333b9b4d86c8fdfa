// The vault's files: the layer between the drive's operations and the
// storage for everything inside the vault folder.
//
// Inside the vault every stored name is an encrypted name and every file's
// content is a VTV1 file made on this device: uploads are encrypted on the
// way out (one chunk at a time, never a clear copy on disk), downloads and
// range reads are decrypted on the way in, and moves in or out copy through
// those two paths. A move deletes the originals only once every copy is
// complete; a move that fails deletes the copies it made and keeps the
// originals, so nothing is ever left half-moved.
//
// Threads: lives on the engine's event loop with the VaultService and the
// backend; every method is called there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/cancel.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/upload.h"
#include "private/vault/vault_service.h"

namespace vantor::vault {

inline constexpr const char* kCreateFirstText = "Crie o cofre primeiro.";
inline constexpr const char* kUseMoveOutText = "Use “Tirar do cofre” para levar itens para fora.";
inline constexpr const char* kUseMoveInText = "Use “Mover para o cofre”.";
inline constexpr const char* kMoveFailedText = "Não foi possível concluir: {0}. Os originais não foram apagados.";
inline constexpr const char* kNotInVaultText = "Item não encontrado.";
inline constexpr int kMaxVaultDepth = 64;

// The storage the vault works through: the account's drive and its file
// calls in the program, an in-memory fake in tests.
class VaultBackend {
 public:
  virtual ~VaultBackend() = default;
  // The live items (untrashed, parent chain intact).
  virtual std::vector<engine::DriveItem> items() = 0;
  virtual Task<engine::DriveItem> createFolder(std::string name, std::string parentId,
                                               std::optional<std::string> role) = 0;
  virtual Task<engine::DriveItem> update(std::string id, Json patch) = 0;
  // Deletes the items and everything below them, for ever.
  virtual Task<void> deleteForever(std::vector<std::string> ids) = 0;
  virtual Task<engine::DriveItem> upload(engine::UploadSource source, std::string parentId,
                                         engine::UploadOptions options) = 0;
  // Stored bytes [start, end) (the item's size is the stored size).
  virtual Task<std::string> readRange(engine::DriveItem item, int64_t start, int64_t end, CancelSignal signal) = 0;
  // Every stored byte, in order (the item's size is the stored size).
  virtual Task<void> download(engine::DriveItem item, engine::ByteSink sink, engine::ReadOptions options) = 0;
};

// The stored size of an item's content: vault files hold more than their
// clear size.
int64_t storedSizeOf(const engine::DriveItem& item);

// Clear content of a stored vault file, read by range: the header once,
// then only the chunks a read touches (48 kept). Fails with "Arquivo do
// cofre danificado." or "Não foi possível abrir: arquivo do cofre
// danificado ou senha diferente." and never answers bytes that did not
// verify.
class VaultRangeSource {
 public:
  using StoredRead = std::function<Task<std::string>(int64_t start, int64_t end)>;
  VaultRangeSource(const VaultKey& key, int64_t plainSize, StoredRead stored);
  int64_t size() const { return m_plainSize; }
  // Clear bytes [start, end), clamped to the file.
  Task<std::string> read(int64_t start, int64_t end);

 private:
  int64_t m_plainSize;
  StoredRead m_stored;
  VaultRangeDecryptor m_decryptor;
};

// `clear` as the VTV1 layout, encrypted chunk by chunk as the uploader reads
// it (fresh nonce prefix). The size is the stored size; the stamp answers
// the stored size of the clear file as it is now, so a file changed during
// the upload still fails it.
engine::UploadSource encryptingSource(const VaultKey& key, engine::UploadSource clear);

// Encrypts a clear file handed over in order (the page's slices) into the
// VTV1 layout as it arrives, holding at most one chunk: the clear bytes
// never reach the disk.
class VaultStreamEncryptor {
 public:
  VaultStreamEncryptor(const VaultKey& key, int64_t plainSize);
  int64_t plainSize() const { return m_plainSize; }
  int64_t storedSize() const { return static_cast<int64_t>(vaultStoredSize(static_cast<uint64_t>(m_plainSize))); }
  // Clear bytes taken so far.
  int64_t received() const { return m_received; }
  // The header (and, for an empty file, its one empty chunk): the first
  // stored bytes.
  std::string start();
  // The stored bytes completed by `clear`; the last chunk comes with the
  // last clear byte. Fails past the announced size.
  Result<std::string> push(std::string_view clear);

 private:
  int64_t m_plainSize;
  int64_t m_received = 0;
  uint32_t m_next = 0;
  std::string m_pending;
  std::string m_header;
  std::unique_ptr<VaultChunkCipher> m_cipher;
};

class VaultFiles {
 public:
  VaultFiles(VaultService& service, VaultBackend& backend);

  // The vault folder (role `vault` in the root), if any.
  std::optional<engine::DriveItem> folder();
  // Creates "Cofre" in the root when there is none.
  Task<engine::DriveItem> ensureFolder();
  // Whether `folderId` is the vault folder or lies below it (64 levels).
  bool inside(const std::string& folderId);
  // The vault folder and everything below it.
  std::vector<engine::DriveItem> subtree();

  // The wrapped operations (see the header comment). Inside the vault a
  // new folder's name is encrypted; a move across the vault's edge is
  // refused; a rename of an encrypted item is encrypted.
  Task<engine::DriveItem> createFolder(std::string name, std::string parentId);
  Task<engine::DriveItem> update(std::string id, Json patch);
  // Outside the vault unchanged. Inside, under a name unique among the
  // folder's clear names, encrypted, with the clear size and type.
  Task<engine::DriveItem> upload(engine::UploadSource clear, std::string parentId, engine::UploadOptions options);
  // The item's clear content to `sink`; vault files are decrypted as they
  // arrive and fail before the last bytes when cut or altered.
  Task<void> download(engine::DriveItem item, engine::ByteSink sink, engine::ReadOptions options);
  // Stores content already in the vault's layout (VaultStreamEncryptor)
  // into the vault folder `parentId` under a free encrypted `clearName`.
  Task<engine::DriveItem> uploadStored(engine::UploadSource stored, int64_t clearSize, std::string mime,
                                       std::string clearName, std::string parentId, engine::UploadOptions options);
  VaultService& service() { return m_service; }
  // A source of the item's clear content by range, named by its clear name.
  // `header` (optional) keeps the stored header across the sources of one
  // stream: read once, then answered from memory.
  engine::UploadSource sourceFor(const engine::DriveItem& item, CancelSignal signal = {},
                                 std::shared_ptr<std::string> header = nullptr);

  struct MoveOutcome {
    int files = 0;
    int folders = 0;
    std::vector<std::string> copies;  // ids of the new top-level items
  };
  // Copies the items into the vault folder (encrypted), then deletes the
  // originals for ever. "Crie o cofre primeiro.", "Abra o cofre
  // primeiro."; a failed copy: "Não foi possível concluir: {0}. Os
  // originals não foram apagados." and the copies made are removed.
  Task<MoveOutcome> moveIn(std::vector<std::string> ids, CancelSignal signal = {});
  // The same out of the vault into `targetId` (outside it), decrypted.
  Task<MoveOutcome> moveOut(std::vector<std::string> ids, std::string targetId, CancelSignal signal = {});
  // Deletes vault items for ever (ids outside the vault are refused).
  Task<void> deleteItems(std::vector<std::string> ids);
  // "Esqueci a senha": deletes the whole vault subtree, then writes the
  // wiped record (VaultService::reset).
  Task<void> resetAll();

 private:
  Task<void> copyTree(const engine::DriveItem& item, std::string parentId, bool encrypt, MoveOutcome& outcome,
                      std::vector<std::string>& created, CancelSignal signal);
  std::string freeName(const std::string& folderId, const std::string& clear, bool encrypted);
  Task<MoveOutcome> move(std::vector<std::string> ids, std::string targetId, bool encrypt, CancelSignal signal);

  VaultService& m_service;
  VaultBackend& m_backend;
};

}  // namespace vantor::vault
