// The note editor's commands: making a new note and saving a note's text as
// the file's new content.
//
//   note_create {parentId, name} → the new item: a file holding one line
//                          feed (typed as note_save types it) in the folder
//                          (or "root"), uploaded at once rather than through
//                          the transfer queue, so the editor opens on it. The
//                          caller picks a unique name (drive_unique_names).
//   note_save {id, text} → the updated item (engine::toJson). The file keeps
//                          its id, name and place; its content becomes the
//                          text in UTF-8, typed text/markdown for ".md" and
//                          ".markdown" names and text/plain otherwise (an
//                          empty text is stored as one line feed). Fails with
//                          "Item não encontrado." for anything but a live
//                          file outside the vault, and with the transfer's
//                          own error otherwise; the old content then stays.
//
// The note's text is read like any file's (viewer_file). Note texts are
// never logged.
//
// Threads: runs on the engine's loop, where the drive lives.
#pragma once

#include <functional>
#include <string>

#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor {
class WorkerPool;
}
namespace vantor::engine {
class BlobCache;
class FileApi;
}  // namespace vantor::engine

namespace vantor::bridge {

struct NoteServices {
  CoreContext* core = nullptr;
  // The open drive's file calls; null while none is open.
  std::function<engine::FileApi*()> files;
  WorkerPool* pool = nullptr;
  // Where the new content is kept for this device; may answer null.
  std::function<engine::BlobCache*()> blobs;
};

// The media type a note of this name is saved with.
std::string noteType(const std::string& name);

void registerNoteCommands(CommandTable& table, NoteServices services);

}  // namespace vantor::bridge
