/*
 * Turns the user's file requests into ActionPlan values read from one DriveSnapshot, without
 * changing the snapshot. Most planners first pass the requested ids through resolve, which drops
 * unknown and repeated ids. They then fill changes, undo, creates or deleteIds and attach a toast
 * and, when needed, a Confirmation. When a request cannot run they set refused instead, with an
 * explanatory text or an empty Message. planMove and planDragMove share planMoveWith and
 * movedToast, while copy and duplicate pick new names with uniqueName against TakenNames sets that
 * grow as each name is chosen. The toJson overloads and itemChangeFromJson convert these types for
 * the bridge.
 */
#include "engine/view/actions.h"

#include <algorithm>
#include <unordered_set>

namespace vantor::engine {
namespace {

constexpr std::string_view kCollision = "Já existe um item com esse nome nesta pasta.";
constexpr std::string_view kIntoItself = "Não é possível mover uma pasta para dentro dela mesma.";

// Copies the views into owned strings; `action` is the toast button label and stays empty for
// messages without a button.
Message msg(std::string_view text, std::vector<std::string> args = {}, std::string_view action = {}) {
  return Message{std::string(text), std::move(args), std::string(action)};
}

Message refusal(std::string_view text, std::vector<std::string> args = {}) { return msg(text, std::move(args)); }

// The selected items that exist, each once, in selection order.
std::vector<ItemIndex> resolve(const DriveSnapshot& s, const std::vector<std::string>& ids) {
  std::vector<ItemIndex> out;
  std::unordered_set<ItemIndex> seen;
  // An id the snapshot cannot find is dropped, and a repeated id keeps only its first position, so
  // ids a, b, a, x (x unknown) give the indexes of a then b.
  for (const auto& id : ids)
    if (auto i = s.find(id); i && seen.insert(*i).second) out.push_back(*i);
  return out;
}

// "“name” …" for one item, "{n} itens …" for several.
Message oneOrMany(const DriveSnapshot& s, const std::vector<ItemIndex>& items, std::string_view one,
                  std::string_view many, std::vector<std::string> extra = {}, std::string_view action = {}) {
  std::vector<std::string> args;
  // With one item {0} is its name; otherwise {0} is the count, so three items give "3". The extra
  // arguments follow as {1}, {2}, …
  args.push_back(items.size() == 1 ? s.item(items[0]).name : std::to_string(items.size()));
  args.insert(args.end(), extra.begin(), extra.end());
  return msg(items.size() == 1 ? one : many, std::move(args), action);
}

// Whether `folderId` is one of `items` or lies below one of them.
bool insideAny(const DriveSnapshot& s, const std::vector<ItemIndex>& items, std::string_view folderId) {
  // The top level is not an item and lies under nothing, so a move to it is never "into itself".
  if (folderId == kRootId) return false;
  auto target = s.find(folderId);
  if (!target) return false;
  // Files are skipped because nothing lies below a file; each selected folder is tested with
  // isWithin against its id.
  for (ItemIndex i : items)
    if (s.item(i).isFolder() && s.isWithin(*target, s.item(i).id)) return true;
  return false;
}

// Walks up from `parentId` toward the top level. It fails on a missing ancestor, one in the vault,
// a non-folder, or a trashed folder not in `restoring`. Example: for a file in trashed folder F
// whose parent is the top level, the result is true only when F's id is in `restoring`.
bool parentWillBeVisible(const DriveSnapshot& s, std::string_view parentId,
                         const std::unordered_set<std::string>& restoring) {
  std::string_view cur = parentId;
  // The level bound ends a parent chain that loops or is deeper than kMaxDepth, and such a chain
  // counts as not visible.
  for (int level = 0; level <= kMaxDepth; ++level) {
    if (cur == kRootId) return true;
    auto i = s.find(cur);
    if (!i || s.inVault(*i) || !s.item(*i).isFolder()) return false;
    if (s.item(*i).trashed() && !restoring.count(s.item(*i).id)) return false;
    cur = s.item(*i).parentId;
  }
  return false;
}

}  // namespace

// An unknown id gives an empty title, so a template argument built from it is blank instead of
// failing.
std::string folderTitle(const DriveSnapshot& s, std::string_view folderId) {
  if (folderId == kRootId) return "Meu Drive";
  auto i = s.find(folderId);
  return i ? s.item(*i).name : std::string();
}

std::optional<Confirmation> automaticWarning(const DriveSnapshot& s, const std::vector<std::string>& ids,
                                             ActionKind action) {
  bool backupSelf = false, backupContent = false, pcSelf = false, pcContent = false;
  // `self` separates the automatic folder itself ("Esta pasta…") from content that lies under one
  // ("Isto…"). Flags from all resolved items are combined before a text is chosen.
  for (ItemIndex i : resolve(s, ids)) {
    AutomaticOwner o = automaticOwner(s, i);
    if (o.kind == AutomaticKind::Backup) (o.self ? backupSelf : backupContent) = true;
    if (o.kind == AutomaticKind::Pc) (o.self ? pcSelf : pcContent) = true;
  }
  const bool trash = action == ActionKind::Trash;
  std::string_view text;
  // The first text that applies, backup before PC.
  if (trash && backupSelf)
    text = "Esta pasta é usada pelo Backup do celular. Se for para a lixeira, o backup cria uma pasta nova, mas as "
           "fotos já guardadas aqui não serão enviadas de novo.";
  else if (!trash && backupSelf)
    text = "Esta pasta é usada pelo Backup do celular. O backup vai continuar usando ela mesmo com outro nome ou em "
           "outro lugar.";
  else if (trash && backupContent)
    text = "Isto faz parte do Backup do celular. O que for para a lixeira não será enviado de novo pelo celular.";
  else if (trash && pcSelf)
    text = "Esta pasta está sincronizada com uma pasta do computador. Se for para a lixeira, o Pelagon cria outra e "
           "envia tudo de novo.";
  else if (trash && pcContent)
    text = "Isto está sincronizado com o computador. Se apagar só aqui, volta na próxima sincronização. Para apagar "
           "de vez, apague no computador.";
  else if (!trash && pcSelf)
    text = "Esta pasta está sincronizada com o computador. A sincronização continua usando ela mesmo com outro nome "
           "ou em outro lugar.";
  else if (!trash && pcContent)
    text = "Isto está sincronizado com o computador. Mudanças feitas só aqui podem ser desfeitas na próxima "
           "sincronização.";
  // Nothing automatic gives no dialog, and neither do some flag combinations: a rename or move of
  // backup content alone matches no branch.
  if (text.empty()) return std::nullopt;
  Confirmation c;
  c.title = "Pasta automática";
  c.body.push_back(msg(text));
  // Trash is the only kind not named here, so it takes the last arm.
  c.button = action == ActionKind::Rename ? "Renomear mesmo assim"
             : action == ActionKind::Move ? "Mover mesmo assim"
                                          : "Mover para a lixeira";
  // Sending things to the trash is the destructive one of the three.
  c.danger = trash;
  return c;
}

std::string newFolderName(const DriveSnapshot& s, std::string_view parentId, std::string_view typed,
                          const UploadReservations* reservations) {
  // The typed text is trimmed and then made unique among the parent's names and any upload
  // reservations. A reservation therefore blocks a name just as an existing item does.
  return uniqueName(trimText(typed), takenNames(s, parentId, {}, reservations));
}

ActionPlan planRename(const DriveSnapshot& s, std::string_view id, std::string_view typed) {
  ActionPlan plan;
  auto i = s.find(id);
  // An unknown id yields an empty plan with no refusal, so nothing happens and nothing is shown.
  if (!i) return plan;
  CheckedName checked = checkTypedName(typed);
  if (checked.problem != NameProblem::None) {
    // The problem text from checkTypedName becomes the refusal shown to the user.
    plan.refused = refusal(checked.text);
    return plan;
  }
  const DriveItem& item = s.item(*i);
  // An unchanged name gives an empty plan: no update, no undo, no toast.
  if (checked.name == item.name) return plan;
  // No automatic numbering on rename: a taken name is refused.
  if (takenNames(s, item.parentId, item.id).count(collisionKey(checked.name))) {
    plan.refused = refusal(kCollision);
    return plan;
  }
  // One change and one matching undo entry, which restores the old name.
  plan.changes.push_back(ItemChange{.id = item.id, .name = checked.name});
  plan.undo.push_back(ItemChange{.id = item.id, .name = item.name});
  plan.confirm = automaticWarning(s, {item.id}, ActionKind::Rename);
  return plan;
}

// Three outcomes: an empty Message (block silently) when nothing resolves or every item is already
// in the target, the "into itself" text, or nullopt to allow. The "into itself" check runs first,
// so it wins when both apply.
std::optional<Message> moveBlocked(const DriveSnapshot& s, const std::vector<std::string>& ids,
                                   std::string_view targetId) {
  auto items = resolve(s, ids);
  if (items.empty()) return Message{};
  if (insideAny(s, items, targetId)) return msg(kIntoItself);
  if (std::all_of(items.begin(), items.end(), [&](ItemIndex i) { return s.item(i).parentId == targetId; }))
    return Message{};
  return std::nullopt;
}

std::vector<ItemIndex> pickerFolders(const DriveSnapshot& s, std::string_view folderId,
                                     const std::vector<std::string>& movedIds) {
  std::vector<ItemIndex> rows;
  const std::unordered_set<std::string> moved(movedIds.begin(), movedIds.end());
  // Files and the moved items themselves are skipped, so a folder being moved is never offered as
  // its own destination.
  for (ItemIndex i : s.children(folderId)) {
    const DriveItem& it = s.item(i);
    // Live children are untrashed; the vault folder shows only from inside.
    if (!it.isFolder() || moved.count(it.id)) continue;
    // At the top level, vault items are hidden, so the vault's tree is only reachable once the
    // picker is already inside it.
    if (folderId == kRootId && s.inVault(i)) continue;
    rows.push_back(i);
  }
  sortRows(s, rows, FolderSort{}, false);
  return rows;
}

namespace {

// Checks run in a fixed order. A missing target gives a silent refusal, then moving into itself is
// refused with text, then items already in the target are dropped. If none remain, the refusal is
// again silent.
ActionPlan planMoveWith(const DriveSnapshot& s, const std::vector<std::string>& ids, std::string_view targetId) {
  ActionPlan plan;
  auto items = resolve(s, ids);
  if (targetId != kRootId && !s.find(targetId)) {
    plan.refused = Message{};
    return plan;
  }
  if (insideAny(s, items, targetId)) {
    plan.refused = msg(kIntoItself);
    return plan;
  }
  // Unlike moveBlocked, which blocks only when all items are already there, items already in the
  // target are dropped and the rest still move.
  std::erase_if(items, [&](ItemIndex i) { return s.item(i).parentId == targetId; });
  if (items.empty()) {
    plan.refused = Message{};
    return plan;
  }
  TakenNames taken = takenNames(s, targetId);
  for (ItemIndex i : items) {
    const DriveItem& item = s.item(i);
    // The item is not yet in the target, so it never collides with itself.
    std::string name = uniqueName(item.name, taken);
    // Each chosen name joins `taken`, so two "Notas" moved together into one folder get different
    // names.
    taken.insert(collisionKey(name));
    ItemChange change{.id = item.id, .parentId = std::string(targetId)};
    // `name` is set only when it changed, so toJson leaves it out and movedToast counts renames by
    // its presence.
    if (name != item.name) change.name = name;
    plan.changes.push_back(std::move(change));
    // Undo always carries both the old name and the old parent, even when the name stayed the
    // same.
    plan.undo.push_back(ItemChange{.id = item.id, .name = item.name, .parentId = item.parentId});
  }
  // Uses the original ids, so an automatic folder dropped as already in the target still triggers
  // the dialog.
  plan.confirm = automaticWarning(s, ids, ActionKind::Move);
  plan.undoneToast = msg("Movimento desfeito");
  return plan;
}

// The toast of a move. A name made unique in the target (a "Documentos"
// already there) is said, never changed silently.
Message movedToast(const DriveSnapshot& s, const ActionPlan& plan, std::string_view targetId, bool dragged) {
  std::vector<ItemIndex> moved;
  const ItemChange* renamed = nullptr;
  size_t renames = 0;
  for (const auto& c : plan.changes) {
    // Each change id came from resolve on this same snapshot, so find succeeds here.
    moved.push_back(*s.find(c.id));
    if (c.name) {
      // Only the last renamed change is kept; it is read only when a single item moved, where it
      // is that item.
      renamed = &c;
      ++renames;
    }
  }
  const std::string target = folderTitle(s, targetId);
  // Drag toasts name only the target. For example, 3 items with 1 renamed give "Movido para "X" (1
  // com nome novo, …)".
  if (dragged) {
    if (renames == 0) return msg("Movido para \"{0}\"", {target}, "Desfazer");
    if (moved.size() == 1)
      return msg("Movido para \"{0}\" como \"{1}\"", {target, *renamed->name}, "Desfazer");
    return msg("Movido para \"{0}\" ({1} com nome novo, porque o nome já existia lá)",
               {target, std::to_string(renames)}, "Desfazer");
  }
  if (renames == 0)
    return oneOrMany(s, moved, "“{0}” foi movido para “{1}”", "{0} itens movidos para “{1}”", {target},
                     "Desfazer");
  if (moved.size() == 1)
    return msg("“{0}” foi movido para “{1}” como “{2}”", {s.item(moved[0]).name, target, *renamed->name},
               "Desfazer");
  // Example: a dialog move of 3 items with 1 renamed gives the args "3", the target title and "1".
  return msg("{0} itens movidos para “{1}” ({2} com nome novo, porque o nome já existia lá)",
             {std::to_string(moved.size()), target, std::to_string(renames)}, "Desfazer");
}

}  // namespace

ActionPlan planMove(const DriveSnapshot& s, const std::vector<std::string>& ids, std::string_view targetId) {
  ActionPlan plan = planMoveWith(s, ids, targetId);
  if (plan.refused) return plan;
  // The toast is attached only to a plan that will run; a refused plan carries nothing else.
  plan.toast = movedToast(s, plan, targetId, false);
  return plan;
}

ActionPlan planDragMove(const DriveSnapshot& s, const std::vector<std::string>& ids, std::string_view targetId) {
  // Only folders accept a drop.
  if (auto t = s.find(targetId); targetId != kRootId && (!t || !s.item(*t).isFolder())) {
    ActionPlan plan;
    plan.refused = Message{};
    return plan;
  }
  // Same rules as the dialog: unique names, and never into itself.
  ActionPlan plan = planMoveWith(s, ids, targetId);
  if (plan.refused) return plan;
  // Undone like a move made in the dialog.
  plan.toast = movedToast(s, plan, targetId, true);
  return plan;
}

std::vector<ItemChange> applicableUndo(const DriveSnapshot& s, const std::vector<ItemChange>& undo) {
  std::vector<ItemChange> out;
  // Order is kept; entries for items that no longer exist, for example ones deleted for good
  // since, are dropped.
  for (const auto& c : undo)
    if (s.find(c.id)) out.push_back(c);
  return out;
}

bool canCopy(const DriveSnapshot& s, const std::vector<std::string>& ids) {
  auto items = resolve(s, ids);
  // False for an empty or wholly unknown selection and for any selection that contains an
  // automatic folder.
  return !items.empty() && std::none_of(items.begin(), items.end(), [&](ItemIndex i) { return isAutomaticFolder(s, i); });
}

ActionPlan planCopy(const DriveSnapshot& s, const std::vector<std::string>& ids, std::string_view targetId,
                    const UploadReservations* reservations) {
  ActionPlan plan;
  auto items = resolve(s, ids);
  // An empty selection or a missing target gives a silent refusal.
  if (items.empty() || (targetId != kRootId && !s.find(targetId))) {
    plan.refused = Message{};
    return plan;
  }
  // Children of every folder, untrashed, in list order.
  std::unordered_map<std::string_view, std::vector<ItemIndex>> kids;
  for (ItemIndex i = 0; i < s.size(); ++i)
    if (!s.item(i).trashed()) kids[s.item(i).parentId].push_back(i);

  // A pending copy: its source item, the step index of the folder copy that receives it (none at
  // top level), the name set of that destination and its nesting depth.
  struct Frame {
    ItemIndex source;
    std::optional<size_t> parentStep;
    TakenNames* taken;
    int depth;
  };
  TakenNames targetTaken = takenNames(s, targetId, {}, reservations);
  // Held by unique_ptr so the TakenNames pointers stored in frames stay valid while this vector
  // grows.
  std::vector<std::unique_ptr<TakenNames>> folderTaken;
  std::vector<Frame> stack;
  // Pushed in reverse so they are popped, and copied, in selection order.
  for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({*it, std::nullopt, &targetTaken, 0});
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    const DriveItem& src = s.item(f.source);
    CreateStep step;
    step.sourceId = src.id;
    // Names are unique only within their destination's set: targetTaken for the top level, or the
    // fresh set of the folder copy.
    step.name = uniqueName(src.name, *f.taken);
    f.taken->insert(collisionKey(step.name));
    step.parentStep = f.parentStep;
    // Only top-level steps name a parent id; nested steps point at the earlier step that created
    // their folder.
    if (!f.parentStep) step.parentId = std::string(targetId);
    if (src.isFile()) {
      step.kind = CreateStep::Kind::Duplicate;
      plan.creates.push_back(std::move(step));
      continue;
    }
    step.kind = CreateStep::Kind::Folder;
    step.color = src.color;
    plan.creates.push_back(std::move(step));
    // A folder's step is recorded before its children are pushed, so each parentStep refers to an
    // earlier entry in `creates`.
    const size_t created = plan.creates.size() - 1;
    // A folder at depth kMaxDepth is still created but stays empty.
    if (f.depth >= kMaxDepth) continue;
    folderTaken.push_back(std::make_unique<TakenNames>());
    TakenNames* fresh = folderTaken.back().get();
    auto k = kids.find(src.id);
    if (k == kids.end()) continue;
    // Children are pushed in reverse so they pop in list order, giving a depth-first,
    // folders-first sequence.
    for (auto c = k->second.rbegin(); c != k->second.rend(); ++c) stack.push_back({*c, created, fresh, f.depth + 1});
  }
  plan.toast = oneOrMany(s, items, "Cópia criada em \"{0}\"", "{0} itens copiados para \"{1}\"",
                         {folderTitle(s, targetId)});
  // The one-item template only uses the target as {0}, so the name that oneOrMany put first is
  // replaced. Copying "Fotos" to the top level gives the args ["Meu Drive"].
  if (items.size() == 1) plan.toast.args = {folderTitle(s, targetId)};
  return plan;
}

std::string copySuffix(std::string_view locale) {
  // The language is the text before the first '-' or '_': "en-US" gives "en" and " - copy".
  // Anything unlisted, including "" and "pt-BR", gives " - cópia".
  const std::string_view lang = locale.substr(0, locale.find_first_of("-_"));
  if (lang == "en") return " - copy";
  if (lang == "es") return " - copia";
  return " - cópia";
}

ActionPlan planDuplicate(const DriveSnapshot& s, const std::vector<std::string>& ids, std::string_view locale) {
  ActionPlan plan;
  // Each parent's name set is built once and then grows, so two duplicates in one folder also
  // avoid each other.
  std::unordered_map<std::string, TakenNames> taken;  // per folder, growing as copies are named
  for (ItemIndex i : resolve(s, ids)) {
    const DriveItem& item = s.item(i);
    // Folders are skipped silently; a selection of only folders ends in a silent refusal.
    if (!item.isFile()) continue;
    auto t = taken.find(item.parentId);
    if (t == taken.end()) t = taken.emplace(item.parentId, takenNames(s, item.parentId)).first;
    const size_t dot = item.name.rfind('.');
    // The split is at the last dot, so "a.b.pdf" becomes "a.b - cópia.pdf". With dot > 0,
    // ".bashrc" has no extension and becomes ".bashrc - cópia".
    const bool hasExt = dot != std::string::npos && dot > 0;
    std::string wanted = (hasExt ? item.name.substr(0, dot) : item.name) + copySuffix(locale) +
                         (hasExt ? item.name.substr(dot) : std::string());
    CreateStep step;
    step.kind = CreateStep::Kind::Duplicate;
    step.sourceId = item.id;
    step.name = uniqueName(wanted, t->second);
    step.parentId = item.parentId;
    t->second.insert(collisionKey(step.name));
    plan.creates.push_back(std::move(step));
  }
  if (plan.creates.empty()) plan.refused = Message{};
  else plan.toast = msg("Cópia criada");
  return plan;
}

ActionPlan planStar(const DriveSnapshot& s, const std::vector<std::string>& ids) {
  ActionPlan plan;
  auto items = resolve(s, ids);
  if (items.empty()) {
    plan.refused = Message{};
    return plan;
  }
  // A mixed selection is starred. Example: one starred and one unstarred item both become starred;
  // undo sets them back to true and false.
  const bool allStarred = std::all_of(items.begin(), items.end(), [&](ItemIndex i) { return s.item(i).starred; });
  for (ItemIndex i : items) {
    plan.changes.push_back(ItemChange{.id = s.item(i).id, .starred = !allStarred});
    plan.undo.push_back(ItemChange{.id = s.item(i).id, .starred = s.item(i).starred});
  }
  plan.toast = msg(allStarred ? "Estrela removida" : "Estrela adicionada");
  return plan;
}

ActionPlan planTrash(const DriveSnapshot& s, const std::vector<std::string>& ids, int64_t now, bool confirmTrash) {
  ActionPlan plan;
  std::vector<ItemIndex> items;
  std::vector<std::string> trashIds;
  for (ItemIndex i : resolve(s, ids)) {
    const DriveItem& item = s.item(i);
    // The vault test comes before the trashed test, so a vault item is never trashed here,
    // whatever its state.
    if (s.inVault(i)) {
      // The vault folder itself is ignored; its content is deleted for good
      // through the vault's own confirmation, never trashed.
      if (!(item.special && *item.special == kRoleVault)) plan.vaultIds.push_back(item.id);
      continue;
    }
    if (item.trashed()) continue;
    items.push_back(i);
    trashIds.push_back(item.id);
  }
  if (items.empty()) {
    // A request with only vault items is not refused. It returns just `vaultIds`, with no toast or
    // confirmation.
    if (plan.vaultIds.empty()) plan.refused = Message{};
    return plan;
  }
  for (ItemIndex i : items) {
    plan.changes.push_back(ItemChange{.id = s.item(i).id, .trashedAt = now});
    // 0 is the same value planRestore writes to bring an item back from the trash.
    plan.undo.push_back(ItemChange{.id = s.item(i).id, .trashedAt = int64_t{0}});
  }
  // The generic confirmation below is added only when no automatic-folder dialog applies, so at
  // most one dialog is asked.
  plan.confirm = automaticWarning(s, trashIds, ActionKind::Trash);
  if (!plan.confirm && confirmTrash) {
    Confirmation c;
    c.title = "Mover para a lixeira";
    c.body.push_back(oneOrMany(s, items, "Mandar \"{0}\" para a lixeira?", "Mandar {0} itens para a lixeira?"));
    c.body.push_back(msg("Dá para restaurar depois."));
    c.button = "Mover para a lixeira";
    c.danger = true;
    plan.confirm = std::move(c);
  }
  plan.toast = oneOrMany(s, items, "\"{0}\" foi para a lixeira", "{0} itens foram para a lixeira", {}, "Desfazer");
  return plan;
}

ActionPlan planRestore(const DriveSnapshot& s, const std::vector<std::string>& ids) {
  ActionPlan plan;
  auto items = resolve(s, ids);
  // Vault items are never restored here.
  std::erase_if(items, [&](ItemIndex i) { return s.inVault(i); });
  if (items.empty()) {
    plan.refused = Message{};
    return plan;
  }
  // The whole set is gathered first, so a trashed folder restored in the same request counts as
  // visible for its content.
  std::unordered_set<std::string> restoring;
  for (ItemIndex i : items) restoring.insert(s.item(i).id);
  for (ItemIndex i : items) {
    const DriveItem& item = s.item(i);
    ItemChange change{.id = item.id, .trashedAt = int64_t{0}};
    // An item whose folder is gone (or stays in the trash) comes back at the
    // top; a folder restored in the same request counts as there.
    if (!parentWillBeVisible(s, item.parentId, restoring)) change.parentId = std::string(kRootId);
    plan.changes.push_back(std::move(change));
    ItemChange undo{.id = item.id, .trashedAt = item.trashedAt};
    // The parent goes into undo only when the restore moved the item to the top level. Undo also
    // restores the original trashedAt.
    if (plan.changes.back().parentId) undo.parentId = item.parentId;
    plan.undo.push_back(std::move(undo));
  }
  plan.toast = oneOrMany(s, items, "\"{0}\" foi restaurado", "{0} itens restaurados");
  return plan;
}

ActionPlan planDeleteForever(const DriveSnapshot& s, const std::vector<std::string>& ids) {
  ActionPlan plan;
  auto items = resolve(s, ids);
  if (items.empty()) {
    plan.refused = Message{};
    return plan;
  }
  // No undo data is filled, and the confirmation is always set with danger on.
  for (ItemIndex i : items) plan.deleteIds.push_back(s.item(i).id);
  Confirmation c;
  c.title = "Excluir permanentemente?";
  // Body parts are joined with spaces after translation: one item gives the quoted name and "será
  // excluído"; several give the count, "itens" and "serão excluídos".
  if (items.size() == 1) {
    c.body.push_back(msg("\"{0}\"", {s.item(items[0]).name}));
    c.body.push_back(msg("será excluído"));
  } else {
    c.body.push_back(msg("{0}", {std::to_string(items.size())}));
    c.body.push_back(msg("itens"));
    c.body.push_back(msg("serão excluídos"));
  }
  c.body.push_back(msg("do Telegram para sempre. Não dá para desfazer."));
  c.button = "Excluir para sempre";
  c.danger = true;
  plan.confirm = std::move(c);
  plan.toast = msg("Excluído permanentemente");
  return plan;
}

ActionPlan planEmptyTrash(const DriveSnapshot& s) {
  ActionPlan plan;
  for (ItemIndex i = 0; i < s.size(); ++i)
    if (s.trashTop(i)) plan.deleteIds.push_back(s.item(i).id);
  if (plan.deleteIds.empty()) {
    plan.refused = Message{};
    return plan;
  }
  Confirmation c;
  c.title = "Esvaziar lixeira?";
  c.body.push_back(msg("Todos os itens da lixeira serão excluídos do Telegram para sempre. Não dá para desfazer."));
  c.button = "Esvaziar lixeira";
  c.danger = true;
  plan.confirm = std::move(c);
  plan.toast = msg("Lixeira esvaziada");
  return plan;
}

ActionPlan planCustomise(const DriveSnapshot& s, std::string_view id, std::optional<std::string> color,
                         std::optional<std::string> icon) {
  ActionPlan plan;
  auto i = s.find(id);
  // Only an existing folder can be customised; anything else is refused silently.
  if (!i || !s.item(*i).isFolder()) {
    plan.refused = Message{};
    return plan;
  }
  if (color && color->empty()) color.reset();
  // "" and "folder" both mean the plain glyph and are stored as nullopt, which toJson writes as
  // null.
  if (icon && (icon->empty() || *icon == "folder")) icon.reset();
  plan.changes.push_back(ItemChange{.id = std::string(id), .setLook = true, .color = color, .icon = icon});
  plan.undo.push_back(
      ItemChange{.id = std::string(id), .setLook = true, .color = s.item(*i).color, .icon = s.item(*i).icon});
  return plan;
}

Json toJson(const Message& m) {
  Json out{{"text", m.text}, {"args", m.args}};
  // `args` is always written, as an array; `action` only when a button label exists.
  if (!m.action.empty()) out["action"] = m.action;
  return out;
}

Json toJson(const Confirmation& c) {
  Json body = Json::array();
  for (const auto& part : c.body) body.push_back(toJson(part));
  return Json{{"title", c.title}, {"body", body}, {"button", c.button}, {"danger", c.danger}};
}

Json toJson(const ItemChange& c) {
  Json out{{"id", c.id}};
  if (c.name) out["name"] = *c.name;
  if (c.parentId) out["parentId"] = *c.parentId;
  if (c.trashedAt) out["trashedAt"] = *c.trashedAt;
  if (c.starred) out["starred"] = *c.starred;
  // With setLook, colour and icon are always written, as null when absent, so a cleared value
  // reaches the bridge explicitly. Without it both keys are omitted.
  if (c.setLook) {
    out["color"] = c.color ? Json(*c.color) : Json(nullptr);
    out["icon"] = c.icon ? Json(*c.icon) : Json(nullptr);
  }
  return out;
}

Json toJson(const ActionPlan& p) {
  Json changes = Json::array(), undo = Json::array(), creates = Json::array();
  for (const auto& c : p.changes) changes.push_back(toJson(c));
  for (const auto& c : p.undo) undo.push_back(toJson(c));
  for (const auto& c : p.creates) {
    Json step{{"kind", c.kind == CreateStep::Kind::Folder ? "folder" : "duplicate"},
              {"sourceId", c.sourceId},
              {"name", c.name}};
    if (c.parentStep) step["parentStep"] = *c.parentStep;
    else step["parentId"] = c.parentId;
    if (c.color) step["color"] = *c.color;
    creates.push_back(std::move(step));
  }
  // These four arrays are always present, even when empty; the other keys appear only when set or
  // non-empty.
  Json out{{"changes", changes}, {"creates", creates}, {"deleteIds", p.deleteIds}, {"undo", undo}};
  if (!p.toast.empty()) out["toast"] = toJson(p.toast);
  if (!p.undoneToast.empty()) out["undoneToast"] = toJson(p.undoneToast);
  if (p.confirm) out["confirm"] = toJson(*p.confirm);
  if (!p.vaultIds.empty()) out["vaultIds"] = p.vaultIds;
  if (p.refused) out["refused"] = toJson(*p.refused);
  return out;
}

std::optional<ItemChange> itemChangeFromJson(const Json& j) {
  // Without an object carrying a string "id" the whole change is rejected.
  if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return std::nullopt;
  ItemChange c;
  c.id = j["id"].get<std::string>();
  auto str = [&](const char* key, std::optional<std::string>& out) {
    // A key with a non-string value is ignored silently instead of failing the whole change.
    if (j.contains(key) && j[key].is_string()) out = j[key].get<std::string>();
  };
  str("name", c.name);
  str("parentId", c.parentId);
  if (j.contains("trashedAt") && j["trashedAt"].is_number_integer()) c.trashedAt = j["trashedAt"].get<int64_t>();
  if (j.contains("starred") && j["starred"].is_boolean()) c.starred = j["starred"].get<bool>();
  // Either key being present, even as null, sets setLook. Null then leaves the value nullopt,
  // which reads back toJson's "cleared" output as a clearing change.
  if (j.contains("color") || j.contains("icon")) {
    c.setLook = true;
    str("color", c.color);
    str("icon", c.icon);
  }
  return c;
}

}  // namespace vantor::engine
