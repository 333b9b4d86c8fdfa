// The command-line client's transfer commands:
//
//   put LOCAL… DIR            uploads local files into the drive folder DIR
//                             ("/" or "root" is the top level); a progress
//                             bar on a terminal, one line per file otherwise
//   get PATH [LOCAL]          downloads a drive file to LOCAL (default: its
//                             name in the current folder); the file appears
//                             only when complete (temporary name, renamed)
//   get --zip OUT.zip PATH…   downloads files and folders into one archive
//   offline add|rm PATH…      marks / unmarks items to keep on this device,
//                             then downloads what the marks newly want into
//                             the file cache (and lets go of the rest)
//   offline ls                lists the marks: type, id, name and the bytes
//                             of it kept on this device
//
// Drive paths are "/"-separated names from the top level ("/Fotos/a.jpg").
//
// Threads: runTransferCommand blocks the calling thread; the engine objects
// in the context live on `executor`'s loop, which must be running on another
// thread. The context does not own anything it points to.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/asio.h"

namespace vantor::engine {
class Drive;
class FileApi;
class BlobCache;
class LocalPrefs;
}  // namespace vantor::engine

namespace vantor::cli {

struct TransferContext {
  asio::any_io_executor executor;         // the engine's loop
  engine::Drive* drive = nullptr;         // opened drive of the signed-in account
  engine::FileApi* files = nullptr;       // file calls on the drive's channel
  engine::BlobCache* blobs = nullptr;     // offline copies (offline add|rm); may be null
  engine::LocalPrefs* prefs = nullptr;    // where the offline marks are kept; may be null
  std::ostream* out = nullptr;            // results
  std::ostream* err = nullptr;            // errors and progress
  bool terminal = false;                  // `err` is a terminal: draw a progress bar
  std::string locale = "pt";              // language of the messages shown
};

// args[0] is the command ("put", "get" or "offline"). Returns the process
// exit status: 0 on success, 1 when a transfer failed, 2 on a usage error.
int runTransferCommand(TransferContext& context, const std::vector<std::string>& args);

// Whether runTransferCommand handles `command`.
bool isTransferCommand(const std::string& command);

}  // namespace vantor::cli
