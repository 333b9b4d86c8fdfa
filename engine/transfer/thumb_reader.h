// Thumbnails of drive files for the listing and the media screens, read
// from the thumbnail Telegram keeps with each file's meta document.
//
// Each is downloaded once per device: the answer (the JPEG, or "has none")
// is kept in the device store's `thumbs` table under the item id, and a
// stored answer is served without asking Telegram again until the
// thumbnails are cleared. A failed download is not stored, so it is tried
// again next time.
//
// At most 4 downloads run at once; a request beyond that waits for the most
// recently started one and checks again. While the music section is shown
// it raises a gate that holds back every request not marked as priority
// (its own covers come first); they continue when the gate is lowered.
//
// Errors: thumbnail() never fails (a cancellation aside): any failure reads
// as "no thumbnail".
//
// Threads: lives on the engine's event loop. `store` (may be null: nothing
// is kept) must outlive it; `files` is asked for the current channel's file
// calls at every download (null while no drive is open).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/file_api.h"

namespace vantor::engine {

class LocalStore;
class Signal;

inline constexpr int kThumbDownloadsAtOnce = 4;

class ThumbReader {
 public:
  using FilesFn = std::function<FileApi*()>;

  ThumbReader(asio::any_io_executor executor, LocalStore* store, FilesFn files);
  ~ThumbReader();
  ThumbReader(const ThumbReader&) = delete;
  ThumbReader& operator=(const ThumbReader&) = delete;

  // The item's thumbnail as JPEG bytes, or nothing.
  Task<std::optional<std::string>> thumbnail(DriveItem item, bool priority = false);

  // The music section's gate (see above).
  void setMusicGate(bool raised);
  bool musicGate() const { return m_gateRaised; }
  // Downloads running now.
  int running() const { return static_cast<int>(m_running.size()); }

 private:
  Task<std::optional<std::string>> download(const DriveItem& item);

  asio::any_io_executor m_executor;
  LocalStore* m_store;
  FilesFn m_files;
  bool m_gateRaised = false;
  std::shared_ptr<Signal> m_gateLowered;
  // In start order; each is set when its download ends.
  std::vector<std::shared_ptr<Signal>> m_running;
};

}  // namespace vantor::engine
