// File actions as plans.
//
// Each function takes the current snapshot and the user's request and says
// exactly what to do — the item updates in order, the items to create or
// delete, the undo data, and the texts to show (Portuguese templates with
// their arguments; the page translates them) — without doing any of it. The
// engine applies a plan through its item operations one step after another
// and, on the first failure, shows "Não foi possível concluir: {0}" and stops
// (steps already applied stay, as the user would expect of a copy).
//
// Plans are plain values; the functions are pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/view/names.h"
#include "engine/view/view.h"

namespace vantor::engine {

// A Portuguese text with its arguments ({0}, {1}, …) and, for toasts, the
// label of its one action button ("" for none).
struct Message {
  std::string text;
  std::vector<std::string> args;
  std::string action;

  bool empty() const { return text.empty(); }
};

// A dialog the user must confirm before the plan runs. The body is made of
// parts that are translated one by one and joined with single spaces (so a
// name or a count can sit between fixed texts in any language).
struct Confirmation {
  std::string title;
  std::vector<Message> body;
  std::string button;
  bool danger = false;
};

// One `update` of an item: only the fields that are set change.
struct ItemChange {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> parentId;
  std::optional<int64_t> trashedAt;
  std::optional<bool> starred;
  // Folder look: when `setLook`, `color` and `icon` are written as given
  // (nullopt = removed: automatic colour, plain folder glyph).
  bool setLook = false;
  std::optional<std::string> color;
  std::optional<std::string> icon;
};

// One item to create: a folder (`createFolder`) or a copy of a file that
// refers to the same stored content (`duplicate`). The new item goes into
// `parentId`, or, when `parentStep` is set, into the folder created by that
// earlier step.
struct CreateStep {
  enum class Kind { Folder, Duplicate } kind = Kind::Folder;
  std::string sourceId;  // the file to duplicate, or the folder copied from
  std::string name;
  std::string parentId;
  std::optional<size_t> parentStep;
  std::optional<std::string> color;  // copied folders keep their colour (failure ignored)
};

struct ActionPlan {
  std::vector<ItemChange> changes;    // `update` calls, in order
  std::vector<CreateStep> creates;    // in order; folders before their content
  std::vector<std::string> deleteIds; // `deleteForever`
  std::vector<ItemChange> undo;       // what "Desfazer" applies, in order
  Message toast;                      // shown when the plan succeeded
  Message undoneToast;                // shown after "Desfazer"
  std::optional<Confirmation> confirm;  // ask first (automatic folder or setting)
  // Items inside the vault that asked to be trashed: they go through the
  // vault's own permanent-delete confirmation instead.
  std::vector<std::string> vaultIds;
  // Set when the request cannot run; nothing else in the plan is meaningful.
  std::optional<Message> refused;

  bool empty() const { return changes.empty() && creates.empty() && deleteIds.empty(); }
};

enum class ActionKind { Rename, Move, Trash };

// The "Pasta automática" dialog for renaming, moving or trashing `ids`, when
// any of them is an automatic folder or lies under one.
std::optional<Confirmation> automaticWarning(const DriveSnapshot& snapshot, const std::vector<std::string>& ids,
                                             ActionKind action);

// The name "Meu Drive" stands for the top level in texts.
std::string folderTitle(const DriveSnapshot& snapshot, std::string_view folderId);

// New folder, note and text file names, unique in `parentId`.
std::string newFolderName(const DriveSnapshot& snapshot, std::string_view parentId, std::string_view typed,
                          const UploadReservations* reservations = nullptr);
inline constexpr std::string_view kNewFolderName = "Pasta sem título";
inline constexpr std::string_view kNewNoteName = "Nota sem título.md";
inline constexpr std::string_view kNewTextName = "Texto sem título.txt";

ActionPlan planRename(const DriveSnapshot& snapshot, std::string_view id, std::string_view typed);

// Why the move picker cannot confirm `target` for `ids`: "into itself" (with
// its text) or "already there" (no text); nullopt when it can.
std::optional<Message> moveBlocked(const DriveSnapshot& snapshot, const std::vector<std::string>& ids,
                                   std::string_view targetId);

// The folder picker of "Mover para…" and "Copiar para…": the untrashed
// subfolders of `folderId`, without the moved items themselves, by name.
// Inside the vault only the vault's own tree is offered; outside, the vault
// never shows.
std::vector<ItemIndex> pickerFolders(const DriveSnapshot& snapshot, std::string_view folderId,
                                     const std::vector<std::string>& movedIds);

// Move by dialog: each item gets a name unique among the target's children
// (items moved earlier in the same plan count), undo puts names and parents
// back. Also asks first when an automatic folder is involved.
ActionPlan planMove(const DriveSnapshot& snapshot, const std::vector<std::string>& ids, std::string_view targetId);
// Move by dragging onto a folder: items already there are left out.
ActionPlan planDragMove(const DriveSnapshot& snapshot, const std::vector<std::string>& ids,
                        std::string_view targetId);
// Undo data that still applies: items that no longer exist are skipped.
std::vector<ItemChange> applicableUndo(const DriveSnapshot& snapshot, const std::vector<ItemChange>& undo);

// Copy into `targetId`, depth first: files are duplicated, folders created
// (with their colour) and filled with their untrashed children.
ActionPlan planCopy(const DriveSnapshot& snapshot, const std::vector<std::string>& ids, std::string_view targetId,
                    const UploadReservations* reservations = nullptr);
// Whether "Copiar para…" is offered (never for automatic folders).
bool canCopy(const DriveSnapshot& snapshot, const std::vector<std::string>& ids);

// Duplicate files in their own folder as "name - cópia.ext" (the suffix in
// the interface language: " - copy", " - copia").
ActionPlan planDuplicate(const DriveSnapshot& snapshot, const std::vector<std::string>& ids,
                         std::string_view locale = "pt");
std::string copySuffix(std::string_view locale);

// Star all, or unstar all when every one is starred.
ActionPlan planStar(const DriveSnapshot& snapshot, const std::vector<std::string>& ids);

// Trash at `now`; asks first when an automatic folder is involved or when
// `confirmTrash` is on. Vault items are handed back in `vaultIds`.
ActionPlan planTrash(const DriveSnapshot& snapshot, const std::vector<std::string>& ids, int64_t now,
                     bool confirmTrash);
ActionPlan planRestore(const DriveSnapshot& snapshot, const std::vector<std::string>& ids);
ActionPlan planDeleteForever(const DriveSnapshot& snapshot, const std::vector<std::string>& ids);
ActionPlan planEmptyTrash(const DriveSnapshot& snapshot);

// "Personalizar pasta": `color` "" or nullopt = automatic; icon "folder" or
// nullopt = none.
ActionPlan planCustomise(const DriveSnapshot& snapshot, std::string_view id, std::optional<std::string> color,
                         std::optional<std::string> icon);

// JSON forms for the bridge.
Json toJson(const Message& message);
Json toJson(const Confirmation& confirmation);
Json toJson(const ItemChange& change);
Json toJson(const ActionPlan& plan);
std::optional<ItemChange> itemChangeFromJson(const Json& json);

}  // namespace vantor::engine
