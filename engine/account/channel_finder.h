// Finding or creating the account's storage channel.
//
// Order: the channel remembered on this device (if it can still be opened
// and was not left); else the newest channel among all the account's
// dialogs, walked page by page to the end, that the user created, bears an
// accepted title and whose about text carries the marker; else a new
// broadcast channel, muted for ever. The channel used is remembered in the
// prefs ("channel.<userId>").
//
// A second storage channel would split the user's drive in two, so a
// channel is created only after a complete walk found none. Telegram's
// answer that the remembered channel is gone (invalid, private, left) leads
// to the walk; any other failure of the lookup or of a page of dialogs
// (no network, a pause Telegram asked for, a server error) is tried again a
// few times and then fails ensureChannel with the connection's own worded
// error, creating nothing. The caller tries again later.
//
// Thread rule: engine event loop; the calls are awaited one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "engine/model/local_prefs.h"

namespace vantor::engine {

struct ChannelRef {
  int64_t id = 0;
  int64_t accessHash = 0;
  std::string title;
  bool creator = false;
  bool left = false;
  bool broadcast = true;

  friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
};

// Where the next page of dialogs starts, as Telegram's offsets say it: the
// last dialog of the page before (its top message's date and id, and its
// peer).
struct DialogCursor {
  enum class Peer { User, Chat, Channel };
  int32_t date = 0;
  int32_t messageId = 0;
  Peer peer = Peer::Channel;
  int64_t peerId = 0;
  int64_t accessHash = 0;

  friend bool operator==(const DialogCursor&, const DialogCursor&) = default;
};

struct DialogPage {
  std::vector<ChannelRef> channels;  // the page's channels, newest first
  std::optional<DialogCursor> next;  // nothing: this was the last page
};

// The account-level calls the search needs (implemented over the Telegram
// client; failures throw vantor::Error, Telegram's error name in
// Error::telegram()).
class ChannelDirectory {
 public:
  virtual ~ChannelDirectory() = default;
  // channels.getChannels for one channel; nothing when it is not a channel.
  virtual Task<std::optional<ChannelRef>> channel(int64_t id, int64_t accessHash) = 0;
  // One page of the account's dialogs (messages.getDialogs), from the
  // newest when `after` is nothing.
  virtual Task<DialogPage> dialogPage(std::optional<DialogCursor> after) = 0;
  // The about text (channels.getFullChannel).
  virtual Task<std::string> about(const ChannelRef& channel) = 0;
  virtual Task<ChannelRef> create(std::string title, std::string about) = 0;
  virtual Task<void> mute(const ChannelRef& channel, int32_t until) = 0;
};

struct ChannelSearchOptions {
  // Pauses before each new try of a failed lookup or page; one try more
  // than pauses in all. Telegram's requested pause is waited instead when
  // it is longer (up to `longestFlood`; a longer one fails at once).
  std::vector<std::chrono::milliseconds> pauses = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                   std::chrono::seconds(4)};
  std::chrono::seconds longestFlood{60};
  // Pages of dialogs walked at most (100 dialogs each).
  int maxPages = 1000;
};

// Finds or creates the storage channel of `userId` and remembers it.
Task<ChannelRef> ensureChannel(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId,
                               ChannelSearchOptions options);
Task<ChannelRef> ensureChannel(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId);

// Whether a failed lookup of a channel means it is gone for this account
// (deleted, left, never ours), as opposed to a failure worth trying again.
bool channelGone(const Error& error);

}  // namespace vantor::engine
