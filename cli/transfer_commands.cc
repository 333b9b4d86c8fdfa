/*
 * Carries out the command line's transfer commands by driving engine objects that live on another
 * thread's loop. Each step is sent there with blockOn, and this thread waits for its result or its
 * exception. runTransferCommand checks the context and dispatches on args[0] to put, getOne,
 * getZip or offline. Each of these resolves drive paths against the drive's item list and returns
 * an exit status. Progress draws a bar on the error stream from engine callbacks, and results go
 * to the output stream one line each.
 */
#include "cli/transfer_commands.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "base/error.h"
#include "base/json.h"
#include "base/random.h"
#include "cli/drive_paths.h"
#include "cli/texts.h"
#include "engine/model/local_prefs.h"
#include "engine/sync/drive.h"
#include "engine/transfer/blob_cache.h"
#include "engine/transfer/file_reader.h"
#include "engine/transfer/part_file.h"
#include "engine/transfer/offline.h"
#include "engine/transfer/upload.h"
#include "engine/view/view.h"
#include "engine/view/zip_names.h"
#include "formats/zip.h"
#include "services/offline_files.h"
#include "services/transfers.h"

namespace vantor::cli {
namespace {

namespace fs = std::filesystem;
using engine::DriveItem;

// Runs `body` on the engine's loop and waits for it on this thread.
template <typename T>
T blockOn(asio::any_io_executor executor, std::function<Task<T>()> body) {
  // The future's get rethrows any exception the body threw, so engine errors reach the callers'
  // catch blocks on this thread.
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      executor,
      [&promise, body = std::move(body)]() -> Task<void> {
        try {
          promise.set_value(co_await body());
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      },
      asio::detached);
  return future.get();
}

// Divides by 1024 until the value is under 1024 or the unit is TB: 1536 gives "1.5 KB", and 500
// gives "500 B" because whole bytes carry no decimal.
std::string sizeText(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  std::ostringstream s;
  s << std::fixed << std::setprecision(u == 0 ? 0 : 1) << bytes << " " << units[u];
  return s.str();
}

// One file's progress on the error stream: a bar redrawn in place on a
// terminal (at most ten times a second), nothing otherwise.
class Progress {
 public:
  Progress(TransferContext& context, std::string name, int64_t size)
      : m_context(context), m_name(std::move(name)), m_size(size), m_start(std::chrono::steady_clock::now()) {}

  void update(double fraction) {
    if (!m_context.terminal || !m_context.err) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms, but a fraction of 1 always draws; m_last starts at the clock's
    // epoch, so the first call draws too.
    if (fraction < 1 && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    const int width = 30;
    // The bar is 30 cells: a fraction of 0.5 fills 15 with '#' and pads the rest with spaces.
    const int filled = static_cast<int>(fraction * width);
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    std::string line = "\r" + m_name.substr(0, 40) + " [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), ' ') + "] " +
                       std::to_string(static_cast<int>(fraction * 100)) + "%";
    // Speed is the bytes done over the elapsed time, shown only after half a second: 0.5 of 10 MB
    // after 2 s shows "2.5 MB/s".
    if (seconds > 0.5) line += " " + sizeText(fraction * static_cast<double>(m_size) / seconds) + "/s";
    *m_context.err << line << "\x1b[K" << std::flush;
    m_drawn = true;
  }
  // Ends the bar's line first so the note starts on its own line; the next update draws a fresh
  // bar below it.
  void note(const std::optional<std::string>& note) {
    if (!m_context.err || !note) return;
    end();
    *m_context.err << *note << "\n";
  }
  // Writes the newline only once after a drawn bar; calling it again, or when nothing was drawn,
  // writes nothing.
  void end() {
    if (m_drawn && m_context.err) *m_context.err << "\n";
    m_drawn = false;
  }

 private:
  TransferContext& m_context;
  std::string m_name;
  int64_t m_size;
  std::chrono::steady_clock::time_point m_start, m_last{};
  bool m_drawn = false;
};

// The media type of a local file from its extension (the drive shows kinds,
// plays media and makes picture thumbnails by it); empty when unknown.
std::string mimeOf(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},        {".gif", "image/gif"},
      {".webp", "image/webp"}, {".heic", "image/heic"}, {".bmp", "image/bmp"},        {".svg", "image/svg+xml"},
      {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".mkv", "video/x-matroska"}, {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},   {".flac", "audio/flac"},      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},   {".pdf", "application/pdf"}, {".txt", "text/plain"},   {".md", "text/markdown"},
      {".zip", "application/zip"}, {".json", "application/json"}};
  // The extension is lowercased so "PHOTO.JPG" maps like ".jpg"; a name without an extension gives
  // an empty string and no type.
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? std::string() : it->second;
}

void printError(TransferContext& context, const Error& error) {
  if (context.err) *context.err << text("Não foi possível concluir: {0}", {message(error)}) << "\n";
}

Result<Resolved> resolve(TransferContext& context, const std::string& path) {
  std::vector<DriveItem> items = blockOn<std::vector<DriveItem>>(
      context.executor, [&]() -> Task<std::vector<DriveItem>> { co_return context.drive->items(); });
  return resolvePath(items, path);
}

// Uploads the file `local` into `parentId`; false (after printing why) when
// it failed.
bool putFile(TransferContext& context, const fs::path& local, const std::string& parentId) {
  try {
    // fileSource and the upload can throw Error; both are caught below, so one failed file reports
    // and returns false instead of ending the command.
    engine::UploadSource source = engine::fileSource(local, mimeOf(local));
    Progress progress(context, source.name, source.size);
    DriveItem item = blockOn<DriveItem>(context.executor, [&]() -> Task<DriveItem> {
      engine::UploadOptions o;
      // These callbacks run while this thread waits in blockOn, so `progress` is still alive at
      // every call.
      o.onProgress = [&](double f) { progress.update(f); };
      o.onNote = [&](std::optional<std::string> n) { progress.note(n); };
      co_return co_await services::uploadFile(*context.drive, *context.files, std::move(source), parentId,
                                              std::move(o));
    });
    progress.end();
    if (context.out) *context.out << item.id << "\t" << item.name << "\n";
    return true;
  } catch (const Error& e) {
    printError(context, e);
    return false;
  }
}

// Uploads the folder `local` into `parentId` as "Enviar pasta" does: a
// folder of the same name (made unique there) with everything below it.
// Links are not followed. False when anything failed; the rest goes on.
bool putFolder(TransferContext& context, const fs::path& local, const std::string& parentId) {
  DriveItem folder;
  try {
    // A path with a trailing separator ("photos/") has an empty filename, so the name is taken
    // from the parent part.
    const std::string name = local.filename().empty() ? local.parent_path().filename().string() : local.filename().string();
    folder = blockOn<DriveItem>(context.executor, [&]() -> Task<DriveItem> {
      co_return co_await context.drive->createFolder(name, parentId);
    });
    if (context.out) *context.out << folder.id << "\t" << folder.name << "/\n";
  } catch (const Error& e) {
    printError(context, e);
    // Without the new folder there is nowhere to put the entries, so nothing below it is tried.
    return false;
  }
  std::vector<fs::path> entries;
  std::error_code ec;
  // Entries are collected first and listing stops at the first read error, so a folder that cannot
  // be fully listed uploads nothing from it.
  for (auto it = fs::directory_iterator(local, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  if (ec) {
    printError(context, Error("Não foi possível ler a pasta “{0}”: {1}", {local.string(), ec.message()}));
    return false;
  }
  std::sort(entries.begin(), entries.end());
  bool ok = true;
  for (const fs::path& entry : entries) {
    // symlink_status looks at the entry itself, so links are skipped without an error, and so is
    // anything that is neither a folder nor a regular file.
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (fs::is_directory(status))
      ok &= putFolder(context, entry, folder.id);
    else if (fs::is_regular_file(status))
      ok &= putFile(context, entry, folder.id);
  }
  return ok;
}

int put(TransferContext& context, const std::vector<std::string>& args) {
  // Needs the command, at least one local path and the target folder, which is always the last
  // argument.
  if (args.size() < 3) return 2;
  auto folder = resolve(context, args.back());
  if (!folder) {
    printError(context, folder.error());
    return 1;
  }
  if (!folder.value().root && !folder.value().item.isFolder()) {
    printError(context, Error("“{0}” não é uma pasta.", {args.back()}));
    return 1;
  }
  const std::string parentId = folder.value().id();
  int status = 0;
  // Every argument between the command and the target is a local path; a failure sets status 1 and
  // the rest still run.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    const fs::path local(args[i]);
    std::error_code ec;
    if (fs::is_directory(local, ec)) {
      if (!putFolder(context, local, parentId)) status = 1;
    } else if (fs::is_regular_file(local, ec)) {
      if (!putFile(context, local, parentId)) status = 1;
    } else {
      printError(context, Error("“{0}” não é um arquivo nem uma pasta.", {args[i]}));
      status = 1;
    }
  }
  return status;
}

int getOne(TransferContext& context, const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return 2;
  auto found = resolve(context, args[1]);
  if (!found) {
    printError(context, found.error());
    return 1;
  }
  // Folders and the top level are refused; only a single file downloads this way.
  if (found.value().root || !found.value().item.isFile()) {
    printError(context, Error("“{0}” não é um arquivo.", {args[1]}));
    return 1;
  }
  const DriveItem item = found.value().item;
  // With no LOCAL the file goes into the current folder under its sanitized name. A LOCAL that is
  // an existing folder gets the sanitized name added. Any other LOCAL is used as the file path
  // itself.
  fs::path target = args.size() == 3 ? fs::path(args[2]) : fs::path(item.name);
  std::error_code ec;
  // A stored name comes from the channel (any device may have written it):
  // made safe first, it cannot name another folder ("../x", "a/b").
  if (args.size() == 2 || fs::is_directory(target, ec))
    target = (args.size() == 2 ? fs::path(".") : target) / engine::sanitizeZipName(item.name);
  try {
    Progress progress(context, item.name, item.size);
    blockOn<bool>(context.executor, [&]() -> Task<bool> {
      engine::ReadOptions o;
      o.onProgress = [&](double f) { progress.update(f); };
      o.onNote = [&](std::optional<std::string> n, int64_t) { progress.note(n); };
      co_await services::downloadFile(*context.files, item, target, std::move(o));
      co_return true;
    });
    progress.end();
    if (context.out) *context.out << target.string() << "\n";
    return 0;
  } catch (const Error& e) {
    printError(context, e);
    return 1;
  }
}

int getZip(TransferContext& context, const std::vector<std::string>& args) {
  if (args.size() < 4) return 2;
  const fs::path out(args[2]);
  // One item list serves every path and the snapshot below, so the plan and the lookups see the
  // same drive.
  std::vector<DriveItem> items = blockOn<std::vector<DriveItem>>(
      context.executor, [&]() -> Task<std::vector<DriveItem>> { co_return context.drive->items(); });
  std::vector<std::string> ids;
  for (size_t i = 3; i < args.size(); ++i) {
    auto found = resolvePath(items, args[i]);
    // Any path that does not resolve, or that names the top level, stops the whole archive before
    // anything is written.
    if (!found || found.value().root) {
      printError(context, found ? Error("“{0}” não é um arquivo.", {args[i]}) : found.error());
      return 1;
    }
    ids.push_back(found.value().item.id);
  }
  auto snapshot = engine::DriveSnapshot::build(items, context.locale);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r gives the local calendar date. It is passed to planZip as the year (tm_year counts
  // from 1900), the month (tm_mon counts from 0) and the day.
  localtime_r(&now, &local);
  auto plan = engine::planZip(*snapshot, ids, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (!plan) {
    printError(context, plan.error());
    return 1;
  }
  try {
    // sweepPartFiles runs on the archive's folder, or the current one when OUT has no folder part,
    // before the new part file is opened there.
    engine::sweepPartFiles(out.has_parent_path() ? out.parent_path() : fs::path("."));
    // Removed unless committed: a failed archive leaves nothing behind.
    engine::PartFile file(out);
    ZipWriter zip([&file](std::string_view bytes) { file.write(bytes); });
    Progress progress(context, out.filename().string(), plan.value().totalSize);
    int64_t done = 0;
    // At least 1, so an archive of empty files divides by 1 instead of 0.
    const double total = static_cast<double>(std::max<int64_t>(1, plan.value().totalSize));
    blockOn<bool>(context.executor, [&]() -> Task<bool> {
      engine::FileReader reader(context.executor, *context.files);
      for (const auto& entry : plan.value().entries) {
        auto at = snapshot->find(entry.itemId);
        if (!at) throw Error("Parte do arquivo não encontrada no Telegram.");
        const DriveItem& item = snapshot->item(*at);
        // Item times are in milliseconds; an item with no modified time takes the current time in
        // seconds × 1000.
        zip.beginEntry(entry.path, item.modified ? item.modified : now * int64_t{1000}, item.size).value();
        engine::ReadOptions o;
        o.onNote = [&](std::optional<std::string> n, int64_t) { progress.note(n); };
        const engine::ByteSink sink = [&](std::string_view bytes) -> Task<void> {
          zip.write(bytes).value();
          done += static_cast<int64_t>(bytes.size());
          // Capped at 0.999 so the bar cannot reach 100 % before the archive is committed.
          progress.update(std::min(0.999, static_cast<double>(done) / total));
          co_return;
        };
        co_await reader.download(item, sink, o);
        zip.endEntry().value();
      }
      zip.finish().value();
      co_return true;
    });
    // The part file is committed under OUT only after finish succeeds. update(1) then draws the
    // full bar, since a fraction of 1 skips the throttle.
    file.commit();
    progress.update(1);
    progress.end();
    if (context.out) *context.out << out.string() << "\n";
    return 0;
  } catch (const Error& e) {
    printError(context, e);
    return 1;
  }
}

// The offline service over this command's drive, files and cache.
services::OfflineDeps offlineDeps(TransferContext& context) {
  services::OfflineDeps deps;
  deps.prefs = context.prefs;
  engine::Drive* drive = context.drive;
  // The lambdas capture the drive, cache and file pointers themselves, not the context; a null
  // cache or file API leaves that dependency unset.
  deps.items = [drive] { return drive->items(); };
  if (engine::BlobCache* blobs = context.blobs) deps.blobs = [blobs]() -> engine::BlobCache& { return *blobs; };
  if (engine::FileApi* files = context.files)
    deps.download = [files](const DriveItem& item, fs::path target, CancelSignal cancel) -> Task<void> {
      engine::ReadOptions options;
      options.signal = cancel;
      co_await services::downloadFile(*files, item, target, std::move(options));
    };
  return deps;
}

int offline(TransferContext& context, const std::vector<std::string>& args) {
  // offline needs a place for the marks; without prefs it is a usage error.
  if (args.size() < 2 || !context.prefs) return 2;
  const std::string& what = args[1];
  if (what == "ls") {
    if (args.size() != 2) return 2;
    // The fourth column: bytes of the item kept on this device.
    const std::map<std::string, int64_t> held = context.blobs ? context.blobs->pinnedIds() : std::map<std::string, int64_t>{};
    // One tab-separated line per mark: its type, id, name (empty when it has none) and the bytes
    // held, which is 0 when the cache holds none of it.
    for (auto& m : services::readOfflineMarks(*context.prefs)) {
      const char* type = m.t == engine::OfflineMarkType::Item ? "item"
                         : m.t == engine::OfflineMarkType::Album ? "album"
                                                                 : "playlist";
      const auto h = held.find(m.id);
      if (context.out)
        *context.out << type << "\t" << m.id << "\t" << m.name.value_or("") << "\t"
                     << (h == held.end() ? 0 : h->second) << "\n";
    }
    return 0;
  }
  if ((what != "add" && what != "rm") || args.size() < 3) return 2;
  std::vector<std::string> ids;
  int status = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    auto found = resolve(context, args[i]);
    // A path that fails to resolve is reported and skipped; the other paths are still marked, but
    // the exit status becomes 1.
    if (!found || found.value().root) {
      printError(context, found ? Error("“{0}” não é um arquivo.", {args[i]}) : found.error());
      status = 1;
      continue;
    }
    ids.push_back(found.value().item.id);
  }
  // Marks, then a run that brings the device's copies in line with them:
  // what is newly wanted is downloaded into the file cache, the rest may go.
  const bool on = what == "add";
  services::OfflineDeps deps = offlineDeps(context);
  // The offline service is made and run on the loop thread; this code treats an empty result from
  // runNow as success and prints any other result as the failure.
  const std::string failure = blockOn<std::string>(context.executor, [&]() -> Task<std::string> {
    services::OfflineFiles offline(context.executor, std::move(deps));
    offline.setItemMarks(ids, on);
    co_return co_await offline.runNow();
  });
  if (!failure.empty()) {
    if (context.err) *context.err << failure << "\n";
    status = 1;
  }
  return status;
}

void usage(TransferContext& context) {
  if (!context.err) return;
  *context.err << "put LOCAL… DIR\nget PATH [LOCAL]\nget --zip OUT.zip PATH…\noffline add|rm PATH…\noffline ls\n";
}

}  // namespace

bool isTransferCommand(const std::string& command) {
  return command == "put" || command == "get" || command == "offline";
}

int runTransferCommand(TransferContext& context, const std::vector<std::string>& args) {
  if (args.empty() || !isTransferCommand(args[0]) || !context.drive || !context.files) {
    usage(context);
    return 2;
  }
  int status = 2;
  // Errors thrown outside the commands' own handlers end here with status 1, such as a failed item
  // fetch in resolve or getZip.
  try {
    if (args[0] == "put")
      status = put(context, args);
    else if (args[0] == "get")
      status = args.size() >= 2 && args[1] == "--zip" ? getZip(context, args) : getOne(context, args);
    else
      status = offline(context, args);
  } catch (const Error& e) {
    printError(context, e);
    return 1;
  }
  if (status == 2) usage(context);
  return status;
}

}  // namespace vantor::cli
