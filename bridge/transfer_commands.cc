/*
 * Registers the engine-loop commands that move files between the page, this device and the drive:
 * one-request uploads, uploads sent in slices through a spool, downloads to a folder or the
 * open-with cache, zip archives, thumbnails and queue control. Each command checks its input,
 * reserves a name (NameHold for uploads, SaveSlot for downloads) and queues a TransferWork closure
 * on the shared TransferQueue. The closure owns its reservations through shared pointers, takes
 * them again on retry, and releases them on success or when the task is dropped. Sliced uploads
 * link a waiting task with the chunk and finish commands through PageUploads, which wakes the task
 * on each slice. Every queue change reaches the page as a "transfers" event.
 */
#include "bridge/transfer_commands.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/error.h"
#include "base/random.h"
#include "bridge/events.h"
#include "bridge/upload_spool.h"
#include "engine/sync/drive.h"
#include "engine/transfer/file_api.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/part_file.h"
#include "engine/transfer/thumb_reader.h"
#include "engine/transfer/transfer_queue.h"
#include "engine/transfer/upload.h"
#include "engine/view/names.h"
#include "engine/view/view.h"
#include "engine/view/zip_names.h"
#include "formats/zip.h"
#include "private/vault/vault_files.h"
#include "services/transfers.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using engine::DriveItem;
using engine::TransferControl;

constexpr const char* kNoConnection = "Sem conexão com o Telegram";
constexpr const char* kInvalid = "dados inválidos";

// Reads a required header of a raw call. A missing header fails naming the header and the command.
std::string header(const Call& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) throw Error("Argumento inválido “{0}” em {1}: {2}", {name, call.name, "ausente"});
  return it->second;
}

// Fails with the no-connection text when there is no core or no open drive. Commands call it
// before queuing, so they are refused at once rather than queued.
engine::Drive& driveOf(TransferServices& s) {
  if (!s.core || !s.core->drive) throw Error(kNoConnection);
  return *s.core->drive;
}

// Unlike openFiles, this does not wait: a null getter or a null answer fails at once.
engine::FileApi& filesOf(TransferServices& s) {
  engine::FileApi* files = s.files ? s.files() : nullptr;
  if (!files) throw Error(kNoConnection);
  return *files;
}

// The file calls of the open drive. A drive still opening, or trying again
// after it failed to, is waited for (the task shows why) rather than
// failing the transfer; with nobody signed in the transfer fails.
Task<engine::FileApi*> openFiles(TransferServices& s, TransferControl& control) {
  // The timer is made on the first wait and then reused. Each round checks cancellation first, so
  // a cancelled task leaves within one 500 ms wait.
  std::optional<asio::steady_timer> again;
  bool noted = false;
  for (;;) {
    control.signal().throwIfCancelled();
    if (!s.core || !s.core->drive) throw Error(kNoConnection);
    if (engine::FileApi* files = s.files ? s.files() : nullptr) {
      // Clears the waiting note only if it was shown, so a drive that is ready at once leaves the
      // note untouched.
      if (noted) control.note("");
      co_return files;
    }
    if (!noted) control.note("Esperando a conexão com o Telegram…");
    noted = true;
    if (!again) again.emplace(co_await asio::this_coro::executor);
    again->expires_after(std::chrono::milliseconds(500));
    boost::system::error_code ec;
    // The error code keeps a timer error from throwing; the next round rechecks everything anyway.
    co_await again->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Adapts the engine's pause callback to the task's note. A text with a positive `until` is shown
// with that deadline, a text with zero or less is shown without one, and no text clears the note.
engine::PauseFn pauseTo(TransferControl& control) {
  return [&control](std::optional<std::string> note, int64_t until) {
    if (note)
      control.note(*note, until > 0 ? std::optional<int64_t>(until) : std::nullopt);
    else
      control.note("");
  };
}

DownloadFiles& savesOf(TransferServices& s) {
  // Made on first use from the configured folders and kept in the services, so every later
  // reservation shares one DownloadFiles and its name bookkeeping.
  if (!s.saves) s.saves = folderDownloads(s.downloads, s.openCache);
  return *s.saves;
}

// One download's file: its name reserved from the moment the task is
// queued until it is finished or dropped. A failed attempt gives the name
// back; a retry reserves again. Engine loop only.
class SaveSlot {
 public:
  SaveSlot(std::shared_ptr<DownloadFiles> files, std::string name, std::optional<std::string> cacheKey)
      : m_files(std::move(files)), m_name(std::move(name)), m_key(std::move(cacheKey)) {}
  // A slot dropped while it still holds its name removes the partial file through abort.
  ~SaveSlot() { abort(); }
  SaveSlot(const SaveSlot&) = delete;
  SaveSlot& operator=(const SaveSlot&) = delete;

  // Reserves the name when it is not held; throws the text for the user.
  void begin() {
    // When the name is already reserved (the queuing call began it), this does nothing. The work's
    // own begin therefore reserves again only after a failed attempt has aborted.
    if (m_id) return;
    auto begun = m_files->begin(m_name, m_key);
    if (!begun) throw Error("Não foi possível salvar o arquivo: {0}", {begun.error().message()});
    m_id = begun.value().first;
  }
  void append(std::string_view bytes) {
    auto written = m_files->append(*m_id, bytes);
    if (!written) throw Error("Não foi possível salvar o arquivo: {0}", {written.error().message()});
  }
  fs::path finish() {
    // The id is cleared before the call, so even a failed finish leaves nothing for abort or the
    // destructor to release.
    auto done = m_files->finish(*std::exchange(m_id, std::nullopt));
    if (!done) throw Error("Não foi possível salvar o arquivo: {0}", {done.error().message()});
    return done.value();
  }
  void abort() {
    if (m_id) m_files->abort(*std::exchange(m_id, std::nullopt));
  }

 private:
  std::shared_ptr<DownloadFiles> m_files;
  std::string m_name;
  std::optional<std::string> m_key;
  // Set between begin and finish or abort. append dereferences it, so append may only be called
  // after begin succeeded.
  std::optional<std::string> m_id;
};

// Begins at once, so the name is taken when the task is queued, and a file that cannot be created
// refuses the command instead of queuing it.
std::shared_ptr<SaveSlot> reserve(TransferServices& s, const std::string& name,
                                  std::optional<std::string> cacheKey = std::nullopt) {
  savesOf(s);
  auto slot = std::make_shared<SaveSlot>(s.saves, name, std::move(cacheKey));
  slot->begin();
  return slot;
}

// Writes the whole content of `item` to `sink`: from the copy held on this
// device when there is one (no connection needed), else from Telegram.
Task<void> readItem(TransferServices& s, const DriveItem& item, const engine::ByteSink& sink,
                    const engine::ReadOptions& options) {
  if (item.enc) {
    // A vault file: its stored bytes are decrypted as they arrive (the
    // saved copy is outside the vault, as the user asked).
    vault::VaultFiles* vaultFiles = s.vaultFiles ? s.vaultFiles() : nullptr;
    if (!vaultFiles) throw Error("Sem conexão com o Telegram");
    co_await vaultFiles->download(item, sink, options);
    co_return;
  }
  // A held path that fails to open, for example because the file was moved or deleted, falls
  // through to the network read; the local copy is only a shortcut.
  std::optional<fs::path> held = s.held ? s.held(item) : std::nullopt;
  std::ifstream in;
  if (held) in.open(*held, std::ios::binary);
  if (!in.is_open()) {
    engine::FileApi& files = filesOf(s);
    auto executor = co_await asio::this_coro::executor;
    engine::FileReader reader(executor, files);
    co_await reader.download(item, sink, options);
    co_return;
  }
  // Reads in 4 MiB blocks (4 << 20 = 4,194,304 bytes), each no larger than the bytes still due, so
  // a local file longer than item.size is read only up to that size. A 10 MiB item reads 4, 4 and
  // 2 MiB, reporting 0.4, 0.8 and 1.0.
  constexpr size_t kBlock = 4 << 20;
  std::string buffer(kBlock, '\0');
  int64_t done = 0;
  // A floor of 1 keeps the division defined. A zero-size item skips the loop and reports no
  // progress.
  const double total = static_cast<double>(std::max<int64_t>(1, item.size));
  while (done < item.size) {
    options.signal.throwIfCancelled();
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<int64_t>(kBlock, item.size - done)));
    const auto got = static_cast<size_t>(in.gcount());
    // A local file shorter than item.size ends here, instead of looping forever on empty reads.
    if (got == 0) throw Error("Não foi possível ler o arquivo guardado: {0}", {item.name});
    const std::string_view bytes(buffer.data(), got);
    co_await sink(bytes);
    done += static_cast<int64_t>(got);
    if (options.onProgress) options.onProgress(static_cast<double>(done) / total);
  }
}

Json taskId(const std::string& id) { return Json{{"id", id}}; }

// Writes an archive of `plan` into `slot`'s file; the caller finishes it.
Task<void> writeZip(TransferServices& s, const engine::DriveSnapshot& snapshot, const engine::ZipPlan& plan,
                    SaveSlot& slot, TransferControl& control) {
  {
    // Every byte the archive writer produces goes straight into the reserved file through
    // slot.append.
    ZipWriter zip([&](std::string_view bytes) { slot.append(bytes); });
    const double total = static_cast<double>(std::max<int64_t>(1, plan.totalSize));
    int64_t done = 0;
    // Entries with no modification time get the current time, in milliseconds.
    const int64_t nowMs = static_cast<int64_t>(std::time(nullptr)) * 1000;
    for (const auto& entry : plan.entries) {
      control.signal().throwIfCancelled();
      auto at = snapshot.find(entry.itemId);
      // An entry whose item has left the snapshot fails the whole archive.
      if (!at) throw Error("Parte do arquivo não encontrada no Telegram.");
      const DriveItem item = snapshot.item(*at);
      zip.beginEntry(entry.path, item.modified ? item.modified : nowMs, item.size).value();
      engine::ReadOptions options;
      options.signal = control.signal();
      options.onNote = pauseTo(control);
      const engine::ByteSink sink = [&](std::string_view bytes) -> Task<void> {
        zip.write(bytes).value();
        done += static_cast<int64_t>(bytes.size());
        // Progress is capped at 0.999, so the task never shows complete while the archive's
        // closing records are still unwritten; reading 500 of 500 planned bytes reports 0.999.
        control.progress(std::min(0.999, static_cast<double>(done) / total));
        co_return;
      };
      co_await readItem(s, item, sink, options);
      zip.endEntry().value();
    }
    zip.finish().value();
  }
}

// An upload's name reserved among its folder's names while the upload is
// queued or running; released once the file is listed, or when the task's
// work is dropped. Engine loop only.
class NameHold {
 public:
  // Takes the name at construction, so it is reserved from the moment the upload is queued.
  NameHold(engine::UploadReservations* names, std::string folder, std::string name)
      : m_names(names), m_folder(std::move(folder)), m_name(std::move(name)) {
    take();
  }
  ~NameHold() { release(); }
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  void take() {
    // m_held becomes true even without a reservations object, which keeps take and release paired.
    // Repeated takes add the name only once.
    if (m_names && !m_held) m_names->add(m_folder, m_name);
    m_held = true;
  }
  void release() {
    // Releasing twice, or after an earlier release, does nothing.
    if (m_names && m_held) m_names->release(m_folder, m_name);
    m_held = false;
  }

 private:
  engine::UploadReservations* m_names;
  std::string m_folder, m_name;
  bool m_held = false;
};

// Handles a whole file sent in one request: the folder, the percent-encoded name and the type
// arrive as headers, and the bytes as the raw body. The decoded name must be 1 to 1024 bytes of
// valid text. The root needs no lookup; any other parent must be an existing folder.
Task<Reply> upload(TransferServices& s, Call call) {
  const std::string parentId = header(call, "x-parent");
  auto name = decodeUriComponent(header(call, "x-name"));
  std::string mime = header(call, "x-mime");
  if (!call.raw) throw Error("Argumento inválido “{0}” em {1}: {2}", {"body", call.name, "esperado: bytes"});
  if (!name || name->empty() || name->size() > 1024) throw Error(kInvalid);
  engine::Drive& drive = driveOf(s);
  if (parentId != engine::kRootId) {
    auto parent = drive.item(parentId);
    if (!parent || !parent->isFolder()) throw Error("Pasta não encontrada.");
  }
  // The body moves into shared ownership, so a retried task reads the same bytes again without the
  // request.
  auto body = std::make_shared<std::string>(std::move(call.body));
  const int64_t size = static_cast<int64_t>(body->size());
  TransferServices* services = &s;
  auto hold = std::make_shared<NameHold>(s.uploadNames, parentId, *name);
  engine::TransferWork work = [services, body, parentId, name = *name, mime,
                               hold](TransferControl& control) -> Task<void> {
    hold->take();  // again, when a failed upload is retried
    // Waits here, not before queuing, for the drive's file calls, so an upload queued while the
    // drive is opening runs once the drive is ready.
    engine::FileApi& files = *co_await openFiles(*services, control);
    engine::Drive& d = driveOf(*services);
    engine::UploadOptions options;
    options.signal = control.signal();
    options.onProgress = [&control](double f) { control.progress(f); };
    options.onNote = [&control](std::optional<std::string> n) { control.note(n.value_or("")); };
    engine::UploadSource source = engine::memorySource(name, *body, mime);
    WorkerPool* pool = services->pool;
    vault::VaultFiles* vaultFiles = services->vaultFiles ? services->vaultFiles() : nullptr;
    if (vaultFiles && vaultFiles->inside(parentId))
      co_await vaultFiles->upload(std::move(source), parentId, std::move(options));  // encrypted on the way
    else
      co_await vantor::services::uploadFile(d, files, std::move(source), parentId, std::move(options), pool);
    // A throw above skips this line, so a failed upload keeps its name until it is retried or
    // dropped.
    hold->release();  // listed now
  };
  // The reply carries only the task id. Progress and the end of the upload reach the page through
  // the queue's "transfers" events.
  const std::string id = s.queue->add(engine::TransferKind::Upload, *name, size,
                                      mime.empty() ? std::nullopt : std::optional<std::string>(mime), work);
  co_return Reply::value(taskId(id));
}

}  // namespace

// The uploads the page sends in slices: their spool files, and a wake-up
// for the task waiting on each. Engine loop only.
class PageUploads {
 public:
  explicit PageUploads(std::filesystem::path folder) : m_spool(std::move(folder)) {}

  UploadSpool& spool() { return m_spool; }

  struct Pending {
    std::string task;
    std::shared_ptr<asio::steady_timer> wake;
  };
  void track(const std::string& id, Pending pending) { m_pending[id] = std::move(pending); }
  Pending* pending(const std::string& id) {
    auto it = m_pending.find(id);
    return it == m_pending.end() ? nullptr : &it->second;
  }
  // Cancelling the timer ends the task's current wait early, so the task re-reads the spool and
  // either updates its progress or moves on.
  void wake(const std::string& id) {
    if (auto* p = pending(id)) p->wake->cancel();
  }
  // Forgets the upload and removes its file; `cancelled` makes its next
  // slice answer "Cancelado".
  void drop(const std::string& id, bool cancelled) {
    // Wakes the task first. A task still waiting then finds the spool file gone on its next round
    // and fails with "Envio não encontrado".
    wake(id);
    m_pending.erase(id);
    m_encryptors.erase(id);
    m_spool.discard(id);
    if (cancelled) m_cancelled.insert(id);
  }
  bool cancelled(const std::string& id) const { return m_cancelled.count(id) > 0; }

  // Uploads into the vault: their slices are encrypted before they are
  // spooled.
  void encryptWith(const std::string& id, std::shared_ptr<vault::VaultStreamEncryptor> encryptor) {
    m_encryptors[id] = std::move(encryptor);
  }
  vault::VaultStreamEncryptor* encryptor(const std::string& id) {
    auto it = m_encryptors.find(id);
    return it == m_encryptors.end() ? nullptr : it->second.get();
  }

 private:
  // Present only for uploads into the vault; without an entry, slices are spooled as sent.
  std::map<std::string, std::shared_ptr<vault::VaultStreamEncryptor>> m_encryptors;
  UploadSpool m_spool;
  // Keyed by upload id; each entry holds the queue task's id and the timer the task waits on.
  std::map<std::string, Pending> m_pending;
  // Ids dropped as cancelled. Their later slices and finish answer with an abort.
  std::set<std::string> m_cancelled;
};

namespace {

bool validText(std::string_view s);

// The first tenth of a sliced upload's progress tracks the slices received; the rest tracks
// sending.
constexpr double kReceivedShare = 0.1;  // of a sliced upload's progress
// A task that waits this long with no slice, finish or cancel drops the upload as abandoned.
constexpr auto kPageSilence = std::chrono::minutes(2);

PageUploads& pageUploadsOf(TransferServices& s) {
  // Null when no spool folder was configured at registration, in which case every sliced-upload
  // command is refused.
  if (!s.pageUploads) throw Error("Envio de arquivos indisponível.");
  return *s.pageUploads;
}

// Removes a sliced upload's spool file when its task is dropped without
// having removed it (a failed upload kept for retrying).
class SpoolHold {
 public:
  // Holds only a weak reference, so it never keeps PageUploads alive; if PageUploads is gone,
  // there is nothing left to remove.
  SpoolHold(std::weak_ptr<PageUploads> uploads, std::string id) : m_uploads(std::move(uploads)), m_id(std::move(id)) {}
  ~SpoolHold() {
    // Drops without marking the id as cancelled.
    if (auto u = m_uploads.lock()) u->drop(m_id, false);
  }
  SpoolHold(const SpoolHold&) = delete;
  SpoolHold& operator=(const SpoolHold&) = delete;

 private:
  std::weak_ptr<PageUploads> m_uploads;
  std::string m_id;
};

// Starts a sliced upload: it validates the metadata, opens a spool file sized for what will be
// stored, and queues a task that waits until the page has sent every slice before uploading the
// spooled file. The reply gives the page the upload id for its slices, the task id, and
// kUploadSlice under "slice".
Task<Reply> uploadBegin(TransferServices& s, Call call) {
  const std::string parentId = call.args.str("parentId");
  const std::string name = call.args.str("name");
  const std::string mime = call.args.str("mime");
  const int64_t size = static_cast<int64_t>(call.args.uint("size"));
  int64_t lastModified = 0;  // optional: a page may not know it
  // A lastModified that is not a usable integer counts as unknown (0).
  if (call.args.has("lastModified")) lastModified = numberAsInt64(call.args.json("lastModified")).value_or(0);
  if (name.empty() || name.size() > 1024 || !validText(name) || mime.size() > 255 || !validText(mime))
    throw Error(kInvalid);
  // Sizes above 2^50 bytes (1,125,899,906,842,624) are refused before any spool space is claimed.
  if (size > (int64_t{1} << 50)) throw Error("Tamanho de arquivo inválido.");
  engine::Drive& drive = driveOf(s);
  if (parentId != engine::kRootId) {
    auto parent = drive.item(parentId);
    if (!parent || !parent->isFolder()) throw Error("Pasta não encontrada.");
  }
  PageUploads& uploads = pageUploadsOf(s);
  // Into the vault: the spool holds the encrypted layout, never the clear file.
  vault::VaultFiles* vaultFiles = s.vaultFiles ? s.vaultFiles() : nullptr;
  std::shared_ptr<vault::VaultStreamEncryptor> encryptor;
  if (vaultFiles && vaultFiles->inside(parentId))
    encryptor = std::make_shared<vault::VaultStreamEncryptor>(vaultFiles->service().key(), size);
  const bool toVault = encryptor != nullptr;
  auto begun = uploads.spool().begin(encryptor ? encryptor->storedSize() : size);
  if (!begun) throw begun.error();
  const std::string uploadId = begun.value()->id;
  if (encryptor) {
    const std::string header = encryptor->start();
    // The encrypted header fills the spool from byte 0, before any slice. If it cannot be written,
    // the spool file is discarded and nothing is queued.
    auto written = uploads.spool().append(uploadId, 0, header);
    if (!written) {
      uploads.drop(uploadId, false);
      throw written.error();
    }
    uploads.encryptWith(uploadId, encryptor);
  }

  TransferServices* services = &s;
  // Three holders share the work's lifetime: the folder name, the spool file (removed when the
  // work is dropped), and the timer that slices cancel to wake the task.
  auto hold = std::make_shared<NameHold>(s.uploadNames, parentId, name);
  auto spoolHold = std::make_shared<SpoolHold>(s.pageUploads, uploadId);
  auto wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  engine::TransferWork work = [services, uploadId, parentId, name, mime, lastModified, hold, spoolHold, wake,
                               toVault, size](TransferControl& control) -> Task<void> {
    hold->take();  // again, when a failed upload is retried
    PageUploads& page = pageUploadsOf(*services);
    std::weak_ptr<asio::steady_timer> weakWake = wake;
    // A cancel from the queue also cancels the timer, so a waiting task ends at once instead of
    // after kPageSilence. The weak pointer keeps the callback from owning the timer.
    control.signal().onCancel([weakWake] {
      if (auto w = weakWake.lock()) w->cancel();
    });
    // The whole file first: pieces are sent last to first.
    std::shared_ptr<const SpooledFile> file;
    try {
      for (;;) {
        control.signal().throwIfCancelled();
        file = page.spool().find(uploadId);
        if (!file) throw Error("Envio não encontrado. Envie o arquivo de novo.");
        if (file->complete) break;
        // Progress while receiving: 5 MB of 50 MB gives 0.1 × 0.1 = 0.01.
        if (file->size > 0)
          control.progress(kReceivedShare * static_cast<double>(file->received) / static_cast<double>(file->size));
        wake->expires_after(kPageSilence);
        boost::system::error_code ec;
        // Returns with an error when the timer is cancelled (by a slice, finish, drop or queue
        // cancel), and without one only after the full two minutes.
        co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        control.signal().throwIfCancelled();
        if (!ec) {  // no slice for a long while: the page has gone
          page.drop(uploadId, true);
          throw Error("O envio do arquivo parou no meio. Envie o arquivo de novo.");
        }
      }
    } catch (const Error& e) {
      // Only a cancellation discards the spool file and marks the id. Other errors are rethrown,
      // leaving the spool file to SpoolHold.
      if (e.name() == "AbortError") page.drop(uploadId, true);
      throw;
    }
    // Reached only once the whole file is spooled. From here the drive's file calls are awaited as
    // for a one-request upload.
    engine::FileApi& files = *co_await openFiles(*services, control);
    engine::Drive& d = driveOf(*services);
    engine::UploadOptions options;
    options.signal = control.signal();
    // Sending fills the remaining nine tenths: f = 0.5 reports 0.1 + 0.9 × 0.5 = 0.55.
    options.onProgress = [&control](double f) { control.progress(kReceivedShare + (1 - kReceivedShare) * f); };
    options.onNote = [&control](std::optional<std::string> n) { control.note(n.value_or("")); };
    engine::UploadSource source = engine::fileSource(file->path, mime);
    source.name = name;
    if (lastModified > 0) {
      // The item keeps the page file's time; the spool file's own time is
      // what tells whether it changed while it was read.
      const int64_t spooledAt = source.lastModified;
      source.lastModified = lastModified;
      if (source.stamp) {
        auto stamp = std::move(source.stamp);
        // Reports the page's time only while the spool file keeps the time it had when the source
        // was built. The stamp then agrees with source.lastModified, and a spool file changed
        // since then still shows a different time.
        source.stamp = [stamp, spooledAt, lastModified]() -> Task<engine::SourceStamp> {
          engine::SourceStamp now = co_await stamp();
          if (now.lastModified == spooledAt) now.lastModified = lastModified;
          co_return now;
        };
      }
    }
    bool cancelled = false;
    try {
      WorkerPool* pool = services->pool;
      if (toVault) {
        vault::VaultFiles* vaultFiles = services->vaultFiles ? services->vaultFiles() : nullptr;
        if (!vaultFiles) throw Error("Sem conexão com o Telegram");
        // The spool already holds the stored layout, so it is sent as opaque bytes, with the clear
        // name and type passed separately.
        source.type = "application/octet-stream";
        std::string clearName = name;
        std::string type = mime;
        co_await vaultFiles->uploadStored(std::move(source), size, std::move(type), std::move(clearName), parentId,
                                          std::move(options));
      } else {
        co_await vantor::services::uploadFile(d, files, std::move(source), parentId, std::move(options), pool);
      }
    } catch (const Error& e) {
      // A cancel ends the upload for good. Any other error is rethrown before the drop below,
      // leaving the spool file for a retry.
      cancelled = e.name() == "AbortError";
      if (!cancelled) throw;  // kept for "Tentar de novo"
    }
    // Reached after success or a cancel; either way the spool file is no longer needed. A cancel
    // also marks the id, so later slices abort.
    page.drop(uploadId, cancelled);
    if (cancelled) throw Error::aborted();
    hold->release();  // listed now
  };
  const std::string task = s.queue->add(engine::TransferKind::Upload, name, size,
                                        mime.empty() ? std::nullopt : std::optional<std::string>(mime), work);
  uploads.track(uploadId, {task, wake});
  Json answer = {{"upload", uploadId}, {"task", task}, {"slice", kUploadSlice}};
  co_return Reply::value(std::move(answer));
}

// Whether the task of a sliced upload was cancelled before its work ran.
bool taskCancelled(const engine::TransferQueue& queue, const std::string& task) {
  // A task id missing from the list counts as cancelled.
  for (const auto& t : queue.list())
    if (t.id == task) return t.status == engine::TransferStatus::Canceled;
  return true;  // dropped from the list
}

// Receives one slice as a raw body, with the upload id and the clear-byte offset in headers, and
// answers with the bytes received so far. x-offset must be 1 to 18 decimal digits, which always
// fits in int64_t (at most 999,999,999,999,999,999), so stoll cannot overflow.
Task<Reply> uploadChunk(TransferServices& s, Call call) {
  const std::string id = header(call, "x-upload");
  const std::string offsetText = header(call, "x-offset");
  if (!call.raw) throw Error("Argumento inválido “{0}” em {1}: {2}", {"body", call.name, "esperado: bytes"});
  if (offsetText.empty() || offsetText.size() > 18 || offsetText.find_first_not_of("0123456789") != std::string::npos)
    throw Error("Argumento inválido “{0}” em {1}: {2}", {"x-offset", call.name, "esperado: número"});
  PageUploads& uploads = pageUploadsOf(s);
  // A cancelled upload, or one whose queue task was cancelled or is gone, refuses the slice with
  // an abort.
  if (uploads.cancelled(id)) throw Error::aborted();
  if (auto* p = uploads.pending(id); p && taskCancelled(*s.queue, p->task)) {
    uploads.drop(id, true);
    throw Error::aborted();
  }
  Result<int64_t> received = 0;
  if (vault::VaultStreamEncryptor* encryptor = uploads.encryptor(id)) {
    // The page counts clear bytes; the spool holds their encrypted layout.
    const int64_t offset = std::stoll(offsetText);
    auto file = uploads.spool().find(id);
    if (offset != encryptor->received() || !file) {
      received = Error("Parte do arquivo fora de ordem: esperado o byte {0}, recebido o {1}.",
                       {std::to_string(encryptor->received()), std::to_string(offset)});
    } else {
      Result<std::string> stored = encryptor->push(call.body);
      if (!stored) {
        received = stored.error();
      } else {
        // The encrypted bytes go at the spool's own count, while the reply reports clear bytes,
        // the same count the page's offsets use.
        auto written = uploads.spool().append(id, file->received, stored.value());
        received = written ? Result<int64_t>(encryptor->received()) : Result<int64_t>(written.error());
      }
    }
  } else {
    // For plain uploads, the page's offset goes to the spool unchanged.
    received = uploads.spool().append(id, std::stoll(offsetText), call.body);
  }
  if (!received) {
    // A refused slice ends the upload: its file cannot be trusted to
    // continue, and nothing of it is listed.
    if (uploads.spool().find(id)) {
      if (auto* p = uploads.pending(id)) s.queue->cancel(p->task);
      uploads.drop(id, false);
    }
    throw received.error();
  }
  // Wakes the waiting task so its progress follows the slices.
  uploads.wake(id);
  co_return Reply::value(Json{{"received", received.value()}});
}

// Closes the spool file after the page has sent its last slice, and wakes the task so it can start
// sending. Answers with the task id, or an empty string when the upload is no longer tracked.
Task<Reply> uploadFinish(TransferServices& s, Call call) {
  const std::string id = call.args.str("id");
  PageUploads& uploads = pageUploadsOf(s);
  if (uploads.cancelled(id)) throw Error::aborted();
  auto done = uploads.spool().finish(id);
  // A failed finish ends the upload the same way a refused slice does.
  if (!done) {
    if (uploads.spool().find(id)) {
      if (auto* p = uploads.pending(id)) s.queue->cancel(p->task);
      uploads.drop(id, false);
    }
    throw done.error();
  }
  auto* p = uploads.pending(id);
  std::string task = p ? p->task : std::string();
  uploads.wake(id);
  co_return Reply::value(Json{{"task", task}});
}

// Ends a sliced upload at the page's request: cancels its task when the upload is tracked and
// marks the id, so slices still in flight answer with an abort. Unknown ids are simply marked.
Task<Reply> uploadAbort(TransferServices& s, Call call) {
  const std::string id = call.args.str("id");
  PageUploads& uploads = pageUploadsOf(s);
  if (auto* p = uploads.pending(id)) s.queue->cancel(p->task);
  uploads.drop(id, true);
  co_return Reply::null();
}

// Queues the download of one file item. With openAfter and an opener set, the file goes to the
// open-with cache under its item id whenever a DownloadFiles already exists or a cache folder is
// configured.
Task<Reply> download(TransferServices& s, Call call) {
  const std::string itemId = call.args.str("id");
  const bool openAfter = call.args.boolean("openAfter");
  auto item = driveOf(s).item(itemId);
  if (!item || !item->isFile()) throw Error("Arquivo não encontrado.");
  TransferServices* services = &s;
  const DriveItem file = *item;
  // A file downloaded to be opened goes to the open-with cache, where the
  // next open finds it.
  const bool cached = openAfter && s.open && (s.saves || !s.openCache.empty());
  // Reserves the name now, so a name clash or an unwritable folder refuses the command instead of
  // failing later.
  std::shared_ptr<SaveSlot> slot = reserve(s, file.name, cached ? std::optional<std::string>(file.id) : std::nullopt);
  engine::TransferWork work = [services, file, openAfter, slot](TransferControl& control) -> Task<void> {
    slot->begin();  // again, when a failed download is retried
    engine::ReadOptions options;
    options.signal = control.signal();
    options.onProgress = [&control](double f) { control.progress(f); };
    options.onNote = pauseTo(control);
    SaveSlot* into = slot.get();
    const engine::ByteSink sink = [into](std::string_view bytes) -> Task<void> {
      into->append(bytes);
      co_return;
    };
    // Any failure, cancellation included, removes the partial file before the error reaches the
    // queue; a retry reserves the name again when it starts.
    std::exception_ptr failure;
    fs::path target;
    try {
      co_await readItem(*services, file, sink, options);
      target = slot->finish();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      slot->abort();
      std::rethrow_exception(failure);
    }
    // A file downloaded to be opened is shown by the system, not announced
    // as a download.
    if (openAfter && services->open)
      services->open(target);
    else
      control.saved(target.string());
  };
  const std::string id = s.queue->add(engine::TransferKind::Download, file.name, file.size,
                                      file.mime.empty() ? std::nullopt : std::optional<std::string>(file.mime), work);
  co_return Reply::value(taskId(id));
}

// Plans an archive of the chosen items from a snapshot of the drive taken now, passing today's
// local date to the planner, and queues writing the archive into a reserved file.
Task<Reply> downloadZip(TransferServices& s, Call call) {
  const std::vector<std::string> ids = call.args.list("ids");
  auto snapshot = engine::DriveSnapshot::build(driveOf(s).items(), s.core->locale);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r gives the date in the device's time zone. tm_year counts from 1900 and tm_mon from
  // 0, hence the corrections.
  localtime_r(&now, &local);
  auto plan = engine::planZip(*snapshot, ids, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (!plan) throw plan.error();
  TransferServices* services = &s;
  // The plan and the snapshot are shared with the work, so retries use the items as they were when
  // the archive was requested.
  auto shared = std::make_shared<engine::ZipPlan>(plan.value());
  std::shared_ptr<SaveSlot> slot = reserve(s, shared->archiveName);
  engine::TransferWork work = [services, snapshot, shared, slot](TransferControl& control) -> Task<void> {
    slot->begin();  // again, when a failed archive is retried
    std::exception_ptr failure;
    fs::path target;
    try {
      co_await writeZip(*services, *snapshot, *shared, *slot, control);
      target = slot->finish();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      slot->abort();
      std::rethrow_exception(failure);
    }
    control.saved(target.string());
  };
  const std::string id = s.queue->add(engine::TransferKind::Download, shared->archiveName, shared->totalSize,
                                      std::string("application/zip"), work, true);
  // The page tells what is being prepared before the first byte arrives.
  Json answer = taskId(id);
  answer["name"] = shared->archiveName;
  answer["files"] = static_cast<int64_t>(shared->entries.size());
  co_return Reply::value(std::move(answer));
}

// Made on the first thumbnail or gate request and kept in the services. Its file getter asks the
// services each time, so it follows the drive as the drive opens or closes.
Task<std::shared_ptr<engine::ThumbReader>> thumbReader(TransferServices& s) {
  if (!s.thumbs) {
    auto executor = co_await asio::this_coro::executor;
    TransferServices* services = &s;
    s.thumbs = std::make_shared<engine::ThumbReader>(executor, s.store, [services]() -> engine::FileApi* {
      return services->files ? services->files() : nullptr;
    });
  }
  co_return s.thumbs;
}

Task<Reply> thumb(TransferServices& s, Call call) {
  const std::string id = call.args.str("id");
  // Only a JSON true raises the priority; any other value, or none, counts as normal.
  const bool priority = call.args.has("priority") && call.args.json("priority") == Json(true);
  std::optional<DriveItem> item;
  if (s.core && s.core->drive) item = s.core->drive->item(id);
  // An unknown item, or no open drive, answers with an empty JPEG body instead of an error.
  if (!item) co_return Reply::rawBytes(std::string(), "image/jpeg");
  // Kept alive while this request waits, whatever happens to the services.
  std::shared_ptr<engine::ThumbReader> reader = co_await thumbReader(s);
  std::optional<std::string> jpeg = co_await reader->thumbnail(*item, priority);
  // When there is no thumbnail, the answer is also an empty body.
  co_return Reply::rawBytes(jpeg.value_or(std::string()), "image/jpeg");
}

Json listJson(const engine::TransferQueue& queue) {
  Json list = Json::array();
  for (auto& t : queue.list()) list.push_back(t.toJson());
  return list;
}

// Every transfer command runs on the engine loop. Raw commands take their body as bytes, with
// their arguments in headers.
Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task, bool raw = false) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.rawBody = raw;
  c.task = std::move(task);
  return c;
}

// Returns -1 for anything that is not a hex digit, which decodeUriComponent treats as a bad
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 without control characters (a file name typed or dropped by the user).
bool validText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // Counts continuation bytes from the lead byte: 110xxxxx gives 1, 1110xxxx gives 2 and
    // 11110xxx gives 3; any other byte at or above 0x80 gives 4 and is refused. For "é" (C3 A9),
    // 0xC3 >> 5 is 6, so there is one continuation byte, and A9 matches 10xxxxxx.
    const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // For a multibyte lead, the sequence must end inside the string. The added 1 keeps this test
    // from ever failing a single ASCII byte.
    if (extra == 4 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Decodes percent escapes into bytes and leaves other characters as they are ("+" stays "+");
// "a%20b" gives "a b". A "%" without two hex digits after it, or a result that is not valid text
// (such as one from "%0A"), gives nullopt.
std::optional<std::string> decodeUriComponent(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // For a "%4" at the end, i + 2 reaches the size and decoding stops.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!validText(out)) return std::nullopt;
  return out;
}

// Picks the first free path among folder/name, "stem (1).ext", "stem (2).ext" and so on. A path is
// free when it is not in `taken` and nothing exists there, not even a dangling link.
fs::path uniqueTarget(const fs::path& folder, const std::string& name, const std::set<fs::path>& taken) {
  std::error_code ec;
  auto free = [&](const fs::path& p) { return !taken.count(p) && !fs::exists(fs::symlink_status(p, ec)); };
  fs::path first = folder / name;
  if (free(first)) return first;
  const fs::path p(name);
  // Only the last extension is kept apart: "a.tar.gz" becomes "a.tar (1).gz", and a name that is
  // all stem, like ".profile", becomes ".profile (1)".
  const std::string ext = p.has_stem() && p.stem() != p.filename() ? p.extension().string() : "";
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 1;; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (free(candidate)) return candidate;
  }
}

namespace {

// Writes each download into a hidden temporary file beside its target and renames it into place on
// finish, so a partly written file never carries the final name. A mutex guards the map of open
// saves, which records the final paths of files not yet finished.
class FolderDownloads final : public DownloadFiles {
 public:
  FolderDownloads(fs::path downloads, fs::path openCache)
      : m_downloads(std::move(downloads)), m_openCache(std::move(openCache)) {}

  Result<std::pair<std::string, fs::path>> begin(const std::string& name,
                                                 const std::optional<std::string>& cacheKey) override {
    const std::string clean = engine::sanitizeZipName(name);
    // Ids come from the channel: made safe like names, so no id can name a
    // folder outside the cache.
    const fs::path folder =
        cacheKey && !m_openCache.empty() ? m_openCache / engine::sanitizeZipName(*cacheKey) : m_downloads;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error("{0}", {ec.message()});
    std::lock_guard lock(m_mutex);
    std::set<fs::path> taken;
    // Names reserved by unfinished downloads count as taken, so two downloads of the same name at
    // once get different files.
    for (const auto& [id, save] : m_saves) taken.insert(save.final);
    // A copy in the cache replaces the older one; a download gets a free name.
    const fs::path final = folder != m_downloads ? folder / clean : uniqueTarget(folder, clean, taken);
    Save save;
    save.final = final;
    // The temporary file sits in the target's folder, so the final rename stays within one file
    // system.
    save.temp = folder / ("." + newId() + ".vantor-part");
    save.out.open(save.temp, std::ios::binary | std::ios::trunc);
    if (!save.out) return Error("{0}", {std::strerror(errno)});
    // Ids run "d1", "d2" and so on, from a counter kept under the lock.
    const std::string id = "d" + std::to_string(++m_last);
    m_saves.emplace(id, std::move(save));
    return std::make_pair(id, final);
  }

  Result<void> append(const std::string& id, std::string_view bytes) override {
    std::lock_guard lock(m_mutex);
    auto it = m_saves.find(id);
    if (it == m_saves.end()) return Error("Arquivo não está aberto.");
    it->second.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!it->second.out) return Error("{0}", {std::strerror(errno)});
    return {};
  }

  Result<fs::path> finish(const std::string& id) override {
    Save save;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_saves.find(id);
      if (it == m_saves.end()) return Error("Arquivo não está aberto.");
      // The entry leaves the map under the lock; closing and renaming happen outside it, so other
      // saves are not held up.
      save = std::move(it->second);
      m_saves.erase(it);
    }
    save.out.close();
    std::error_code ec;
    // A stream that failed while writing or closing discards the temporary file.
    if (!save.out) {
      fs::remove(save.temp, ec);
      return Error("{0}", {std::strerror(errno)});
    }
    // The rename replaces an existing target, which is how a cached copy overwrites an older one.
    fs::rename(save.temp, save.final, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(save.temp, ignored);
      return Error("{0}", {ec.message()});
    }
    return save.final;
  }

  void abort(const std::string& id) override {
    Save save;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_saves.find(id);
      // Unknown ids, including ones already finished or aborted, are ignored.
      if (it == m_saves.end()) return;
      save = std::move(it->second);
      m_saves.erase(it);
    }
    save.out.close();
    std::error_code ec;
    fs::remove(save.temp, ec);
  }

 private:
  struct Save {
    fs::path final, temp;
    std::ofstream out;
  };
  const fs::path m_downloads, m_openCache;
  std::mutex m_mutex;
  std::map<std::string, Save> m_saves;
  uint64_t m_last = 0;
};

}  // namespace

// An empty openCache keeps every file in the downloads folder.
std::shared_ptr<DownloadFiles> folderDownloads(fs::path downloads, fs::path openCache) {
  return std::make_shared<FolderDownloads>(std::move(downloads), std::move(openCache));
}

void registerTransferCommands(CommandTable& table, TransferServices& s) {
  TransferServices* services = &s;
  // Sliced uploads are offered only when a spool folder is set, and stale spool files are cleared
  // at registration.
  if (!s.spool.empty()) {
    s.pageUploads = std::make_shared<PageUploads>(s.spool);
    s.pageUploads->spool().cleanStale();
  }
  table.add(engineCommand("transfer_upload", {}, [services](Call call) { return upload(*services, std::move(call)); },
                          true));
  table.add(engineCommand("transfer_upload_begin",
                          {{"parentId", ArgType::String},
                           {"name", ArgType::String},
                           {"mime", ArgType::String},
                           {"size", ArgType::UInt},
                           {"lastModified", ArgType::Any}},
                          [services](Call call) { return uploadBegin(*services, std::move(call)); }));
  table.add(engineCommand("transfer_upload_chunk", {},
                          [services](Call call) { return uploadChunk(*services, std::move(call)); }, true));
  table.add(engineCommand("transfer_upload_finish", {{"id", ArgType::String}},
                          [services](Call call) { return uploadFinish(*services, std::move(call)); }));
  table.add(engineCommand("transfer_upload_abort", {{"id", ArgType::String}},
                          [services](Call call) { return uploadAbort(*services, std::move(call)); }));
  table.add(engineCommand("transfer_download", {{"id", ArgType::String}, {"openAfter", ArgType::Bool}},
                          [services](Call call) { return download(*services, std::move(call)); }));
  table.add(engineCommand("transfer_download_zip", {{"ids", ArgType::StringList}},
                          [services](Call call) { return downloadZip(*services, std::move(call)); }));
  table.add(engineCommand("drive_thumb", {{"id", ArgType::String}, {"priority", ArgType::Any}},
                          [services](Call call) { return thumb(*services, std::move(call)); }));
  // Raises or lowers the thumbnail reader's music gate, making the reader first if needed.
  table.add(engineCommand("drive_thumb_gate", {{"raised", ArgType::Bool}}, [services](Call call) -> Task<Reply> {
    std::shared_ptr<engine::ThumbReader> reader = co_await thumbReader(*services);
    reader->setMusicGate(call.args.boolean("raised"));
    co_return Reply::null();
  }));
  table.add(engineCommand("transfer_list", {}, [services](Call) -> Task<Reply> {
    co_return Reply::value(listJson(*services->queue));
  }));
  // Turns a queue member that takes a task id into a handler, so cancel, retry and prioritize
  // share one shape.
  auto byId = [services](void (engine::TransferQueue::*op)(const std::string&)) {
    return [services, op](Call call) -> Task<Reply> {
      (services->queue->*op)(call.args.str("id"));
      co_return Reply::null();
    };
  };
  table.add(engineCommand("transfer_cancel", {{"id", ArgType::String}}, byId(&engine::TransferQueue::cancel)));
  table.add(engineCommand("transfer_retry", {{"id", ArgType::String}}, byId(&engine::TransferQueue::retry)));
  table.add(engineCommand("transfer_prioritize", {{"id", ArgType::String}}, byId(&engine::TransferQueue::prioritize)));
  table.add(engineCommand("transfer_cancel_all", {}, [services](Call) -> Task<Reply> {
    services->queue->cancelAll();
    co_return Reply::null();
  }));
  // Every change of the queue reaches the page as the whole list.
  s.queue->subscribe([services](const std::vector<engine::TransferTask>& tasks) {
    // The sink is read at each change; without a core or a sink, the update is dropped.
    EventSink* sink = services->core ? services->core->events.load() : nullptr;
    if (!sink) return;
    Json list = Json::array();
    for (auto& t : tasks) list.push_back(t.toJson());
    sink->emit("transfers", list);
  });
}

}  // namespace vantor::bridge
