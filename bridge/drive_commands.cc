/*
 * Registers the drive's list and change commands on the command table, each running as a coroutine
 * on the engine loop against one shared CoreContext. The list commands need either a drive or the
 * demo sample. They build the view's snapshot lazily from the published items and rebuild it only
 * when `itemsVersion` has moved. The change commands need a drive that has finished opening, and
 * two of them go through a context hook, when one is set, instead of the drive. `publishItems`
 * replaces the list, bumps the version and emits "drive-items" carrying the changed and removed
 * ids, or a reload flag when the difference is too large.
 */
#include "bridge/drive_commands.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "engine/model/settings.h"
#include "engine/sync/drive.h"
#include "engine/transfer/offline.h"

namespace vantor::bridge {
namespace {

// A page limit above 1000 is clamped, not refused. The id limits below reject the whole call when
// exceeded.
constexpr uint64_t kMaxPageRows = 1000;
constexpr size_t kMaxIds = 100'000;
constexpr size_t kMaxItemIds = 1000;
constexpr const char* kNoDrive = "Sem conexão com o Telegram";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The list commands need something to list.
void requireList(const CoreContext& ctx) {
  // The demo sample counts as something to list, so list commands work in demo mode with no drive
  // at all.
  if (!ctx.drive && !ctx.sample) throw Error(kNoDrive);
}

// Changes need a drive that finished opening.
engine::Drive& requireDrive(const CoreContext& ctx) {
  // A drive that exists but is still opening fails the same way as no drive at all.
  if (!ctx.drive || !ctx.drive->isOpen()) throw Error(kNoDrive);
  return *ctx.drive;
}

// The view's snapshot of the published list, built when the list changed.
void ensureSnapshot(CoreContext& ctx) {
  // The previous snapshot is handed to `build` together with the new items, and the view records
  // `itemsVersion` so the next call can skip the rebuild.
  if (ctx.view.snapshot() && ctx.view.version() == ctx.itemsVersion) return;
  // Inside the vault the stored names are encrypted: the views list the
  // names the vault shows (clear only while it is unlocked).
  if (ctx.decorateItems)
    ctx.view.setSnapshot(
        engine::DriveSnapshot::build(ctx.decorateItems(ctx.items), ctx.locale, ctx.view.snapshot().get()),
        ctx.itemsVersion);
  else
    ctx.view.setSnapshot(engine::DriveSnapshot::build(ctx.items, ctx.locale, ctx.view.snapshot().get()),
                         ctx.itemsVersion);
}

// The settings that change what views show.
engine::ViewContext viewContext(CoreContext& ctx) {
  engine::ViewContext view;
  view.now = nowMs();
  // Without a vault hook the view treats the vault as locked.
  view.vaultUnlocked = ctx.vaultUnlocked && ctx.vaultUnlocked();
  if (ctx.prefs) {
    const std::string key = ctx.demo ? "vantor-demo.settings" : "vantor.settings";
    // The mode picks the key ("vantor-demo.settings" or "vantor.settings"). A missing or
    // unparsable value leaves `showSpecialInRoot` at its default.
    if (auto text = ctx.prefs->get(key)) {
      if (auto json = parseJson(*text)) view.showSpecialInRoot = engine::settingsFromJson(*json).showSpecialInRoot;
    }
  }
  return view;
}

// The items the user keeps on this device ("Disponibilizar offline") and
// the files whose content is held for it, for the offline view, the rows'
// marks and the "Offline" filter. Album and playlist marks are the music
// section's.
engine::OfflineMarks offlineMarks(CoreContext& ctx) {
  engine::OfflineMarks marks;
  if (ctx.heldFiles) marks.held = ctx.heldFiles();
  if (!ctx.prefs) return marks;
  // Pins are read from "vantor-demo.offline.pins" or "vantor.offline.pins". Only item marks go
  // into `pinned`; album and playlist marks are skipped.
  if (auto text = ctx.prefs->get(std::string(ctx.demo ? "vantor-demo." : "vantor.") + "offline.pins")) {
    if (auto json = parseJson(*text)) {
      for (const engine::OfflineMark& m : engine::offlineMarksFromJson(*json))
        if (m.t == engine::OfflineMarkType::Item) marks.pinned.insert(m.id);
    }
  }
  return marks;
}

// What the page may edit on an item. The record's identity and what
// describes the stored content (size, pieces, type, fingerprint, vault
// mark) only change with the content itself; a patch that set them would
// leave a record that no longer matches its documents.
void checkPatch(const Json& patch) {
  // Any key outside this set, such as "size", rejects the whole patch before anything changes.
  static const std::set<std::string, std::less<>> editable = {"name",  "parentId", "starred", "trashedAt", "color",
                                                              "icon",  "special",  "taken",   "geo"};
  for (const auto& [key, value] : patch.items())
    if (!editable.count(key)) throw Error("dados inválidos");
}

}  // namespace

Json itemsPayload(const CoreContext& context) {
  // The full list is sent; "error" appears only when a sync error is recorded.
  Json payload{{"version", context.itemsVersion}, {"syncing", context.syncing}, {"items", Json(context.items)}};
  if (!context.syncError.empty()) payload["error"] = context.syncError;
  return payload;
}

void publishItems(CoreContext& context, std::vector<engine::DriveItem> items, bool syncing) {
  // The diff is taken against the old list before it is replaced, capped at kMaxChangedIds; past
  // the cap `tooMany` is set.
  const engine::ItemChanges changes = engine::diffItems(context.items, items, kMaxChangedIds);
  context.items = std::move(items);
  context.syncing = syncing;
  // The version moves even when no sink is attached, so `ensureSnapshot` still rebuilds on the
  // next view.
  ++context.itemsVersion;
  EventSink* events = context.events.load();
  if (!events) return;
  Json payload{{"version", context.itemsVersion}, {"syncing", syncing}};
  if (!context.syncError.empty()) payload["error"] = context.syncError;
  // Past the cap only the reload flag is sent, without id lists, and the page has to fetch the
  // whole list again.
  if (changes.tooMany) {
    payload["reload"] = true;
  } else {
    payload["changed"] = changes.changed;
    payload["removed"] = changes.removed;
  }
  events->emit("drive-items", payload);
}

void registerDriveCommands(CommandTable& table, CoreContext& context) {
  // The lambdas keep a raw pointer, so the context must outlive every command in the table.
  CoreContext* ctx = &context;
  table.add({.name = "drive_snapshot",
             .runs = Runs::Engine,
             .task = [ctx](Call) -> Task<Reply> {
               requireList(*ctx);
               co_return Reply::value(itemsPayload(*ctx));
             }});
  table.add({.name = "drive_view",
             .args = {{"request", ArgType::Object}, {"offset", ArgType::UInt}, {"limit", ArgType::UInt}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               requireList(*ctx);
               engine::ViewRequest request = engine::viewRequestFromJson(call.args.json("request")).value();
               ensureSnapshot(*ctx);
               const engine::OfflineMarks marks = offlineMarks(*ctx);
               engine::ViewContext view = viewContext(*ctx);
               view.offline = &marks;
               // For example, a limit of 5000 becomes 1000. The offset is passed through as given.
               const uint64_t limit = std::min(call.args.uint("limit"), kMaxPageRows);
               co_return Reply::value(ctx->view.page(request, view, call.args.uint("offset"), limit));
             }});
  table.add({.name = "drive_summary",
             .runs = Runs::Engine,
             .task = [ctx](Call) -> Task<Reply> {
               requireList(*ctx);
               ensureSnapshot(*ctx);
               Json summary{{"version", ctx->itemsVersion},
                            {"syncing", ctx->syncing},
                            {"count", ctx->items.size()},
                            {"usedBytes", ctx->view.snapshot()->usedBytes()}};
               if (!ctx->syncError.empty()) summary["error"] = ctx->syncError;
               co_return Reply::value(std::move(summary));
             }});
  table.add({.name = "drive_items",
             .args = {{"ids", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               requireList(*ctx);
               const std::vector<std::string> ids = call.args.list("ids");
               // 1001 ids or more are refused as a whole, not truncated.
               if (ids.size() > kMaxItemIds) throw Error("dados inválidos");
               ensureSnapshot(*ctx);
               const engine::OfflineMarks marks = offlineMarks(*ctx);
               engine::ViewContext view = viewContext(*ctx);
               view.offline = &marks;
               co_return Reply::value(ctx->view.items(ids, view));
             }});
  table.add({.name = "drive_suggest",
             .args = {{"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               requireList(*ctx);
               ensureSnapshot(*ctx);
               co_return Reply::value(ctx->view.suggestions(call.args.str("text")));
             }});
  table.add({.name = "drive_create_folder",
             .args = {{"name", ArgType::String}, {"parentId", ArgType::String}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               std::string name = call.args.str("name");
               std::string parentId = call.args.str("parentId");
               engine::DriveItem folder;
               // When the context's hook is set it creates the folder in place of the drive.
               if (ctx->createFolder)
                 folder = co_await ctx->createFolder(std::move(name), std::move(parentId));
               else
                 folder = co_await drive.createFolder(std::move(name), std::move(parentId));
               co_return Reply::value(engine::toJson(folder));
             }});
  table.add({.name = "drive_update",
             .args = {{"id", ArgType::String}, {"patch", ArgType::Object}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               // The patch is checked before the id and patch are taken, so a refused patch never
               // reaches the drive or the hook.
               checkPatch(call.args.json("patch"));
               std::string id = call.args.str("id");
               Json patch = call.args.json("patch");
               engine::DriveItem item;
               if (ctx->updateItem)
                 item = co_await ctx->updateItem(std::move(id), std::move(patch));
               else
                 item = co_await drive.update(std::move(id), std::move(patch));
               co_return Reply::value(engine::toJson(item));
             }});
  table.add({.name = "drive_duplicate",
             .args = {{"id", ArgType::String}, {"name", ArgType::String}, {"parentId", ArgType::OptString}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               const engine::DriveItem copy =
                   co_await drive.duplicate(call.args.str("id"), call.args.str("name"), call.args.optStr("parentId"));
               co_return Reply::value(engine::toJson(copy));
             }});
  table.add({.name = "drive_delete_forever",
             .args = {{"ids", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               std::vector<std::string> ids = call.args.list("ids");
               // More than 100,000 ids refuse the whole deletion, so none of them is deleted.
               if (ids.size() > kMaxIds) throw Error("dados inválidos");
               co_await drive.deleteForever(std::move(ids));
               co_return Reply::null();
             }});
  table.add({.name = "drive_reload",
             .runs = Runs::Engine,
             .task = [ctx](Call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               co_await drive.reload();
               co_return Reply::null();
             }});
}

}  // namespace vantor::bridge
