// What the page tells the core about itself that changes when the drive
// synchronises, and the drive's short notices to the user.
//
//   drive_wake {reason: "focus"|"visible"|"online"|"hidden"} → null
//       focus, visible, online: pull the channel's changes now (and, for
//       "visible", resume the poll); hidden: pause the poll and write a
//       pending tree snapshot at once, since a hidden page may be closed
//       without further notice. Without an open drive only the context's
//       `pageVisible` changes (other data centres' connections are kept
//       alive only while the page is shown).
//
// The event "notice" carries {"text", "args"}: a Portuguese text with {0}
// placeholders and its arguments, which the page translates and shows as a
// short message (for example after received files were adopted).
//
// Threads: the command runs on the engine's loop (Runs::Engine), like the
// drive; notices are emitted there through the context's event sink.
#pragma once

#include <functional>

#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor::engine {
class Drive;
class FileApi;
}  // namespace vantor::engine

namespace vantor::bridge {

void registerSyncCommands(CommandTable& table, CoreContext& context);

// Gives a newly made drive its notices (as "notice" events to the page) and
// the upload pipeline's calls for adopted photos. `files` may answer null
// while none are available.
void attachSyncServices(engine::Drive& drive, CoreContext& context, std::function<engine::FileApi*()> files);

}  // namespace vantor::bridge
