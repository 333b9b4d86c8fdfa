/*
 * Registers the drive's action commands and the search history. drive_plan works out an ActionPlan
 * from the published snapshot so the page can show warnings and refusals. drive_apply builds the
 * same plan again from the drive's current items and runs it: first the item changes, all or none,
 * then the creations in order, then the permanent deletions. The answer carries the plan's undo
 * changes, which the page may later send back to drive_undo. The folder picker, unique naming and
 * search history read from the same snapshot and the device preferences, and demo mode keys its
 * preferences separately.
 */
#include "bridge/action_commands.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/settings.h"
#include "engine/sync/drive.h"
#include "engine/view/actions.h"
#include "engine/view/names.h"
#include "engine/view/search.h"
#include "engine/view/view.h"

namespace vantor::bridge {
namespace {

using engine::ActionPlan;
using engine::DriveSnapshot;
using engine::ItemChange;
using engine::ItemIndex;
using engine::kRootId;

// Caps every id, name and undo list a request may carry.
constexpr size_t kMaxIds = 100'000;
constexpr const char* kNoDrive = "Sem conexão com o Telegram";
constexpr const char* kInvalid = "dados inválidos";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Listing works from the live drive or from the sample data.
void requireList(const CoreContext& ctx) {
  if (!ctx.drive && !ctx.sample) throw Error(kNoDrive);
}

// Changes need an open drive; sample data alone is refused.
engine::Drive& requireDrive(const CoreContext& ctx) {
  if (!ctx.drive || !ctx.drive->isOpen()) throw Error(kNoDrive);
  return *ctx.drive;
}

// The published list as the page sees it, shared with the views.
std::shared_ptr<const DriveSnapshot> publishedSnapshot(CoreContext& ctx) {
  // The snapshot is rebuilt only when the item list's version has moved on from the published one;
  // the previous snapshot is handed to build.
  if (!ctx.view.snapshot() || ctx.view.version() != ctx.itemsVersion)
    ctx.view.setSnapshot(DriveSnapshot::build(ctx.items, ctx.locale, ctx.view.snapshot().get()),
                         ctx.itemsVersion);
  return ctx.view.snapshot();
}

// What the drive holds right now: a change applied a moment ago may not be
// published yet, and a plan that is about to run must see it.
std::shared_ptr<const DriveSnapshot> currentSnapshot(CoreContext& ctx, engine::Drive& drive) {
  return DriveSnapshot::build(drive.items(), ctx.locale);
}

std::string prefKey(const CoreContext& ctx, std::string_view name) {
  // Demo mode keeps its preferences under a separate prefix, so they never mix with the real ones.
  return std::string(ctx.demo ? "vantor-demo." : "vantor.") + std::string(name);
}

// The interface language the page chose ("pt", "en", "es"; the key is the
// same in demo mode), which names copies; the context's locale otherwise.
std::string interfaceLanguage(CoreContext& ctx) {
  if (ctx.prefs)
    if (auto lang = ctx.prefs->get("vantor.lang"); lang && !lang->empty()) return *lang;
  return ctx.locale;
}

bool confirmTrashSetting(CoreContext& ctx) {
  // With no preferences, no stored settings or text that does not parse, trashing asks for no
  // confirmation.
  if (!ctx.prefs) return false;
  auto text = ctx.prefs->get(prefKey(ctx, "settings"));
  if (!text) return false;
  auto json = parseJson(*text);
  return json && engine::settingsFromJson(*json).confirmTrash;
}

std::vector<std::string> checkedIds(const Call& call) {
  std::vector<std::string> ids = call.args.list("ids");
  // Larger lists are refused outright rather than cut short.
  if (ids.size() > kMaxIds) throw Error(kInvalid);
  return ids;
}

// A default Message makes a refusal with no text; drive_apply answers that with done false rather
// than an error.
ActionPlan refusedPlan(engine::Message why = {}) {
  ActionPlan plan;
  plan.refused = std::move(why);
  return plan;
}

ActionPlan planNewFolder(const DriveSnapshot& s, std::string_view parentId, std::string_view typed,
                         const engine::UploadReservations* uploads) {
  // The typed name is checked before the parent, so a bad name is reported even under a missing
  // folder.
  const engine::CheckedName checked = engine::checkTypedName(typed);
  if (checked.problem != engine::NameProblem::None) return refusedPlan(engine::Message{checked.text, {}, {}});
  // The root needs no lookup; any other parent must exist and be a folder.
  if (parentId != kRootId) {
    auto parent = s.find(parentId);
    if (!parent || !s.item(*parent).isFolder())
      return refusedPlan(engine::Message{"Pasta não encontrada.", {}, {}});
  }
  ActionPlan plan;
  engine::CreateStep step;
  step.kind = engine::CreateStep::Kind::Folder;
  // The reservations of uploads in progress count as taken names, so the folder cannot clash with
  // a file still arriving.
  step.name = engine::newFolderName(s, parentId, checked.name, uploads);
  step.parentId = std::string(parentId);
  // A name taken there is made unique; the user is told, not left to find
  // "Documentos (1)" later.
  if (step.name != checked.name)
    plan.toast =
        engine::Message{"Já havia “{0}” aqui: a pasta foi criada como “{1}”", {checked.name, step.name}, {}};
  plan.creates.push_back(std::move(step));
  return plan;
}

// The plan of the page's request. Without a name (rename) or a target
// (move), only the automatic-folder warning is worked out: the page shows
// it before its own name dialog or folder picker.
ActionPlan makePlan(CoreContext& ctx, const DriveSnapshot& s, const Call& call, int64_t now,
                    const engine::UploadReservations* uploads) {
  const std::string action = call.args.str("action");
  const std::vector<std::string> ids = checkedIds(call);
  const std::optional<std::string> target = call.args.optStr("targetId");
  const std::optional<std::string> name = call.args.optStr("name");
  // With no ids, first is empty text.
  const std::string first = ids.empty() ? std::string() : ids.front();

  if (action == "rename") {
    if (!name) {
      ActionPlan plan;
      plan.confirm = engine::automaticWarning(s, ids, engine::ActionKind::Rename);
      return plan;
    }
    // A rename acts only on the first id.
    if (!s.find(first)) return refusedPlan(engine::Message{"Item não encontrado.", {}, {}});
    return engine::planRename(s, first, *name);
  }
  if (action == "move" || action == "drag_move") {
    if (!target) {
      ActionPlan plan;
      plan.confirm = engine::automaticWarning(s, ids, engine::ActionKind::Move);
      return plan;
    }
    return action == "move" ? engine::planMove(s, ids, *target) : engine::planDragMove(s, ids, *target);
  }
  if (action == "copy") {
    // When no target is given or canCopy refuses, the refusal is silent.
    if (!target || !engine::canCopy(s, ids)) return refusedPlan();
    // Copies go to the drive outside the vault only.
    if (auto t = s.find(*target); t && (s.inVault(*t) || !s.item(*t).isFolder())) return refusedPlan();
    return engine::planCopy(s, ids, *target, uploads);
  }
  // Copies are named in the page's language, which may differ from the context's locale.
  if (action == "duplicate") return engine::planDuplicate(s, ids, interfaceLanguage(ctx));
  if (action == "star") return engine::planStar(s, ids);
  // The current time and the confirmation setting both go into the trash plan.
  if (action == "trash") return engine::planTrash(s, ids, now, confirmTrashSetting(ctx));
  if (action == "restore") return engine::planRestore(s, ids);
  if (action == "delete") return engine::planDeleteForever(s, ids);
  if (action == "empty_trash") return engine::planEmptyTrash(s);
  if (action == "customise")
    return engine::planCustomise(s, first, call.args.optStr("color"), call.args.optStr("icon"));
  if (action == "new_folder")
    return planNewFolder(s, target.value_or(std::string(kRootId)), name.value_or(""), uploads);
  // Unknown actions are refused with the generic message.
  throw Error(kInvalid);
}

Json patchOf(const ItemChange& change) {
  Json patch = engine::toJson(change);
  // The id travels as its own argument, so only the changed fields remain in the patch.
  patch.erase("id");
  return patch;
}

Task<void> applyChange(CoreContext& ctx, engine::Drive& drive, const ItemChange& change) {
  std::string id = change.id;
  Json patch = patchOf(change);
  // A context hook, when set, takes the place of the drive's own update.
  if (ctx.updateItem)
    co_await ctx.updateItem(std::move(id), std::move(patch));
  else
    co_await drive.update(std::move(id), std::move(patch));
}

// Runs the plan's steps in order; answers what the page shows afterwards.
Task<Json> runPlan(CoreContext& ctx, engine::Drive& drive, ActionPlan plan) {
  // Item changes: all or none. What went through is put back when a later
  // one fails, so the user never finds half a selection moved or trashed.
  size_t applied = 0;
  std::exception_ptr failure;
  try {
    // applied counts the changes that went through; when one throws, it is the index of the
    // failing change.
    for (; applied < plan.changes.size(); ++applied) co_await applyChange(ctx, drive, plan.changes[applied]);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Rolls back in reverse order: with three changes where the third fails, applied is 2, so
    // undo[1] runs and then undo[0]. Positions with no undo entry are skipped.
    for (size_t i = applied; i-- > 0;) {
      if (i >= plan.undo.size()) continue;
      try {
        co_await applyChange(ctx, drive, plan.undo[i]);
      } catch (...) {
        // Putting back is best effort; the first error is the one to report.
      }
    }
    // The original failure is rethrown once the rollback is done, whatever the rollback's own
    // errors.
    std::rethrow_exception(failure);
  }

  // Creations stop at the first failure; what was made stays (a copy that
  // got halfway keeps its copies).
  Json created = Json::array();
  std::vector<std::string> createdIds;
  for (const auto& step : plan.creates) {
    std::string parent = step.parentId;
    // A step may name an earlier step as its parent, so a copied folder's contents land in the new
    // folder; an index that has not been created yet is refused.
    if (step.parentStep) {
      if (*step.parentStep >= createdIds.size()) throw Error(kInvalid);
      parent = createdIds[*step.parentStep];
    }
    std::string stepName = step.name;
    engine::DriveItem item;
    if (step.kind == engine::CreateStep::Kind::Folder) {
      // Every argument is a named local: no temporaries inside co_await.
      std::optional<std::string> noRole;
      item = co_await drive.createFolder(std::move(stepName), std::move(parent), std::move(noRole));
      // The colour is set by a separate update after the folder exists; if that update fails, the
      // item from createFolder is kept.
      if (step.color) {
        std::string id = item.id;
        Json patch = Json{{"color", *step.color}};
        try {
          item = co_await drive.update(std::move(id), std::move(patch));
        } catch (...) {
          // The copy is there; only its colour is missing.
        }
      }
    } else {
      std::string source = step.sourceId;
      std::optional<std::string> where = std::move(parent);
      item = co_await drive.duplicate(std::move(source), std::move(stepName), std::move(where));
    }
    createdIds.push_back(item.id);
    created.push_back(engine::toJson(item));
  }

  // Permanent deletions run last, after every change and creation has succeeded.
  if (!plan.deleteIds.empty()) {
    std::vector<std::string> ids = plan.deleteIds;
    co_await drive.deleteForever(std::move(ids));
  }

  Json undo = Json::array();
  for (const auto& c : plan.undo) undo.push_back(engine::toJson(c));
  // The page needs done, undo and created on every answer; toast, undoneToast and vaultIds appear
  // only when the plan has them.
  Json out{{"done", true}, {"undo", std::move(undo)}, {"created", std::move(created)}};
  if (!plan.toast.empty()) out["toast"] = engine::toJson(plan.toast);
  if (!plan.undoneToast.empty()) out["undoneToast"] = engine::toJson(plan.undoneToast);
  if (!plan.vaultIds.empty()) out["vaultIds"] = plan.vaultIds;
  co_return out;
}

Json notDone(const ActionPlan& plan) {
  // The same shape as a completed answer, with empty lists, so the page reads both the same way.
  Json out{{"done", false}, {"undo", Json::array()}, {"created", Json::array()}};
  if (!plan.vaultIds.empty()) out["vaultIds"] = plan.vaultIds;
  return out;
}

// The vault folder that holds item `i` (nullopt outside the vault).
std::optional<ItemIndex> vaultOf(const DriveSnapshot& s, ItemIndex i) {
  std::optional<ItemIndex> cur = i;
  // The walk stops after kMaxDepth plus one levels, or when an item has no parent.
  for (int level = 0; cur && level <= engine::kMaxDepth; ++level) {
    const auto& item = s.item(*cur);
    if (item.special && *item.special == engine::kRoleVault) return cur;
    cur = s.parent(*cur);
  }
  return std::nullopt;
}

Json folderPicker(const DriveSnapshot& s, std::string folderId, const std::vector<std::string>& ids,
                  bool forMove) {
  // Moving something out of the vault's tree is the vault's own affair:
  // the picker stays inside it, with the vault as its top.
  std::optional<ItemIndex> vault;
  if (forMove)
    for (const auto& id : ids)
      if (auto i = s.find(id); i && s.inVault(*i) && (vault = vaultOf(s, *i))) break;
  const std::string top = vault ? s.item(*vault).id : std::string(kRootId);

  // A folder that is gone, in the trash or outside the picker's tree falls
  // back to the top.
  bool usable = folderId == top;
  // When the top is the vault, the root is never usable and falls back to the vault.
  if (!usable && folderId != kRootId) {
    if (auto f = s.find(folderId)) {
      const bool folder = s.item(*f).isFolder() && s.live(*f);
      // Inside a vault the folder must lie within it; otherwise it must not be in any vault.
      usable = folder && (vault ? s.isWithin(*f, top) : !s.inVault(*f));
    }
  }
  if (!usable) folderId = top;

  Json rows = Json::array();
  for (ItemIndex i : engine::pickerFolders(s, folderId, ids)) rows.push_back(engine::toJson(s.item(i)));
  const bool atTop = folderId == top;
  Json folder{{"id", folderId}, {"top", atTop}};
  if (atTop) {
    folder["name"] = vault ? "Cofre" : "Meu Drive";
    folder["parentId"] = nullptr;
  } else {
    // Not at the top means the folder was found above, so this lookup succeeds.
    const auto& item = s.item(*s.find(folderId));
    folder["name"] = item.name;
    folder["parentId"] = item.parentId;
  }
  Json blocked = nullptr;
  // Only moves report why the shown folder cannot take the selection.
  if (forMove)
    if (auto why = engine::moveBlocked(s, ids, folderId)) blocked = engine::toJson(*why);
  return Json{{"folder", std::move(folder)}, {"rows", std::move(rows)}, {"blocked", std::move(blocked)}};
}

// drive_plan and drive_apply share these arguments, so a preview and its application read the same
// request.
const std::vector<ArgSpec> kPlanArgs = {{"action", ArgType::String},      {"ids", ArgType::StringList},
                                        {"targetId", ArgType::OptString}, {"name", ArgType::OptString},
                                        {"color", ArgType::OptString},    {"icon", ArgType::OptString}};

}  // namespace

void registerActionCommands(CommandTable& table, CoreContext& context,
                            const engine::UploadReservations* uploads) {
  // Handlers keep this pointer, so the context must outlive the table.
  CoreContext* ctx = &context;
  table.add({.name = "drive_plan",
             .args = kPlanArgs,
             .runs = Runs::Engine,
             .task = [ctx, uploads](Call call) -> Task<Reply> {
               requireList(*ctx);
               // Previews use the published snapshot, the list the page is showing.
               auto snapshot = publishedSnapshot(*ctx);
               co_return Reply::value(engine::toJson(makePlan(*ctx, *snapshot, call, nowMs(), uploads)));
             }});
  table.add({.name = "drive_apply",
             .args = kPlanArgs,
             .runs = Runs::Engine,
             .task = [ctx, uploads](Call call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               // Applying plans against the drive's items right now, including changes not yet
               // published.
               auto snapshot = currentSnapshot(*ctx, drive);
               ActionPlan plan = makePlan(*ctx, *snapshot, call, nowMs(), uploads);
               // A refusal with text becomes an error with that text; a silent refusal or an empty
               // plan answers done false.
               if (plan.refused && !plan.refused->empty())
                 throw Error(plan.refused->text, plan.refused->args);
               if (plan.refused || plan.empty()) co_return Reply::value(notDone(plan));
               Json answer = co_await runPlan(*ctx, drive, std::move(plan));
               co_return Reply::value(std::move(answer));
             }});
  table.add({.name = "drive_undo",
             .args = {{"undo", ArgType::Any}},
             .runs = Runs::Engine,
             .task = [ctx](Call call) -> Task<Reply> {
               engine::Drive& drive = requireDrive(*ctx);
               const Json& list = call.args.json("undo");
               // Anything but an array, or an array longer than kMaxIds, is refused before any
               // change is read.
               if (!list.is_array() || list.size() > kMaxIds) throw Error(kInvalid);
               std::vector<ItemChange> undo;
               for (const Json& j : list) {
                 auto change = engine::itemChangeFromJson(j);
                 // One change that does not parse refuses the whole list, before any is applied.
                 if (!change) throw Error(kInvalid);
                 undo.push_back(std::move(*change));
               }
               auto snapshot = currentSnapshot(*ctx, drive);
               // Only the changes applicableUndo keeps for the current snapshot are applied, one
               // at a time, in its order.
               for (const ItemChange& change : engine::applicableUndo(*snapshot, undo))
                 co_await applyChange(*ctx, drive, change);
               co_return Reply::null();
             }});
  table.add(
      {.name = "drive_folders",
       .args = {{"folderId", ArgType::String}, {"ids", ArgType::StringList}, {"purpose", ArgType::String}},
       .runs = Runs::Engine,
       .task = [ctx](Call call) -> Task<Reply> {
         requireList(*ctx);
         const std::string purpose = call.args.str("purpose");
         // Any purpose other than move or copy is refused; only move limits the picker to a vault
         // and reports blocks.
         if (purpose != "move" && purpose != "copy") throw Error(kInvalid);
         auto snapshot = publishedSnapshot(*ctx);
         co_return Reply::value(
             folderPicker(*snapshot, call.args.str("folderId"), checkedIds(call), purpose == "move"));
       }});
  table.add({.name = "drive_unique_names",
             .args = {{"parentId", ArgType::String}, {"names", ArgType::StringList}},
             .runs = Runs::Engine,
             .task = [ctx, uploads](Call call) -> Task<Reply> {
               requireList(*ctx);
               const std::vector<std::string> names = call.args.list("names");
               if (names.size() > kMaxIds) throw Error(kInvalid);
               auto snapshot = publishedSnapshot(*ctx);
               engine::TakenNames taken =
                   engine::takenNames(*snapshot, call.args.str("parentId"), {}, uploads);
               Json out = Json::array();
               for (const auto& name : names) {
                 if (name.empty()) throw Error(kInvalid);
                 std::string unique = engine::uniqueName(name, taken);
                 // Each result is added to the taken set, so a request for "a.txt" twice gets two
                 // different names.
                 taken.insert(engine::collisionKey(unique));
                 out.push_back(std::move(unique));
               }
               co_return Reply::value(std::move(out));
             }});

  // The search box's history lives in the device's preferences.
  auto history = [ctx]() -> std::vector<std::string> {
    // Without preferences the history is empty.
    if (!ctx->prefs) return {};
    auto stored = ctx->prefs->get(prefKey(*ctx, engine::kRecentSearchesKey));
    return stored ? engine::recentSearchesFromJson(*stored) : std::vector<std::string>{};
  };
  auto store = [ctx](const std::vector<std::string>& list) {
    // Without preferences the list is not kept, though each command still answers with it.
    if (ctx->prefs)
      ctx->prefs->set(prefKey(*ctx, engine::kRecentSearchesKey), engine::recentSearchesToJson(list));
  };
  table.add({.name = "search_recent", .runs = Runs::Engine, .task = [history](Call) -> Task<Reply> {
               co_return Reply::value(history());
             }});
  table.add({.name = "search_remember",
             .args = {{"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [history, store](Call call) -> Task<Reply> {
               // The updated list is saved and also sent back, so the page never has to ask again.
               auto list = engine::rememberSearch(history(), call.args.str("text"));
               store(list);
               co_return Reply::value(list);
             }});
  table.add({.name = "search_forget",
             .args = {{"text", ArgType::String}},
             .runs = Runs::Engine,
             .task = [history, store](Call call) -> Task<Reply> {
               auto list = engine::forgetSearch(history(), call.args.str("text"));
               store(list);
               co_return Reply::value(list);
             }});
  table.add({.name = "search_clear", .runs = Runs::Engine, .task = [store](Call) -> Task<Reply> {
               store({});
               co_return Reply::value(Json::array());
             }});
}

}  // namespace vantor::bridge
