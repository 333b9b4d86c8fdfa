/*
 * Connects the vault service and its drive files to the command table. registerVaultCommands fills
 * the CoreContext hooks that decorate, create and edit items through the vault, subscribes to
 * vault changes, and adds commands that run on the engine loop. Commands that need the drive go
 * through filesOf, which throws the connection error when no VaultFiles is available. stateOf adds
 * the vault folder's id, or null, to the service's state. Creating or unlocking the vault also
 * makes its folder when a drive is present, and announces the new state.
 */
#include "bridge/vault_commands.h"

#include <set>

#include "bridge/drive_commands.h"
#include "private/vault/vault_files.h"
#include "private/vault/vault_service.h"

namespace vantor::bridge {
namespace {

constexpr const char* kNoDrive = "Sem conexão com o Telegram";
constexpr size_t kMaxIds = 100'000;

vault::VaultFiles& filesOf(VaultServices& s) {
  vault::VaultFiles* files = s.files ? s.files() : nullptr;
  // Throws rather than returning null, so a command started without an open drive fails with this
  // message before touching anything.
  if (!files) throw Error(kNoDrive);
  return *files;
}

Json stateOf(VaultServices& s) {
  Json out = s.vault->state();
  // Set to null first so the key is present even when there is no drive or no folder.
  out["folder"] = nullptr;
  if (vault::VaultFiles* files = s.files ? s.files() : nullptr) {
    if (auto folder = files->folder()) out["folder"] = folder->id;
  }
  return out;
}

// The vault folder, made when the vault is open and a drive is there to
// hold it.
Task<void> ensureFolder(VaultServices& s) {
  vault::VaultFiles* files = s.files ? s.files() : nullptr;
  // Nothing to do without a drive, while the vault is locked, or when the folder already exists.
  if (!files || !s.vault->unlocked() || files->folder()) co_return;
  co_await files->ensureFolder();
  // The state sent when the vault opened had no folder yet.
  if (EventSink* events = s.core->events.load()) events->emit("vault-changed", stateOf(s));
}

Json outcomeJson(const vault::VaultFiles::MoveOutcome& outcome) {
  // Includes the copies count besides the files and folders counts.
  return Json{{"files", outcome.files}, {"folders", outcome.folders}, {"copies", outcome.copies}};
}

std::vector<std::string> idsOf(const Call& call) {
  std::vector<std::string> ids = call.args.list("ids");
  // Lists over 100,000 ids are refused before any work starts.
  if (ids.size() > kMaxIds) throw Error("dados inválidos");
  return ids;
}

}  // namespace

void registerVaultCommands(CommandTable& table, VaultServices& services) {
  // The hooks and commands keep this address, so `services` must outlive both the table's commands
  // and the context's hooks.
  VaultServices* s = &services;
  CoreContext* ctx = services.core;

  ctx->decorateItems = [s](std::vector<engine::DriveItem> items) { return s->vault->decorate(std::move(items)); };
  ctx->vaultUnlocked = [s] { return s->vault->unlocked(); };
  // Folder creation and edits go through the vault's files, so they fail through filesOf while no
  // drive is open.
  ctx->createFolder = [s](std::string name, std::string parentId) -> Task<engine::DriveItem> {
    co_return co_await filesOf(*s).createFolder(std::move(name), std::move(parentId));
  };
  ctx->updateItem = [s](std::string id, Json patch) -> Task<engine::DriveItem> {
    co_return co_await filesOf(*s).update(std::move(id), std::move(patch));
  };
  // Locking, unlocking and records from other devices change what the views
  // show: the list is published again so the page asks for its rows anew.
  services.vault->subscribe([s, ctx] {
    if (EventSink* events = ctx->events.load()) events->emit("vault-changed", stateOf(*s));
    publishItems(*ctx, ctx->items, ctx->syncing);
  });

  // Only reads state; it does not fail for a missing drive, since stateOf checks for one.
  table.add({.name = "vault_state", .runs = Runs::Engine, .task = [s](Call) -> Task<Reply> {
               co_return Reply::value(stateOf(*s));
             }});
  table.add({.name = "vault_create",
             .args = {{"password", ArgType::String}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               std::string password = call.args.str("password");
               co_await s->vault->create(std::move(password));
               // Runs only after create succeeds; a thrown create skips both the folder and the
               // reply.
               co_await ensureFolder(*s);
               co_return Reply::value(stateOf(*s));
             }});
  table.add({.name = "vault_unlock",
             .args = {{"password", ArgType::String}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               std::string password = call.args.str("password");
               co_await s->vault->unlock(std::move(password));
               co_await ensureFolder(*s);
               co_return Reply::value(stateOf(*s));
             }});
  table.add({.name = "vault_lock", .runs = Runs::Engine, .task = [s](Call) -> Task<Reply> {
               s->vault->lock();
               co_return Reply::value(stateOf(*s));
             }});
  table.add({.name = "vault_change_password",
             .args = {{"current", ArgType::String}, {"next", ArgType::String}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               std::string current = call.args.str("current");
               std::string next = call.args.str("next");
               co_await s->vault->changePassword(std::move(current), std::move(next));
               co_return Reply::value(stateOf(*s));
             }});
  table.add({.name = "vault_reset_info", .runs = Runs::Engine, .task = [s](Call) -> Task<Reply> {
               // Example: a subtree of one folder and two files of 3 and 5 bytes, none special,
               // gives items 3, files 2, size 8. With no drive, all three are 0 instead of an
               // error.
               int64_t files = 0, items = 0, size = 0;
               if (vault::VaultFiles* f = s->files ? s->files() : nullptr) {
                 for (const engine::DriveItem& i : f->subtree()) {
                   // Special items are left out of every count.
                   if (i.special) continue;
                   ++items;
                   if (i.isFile()) {
                     ++files;
                     size += i.size;
                   }
                 }
               }
               co_return Reply::value(Json{{"files", files}, {"items", items}, {"size", size}});
             }});
  table.add({.name = "vault_reset", .runs = Runs::Engine, .task = [s](Call) -> Task<Reply> {
               // Unlike vault_reset_info, the reset needs a drive and fails through filesOf
               // without one.
               co_await filesOf(*s).resetAll();
               co_return Reply::value(stateOf(*s));
             }});
  table.add({.name = "vault_presence",
             .args = {{"inside", ArgType::Bool}, {"visible", ArgType::Bool}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               s->vault->setWindowVisible(call.args.boolean("visible"));
               s->vault->setInside(call.args.boolean("inside"));
               co_return Reply::null();
             }});
  table.add({.name = "vault_move_in",
             .args = {{"ids", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               // Ids are checked before the drive is looked up, so an over-long list fails with
               // the invalid-data error even without a drive.
               std::vector<std::string> ids = idsOf(call);
               vault::VaultFiles& files = filesOf(*s);
               const vault::VaultFiles::MoveOutcome outcome = co_await files.moveIn(std::move(ids));
               co_return Reply::value(outcomeJson(outcome));
             }});
  table.add({.name = "vault_move_out",
             .args = {{"ids", ArgType::StringList}, {"targetId", ArgType::String}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               std::vector<std::string> ids = idsOf(call);
               std::string target = call.args.str("targetId");
               vault::VaultFiles& files = filesOf(*s);
               const vault::VaultFiles::MoveOutcome outcome = co_await files.moveOut(std::move(ids), std::move(target));
               co_return Reply::value(outcomeJson(outcome));
             }});
  table.add({.name = "vault_delete",
             .args = {{"ids", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [s](Call call) -> Task<Reply> {
               std::vector<std::string> ids = idsOf(call);
               co_await filesOf(*s).deleteItems(std::move(ids));
               co_return Reply::null();
             }});
}

}  // namespace vantor::bridge
