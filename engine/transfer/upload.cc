/*
 * Sends files to a Telegram channel as document messages and keeps the local index in step. A
 * source, a file on disk or bytes in memory, is fingerprinted and matched against indexed files so
 * identical content is re-sent from existing messages instead of uploaded; otherwise it is cut
 * into pieces, each uploaded in chunks by several workers and sent as a document, last piece
 * first, so the piece-0 message carrying the item's meta caption goes out last. Every network call
 * goes through retry, which waits out flood pauses and backs off on transient failures while
 * reporting notes. Replacing content edits or resends the meta message, keeping fields other
 * devices may have changed, then refreshes the blob cache.
 */
#include "engine/transfer/upload.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>

#include "base/error.h"
#include "base/random.h"
#include "engine/account/account.h"
#include "engine/account/telegram_errors.h"
#include "engine/model/caption.h"
#include "engine/model/task_group.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/thumbnail.h"
#include "formats/exif.h"

namespace vantor::engine {
namespace {

constexpr const char* kFloodNote = "O Telegram pediu uma pausa de {0}. Continua sozinho.";
constexpr const char* kUnstableNote = "Conexão instável, tentando de novo…";
// Caps retries after ordinary failures; flood waits do not count toward it.
constexpr int kTransientAttempts = 6;

// Failures that retrying cannot cure: rejected parts or an invalid destination. The regex takes
// every FILE_PART_…_MISSING variant.
bool fatalUploadError(const std::string& text) {
  static const std::regex partMissing("FILE_PART_[0-9A-Z_]*MISSING");
  return text.find("FILE_PARTS_INVALID") != std::string::npos || text.find("PEER_ID_INVALID") != std::string::npos ||
         text.find("CHANNEL_INVALID") != std::string::npos || std::regex_search(text, partMissing);
}

bool isJpegName(const std::string& name, const std::string& mime) {
  // The mime decides first; otherwise the extension is compared lower-cased, so "IMG.JPG"
  // qualifies.
  if (mime == "image/jpeg") return true;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto ends = [&](std::string_view s) { return lower.size() >= s.size() && lower.ends_with(s); };
  return ends(".jpg") || ends(".jpeg");
}

// Fails when the source is no longer what it was when the upload started:
// another size or modification time (a file written meanwhile, or one that
// grew), or bytes sent that do not match the fingerprint taken before.
Task<void> checkUnchanged(UploadSource& source, const std::optional<std::string>& fingerprintBefore,
                          const std::optional<std::string>& fingerprintRead) {
  // Without a first fingerprint, as in vault uploads, the byte comparison is skipped; without a
  // stamp function, as for memory sources, so is the size and time check.
  if (fingerprintBefore && fingerprintRead != fingerprintBefore) throw Error(kSourceChangedText);
  if (!source.stamp) co_return;
  const SourceStamp now = co_await source.stamp();
  const SourceStamp before{source.size, source.lastModified};
  if (!(now == before)) throw Error(kSourceChangedText);
}

// The caption of a piece other than 0: the item id, the piece index and the piece count, in a
// fixed key order, turned into text by the same captionFor as the meta.
std::string pieceCaption(const std::string& id, int index, int total) {
  OrderedJson j = OrderedJson::object();
  j["v"] = 1;
  j["k"] = "p";
  j["id"] = id;
  j["i"] = index;
  j["np"] = total;
  return captionFor(*metaFromJson(std::move(j)));
}

// Close failures are swallowed so the caller sees the upload's own result or error.
Task<void> closeQuietly(UploadSource& source) {
  if (!source.close) co_return;
  try {
    co_await source.close();
  } catch (...) {
  }
}

}  // namespace

UploadSource fileSource(const std::filesystem::path& path, std::string mime) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // An unreadable size fails at once; an unreadable modification time is only left unset.
  if (ec) throw Error("Não foi possível ler {0}: {1}", {path.filename().string(), ec.message()});
  UploadSource s;
  s.name = path.filename().string();
  s.size = static_cast<int64_t>(size);
  s.type = std::move(mime);
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    const auto sys = std::chrono::file_clock::to_sys(mtime);
    s.lastModified = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  }
  s.file = path;
  // stamp reads size and time again when called; any error there counts as a changed source.
  s.stamp = [path]() -> Task<SourceStamp> {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw Error(kSourceChangedText);
    const auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) throw Error(kSourceChangedText);
    const auto sys = std::chrono::file_clock::to_sys(mtime);
    co_return SourceStamp{static_cast<int64_t>(size),
                          std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count()};
  };
  // Each read opens the file anew, so no handle stays open between reads. A read past the end
  // returns fewer bytes, which callers treat as a changed source.
  s.read = [path](int64_t start, int64_t end) -> Task<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Não foi possível ler {0}.", {path.filename().string()});
    // end before start gives an empty buffer instead of a negative size.
    std::string out(static_cast<size_t>(std::max<int64_t>(0, end - start)), '\0');
    in.seekg(start);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    co_return out;
  };
  return s;
}

UploadSource memorySource(std::string name, std::string bytes, std::string mime) {
  // The bytes are held in one shared string, so copies of the source share the data.
  auto data = std::make_shared<std::string>(std::move(bytes));
  UploadSource s;
  s.name = std::move(name);
  s.size = static_cast<int64_t>(data->size());
  s.type = std::move(mime);
  s.read = [data](int64_t start, int64_t end) -> Task<std::string> {
    const int64_t size = static_cast<int64_t>(data->size());
    // Out-of-range requests are clamped: reading 5 to 20 of 10 bytes returns bytes 5 to 9, a start
    // past the end returns nothing.
    start = std::clamp<int64_t>(start, 0, size);
    end = std::clamp<int64_t>(end, start, size);
    co_return data->substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  };
  return s;
}

// Candidates by size and fingerprint only; callers still compare digests before trusting one.
std::vector<DriveItem> UploadIndex::filesWithFingerprint(int64_t size, const std::string& hash) const {
  std::vector<DriveItem> out;
  for (DriveItem& i : items())
    if (i.isFile() && i.size == size && i.hash == hash) out.push_back(std::move(i));
  return out;
}

// Sleeps in steps of at most one second and checks the signal before each, so a cancel is noticed
// within a second. The deadline is fixed up front, so 2.5 s waits 1, 1 and 0.5 s even when a step
// ends early.
Task<void> cancellableSleep(std::chrono::milliseconds delay, const CancelSignal& signal) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto until = std::chrono::steady_clock::now() + delay;
  while (true) {
    signal.throwIfCancelled();
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1)));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  signal.throwIfCancelled();
}

// Samples the content: up to kFingerprintSample bytes gives the head alone, up to three times that
// the head and tail, larger sizes head, middle and tail.
Task<std::string> fingerprint(UploadSource& source) {
  const int64_t size = source.size;
  std::vector<std::string> samples;
  samples.push_back(co_await source.read(0, std::min(size, kFingerprintSample)));
  if (size > 3 * kFingerprintSample)
    samples.push_back(co_await source.read(size / 2, std::min(size, size / 2 + kFingerprintSample)));
  if (size > kFingerprintSample) samples.push_back(co_await source.read(size - std::min(size, kFingerprintSample), size));
  const std::vector<std::string_view> views(samples.begin(), samples.end());
  co_return fingerprintOfSamples(size, views);
}

std::string pieceMime(const DriveItem& item) {
  // Encrypted or multi-piece content is sent as opaque bytes, since no single piece is a readable
  // file of the item's type.
  if (item.enc || item.totalParts > 1 || item.mime.empty()) return "application/octet-stream";
  return item.mime;
}

Uploader::Uploader(asio::any_io_executor executor, FileApi& files, UploadIndex& index, UploaderOptions options)
    : m_executor(std::move(executor)), m_files(files), m_index(index), m_options(std::move(options)) {
  // A smaller piece only ever against the emulator: real Telegram gets the
  // real layout, which other devices rely on.
  m_pieceSize = (m_options.testServer && m_options.pieceSize > 0) ? m_options.pieceSize : kPieceSize;
  // Tests may supply their own sleep; otherwise the cancellable one is used.
  if (!m_options.sleep) m_options.sleep = cancellableSleep;
}

int64_t Uploader::now() const {
  if (m_options.now) return m_options.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs action until it succeeds. Aborts pass through at once; a flood wait sleeps the asked
// seconds plus half a second, with no limit on how often; other failures back off 1, 2, 4, 8, 15
// and 15 s, and the seventh such failure, or any fatal text, is thrown.
Task<void> Uploader::retry(std::function<Task<void>()> action, const CancelSignal& signal, const NoteFn& note) {
  int transient = 0;
  bool noted = false;
  while (true) {
    signal.throwIfCancelled();
    std::optional<Error> failure;
    try {
      co_await action();
      // The note is cleared only if one was shown, so a plain success reports nothing.
      if (noted && note) note(std::nullopt);
      co_return;
    } catch (const Error& e) {
      if (e.isAbort()) throw;
      failure = e;
    }
    // The Telegram code and the text are joined, so a fatal marker in either stops the retries.
    const std::string text = failure->telegram() + " " + failure->text();
    if (auto wait = floodWaitOf(*failure)) {
      const int64_t seconds = *wait;
      if (note) note(fillPlaceholders(kFloodNote, {formatWait(seconds)}));
      noted = true;
      co_await m_options.sleep(std::chrono::milliseconds(seconds * 1000 + 500), signal);
      continue;
    }
    if (transient >= kTransientAttempts || fatalUploadError(text)) throw *failure;
    if (note) note(std::string(kUnstableNote));
    noted = true;
    const int64_t backoff = std::min<int64_t>(15, int64_t{1} << transient);
    ++transient;
    co_await m_options.sleep(std::chrono::seconds(backoff), signal);
  }
}

Task<SentMessage> Uploader::send(std::optional<NewDocument> document, std::string caption, const CancelSignal& signal,
                                 const NoteFn& note) {
  SentMessage sent;
  co_await retry(
      [&]() -> Task<void> {
        if (document)
          sent = co_await m_files.sendDocument(*document, caption);
        else
          sent = co_await m_files.sendText(caption);
      },
      signal, note);
  // The sent facts go into the index at once, so finish can find the item by id.
  m_index.ingest(sent.facts);
  co_return sent;
}

Task<UploadedFile> Uploader::uploadRange(UploadSource& source, int64_t start, int64_t length, std::string name,
                                         std::function<void(int64_t)> onBytes, CancelSignal signal, NoteFn note,
                                         ContentTally* tally) {
  // Ceiling division into kChunkSize chunks; a zero length still makes one empty chunk.
  const int chunks = static_cast<int>(std::max<int64_t>(1, (length + kChunkSize - 1) / kChunkSize));
  // Above kBigFileThreshold the big-file part call is used, which also needs the chunk count.
  const bool big = length > kBigFileThreshold;
  // A random file id ties this range's parts together; each range gets its own.
  const int64_t fileId = static_cast<int64_t>(randomU64());
  int next = 0;
  auto worker = [&]() -> Task<void> {
    while (next < chunks) {
      // Indices are taken from the shared counter, so each chunk is read and saved by one worker
      // only.
      const int k = next++;
      signal.throwIfCancelled();
      const int64_t from = start + int64_t{k} * kChunkSize;
      const int64_t to = start + std::min(length, int64_t{k + 1} * kChunkSize);
      std::string bytes = co_await source.read(from, to);
      // A short read means the source shrank since it was measured; the upload fails instead of
      // sending fewer bytes. Longer reads are cut to the chunk.
      if (static_cast<int64_t>(bytes.size()) < to - from) throw Error(kSourceChangedText);
      bytes.resize(static_cast<size_t>(to - from));
      // Each chunk goes to the tally with its offset, since workers finish chunks out of order.
      if (tally) tally->add(from, bytes);
      co_await retry(
          [&]() -> Task<void> {
            if (big)
              co_await m_files.saveBigFilePart(fileId, k, chunks, bytes);
            else
              co_await m_files.saveFilePart(fileId, k, bytes);
          },
          signal, note);
      // Progress counts a chunk only once its part is saved.
      if (onBytes) onBytes(to - from);
    }
  };
  TaskGroup group(m_executor);
  // No more workers than chunks: a one-chunk range runs a single worker.
  const int workers = std::min(kPartsInFlight, chunks);
  for (int w = 0; w < workers; ++w) group.spawn(worker());
  co_await group.join();
  co_return UploadedFile{fileId, chunks, std::move(name), big};
}

Task<DriveItem> Uploader::upload(UploadSource source, std::string parentId, UploadOptions options) {
  std::optional<DriveItem> result;
  std::exception_ptr error;
  try {
    // The error is kept in an exception_ptr because co_await cannot appear inside a catch block,
    // and the source must be closed on both outcomes.
    result = co_await uploadPieces(source, parentId, options);
  } catch (...) {
    error = std::current_exception();
  }
  co_await closeQuietly(source);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

Task<DriveItem> Uploader::uploadPieces(UploadSource& source, const std::string& parentId,
                                       const UploadOptions& options) {
  const auto& signal = options.signal;
  auto progress = [&](double f) {
    if (options.onProgress) options.onProgress(f);
  };
  DriveItem item;
  item.kind = ItemKind::File;
  item.id = newId();
  item.name = options.nameOverride.value_or(source.name);
  item.parentId = parentId;
  item.created = item.modified = now();
  item.origin = m_options.platform;
  // A vault upload sends ciphertext but records the plain content's mime and size from
  // options.vault, and is marked encrypted.
  item.mime = options.vault ? options.vault->mime : (source.type.empty() ? "application/octet-stream" : source.type);
  item.size = options.vault ? options.vault->size : source.size;
  item.enc = options.vault.has_value();
  progress(0);
  signal.throwIfCancelled();

  // An empty plain file sends only its meta caption as a text message, with zero parts.
  if (source.size == 0 && !options.vault) {
    item.totalParts = 0;
    const std::string caption = captionFor(metaFromItem(item));
    SentMessage sent = co_await send(std::nullopt, caption, signal, options.onNote);
    progress(1);
    co_return finish(item.id, sent, caption);
  }

  // What the content was when the upload started: its fingerprint, and its
  // digest when a file of the same size and fingerprint may hold it.
  std::optional<std::string> fingerprintBefore;
  std::optional<ContentDigests> readBefore;
  if (!options.vault) {
    fingerprintBefore = co_await fingerprint(source);
    item.hash = fingerprintBefore;
    std::vector<DriveItem> candidates;
    for (auto& existing : m_index.filesWithFingerprint(source.size, *item.hash)) {
      // The fingerprint only finds candidates; the digest proves the bytes.
      if (!existing.isFile() || existing.hash != item.hash || existing.size != source.size || !existing.digest)
        continue;
      // Only a candidate whose every piece is known can be copied.
      if (existing.totalParts < 1 || static_cast<int>(existing.parts.size()) != existing.totalParts) continue;
      candidates.push_back(existing);
    }
    if (!candidates.empty()) {
      // Reading the file once more costs little next to sending it.
      readBefore = co_await readDigests(source);
      const std::optional<std::string> readFingerprint = readBefore->fingerprint;
      // The fingerprint from the digest pass must equal the first one and the stamp must be
      // unchanged before any copy relies on the digest.
      co_await checkUnchanged(source, fingerprintBefore, readFingerprint);
    }
    for (const DriveItem& same : candidates) {
      // Candidates with another digest are skipped; the first match is tried, and the loop stops
      // after it whether the copy worked or failed.
      if (same.digest != readBefore->digest) continue;
      try {
        // Named first: g++ 12 destroys a braced temporary argument of a
        // coroutine twice.
        CopyTarget target{item.id, parentId, item.name, item.created, item.hash, readBefore->digest, item.mime};
        DriveItem copy = co_await copyParts(same, std::move(target), signal, options.onNote);
        progress(1);
        co_return copy;
      } catch (const Error& e) {
        if (e.isAbort()) throw;
        // Any other failure: the content is simply sent again.
      }
      break;
    }
  }

  if (!options.vault && (item.mime.starts_with("image/") || item.mime.starts_with("video/"))) {
    if (isJpegName(item.name, item.mime)) {
      try {
        // Only the first kExifHead bytes are read; a read or parse Error leaves taken and geo
        // unset.
        std::string head = co_await source.read(0, std::min(source.size, kExifHead));
        auto exif = formats::readExif(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()), item.created);
        if (exif.taken) item.taken = exif.taken;
        if (exif.geo) item.geo = GeoPoint{exif.geo->latitude, exif.geo->longitude};
      } catch (const Error&) {
      }
    }
    // Otherwise the modification time becomes taken, when known and earlier than the creation
    // time.
    if (!item.taken && source.lastModified > 0 && source.lastModified < item.created) item.taken = source.lastModified;
  }

  const int64_t size = source.size;
  // Ceiling division: with a piece size of 10 and 25 bytes, 3 pieces cover 0–10, 10–20 and 20–25.
  const int pieces = static_cast<int>((size + m_pieceSize - 1) / m_pieceSize);
  item.totalParts = pieces;
  int64_t sentBytes = 0;
  auto onBytes = [&](int64_t n) {
    sentBytes += n;
    // Capped at 0.999 so 1 is reported only once the meta is sent.
    progress(std::min(0.999, static_cast<double>(sentBytes) / static_cast<double>(size)));
  };
  // The fingerprint and digest of the bytes actually sent (vault
  // ciphertext has neither).
  ContentTally tally(size);
  // A vault upload gathers no tally, so no fingerprint or digest is checked or recorded for it.
  ContentTally* gather = options.vault ? nullptr : &tally;
  // Pieces already in the channel are deleted when the upload stops before
  // its meta is sent, instead of waiting two days as orphans.
  std::vector<int64_t> sentPieces;
  bool metaSent = false;
  std::exception_ptr failure;
  SentMessage meta;
  std::string metaCaption;
  try {
    // Last piece first, so piece 0 with the meta caption is sent only after every other piece is
    // in the channel.
    for (int i = pieces - 1; i >= 0; --i) {
      signal.throwIfCancelled();
      const int64_t from = int64_t{i} * m_pieceSize;
      const int64_t to = std::min(size, from + m_pieceSize);
      NewDocument doc;
      doc.fileName = pieceFileName(item, i);
      doc.mime = pieceMime(item);
      doc.file = co_await uploadRange(source, from, to - from, doc.fileName, onBytes, signal, options.onNote, gather);
      // A thumbnail is attached only to a single-piece plain upload when thumbnails are enabled.
      if (pieces == 1 && !options.vault && m_options.thumbnails) {
        std::optional<Thumbnail> thumb = co_await makeThumbnail(source, item.mime);
        if (thumb) {
          UploadSource jpeg = memorySource("thumb.jpg", thumb->jpeg, "image/jpeg");
          const std::string jpegName = "thumb.jpg";
          const std::function<void(int64_t)> noProgress;
          // The thumbnail's own upload reports no progress and feeds no tally.
          doc.thumb = co_await uploadRange(jpeg, 0, jpeg.size, jpegName, noProgress, signal, options.onNote);
          doc.imageSize = ImageSize{thumb->width, thumb->height};
          if (item.mime.starts_with("video/")) {
            doc.video = true;
            doc.duration = thumb->duration.value_or(0);
          }
        }
      }
      if (i == 0 && gather) {
        // Every byte has been read: what was sent must be what was measured.
        const std::optional<std::string> sentFingerprint = tally.fingerprint();
        co_await checkUnchanged(source, fingerprintBefore, sentFingerprint);
        item.digest = tally.digest();
        // When a digest was read earlier for matching, the sent digest must equal it too.
        if (readBefore && item.digest && *item.digest != readBefore->digest) throw Error(kSourceChangedText);
      }
      const std::string caption = i == 0 ? captionFor(metaFromItem(item)) : pieceCaption(item.id, i, pieces);
      // From here on a failure may still have reached the channel: the
      // pieces stay, so a meta that did arrive keeps its file whole.
      if (i == 0) metaSent = true;
      SentMessage sent = co_await send(doc, caption, signal, options.onNote);
      if (i == 0) {
        meta = std::move(sent);
        metaCaption = caption;
      } else {
        // Only piece messages are tracked for deletion; the meta message is kept apart.
        sentPieces.push_back(sent.facts.id);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An empty list needs no delete; pieces are dropped only when sending the meta never began.
    if (!metaSent && !sentPieces.empty()) co_await dropPieces(sentPieces);
    std::rethrow_exception(failure);
  }
  progress(1);
  co_return finish(item.id, meta, metaCaption);
}

Task<void> Uploader::dropPieces(const std::vector<int64_t>& msgIds) {
  // Best effort: what stays is swept with the orphans later.
  try {
    co_await m_files.deleteMessages(msgIds);
    // The index is updated only after the delete succeeds; a failed delete leaves both as they
    // were.
    m_index.remove(msgIds);
  } catch (const std::exception&) {
  }
}

// Prefers a thumbnail the source supplies; otherwise decodes from the file path when there is one,
// or from the whole content read into memory within a size limit. The decode runs on
// m_options.pool when set, else inline; abort Errors pass through, other Errors give no thumbnail.
Task<std::optional<Thumbnail>> Uploader::makeThumbnail(UploadSource& source, std::string mime) {
  const bool video = mime.starts_with("video/");
  if (!video && !mime.starts_with("image/")) co_return std::nullopt;
  // A picture or video that cannot be read or decoded simply goes without.
  try {
    if (source.thumb) {
      std::optional<Thumbnail> ready = co_await source.thumb();
      if (ready) co_return ready;
    }
    // This limit applies to images only; videos go on to the path or read limits.
    if (!video && (mime.starts_with("image/svg") || source.size > kThumbnailImageLimit)) co_return std::nullopt;
    const std::chrono::milliseconds timeout = m_options.videoTimeout;
    std::function<std::optional<Thumbnail>()> work;
    if (source.file) {
      const std::filesystem::path path = *source.file;
      work = [path, mime, video, timeout] {
        return video ? videoThumbnailFile(path, timeout) : imageThumbnailFile(path, mime);
      };
    } else {
      if (source.size > (video ? kVideoThumbnailReadLimit : kThumbnailReadLimit)) co_return std::nullopt;
      // In slices, as the parts are read: a source need not answer one
      // huge read.
      constexpr int64_t kSlice = 4 * 1024 * 1024;
      auto whole = std::make_shared<std::string>();
      whole->reserve(static_cast<size_t>(source.size));
      for (int64_t at = 0; at < source.size; at += kSlice) {
        const int64_t end = std::min(source.size, at + kSlice);
        std::string slice = co_await source.read(at, end);
        // A short slice gives up on the thumbnail instead of decoding partial data.
        if (static_cast<int64_t>(slice.size()) != end - at) co_return std::nullopt;
        whole->append(slice);
      }
      // The decode job captures the shared buffer, so the bytes live as long as the job.
      work = [whole, mime, video, timeout] {
        return video ? videoThumbnail(*whole, timeout) : imageThumbnail(*whole, mime);
      };
    }
    if (!m_options.pool) co_return work();
    co_return co_await runOn(*m_options.pool, std::move(work));
  } catch (const Error& e) {
    if (e.isAbort()) throw;
  }
  co_return std::nullopt;
}

DriveItem Uploader::finish(const std::string& id, const SentMessage& meta, const std::string& caption) {
  // Prefers the index's record, which ingest built from the sent facts.
  if (auto item = m_index.item(id)) return *item;
  // The index did not take it (it never refuses our own captions, but the
  // caller still gets the record that was written).
  auto parsed = parseCaption(caption);
  if (!parsed) throw Error("O Telegram não confirmou o envio. Tente de novo.");
  DriveItem item = itemFromMeta(*parsed, meta.facts.id);
  // Built from the caption alone, piece 0 is taken to be the meta message itself.
  if (item.totalParts > 0) item.parts.push_back(PartRef{meta.facts.id, 0, meta.facts.docSize});
  item.hasThumb = meta.facts.hasThumb;
  return item;
}

// Re-sends a stored file's existing documents under a new item's captions, so no content is
// uploaded. All part documents are fetched in one retried call; a part whose document is missing
// fails the copy.
Task<DriveItem> Uploader::copyParts(const DriveItem& source, CopyTarget target, CancelSignal signal, NoteFn note) {
  std::vector<int64_t> ids;
  for (auto& p : source.parts) ids.push_back(p.msgId);
  std::map<int64_t, RemoteDocument> docs;
  co_await retry([&]() -> Task<void> { docs = co_await m_files.documents(ids); }, signal, note);
  DriveItem item;
  item.kind = ItemKind::File;
  item.id = target.id;
  item.parentId = target.parentId;
  item.name = target.name;
  item.created = item.modified = target.now;
  item.origin = m_options.platform;
  item.size = source.size;
  // Without a target mime the source's mime is kept.
  item.mime = target.mime.value_or(source.mime);
  item.totalParts = source.totalParts;
  item.hash = target.hash;
  item.digest = target.digest;
  std::vector<PartRef> parts = source.parts;
  // Highest index first, as in uploadPieces, so the meta goes out last.
  std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.index > b.index; });
  SentMessage meta;
  std::string metaCaption;
  for (auto& part : parts) {
    signal.throwIfCancelled();
    auto doc = docs.find(part.msgId);
    if (doc == docs.end()) throw Error("Parte não encontrada");
    const std::string caption =
        part.index == 0 ? captionFor(metaFromItem(item)) : pieceCaption(item.id, part.index, item.totalParts);
    SentMessage sent;
    co_await retry([&]() -> Task<void> { sent = co_await m_files.resendDocument(doc->second, caption); }, signal,
                   note);
    m_index.ingest(sent.facts);
    if (part.index == 0) {
      meta = std::move(sent);
      metaCaption = caption;
    }
  }
  co_return finish(item.id, meta, metaCaption);
}

Task<DriveItem> Uploader::replaceContent(const DriveItem& item, UploadSource content,
                                         std::optional<VaultContent> vault, CancelSignal signal, NoteFn note) {
  std::optional<DriveItem> result;
  std::exception_ptr error;
  try {
    // Same closing pattern as upload: the content is closed whether replacing succeeds or fails.
    result = co_await replaceBody(item, content, vault, signal, note);
  } catch (...) {
    error = std::current_exception();
  }
  co_await closeQuietly(content);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

// Replaces a file's content with one piece: uploads it, rebuilds the caption from the channel's
// current record, then edits the meta message in place when it also holds piece 0, or deletes
// every old message and sends a new one.
Task<DriveItem> Uploader::replaceBody(const DriveItem& item, UploadSource& given,
                                      const std::optional<VaultContent>& vault, const CancelSignal& signal,
                                      const NoteFn& note) {
  if (!item.isFile()) throw Error("Item não encontrado.");
  signal.throwIfCancelled();
  // The caller's source is closed by replaceContent; a stand-in is not.
  UploadSource lineFeed;
  UploadSource* content = &given;
  // Empty content is sent as a one-byte line feed; the record then holds size 1.
  if (given.size == 0) {
    lineFeed = memorySource(given.name, "\n", given.type);
    content = &lineFeed;
  }
  DriveItem next = item;
  next.modified = now();
  // The new content is always one piece, whatever the old count.
  next.totalParts = 1;
  next.parts.clear();
  next.hasThumb = false;
  std::optional<std::string> fingerprintBefore;
  next.digest.reset();
  if (vault) {
    next.size = vault->size;
    next.mime = vault->mime;
    next.hash.reset();
    next.enc = true;
  } else {
    next.size = content->size;
    if (!content->type.empty()) next.mime = content->type;
    fingerprintBefore = co_await fingerprint(*content);
    next.hash = fingerprintBefore;
  }
  NewDocument doc;
  // A vault document is named from the item id, not from its name.
  doc.fileName = vault ? "cofre-" + item.id + ".bin" : item.name;
  doc.mime = vault ? "application/octet-stream" : (next.mime.empty() ? "application/octet-stream" : next.mime);
  const std::function<void(int64_t)> noProgress;
  ContentTally tally(content->size);
  ContentTally* gather = vault ? nullptr : &tally;
  doc.file = co_await uploadRange(*content, 0, content->size, doc.fileName, noProgress, signal, note, gather);
  if (gather) {
    const std::optional<std::string> sentFingerprint = tally.fingerprint();
    co_await checkUnchanged(*content, fingerprintBefore, sentFingerprint);
    next.digest = tally.digest();
  }
  // The record as the channel holds it now, with only the content's fields
  // from here: another device may have renamed, moved or starred the item
  // since this device last heard, and writing this device's record whole
  // would undo that. Keys this build does not know stay too.
  std::optional<CaptionMeta> stored;
  // Only with a known meta message is the current record fetched; metaMsgId 0 writes this device's
  // record as is.
  if (item.metaMsgId != 0) {
    std::vector<MessageFacts> found;
    co_await retry(
        [&]() -> Task<void> {
          std::vector<int64_t> ids{item.metaMsgId};
          found = co_await m_files.messages(std::move(ids));
        },
        signal, note);
    bool there = false;
    for (const MessageFacts& m : found)
      if (m.id == item.metaMsgId) {
        there = true;
        stored = parseCaption(m.text);
      }
    // A meta message that no longer exists is removed from the index before the item is reported
    // missing.
    if (!there) {
      const std::vector<int64_t> gone{item.metaMsgId};
      m_index.remove(gone);
    }
    // The message must still hold this item's meta, not another item's or a piece caption.
    if (!stored || stored->id() != item.id || stored->kind() == MetaKind::Piece) throw Error("Item não encontrado.");
    DriveItem current = itemFromMeta(*stored, item.metaMsgId);
    current.modified = next.modified;
    current.totalParts = next.totalParts;
    current.parts = next.parts;
    current.hasThumb = next.hasThumb;
    current.size = next.size;
    current.mime = next.mime;
    current.hash = next.hash;
    current.digest = next.digest;
    if (vault) current.enc = true;
    next = std::move(current);
    // A rename made elsewhere also becomes the plain document's file name.
    if (!vault) doc.fileName = next.name;
  }
  const std::string caption =
      captionFor(stored ? keepUnknownKeys(metaFromItem(next), *stored) : metaFromItem(next));

  std::vector<int64_t> others;
  bool metaHoldsPieceZero = false;
  // The old meta message may itself hold piece 0; then it is edited and only the other messages
  // are deleted.
  for (auto& p : item.parts) {
    if (p.index == 0 && p.msgId == item.metaMsgId)
      metaHoldsPieceZero = true;
    else
      others.push_back(p.msgId);
  }
  SentMessage sent;
  if (metaHoldsPieceZero) {
    signal.throwIfCancelled();
    co_await retry([&]() -> Task<void> { sent = co_await m_files.editDocument(item.metaMsgId, doc, caption); },
                   signal, note);
    m_index.ingest(sent.facts);
    if (!others.empty()) {
      try {
        co_await retry([&]() -> Task<void> { co_await m_files.deleteMessages(others); }, signal, note);
        m_index.remove(others);
      } catch (const Error& e) {
        // The file is already whole with its new content; pieces beyond its
        // count are ignored by reads and swept with the orphans.
        if (e.isAbort()) throw;
      }
    }
  } else {
    // Otherwise every old message, the meta included, is deleted first, then the new meta is sent.
    std::vector<int64_t> all = others;
    if (item.metaMsgId != 0) all.push_back(item.metaMsgId);
    signal.throwIfCancelled();
    co_await retry([&]() -> Task<void> { co_await m_files.deleteMessages(all); }, signal, note);
    m_index.remove(all);
    sent = co_await send(doc, caption, signal, note);
  }
  // Vault content is not stored in the blob cache here.
  if (!vault) co_await keepContent(next, *content);
  co_return finish(item.id, sent, caption);
}

// Copies the new content into the blob cache through a staging file, reading it a second time; a
// short read, a write failure or a digest unlike the sent one removes the staging file and the
// cached entry so no stale bytes remain.
Task<void> Uploader::keepContent(const DriveItem& record, UploadSource& content) {
  if (!m_options.blobs) co_return;
  BlobCache& blobs = *m_options.blobs;
  // An unpinned entry this large would not be kept anyway; the old one is
  // stale either way.
  if (content.size > BlobCache::kMaxUnpinnedBytes && !blobs.pinnedIds().count(record.id)) {
    blobs.remove(record.id);
    co_return;
  }
  const std::filesystem::path staged = blobs.stagingPath();
  bool complete = false;
  try {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    // The content is read a second time: it must still be what was sent.
    ContentTally tally(content.size);
    int64_t at = 0;
    while (out && at < content.size) {
      const int64_t end = std::min(content.size, at + kChunkSize);
      std::string bytes = co_await content.read(at, end);
      // A short read stops the copy, and the size check below then fails.
      if (static_cast<int64_t>(bytes.size()) != end - at) break;
      tally.add(at, bytes);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      at = end;
    }
    out.close();
    // A record without a digest accepts the copy on size alone.
    complete = out && at == content.size && (!record.digest || tally.digest() == record.digest);
  } catch (const Error&) {
  }
  if (complete) {
    blobs.putFile(record.id, staged, record.mime, std::nullopt, &record);
  } else {
    std::error_code ec;
    std::filesystem::remove(staged, ec);
    blobs.remove(record.id);
  }
}

// A copy of an item under a new id and name, in the given parent or the item's own; copyParts
// re-sends the existing parts, and the item's mime is kept.
Task<DriveItem> Uploader::duplicate(const DriveItem& item, std::string name, std::optional<std::string> parentId) {
  CopyTarget target{newId(), parentId.value_or(item.parentId), std::move(name), now(), item.hash, item.digest};
  co_return co_await copyParts(item, std::move(target));
}

}  // namespace vantor::engine
