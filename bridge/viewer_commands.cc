/*
 * Serves the viewer's requests through two kinds of command. Engine-loop commands fetch a drive
 * file's whole content by id, and worker-pool commands parse EXIF data and subtitles from raw
 * request bodies. whole() checks the item and answers from the blob cache when a complete copy is
 * there. Otherwise it downloads or decrypts the file into memory, emits progress events, registers
 * a cancel source in m_running under the item's id, and caches the result for non-vault items.
 * Fetches go through m_fetches keyed by id, and the destructor cancels every download still
 * registered.
 */
#include "bridge/viewer_commands.h"

#include <cmath>
#include <fstream>
#include <span>
#include <utility>

#include "base/error.h"
#include "engine/transfer/blob_cache.h"
#include "formats/subtitles.h"

namespace vantor::bridge {
namespace {

Command engineCommand(std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  c.runs = Runs::Engine;
  c.task = std::move(task);
  return c;
}

// A raw-body command on the worker pool over the request's bytes.
Command bytesCommand(std::string name, std::function<Json(std::span<const uint8_t>)> work) {
  Command c;
  c.name = std::move(name);
  c.runs = Runs::Worker;
  c.rawBody = true;
  c.handler = [work = std::move(work)](const Call& call) -> Reply {
    // A body that did not arrive raw is refused with the invalid-argument message naming the body.
    if (!call.raw) throw Error("Argumento inválido “{0}” em {1}: {2}", {"body", call.name, "esperado: bytes"});
    const auto* data = reinterpret_cast<const uint8_t*>(call.body.data());
    return Reply::value(work(std::span<const uint8_t>(data, call.body.size())));
  };
  return c;
}

std::string mimeOf(const engine::DriveItem& item) {
  return item.mime.empty() ? "application/octet-stream" : item.mime;
}

}  // namespace

Json exifJson(const formats::ExifRecord& r) {
  Json out = Json::object();
  if (r.taken) out["taken"] = *r.taken;
  if (r.make) out["make"] = *r.make;
  if (r.model) out["model"] = *r.model;
  if (r.fnumber) out["fnumber"] = *r.fnumber;
  if (r.exposure) out["exposure"] = *r.exposure;
  if (r.iso) out["iso"] = *r.iso;
  if (r.focal) out["focal"] = *r.focal;
  // Dimensions appear only as a pair: with one missing, neither is written.
  if (r.width && r.height) {
    out["width"] = *r.width;
    out["height"] = *r.height;
  }
  if (r.geo) out["geo"] = Json::array({r.geo->latitude, r.geo->longitude});
  return out;
}

std::optional<std::string> readCachedRange(engine::BlobCache& cache, const engine::DriveItem& item, uint64_t offset,
                                           uint64_t length) {
  // Vault items are never read from the cache, matching whole(), which never caches their clear
  // bytes.
  if (item.enc) return std::nullopt;
  auto hit = cache.get(item.id, &item);
  // Example: a cached copy of 100 bytes answers offset 80 with length 20, but not offset 90 with
  // length 20, since 110 exceeds 100. A negative cached size never answers.
  if (!hit || hit->size < 0 || offset + length > uint64_t(hit->size)) return std::nullopt;
  std::ifstream in(hit->path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(std::streamoff(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), std::streamsize(length));
  // A short read, such as from a file truncated after caching, gives nothing rather than partial
  // bytes.
  if (uint64_t(in.gcount()) != length) return std::nullopt;
  return bytes;
}

ViewerService::ViewerService(CommandTable& table, ViewerServices services) : m_services(std::move(services)) {
  // Every handler captures this pointer, so the table must not run them after the service is
  // destroyed.
  ViewerService* self = this;
  table.add(engineCommand("viewer_file", {{"id", ArgType::String}}, [self](Call call) -> Task<Reply> {
    const std::string id = call.args.str("id");
    Bytes bytes = co_await self->whole(id);
    // The item is looked up again only for its type; if it is gone by now, the bytes still go out
    // as generic binary.
    auto item = self->m_services.item(id);
    co_return Reply::rawBytes(*bytes, item ? mimeOf(*item) : "application/octet-stream");
  }));
  table.add(engineCommand("viewer_prefetch", {{"id", ArgType::String}}, [self](Call call) -> Task<Reply> {
    const std::string id = call.args.str("id");
    // A vault file fetched ahead would be thrown away: nothing of it is kept.
    std::optional<engine::DriveItem> found = self->m_services.item ? self->m_services.item(id) : std::nullopt;
    // Only the vault items whole() would accept are skipped. Any other id, including a vault item
    // with no decrypt set, goes to whole() and fails or fetches just as viewer_file would.
    if (found && found->enc && self->m_services.decrypt && !found->isFolder() && found->trashedAt == 0)
      co_return Reply::null();
    co_await self->whole(id);
    co_return Reply::null();
  }));
  table.add(engineCommand("viewer_cancel", {{"id", ArgType::String}}, [self](Call call) -> Task<Reply> {
    // Cancels only the download currently registered for the id; an unknown id does nothing.
    if (auto it = self->m_running.find(call.args.str("id")); it != self->m_running.end()) it->second->cancel();
    co_return Reply::null();
  }));
  table.add(bytesCommand("exif_read", [](std::span<const uint8_t> bytes) {
    // Larger bodies are cut to the first kExifHeadBytes before parsing.
    return exifJson(formats::readExif(bytes.first(std::min(bytes.size(), kExifHeadBytes))));
  }));
  registerSubtitleCommands(table);
}

ViewerService::~ViewerService() {
  for (auto& [id, source] : m_running) source->cancel();
}

Task<ViewerService::Bytes> ViewerService::whole(std::string id) {
  std::optional<engine::DriveItem> found = m_services.item ? m_services.item(id) : std::nullopt;
  // Refused as not found: unknown ids, folders, trashed items, and vault items when no decrypt is
  // set.
  if (!found || found->isFolder() || found->trashedAt != 0 || (found->enc && !m_services.decrypt))
    throw Error("Item não encontrado.");
  const engine::DriveItem item = *found;
  const bool vault = item.enc;
  engine::BlobCache& cache = m_services.blobs();
  if (auto hit = vault ? std::nullopt : cache.get(item.id, &item)) {
    std::ifstream in(hit->path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cached copy is used only when it is read fully and is exactly item.size bytes long;
    // otherwise it is ignored and the file is fetched anew.
    if (in.good() || in.eof()) {
      if (int64_t(bytes.size()) == item.size) co_return std::make_shared<const std::string>(std::move(bytes));
    }
  }
  ViewerService* self = this;
  std::function<Task<Bytes>()> fetch = [self, item]() -> Task<Bytes> {
    auto source = std::make_shared<CancelSource>();
    CancelSignal signal = source->signal();
    // Replaces any earlier source for this id, so viewer_cancel reaches the newest download.
    self->m_running[item.id] = source;
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(size_t(std::max<int64_t>(0, item.size)));
    engine::ByteSink sink = [bytes](std::string_view chunk) -> Task<void> {
      bytes->append(chunk);
      co_return;
    };
    engine::ReadOptions options;
    options.signal = signal;
    CoreContext* core = self->m_services.core;
    const std::string id = item.id;
    options.onProgress = [core, id](double fraction) {
      if (!core) return;
      if (EventSink* events = core->events.load()) events->emit("viewer-progress", Json{{"id", id}, {"progress", fraction}});
    };
    std::exception_ptr failure;
    try {
      if (item.enc)
        co_await self->m_services.decrypt(item, std::move(sink), std::move(options));
      else
        co_await self->m_services.download(item, std::move(sink), std::move(options));
      // A cancel that lands after the last chunk still fails the fetch, so cancelled bytes are
      // neither returned nor cached.
      signal.throwIfCancelled();
    } catch (...) {
      failure = std::current_exception();
    }
    // Erased only if the entry is still this fetch's source, since a newer fetch for the same id
    // may have replaced it and its entry must stay cancellable. This is done before rethrowing, so
    // a failed fetch also leaves m_running.
    if (auto it = self->m_running.find(item.id); it != self->m_running.end() && it->second == source)
      self->m_running.erase(it);
    if (failure) std::rethrow_exception(failure);
    if (item.enc) co_return Bytes(bytes);  // clear vault content stays in memory
    self->m_services.blobs().put(item.id, *bytes, mimeOf(item), std::nullopt, &item);
    co_return Bytes(bytes);
  };
  auto outcome = co_await m_fetches.run(item.id, std::move(fetch));
  co_return outcome.value;
}

void registerSubtitleCommands(CommandTable& table) {
  table.add(bytesCommand("subtitle_load", [](std::span<const uint8_t> bytes) {
    auto loaded = formats::loadSubtitles(bytes);
    if (!loaded.ok()) throw loaded.error();
    Json cues = Json::array();
    for (const auto& c : loaded.value()) cues.push_back(Json{{"start", c.start}, {"end", c.end}, {"text", c.text}});
    return Json{{"cues", std::move(cues)}};
  }));
  Command candidates;
  candidates.name = "subtitle_candidates";
  candidates.args = {{"video", ArgType::String}, {"names", ArgType::StringList}};
  candidates.runs = Runs::Worker;
  candidates.handler = [](const Call& call) -> Reply {
    const std::string video = call.args.str("video");
    const auto list = formats::subtitleCandidates(video, call.args.list("names"));
    Json out = Json::array();
    for (const auto& c : list) out.push_back(Json{{"name", c.name}, {"score", c.score}});
    auto chosen = formats::automaticSubtitle(video, list);
    return Reply::value(Json{{"candidates", std::move(out)}, {"auto", chosen ? Json(*chosen) : Json(nullptr)}});
  };
  table.add(std::move(candidates));
}

}  // namespace vantor::bridge
