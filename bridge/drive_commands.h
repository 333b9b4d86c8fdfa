// The Drive area's commands: the published item list, its ordered views and
// the item operations, over the signed-in account's engine::Drive.
//
// The page holds no item list: it shows views and asks again for the ones
// on screen when the list's version moves.
//
//   drive_summary                        → {"version", "syncing", "error"?,
//                                          "count" (items in the list),
//                                          "usedBytes" (files not trashed)}
//   drive_items {ids}                    → {"version", "items": [row + "path"]}
//                                          for up to 1,000 ids (the details
//                                          panel, properties, a selection's
//                                          counts; engine/view_session.h)
//   drive_view {request, offset, limit}  → a page of a view's ordered rows
//                                          (engine/view_session.h)
//   drive_snapshot                       → {"version", "syncing", "items": [DriveItem…]},
//                                          the whole list: for tests and
//                                          diagnostic scripts, never the page
//   drive_suggest {text}                 → suggestions for the search box
//   drive_create_folder {name, parentId} → the new folder (its name made
//                                          unique among its siblings)
//   drive_update {id, patch}             → the item after the edit; `patch`
//                                          holds the fields the page edits:
//                                          name, parentId, starred,
//                                          trashedAt, color, icon, special,
//                                          taken, geo (null removes one)
//   drive_duplicate {id, name, parentId: id|null} → the copy
//   drive_delete_forever {ids}           → null
//   drive_reload                         → null, once the whole list was read
//                                          again from Telegram
// The event "drive-items" says the list changed: {"version", "syncing",
// "changed": [id…], "removed": [id…]} (and "error", why the drive could not
// open, while it tries again). When more than kMaxChangedIds ids changed it
// carries "reload": true instead of the lists, so a message stays small
// whatever the drive's size. Versions only grow, so the page drops stale
// answers.
//
// Without a drive (nobody signed in yet, or the drive is still opening for
// the operations) the commands fail with "Sem conexão com o Telegram". A
// context without a drive but with a fixed sample list (the demonstration
// until it runs on an emulated account) lists the sample and refuses every
// change the same way.
//
// Threads: every command runs on the engine's loop (Runs::Engine), where the
// Drive and the context's list live; publishItems is called there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "engine/model/drive_item.h"

namespace vantor::bridge {

// Ids named by one "drive-items" event at most.
inline constexpr size_t kMaxChangedIds = 100;

void registerDriveCommands(CommandTable& table, CoreContext& context);

// A new publication of the list: the version grows, the views order again
// and "drive-items" tells the page what changed (when the context has an
// event sink). Comparing with the last list costs one pass over it.
void publishItems(CoreContext& context, std::vector<engine::DriveItem> items, bool syncing);

// The page's JSON of the current list.
Json itemsPayload(const CoreContext& context);

}  // namespace vantor::bridge
