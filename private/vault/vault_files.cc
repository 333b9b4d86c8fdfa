/*
 * Wraps the drive operations so that anything under the vault folder is stored with encrypted
 * names and chunked encrypted content, while items elsewhere go straight to the backend. Clear
 * bytes are encrypted on upload through encryptingSource, or arrive already encrypted from
 * VaultStreamEncryptor. Reads decrypt either as a stream, with download feeding a DecryptSink, or
 * by range, with VaultRangeSource reading through readRangeOf. Moves across the vault's edge reuse
 * those paths: copyTree re-uploads each item through sourceFor, adding encryptingSource when
 * moving in, and move deletes the originals only after every copy exists. Vault membership is
 * worked out on each call by walking the backend's live items up to the vault folder, so no tree
 * state is kept here.
 */
#include "private/vault/vault_files.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/random.h"
#include "engine/model/folder_roles.h"
#include "engine/view/names.h"

namespace vantor::vault {
namespace {

using engine::DriveItem;

// Reads at most this many chunks in one request.
constexpr uint32_t kChunksPerRead = 16;

// Shared by every read the uploader makes of one encrypting source. The reader keeps the chunks
// already encrypted, and clear is where it fills them from, so both must outlive the lambdas built
// in encryptingSource.
struct EncryptState {
  EncryptState(const VaultKey& key, engine::UploadSource source)
      : reader(key, static_cast<uint64_t>(source.size)), clear(std::move(source)) {}
  VaultEncryptingReader reader;
  engine::UploadSource clear;
};

// Answers stored bytes [start, end) of the encrypted form by slicing the header and each touched
// chunk, encrypting missing chunks in batches of kChunksPerRead. For chunks 3..40 the batches are
// 3..18, 19..34 and 35..40. A batch with any chunk not yet held re-reads the clear bytes of the
// whole batch in one request and adds each chunk's share. A clear read of the wrong length means
// the source no longer matches the size taken earlier, so the upload fails instead of encrypting
// mismatched bytes.
Task<std::string> readEncrypted(std::shared_ptr<EncryptState> state, int64_t start, int64_t end) {
  VaultEncryptingReader& r = state->reader;
  const uint64_t s = static_cast<uint64_t>(std::max<int64_t>(0, start));
  // Negative bounds become 0 and end is capped at the stored size, so a read past the end yields
  // only the bytes that exist.
  const uint64_t e = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(0, end)), r.size());
  std::string out(r.headerSlice(s, e));
  const auto span = r.chunksFor(s, e);
  // No chunk is touched, e.g. a read that lies inside the header, so the header slice is the whole
  // answer.
  if (!span) co_return out;
  for (uint32_t first = span->first; first <= span->second; first += kChunksPerRead) {
    const uint32_t last = std::min(span->second, first + kChunksPerRead - 1);
    bool missing = false;
    // Once one chunk is found missing, || skips the remaining hasChunk calls.
    for (uint32_t i = first; i <= last; ++i) missing = missing || !r.hasChunk(i);
    if (missing) {
      const auto from = r.plainSpan(first);
      const auto to = r.plainSpan(last);
      const int64_t lo = static_cast<int64_t>(from.first);
      // The batch's clear span runs from the first chunk's offset to the end of the last chunk;
      // the substr below offsets each chunk by its distance from that start.
      const int64_t hi = static_cast<int64_t>(to.first + to.second);
      const std::string plain = co_await state->clear.read(lo, hi);
      if (static_cast<int64_t>(plain.size()) != hi - lo) throw Error(kVaultSourceChangedText);
      for (uint32_t i = first; i <= last; ++i) {
        const auto part = r.plainSpan(i);
        Result<void> added = r.addPlain(i, std::string_view(plain).substr(part.first - from.first, part.second));
        // Unwrapped at once, so an addPlain failure ends the read before any of this batch is
        // sliced.
        added.value();
      }
    }
    // No suspension between filling the cache and slicing it.
    for (uint32_t i = first; i <= last; ++i) out.append(r.storedSlice(i, s, e));
  }
  co_return out;
}

// Stored bytes [start, end). With `header`, the 12 header bytes are read
// once and then answered from there (the block reads of one stream share it,
// so a seek waits for its chunks only).
Task<std::string> readRangeOf(VaultBackend* backend, DriveItem item, CancelSignal signal,
                              std::shared_ptr<std::string> header, int64_t start, int64_t end) {
  // Only the exact header request is cached; any other range, including a longer one that starts
  // at 0, goes to the backend.
  const bool isHeader = header && start == 0 && end == static_cast<int64_t>(kVaultHeaderSize);
  if (isHeader && !header->empty()) co_return *header;
  std::string bytes = co_await backend->readRange(item, start, end, signal);
  // Stored only when the whole header came back, so a short read is never handed to later sources
  // sharing the pointer; an empty shared string means the header has not been read yet.
  if (isHeader && bytes.size() == kVaultHeaderSize) *header = bytes;
  co_return bytes;
}

// Takes the shared_ptr by value, so the coroutine frame keeps the source and its decrypted chunks
// alive until the read finishes, even if the calling lambda is destroyed first.
Task<std::string> readClear(std::shared_ptr<VaultRangeSource> source, int64_t start, int64_t end) {
  co_return co_await source->read(start, end);
}

// Owned jointly by the decrypting sink lambda and by download: the lambda feeds the decryptor, and
// download calls finish on that same decryptor once every stored byte has arrived.
struct DecryptSink {
  std::shared_ptr<VaultStreamDecryptor> decryptor;
  engine::ByteSink sink;
};

// The decrypt result is unwrapped before the sink sees anything, and the sink is skipped when this
// push completed no clear bytes.
Task<void> pushDecrypted(std::shared_ptr<DecryptSink> state, std::string_view bytes) {
  Result<std::string> clear = state->decryptor->push(bytes);
  const std::string out = std::move(clear).value();
  if (!out.empty()) co_await state->sink(out);
}

// Live children of each folder.
std::multimap<std::string, DriveItem> childrenOf(const std::vector<DriveItem>& items) {
  // Keyed by parentId, so equal_range lists one folder's children; emplace puts equal keys after
  // existing ones, so siblings keep their input order.
  std::multimap<std::string, DriveItem> out;
  for (const DriveItem& i : items) out.emplace(i.parentId, i);
  return out;
}

// Turns the engine's name check into a thrown Error. A slash problem reuses the checker's own
// text, a name that is too long gets the fixed length message, and any other problem gets the
// generic one.
std::string checkedClearName(std::string_view typed) {
  engine::CheckedName checked = engine::checkTypedName(typed);
  if (checked.problem == engine::NameProblem::None) return checked.name;
  if (checked.problem == engine::NameProblem::Slash) throw Error(checked.text);
  if (checked.problem == engine::NameProblem::TooLong) throw Error("O nome pode ter no máximo 200 caracteres.");
  throw Error("dados inválidos");
}

}  // namespace

// An encrypted item's size field holds its clear size, so the stored size is derived from it;
// other items store exactly their size.
int64_t storedSizeOf(const DriveItem& item) {
  return item.enc ? static_cast<int64_t>(vaultStoredSize(static_cast<uint64_t>(item.size))) : item.size;
}

VaultRangeSource::VaultRangeSource(const VaultKey& key, int64_t plainSize, StoredRead stored)
    : m_plainSize(plainSize), m_stored(std::move(stored)), m_decryptor(key, static_cast<uint64_t>(plainSize)) {}

// Decrypts only the chunks that cover [start, end). The header is fetched on the first non-empty
// read, and missing chunks are fetched in batches of kChunksPerRead, one stored request per batch.
Task<std::string> VaultRangeSource::read(int64_t start, int64_t end) {
  start = std::max<int64_t>(0, start);
  end = std::min(end, m_plainSize);
  std::string out;
  // An empty or inverted range returns before any stored read, so it never fetches the header.
  if (end <= start) co_return out;
  if (!m_decryptor.hasHeader()) {
    const std::string header = co_await m_stored(0, static_cast<int64_t>(kVaultHeaderSize));
    Result<void> ok = m_decryptor.setHeader(header);
    ok.value();
  }
  const uint64_t s = static_cast<uint64_t>(start), e = static_cast<uint64_t>(end);
  // end is exclusive, so the last byte wanted is e - 1; a read of [10, 20) asks for chunkOf(10)
  // and chunkOf(19), which may be the same chunk.
  const uint32_t firstChunk = m_decryptor.chunkOf(s), lastChunk = m_decryptor.chunkOf(e - 1);
  for (uint32_t first = firstChunk; first <= lastChunk; first += kChunksPerRead) {
    const uint32_t last = std::min(lastChunk, first + kChunksPerRead - 1);
    bool missing = false;
    for (uint32_t i = first; i <= last; ++i) missing = missing || !m_decryptor.hasChunk(i);
    if (missing) {
      const auto from = m_decryptor.storedSpan(first);
      const auto to = m_decryptor.storedSpan(last);
      const int64_t lo = static_cast<int64_t>(from.first);
      const int64_t hi = static_cast<int64_t>(to.first + to.second);
      const std::string stored = co_await m_stored(lo, hi);
      // A stored read shorter than the batch means the stored file is cut, and this is reported as
      // damage instead of decrypting a partial chunk.
      if (static_cast<int64_t>(stored.size()) != hi - lo) throw Error(kVaultDamagedText);
      for (uint32_t i = first; i <= last; ++i) {
        const auto part = m_decryptor.storedSpan(i);
        Result<void> added =
            m_decryptor.addChunk(i, std::string_view(stored).substr(part.first - from.first, part.second));
        // Unwrapped before the slicing loop, so a chunk that addChunk rejects stops the read
        // before this batch's bytes are appended.
        added.value();
      }
    }
    // Each chunk contributes only its part inside [s, e), so the first and last chunks of a read
    // are trimmed.
    for (uint32_t i = first; i <= last; ++i) out.append(m_decryptor.clearSlice(i, s, e));
  }
  co_return out;
}

// The stored form is ciphertext, hence the generic type; the name and modification time pass
// through unchanged.
engine::UploadSource encryptingSource(const VaultKey& key, engine::UploadSource clear) {
  engine::UploadSource out;
  out.name = clear.name;
  out.type = "application/octet-stream";
  out.lastModified = clear.lastModified;
  out.size = static_cast<int64_t>(vaultStoredSize(static_cast<uint64_t>(clear.size)));
  // close and stamp are copied out before clear is moved into the shared state, and wrappers are
  // installed only when the clear source has them, so a missing callback stays missing.
  auto close = clear.close;
  auto stamp = clear.stamp;
  auto state = std::make_shared<EncryptState>(key, std::move(clear));
  out.read = [state](int64_t start, int64_t end) { return readEncrypted(state, start, end); };
  if (close) out.close = [state] { return state->clear.close(); };
  if (stamp) {
    out.stamp = [state]() -> Task<engine::SourceStamp> {
      engine::SourceStamp now = co_await state->clear.stamp();
      // Converted to the stored size, so it compares on equal terms with out.size; a clear file
      // that grew or shrank gives a different stored size.
      now.size = static_cast<int64_t>(vaultStoredSize(static_cast<uint64_t>(now.size)));
      co_return now;
    };
  }
  return out;
}

VaultStreamEncryptor::VaultStreamEncryptor(const VaultKey& key, int64_t plainSize) : m_plainSize(plainSize) {
  // Each encryptor draws its own random prefix, and the header places it right after the magic
  // bytes; start() emits the header as the first stored bytes.
  const std::string prefix = randomBytes(kVaultNoncePrefixSize);
  m_cipher = std::make_unique<VaultChunkCipher>(key, prefix);
  m_header = std::string(kVaultMagic) + prefix;
}

std::string VaultStreamEncryptor::start() {
  std::string out = m_header;
  // An empty file still needs one final, empty chunk, and push never produces it because push only
  // finishes a file when plainSize > 0.
  if (m_plainSize == 0) m_cipher->appendEncrypted(m_next++, {}, true, out);
  return out;
}

Result<std::string> VaultStreamEncryptor::push(std::string_view clear) {
  // Rejected before any state changes, so a failing push leaves received() and the pending bytes
  // as they were.
  if (static_cast<int64_t>(clear.size()) > m_plainSize - m_received) return Error("Tamanho de arquivo inválido.");
  m_received += static_cast<int64_t>(clear.size());
  std::string out;
  const uint64_t chunks = vaultChunkCount(static_cast<uint64_t>(m_plainSize));
  while (!clear.empty()) {
    const size_t take = std::min(clear.size(), kVaultChunkSize - m_pending.size());
    m_pending.append(clear.substr(0, take));
    clear.remove_prefix(take);
    // The last chunk is held back even when it is full, because it must be written with the final
    // flag. With a file of exactly two chunks, the first full chunk has m_next 0, last is false,
    // and it is emitted; the second has m_next 1 == chunks - 1, so it waits for the check after
    // the loop.
    const bool last = m_next + 1 == chunks;
    if (m_pending.size() == kVaultChunkSize && !last) {
      m_cipher->appendEncrypted(m_next++, m_pending, false, out);
      m_pending.clear();
    }
  }
  // The final chunk goes out with the last clear byte, whatever its length, including a partial
  // chunk.
  if (m_received == m_plainSize && m_plainSize > 0) {
    m_cipher->appendEncrypted(m_next++, m_pending, true, out);
    m_pending.clear();
  }
  return out;
}

VaultFiles::VaultFiles(VaultService& service, VaultBackend& backend) : m_service(service), m_backend(backend) {}

std::optional<DriveItem> VaultFiles::folder() {
  // The first live folder in the root with the vault role is taken; if there is none, the result
  // is nullopt.
  for (DriveItem& i : m_backend.items())
    if (i.isFolder() && i.parentId == engine::kRootId && i.special && *i.special == engine::kRoleVault) return i;
  return std::nullopt;
}

Task<DriveItem> VaultFiles::ensureFolder() {
  // Reuses an existing vault folder, so repeated calls never create a second one.
  if (std::optional<DriveItem> existing = folder()) co_return *existing;
  co_return co_await m_backend.createFolder(std::string(engine::kVaultFolderName), std::string(engine::kRootId),
                                            std::string(engine::kRoleVault));
}

bool VaultFiles::inside(const std::string& folderId) {
  // Holds pointers into the local items vector, which stays alive for the whole walk.
  std::map<std::string, const DriveItem*> byId;
  const std::vector<DriveItem> items = m_backend.items();
  for (const DriveItem& i : items) byId[i.id] = &i;
  std::string at = folderId;
  // Walks parents from folderId for at most kMaxVaultDepth + 1 steps, so a parent cycle or an
  // over-deep chain answers false instead of looping; an id that is not among the live items also
  // answers false.
  for (int depth = 0; depth <= kMaxVaultDepth; ++depth) {
    auto found = byId.find(at);
    if (found == byId.end()) return false;
    const DriveItem& i = *found->second;
    if (i.isFolder() && i.special && *i.special == engine::kRoleVault) return true;
    at = i.parentId;
  }
  return false;
}

std::vector<DriveItem> VaultFiles::subtree() {
  std::vector<DriveItem> out;
  const std::optional<DriveItem> top = folder();
  if (!top) return out;
  const std::vector<DriveItem> items = m_backend.items();
  const auto children = childrenOf(items);
  // Depth-first with an explicit stack, starting with the vault folder itself. A folder at depth
  // kMaxVaultDepth is listed, but its children are not.
  std::vector<std::pair<DriveItem, int>> stack{{*top, 0}};
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    out.push_back(item);
    if (!item.isFolder() || depth >= kMaxVaultDepth) continue;
    auto [lo, hi] = children.equal_range(item.id);
    for (auto it = lo; it != hi; ++it) stack.emplace_back(it->second, depth + 1);
  }
  return out;
}

std::string VaultFiles::freeName(const std::string& folderId, const std::string& clear, bool encrypted) {
  engine::TakenNames taken;
  for (const DriveItem& i : m_backend.items()) {
    if (i.parentId != folderId) continue;
    // Sibling names are compared in clear form through collisionKey; names that clearName cannot
    // read do not count as taken.
    if (std::optional<std::string> name = m_service.clearName(i.name)) taken.insert(engine::collisionKey(*name));
  }
  const std::string name = engine::uniqueName(clear, taken);
  // Uniqueness is decided on the clear name, and only then is the name encrypted; with "RG.jpg"
  // taken, the result is "RG (1).jpg" before encryption.
  return encrypted ? m_service.encryptName(name) : name;
}

Task<DriveItem> VaultFiles::createFolder(std::string name, std::string parentId) {
  // A parent outside the vault gets the name as typed and no role.
  if (!inside(parentId)) co_return co_await m_backend.createFolder(std::move(name), std::move(parentId), std::nullopt);
  // Called only for its failure on a locked vault; the returned key is not used here.
  m_service.key();  // "Abra o cofre primeiro."
  const std::string clear = checkedClearName(name);
  std::string stored = freeName(parentId, clear, true);
  co_return co_await m_backend.createFolder(std::move(stored), std::move(parentId), std::nullopt);
}

Task<DriveItem> VaultFiles::update(std::string id, Json patch) {
  std::optional<DriveItem> item;
  for (DriveItem& i : m_backend.items())
    if (i.id == id) item = i;
  // Not among the live items (a trashed one being restored): no vault rule
  // applies, and the drive answers for unknown ids.
  if (!item) co_return co_await m_backend.update(std::move(id), std::move(patch));
  // Whether the stored name is encrypted decides which side of the vault's edge the item belongs
  // to, both for the move check and for the rename.
  const bool encrypted = isEncryptedVaultName(item->name);
  const bool isVaultFolder = item->special && *item->special == engine::kRoleVault;
  // The vault folder itself skips this check. Any other item must stay on its own side: an
  // encrypted item moved to the root gives inside false != true and is refused with the move-out
  // text, while a plain item moved under the vault gets the move-in text.
  if (patch.is_object() && patch.contains("parentId") && patch["parentId"].is_string() && !isVaultFolder) {
    if (inside(patch["parentId"].get<std::string>()) != encrypted)
      throw Error(encrypted ? kUseMoveOutText : kUseMoveInText);
  }
  // Only items with an encrypted stored name have a new name checked and encrypted; an absent name
  // or one that is not a string passes through untouched.
  if (encrypted && patch.is_object() && patch.contains("name") && patch["name"].is_string()) {
    const std::string clear = checkedClearName(patch["name"].get<std::string>());
    patch["name"] = m_service.encryptName(clear);
  }
  co_return co_await m_backend.update(std::move(id), std::move(patch));
}

Task<DriveItem> VaultFiles::upload(engine::UploadSource clear, std::string parentId, engine::UploadOptions options) {
  if (!inside(parentId)) co_return co_await m_backend.upload(std::move(clear), std::move(parentId), std::move(options));
  // The key is fetched before any name or byte work, so a locked vault fails the upload before
  // anything is sent.
  const VaultKey key = m_service.key();
  // An override name wins over the source's own name; either one is checked, then made free among
  // the folder's clear names.
  const std::string clearName = checkedClearName(options.nameOverride.value_or(clear.name));
  options.nameOverride = freeName(parentId, clearName, true);
  // The item records its clear size and type; an empty type falls back to the generic one.
  options.vault = engine::VaultContent{clear.size, clear.type.empty() ? "application/octet-stream" : clear.type};
  engine::UploadSource stored = encryptingSource(key, std::move(clear));
  co_return co_await m_backend.upload(std::move(stored), std::move(parentId), std::move(options));
}

Task<void> VaultFiles::download(DriveItem item, engine::ByteSink sink, engine::ReadOptions options) {
  if (!item.enc) co_return co_await m_backend.download(std::move(item), std::move(sink), std::move(options));
  const VaultKey key = m_service.key();
  // The backend streams stored bytes, so raw carries the stored size while item keeps the clear
  // size.
  const int64_t stored = storedSizeOf(item);
  auto state = std::make_shared<DecryptSink>();
  state->decryptor = std::make_shared<VaultStreamDecryptor>(key, static_cast<uint64_t>(stored));
  state->sink = std::move(sink);
  engine::ByteSink decrypting = [state](std::string_view bytes) { return pushDecrypted(state, bytes); };
  DriveItem raw = item;
  raw.size = stored;
  co_await m_backend.download(std::move(raw), std::move(decrypting), std::move(options));
  // Checked only after the backend has sent every byte, so a stream that ended early without
  // failing any push is still caught here.
  Result<void> whole = state->decryptor->finish();
  whole.value();
}

Task<DriveItem> VaultFiles::uploadStored(engine::UploadSource stored, int64_t clearSize, std::string mime,
                                         std::string clearName, std::string parentId, engine::UploadOptions options) {
  // Unlike upload, a parent outside the vault is refused instead of passed through, and no key is
  // fetched, since the content arrives already encrypted.
  if (!inside(parentId)) throw Error(kNotInVaultText);
  options.nameOverride = freeName(parentId, checkedClearName(clearName), true);
  options.vault = engine::VaultContent{clearSize, mime.empty() ? "application/octet-stream" : mime};
  co_return co_await m_backend.upload(std::move(stored), std::move(parentId), std::move(options));
}

engine::UploadSource VaultFiles::sourceFor(const DriveItem& item, CancelSignal signal,
                                           std::shared_ptr<std::string> header) {
  engine::UploadSource out;
  // Named by the clear name when one can be read, otherwise by the stored name; the size and type
  // are the clear ones the item records.
  out.name = m_service.clearName(item.name).value_or(item.name);
  out.size = item.size;
  out.type = item.mime;
  out.lastModified = item.modified;
  DriveItem raw = item;
  raw.size = storedSizeOf(item);
  VaultBackend* backend = &m_backend;
  // Captures the backend by raw pointer, so the returned source must not outlive this object's
  // backend.
  VaultRangeSource::StoredRead stored = [backend, raw, signal, header](int64_t start, int64_t end) {
    return readRangeOf(backend, raw, signal, header, start, end);
  };
  // Plain items store their clear bytes, so stored reads are already the answer.
  if (!item.enc) {
    out.read = std::move(stored);
    return out;
  }
  // The key is fetched only for encrypted items, so sources of plain items still work while the
  // vault is locked.
  auto source = std::make_shared<VaultRangeSource>(m_service.key(), item.size, std::move(stored));
  out.read = [source](int64_t start, int64_t end) { return readClear(source, start, end); };
  return out;
}

Task<void> VaultFiles::copyTree(const DriveItem& item, std::string parentId, bool encrypt, MoveOutcome& outcome,
                                std::vector<std::string>& created, CancelSignal signal) {
  // Checked once per item, so a cancellation stops the copy between items.
  signal.throwIfCancelled();
  const std::string clear = m_service.clearName(item.name).value_or("");
  // An item whose name yields no clear name stops the whole copy.
  if (clear.empty()) throw Error(kVaultUnreadableText);
  if (item.isFolder()) {
    std::string name = freeName(parentId, clear, encrypt);
    const DriveItem made = co_await m_backend.createFolder(std::move(name), parentId, std::nullopt);
    // Recorded in the caller's list as soon as the folder exists, so a later failure below it
    // still deletes it.
    created.push_back(made.id);
    ++outcome.folders;
    std::vector<DriveItem> children;
    // Children are listed from the original's id after the copy folder is made, so the new folder
    // never appears among them.
    for (DriveItem& i : m_backend.items())
      if (i.parentId == item.id) children.push_back(i);
    for (const DriveItem& child : children) {
      std::vector<std::string> inner;  // the folder's own deletion covers its content
      co_await copyTree(child, made.id, encrypt, outcome, inner, signal);
    }
    co_return;
  }
  engine::UploadSource source = sourceFor(item, signal);
  engine::UploadOptions options;
  options.signal = signal;
  // Made unique among the target's clear names, then encrypted below when moving in, which matches
  // freeName with encrypted set.
  options.nameOverride = freeName(parentId, clear, false);
  if (encrypt) {
    options.vault = engine::VaultContent{item.size, item.mime.empty() ? "application/octet-stream" : item.mime};
    options.nameOverride = m_service.encryptName(*options.nameOverride);
    // sourceFor has already decrypted an encrypted original; when moving in, the clear bytes of a
    // plain original are encrypted here under a fresh prefix. Moving out skips this and uploads
    // the clear bytes.
    source = encryptingSource(m_service.key(), std::move(source));
  }
  const DriveItem made = co_await m_backend.upload(std::move(source), parentId, std::move(options));
  created.push_back(made.id);
  ++outcome.files;
}

Task<VaultFiles::MoveOutcome> VaultFiles::move(std::vector<std::string> ids, std::string targetId, bool encrypt,
                                               CancelSignal signal) {
  // The hold lives until move returns or throws.
  VaultService::MoveHold hold = m_service.holdForMove();
  std::map<std::string, DriveItem> byId;
  for (DriveItem& i : m_backend.items()) byId[i.id] = i;
  std::vector<DriveItem> chosen;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    auto found = byId.find(id);
    // Unknown ids and repeated ids are skipped without error.
    if (found == byId.end() || !seen.insert(id).second) continue;
    const DriveItem& item = found->second;
    // A folder is judged by itself, a file by its parent.
    const bool inVault = inside(item.isFolder() ? item.id : item.parentId);
    // Automatic folders and the vault folder itself never move.
    if (item.special) continue;
    if (inVault == encrypt) continue;  // already where it is going
    chosen.push_back(item);
  }
  MoveOutcome outcome;
  std::vector<std::string> created;
  // The error is saved and handled after the try block because co_await cannot appear inside a
  // catch handler, and the clean-up must await deleteForever.
  std::optional<Error> failure;
  try {
    // copyTree records each top-level copy as soon as it exists, so a
    // failure half-way through a folder still removes that folder.
    for (const DriveItem& item : chosen) co_await copyTree(item, targetId, encrypt, outcome, created, signal);
  } catch (const Error& e) {
    failure = e;
  }
  if (failure) {
    // The copies made so far go; the originals stay. A failed clean-up
    // leaves copies behind rather than hiding the first error.
    try {
      if (!created.empty()) co_await m_backend.deleteForever(created);
    } catch (const std::exception&) {
    }
    // An abort fills the message's placeholder with its text; any other failure fills it with its
    // message.
    throw Error(kMoveFailedText, {failure->isAbort() ? failure->text() : failure->message()});
  }
  // created holds only top-level copies; folder contents went into the per-child lists that
  // copyTree discards.
  outcome.copies = created;
  std::vector<std::string> originals;
  for (const DriveItem& item : chosen) originals.push_back(item.id);
  // Originals go only after every copy has succeeded, and deleteForever also removes their
  // descendants.
  co_await m_backend.deleteForever(originals);
  co_return outcome;
}

Task<VaultFiles::MoveOutcome> VaultFiles::moveIn(std::vector<std::string> ids, CancelSignal signal) {
  // The configured check comes first, so a vault that was never created reports that instead of
  // the locked error.
  if (!m_service.configured()) throw Error(kCreateFirstText);
  m_service.key();
  // Created here when missing, but only after the key check, so a locked vault creates nothing.
  const DriveItem target = co_await ensureFolder();
  co_return co_await move(std::move(ids), target.id, true, std::move(signal));
}

Task<VaultFiles::MoveOutcome> VaultFiles::moveOut(std::vector<std::string> ids, std::string targetId,
                                                  CancelSignal signal) {
  m_service.key();
  // The root is always accepted; any other target must lie outside the vault.
  if (targetId != engine::kRootId && inside(targetId)) throw Error(kUseMoveOutText);
  co_return co_await move(std::move(ids), std::move(targetId), false, std::move(signal));
}

Task<void> VaultFiles::deleteItems(std::vector<std::string> ids) {
  std::vector<std::string> inVault;
  for (const DriveItem& i : m_backend.items()) {
    // Only live items named in ids are considered; the vault folder and items outside the vault
    // are skipped silently.
    if (std::find(ids.begin(), ids.end(), i.id) == ids.end()) continue;
    if (i.special && *i.special == engine::kRoleVault) continue;
    if (inside(i.parentId)) inVault.push_back(i.id);
  }
  if (!inVault.empty()) co_await m_backend.deleteForever(inVault);
}

Task<void> VaultFiles::resetAll() {
  VaultBackend* backend = &m_backend;
  VaultFiles* self = this;
  // Captures raw pointers, which are valid only while this VaultFiles lives; reset decides when
  // the deletion runs.
  auto deleteAll = [backend, self]() -> Task<void> {
    std::vector<std::string> ids;
    for (const DriveItem& i : self->subtree())
      if (!(i.special && *i.special == engine::kRoleVault)) ids.push_back(i.id);
    if (!ids.empty()) co_await backend->deleteForever(ids);
  };
  co_await m_service.reset(deleteAll);
}

}  // namespace vantor::vault
