// One signed-in account's drive: finds (or creates) the storage channel,
// runs the synchronisation engine on it with its timers (the 5 s poll, the
// 120 ms publication debounce, the tree snapshot timer, the adoption timer,
// housekeeping), takes live channel updates, adopts files sent to the
// channel from Telegram apps (adoption.h), and carries out the user's item
// operations.
//
// The poll runs while the page is visible; setVisible(false) pauses it and
// writes a pending tree snapshot at once, since a hidden page may be closed
// without further notice.
//
// Errors: operations throw vantor::Error with the user's text.
//
// Threads: lives on the engine's event loop; `directory`, `store` and
// `prefs` must outlive it, and the ChannelApi it opens is owned by it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/json.h"
#include "engine/account/channel_api.h"
#include "engine/account/channel_finder.h"
#include "engine/model/drive_item.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/model/received.h"
#include "engine/transfer/file_api.h"
#include "engine/transfer/upload.h"

namespace vantor::engine {

struct ChannelUpdate;
class SyncEngine;

struct DriveOptions {
  int64_t pollMs = 5000;
  int64_t publishMs = 120;
  // The device's copy of the index is written at most this often while
  // changes arrive (and when the drive closes).
  int64_t saveMs = 1000;
  // Test servers only: a smaller piece size so multi-piece files can be
  // tested with little data. 0 keeps the real constant.
  int64_t pieceSizeOverride = 0;
  // The wall clock in ms since the epoch (trash times, housekeeping, tree
  // snapshot schedule); empty: the system clock. Tests pass a fake one.
  std::function<int64_t()> clock;
  // Tests only: the tree snapshot delays (seconds) are divided by this.
  int64_t treeDelayDivisor = 1;
  // Runs housekeeping (expired trash, old orphan pieces) once after open().
  bool housekeeping = true;
  // Adopts received files (and runs the one-time look-back after open()).
  bool adoption = true;
  // Tests only: the adoption delay is divided by this.
  int64_t adoptDelayDivisor = 1;
  // Tests only: stands in for the upload pipeline when adopting a photo
  // (name, bytes, date in ms, folder id → the new item).
  std::function<Task<DriveItem>(std::string, std::string, int64_t, std::string)> photoUpload;
};

class Drive {
 public:
  using OpenChannel = std::function<std::unique_ptr<ChannelApi>(const ChannelRef&)>;
  // Receives the full item list (published at most every `publishMs`) and
  // whether a synchronisation is running.
  using Listener = std::function<void(const std::vector<DriveItem>& items, bool syncing)>;
  // Receives the short notices for the user (adopted received files).
  using NoticeHandler = std::function<void(const Notice& notice)>;
  // The file calls of the upload pipeline (adopted photos go through it);
  // may answer null while none are available.
  using FilesProvider = std::function<FileApi*()>;

  Drive(asio::any_io_executor executor, ChannelDirectory& directory, OpenChannel openChannel, LocalStore& store,
        LocalPrefs& prefs, int64_t userId, DriveOptions options = {});
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // Finds or creates the storage channel and runs the start-up
  // synchronisation; then arms the timers. Throws when even that fails.
  Task<void> open();
  // Stops the timers; nothing more is written.
  void close();

  void setListener(Listener listener);
  void setNoticeHandler(NoticeHandler handler);
  // Without files, received photos are not adopted (they stay in the channel).
  void setFiles(FilesProvider files);
  // A live change pushed by Telegram (ignored unless it is this channel's).
  void apply(const ChannelUpdate& update);
  // Focus, visibility or network came back: pull the difference now.
  void poke();
  // The page was hidden (the poll pauses and a pending tree snapshot is
  // written now) or shown again (the poll resumes with a pull at once).
  void setVisible(bool visible);
  bool visible() const;
  // Pulls now and waits for it (tests, the command line).
  Task<void> refresh();
  // Reads the whole channel again ("Recarregar do Telegram") and waits.
  Task<void> reload();
  // Runs an adoption pass now and waits (tests, the command line); the
  // timer does this by itself a moment after received files are met.
  Task<void> adoptNow();

  // The live items (not trashed, parent chain intact) and everything else
  // the index holds.
  std::vector<DriveItem> items() const;
  std::optional<DriveItem> item(const std::string& id) const;
  ChannelApi& channel();
  const ChannelRef& channelRef() const;

  // Item operations. `update` applies a patch of item fields (name,
  // parentId, starred, trashedAt, color, icon, …) to the item's caption.
  //
  // Names are checked as typed names (trimmed; no slash or backslash, at
  // most 200 characters); a new folder or a copy takes a name unique among
  // its siblings. A parent must be the top level or an existing folder, and
  // a folder never moves into itself or below itself. An unknown id fails
  // with "Item não encontrado.".
  Task<DriveItem> createFolder(std::string name, std::string parentId,
                               std::optional<std::string> special = std::nullopt);
  Task<DriveItem> update(std::string id, Json patch);
  // Ids no longer in the drive are skipped.
  Task<void> deleteForever(std::vector<std::string> ids);
  // A copy of a file that refers to the same stored content, in `parentId`
  // (default: the file's own folder).
  Task<DriveItem> duplicate(std::string id, std::string name, std::optional<std::string> parentId = std::nullopt);

  // Whether open() finished and close() was not called.
  bool isOpen() const;
  SyncEngine& sync();
  // The uploader's settings for files put into this drive: a test server's
  // piece size (DriveOptions::pieceSizeOverride) and the drive's clock.
  // Callers add their own worker pool.
  UploaderOptions uploaderOptions() const;

 private:
  struct State;
  // Shared with the timers' and background jobs' callbacks, which may still
  // be queued on the loop when the Drive goes away.
  std::shared_ptr<State> m_state;
};

}  // namespace vantor::engine
