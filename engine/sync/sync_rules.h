// The decisions of channel synchronisation that do not need a connection:
// when the pinned tree snapshot must be rewritten and after how long, the
// signature of a kind of shared document, and the log of live changes that
// arrive while a full scan rebuilds the index.
//
// The engine object that talks to Telegram calls these; they are pure (the
// current time is always passed in) so every rule is tested with a fake
// clock. Not thread-safe objects; engine event loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/model/caption.h"
#include "engine/model/drive_index.h"
#include "engine/model/message_info.h"

namespace vantor::engine {

// Difference pulling: pages of this many messages, at most this many pages
// per pull; the poll interval while the window is visible; the debounce of
// publications after live updates.
inline constexpr int kDifferenceLimit = 100;
inline constexpr int kDifferenceMaxPages = 200;
inline constexpr int64_t kPollMs = 5000;
inline constexpr int64_t kPublishSoonMs = 120;
// A full scan that started from an empty list publishes every this many messages.
inline constexpr int kScanPublishEvery = 500;

// The tree snapshot is stale when there is none, or when the channel moved
// more than this many updates past the newest one.
inline constexpr int64_t kTreeMaxLag = 300;

// Whether the tree snapshot needs writing: no tree message at all, or the
// channel's pts is more than kTreeMaxLag ahead of the newest tree revision.
bool treeNeedsWrite(const DriveIndex& index, int64_t pts);

// The schedule of tree snapshot writes. A burst of changes starts at the
// first schedule; every further schedule re-arms the timer so the write
// happens 20 s after the last change but at the latest about 2 minutes after
// the first one. A forced schedule (start-up, retries after a failed write)
// waits 3 s × (failures + 1); after 3 failed writes in a row the retries
// stop until the next change.
class TreeSchedule {
 public:
  struct Inputs {
    int64_t pts = 0;          // 0 after sign-out: never write
    bool syncing = false;     // a synchronisation is running
    uint64_t changes = 0;     // index.changes() now
    bool forced = false;
  };

  // The delay in ms to arm the timer with, or nothing when no write is due.
  std::optional<int64_t> schedule(const Inputs& in, int64_t nowMs);

  // The write is starting: remembers `changes` and ends the burst.
  void writing(uint64_t changes);
  // Result of the write: a success marks the remembered changes as seen
  // and clears the failure count; after a failure returns true when a
  // forced retry is to be scheduled.
  bool written(bool ok);

  void setSeen(uint64_t changes) { m_seen = changes; }
  uint64_t seen() const { return m_seen; }
  int failures() const { return m_failures; }

 private:
  uint64_t m_seen = 0;
  uint64_t m_pending = 0;
  std::optional<int64_t> m_burstStart;
  int m_failures = 0;
};

// "msgId:rev,msgId:rev,…" of the kind's messages in ascending message id;
// empty when there are none. A "," means several copies exist.
std::string sharedSig(const DriveIndex& index, SharedKind kind = SharedKind::Data);

// Live changes recorded while a full scan runs, replayed in order onto the
// new index so nothing that happened meanwhile is lost.
class ScanLog {
 public:
  void ingest(const MessageInfo& message) { m_entries.emplace_back(message); }
  void remove(std::vector<int64_t> msgIds) { m_entries.emplace_back(std::move(msgIds)); }
  void replay(DriveIndex& index) const;
  size_t size() const { return m_entries.size(); }

 private:
  std::vector<std::variant<MessageInfo, std::vector<int64_t>>> m_entries;
};

}  // namespace vantor::engine
