// The file actions of the Drive area as commands: the page names what the
// user asked for, the core works out what it means (unique names, automatic
// folder warnings, refusals, undo data, texts) from engine/actions.h and
// carries it out through the signed-in account's engine::Drive.
//
//   drive_plan {action, ids, targetId?, name?, color?, icon?}
//       → the plan, without doing anything: {"changes", "creates",
//         "deleteIds", "undo", "toast"?, "undoneToast"?, "confirm"?,
//         "vaultIds"?, "refused"?} (engine::toJson(ActionPlan))
//   drive_apply {same arguments}
//       → {"done", "toast"?, "undoneToast"?, "undo": [change…],
//         "vaultIds"?, "created": [item…]}; the request is planned again on
//         the drive's current list, so a change that arrived meanwhile is
//         taken into account. A refusal with a text fails with that text;
//         one without (nothing to do) answers {"done": false}.
//   drive_undo {undo: [change…]} → null; changes to items that no longer
//       exist are skipped
//   drive_folders {folderId, ids, purpose: "move"|"copy"}
//       → {"folder": {"id", "name", "parentId" (null at the top), "top"},
//          "rows": [folder item…], "blocked": null|{"text", "args"}}:
//         the folder picker at `folderId` ("blocked": why "Mover" cannot
//         confirm there; an empty text disables it silently)
//   drive_unique_names {parentId, names} → the names, each made unique
//       among the folder's children and the names before it (uploads, new
//       notes)
//   search_recent → [text…]; search_remember {text}, search_forget {text},
//       search_clear → the new list (the search box's history, newest first)
//
// `action` is one of "rename" (ids[0], name), "move" and "drag_move"
// (targetId), "copy" (targetId), "duplicate", "star", "trash", "restore",
// "delete", "empty_trash", "customise" (ids[0], color, icon: null or ""
// = automatic / plain folder) and "new_folder" (targetId = the parent,
// name). Texts are Portuguese templates with their arguments; names in the
// arguments are the stored names.
//
// A plan runs step after step. When one of its item changes fails, the
// changes already made are put back (a move or a trash never stays half
// done) and the error reaches the page; copies already made by a copy stay.
//
// Threads: every command runs on the engine's loop (Runs::Engine), like the
// Drive and the context's list. The context must outlive the table.
#pragma once

#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "engine/view/names.h"

namespace vantor::bridge {

// `uploads`, when given, holds the names reserved by uploads still in
// flight (engine/names.h); new folders, copies and drive_unique_names keep
// clear of them. It is read on the engine's loop and must outlive the table.
void registerActionCommands(CommandTable& table, CoreContext& context,
                            const engine::UploadReservations* uploads = nullptr);

}  // namespace vantor::bridge
