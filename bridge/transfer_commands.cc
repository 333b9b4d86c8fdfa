#include "bridge/transfer_commands.h"

#include <ctime>
#include <fstream>
#include <memory>

#include "base/error.h"
#include "base/random.h"
#include "bridge/events.h"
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
#include "services/transfers.h"

namespace vantor::bridge {
namespace {

namespace fs = std::filesystem;
using engine::DriveItem;
using engine::TransferControl;

constexpr const char* kNoConnection = "Sem conexão com o Telegram";
constexpr const char* kInvalid = "dados inválidos";

std::string header(const Call& call, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) throw Error("Argumento inválido “{0}” em {1}: {2}", {name, call.name, "ausente"});
  return it->second;
}

engine::Drive& driveOf(TransferServices& s) {
  if (!s.core || !s.core->drive) throw Error(kNoConnection);
  return *s.core->drive;
}

engine::FileApi& filesOf(TransferServices& s) {
  engine::FileApi* files = s.files ? s.files() : nullptr;
  if (!files) throw Error(kNoConnection);
  return *files;
}

engine::PauseFn pauseTo(TransferControl& control) {
  return [&control](std::optional<std::string> note, int64_t until) {
    if (note)
      control.note(*note, until > 0 ? std::optional<int64_t>(until) : std::nullopt);
    else
      control.note("");
  };
}

fs::path downloadsFolder(TransferServices& s) {
  std::error_code ec;
  fs::create_directories(s.downloads, ec);
  if (ec) throw Error("Não foi possível salvar o arquivo: {0}", {ec.message()});
  return s.downloads;
}

Json taskId(const std::string& id) { return Json{{"id", id}}; }

// Writes an archive of `plan` to `target` through a part file beside it
// (nothing is left when it fails or is cancelled).
Task<void> writeZip(engine::FileReader& reader, const engine::DriveSnapshot& snapshot, const engine::ZipPlan& plan,
                    const fs::path& target, TransferControl& control) {
  engine::sweepPartFiles(target.parent_path());
  engine::PartFile file(target);
  ZipWriter zip([&file](std::string_view bytes) { file.write(bytes); });
  const double total = static_cast<double>(std::max<int64_t>(1, plan.totalSize));
  int64_t done = 0;
  const int64_t nowMs = static_cast<int64_t>(std::time(nullptr)) * 1000;
  for (const auto& entry : plan.entries) {
    control.signal().throwIfCancelled();
    auto at = snapshot.find(entry.itemId);
    if (!at) throw Error("Parte do arquivo não encontrada no Telegram.");
    const DriveItem item = snapshot.item(*at);
    zip.beginEntry(entry.path, item.modified ? item.modified : nowMs, item.size).value();
    engine::ReadOptions options;
    options.signal = control.signal();
    options.onNote = pauseTo(control);
    const engine::ByteSink sink = [&](std::string_view bytes) -> Task<void> {
      zip.write(bytes).value();
      done += static_cast<int64_t>(bytes.size());
      control.progress(std::min(0.999, static_cast<double>(done) / total));
      co_return;
    };
    co_await reader.download(item, sink, options);
    zip.endEntry().value();
  }
  zip.finish().value();
  file.commit();
}

// An upload's name reserved among its folder's names while the upload is
// queued or running; released once the file is listed, or when the task's
// work is dropped. Engine loop only.
class NameHold {
 public:
  NameHold(engine::UploadReservations* names, std::string folder, std::string name)
      : m_names(names), m_folder(std::move(folder)), m_name(std::move(name)) {
    take();
  }
  ~NameHold() { release(); }
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  void take() {
    if (m_names && !m_held) m_names->add(m_folder, m_name);
    m_held = true;
  }
  void release() {
    if (m_names && m_held) m_names->release(m_folder, m_name);
    m_held = false;
  }

 private:
  engine::UploadReservations* m_names;
  std::string m_folder, m_name;
  bool m_held = false;
};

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
  auto body = std::make_shared<std::string>(std::move(call.body));
  const int64_t size = static_cast<int64_t>(body->size());
  TransferServices* services = &s;
  auto hold = std::make_shared<NameHold>(s.uploadNames, parentId, *name);
  engine::TransferWork work = [services, body, parentId, name = *name, mime,
                               hold](TransferControl& control) -> Task<void> {
    hold->take();  // again, when a failed upload is retried
    engine::Drive& d = driveOf(*services);
    engine::FileApi& files = filesOf(*services);
    engine::UploadOptions options;
    options.signal = control.signal();
    options.onProgress = [&control](double f) { control.progress(f); };
    options.onNote = [&control](std::optional<std::string> n) { control.note(n.value_or("")); };
    engine::UploadSource source = engine::memorySource(name, *body, mime);
    WorkerPool* pool = services->pool;
    co_await vantor::services::uploadFile(d, files, std::move(source), parentId, std::move(options), pool);
    hold->release();  // listed now
  };
  const std::string id = s.queue->add(engine::TransferKind::Upload, *name, size,
                                      mime.empty() ? std::nullopt : std::optional<std::string>(mime), work);
  co_return Reply::value(taskId(id));
}

Task<Reply> download(TransferServices& s, Call call) {
  const std::string itemId = call.args.str("id");
  const bool openAfter = call.args.boolean("openAfter");
  auto item = driveOf(s).item(itemId);
  if (!item || !item->isFile()) throw Error("Arquivo não encontrado.");
  TransferServices* services = &s;
  const DriveItem file = *item;
  engine::TransferWork work = [services, file, openAfter](TransferControl& control) -> Task<void> {
    engine::FileApi& files = filesOf(*services);
    const bool cached = openAfter && services->open && !services->openCache.empty();
    fs::path target;
    if (cached) {
      // Ids come from the channel: sanitised like names, so no id can name
      // a folder outside the cache.
      const fs::path folder = services->openCache / engine::sanitizeZipName(file.id);
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw Error("Não foi possível salvar o arquivo: {0}", {ec.message()});
      target = folder / engine::sanitizeZipName(file.name);
    } else {
      target = uniqueTarget(downloadsFolder(*services), engine::sanitizeZipName(file.name));
    }
    engine::ReadOptions options;
    options.signal = control.signal();
    options.onProgress = [&control](double f) { control.progress(f); };
    options.onNote = pauseTo(control);
    co_await vantor::services::downloadFile(files, file, target, std::move(options));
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

Task<Reply> downloadZip(TransferServices& s, Call call) {
  const std::vector<std::string> ids = call.args.list("ids");
  auto snapshot = engine::DriveSnapshot::build(driveOf(s).items(), s.core->locale);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto plan = engine::planZip(*snapshot, ids, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (!plan) throw plan.error();
  TransferServices* services = &s;
  auto shared = std::make_shared<engine::ZipPlan>(plan.value());
  engine::TransferWork work = [services, snapshot, shared](TransferControl& control) -> Task<void> {
    engine::FileApi& files = filesOf(*services);
    auto executor = co_await asio::this_coro::executor;
    engine::FileReader reader(executor, files);
    const fs::path target = uniqueTarget(downloadsFolder(*services), engine::sanitizeZipName(shared->archiveName));
    co_await writeZip(reader, *snapshot, *shared, target, control);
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
  const bool priority = call.args.has("priority") && call.args.json("priority") == Json(true);
  std::optional<DriveItem> item;
  if (s.core && s.core->drive) item = s.core->drive->item(id);
  if (!item) co_return Reply::rawBytes(std::string(), "image/jpeg");
  // Kept alive while this request waits, whatever happens to the services.
  std::shared_ptr<engine::ThumbReader> reader = co_await thumbReader(s);
  std::optional<std::string> jpeg = co_await reader->thumbnail(*item, priority);
  co_return Reply::rawBytes(jpeg.value_or(std::string()), "image/jpeg");
}

Json listJson(const engine::TransferQueue& queue) {
  Json list = Json::array();
  for (auto& t : queue.list()) list.push_back(t.toJson());
  return list;
}

Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task, bool raw = false) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.rawBody = raw;
  c.task = std::move(task);
  return c;
}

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
    const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (extra == 4 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> decodeUriComponent(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!validText(out)) return std::nullopt;
  return out;
}

fs::path uniqueTarget(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path first = folder / name;
  if (!fs::exists(first, ec)) return first;
  const fs::path p(name);
  const std::string ext = p.has_stem() && p.stem() != p.filename() ? p.extension().string() : "";
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 1;; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

void registerTransferCommands(CommandTable& table, TransferServices& s) {
  TransferServices* services = &s;
  table.add(engineCommand("transfer_upload", {}, [services](Call call) { return upload(*services, std::move(call)); },
                          true));
  table.add(engineCommand("transfer_download", {{"id", ArgType::String}, {"openAfter", ArgType::Bool}},
                          [services](Call call) { return download(*services, std::move(call)); }));
  table.add(engineCommand("transfer_download_zip", {{"ids", ArgType::StringList}},
                          [services](Call call) { return downloadZip(*services, std::move(call)); }));
  table.add(engineCommand("drive_thumb", {{"id", ArgType::String}, {"priority", ArgType::Any}},
                          [services](Call call) { return thumb(*services, std::move(call)); }));
  table.add(engineCommand("drive_thumb_gate", {{"raised", ArgType::Bool}}, [services](Call call) -> Task<Reply> {
    std::shared_ptr<engine::ThumbReader> reader = co_await thumbReader(*services);
    reader->setMusicGate(call.args.boolean("raised"));
    co_return Reply::null();
  }));
  table.add(engineCommand("transfer_list", {}, [services](Call) -> Task<Reply> {
    co_return Reply::value(listJson(*services->queue));
  }));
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
    EventSink* sink = services->core ? services->core->events.load() : nullptr;
    if (!sink) return;
    Json list = Json::array();
    for (auto& t : tasks) list.push_back(t.toJson());
    sink->emit("transfers", list);
  });
}

}  // namespace vantor::bridge
