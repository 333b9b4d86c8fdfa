// Finding or creating the account's storage channel.
//
// Order: the channel remembered on this device (if it can still be opened
// and was not left); else the newest channel among the account's dialogs
// that the user created, bears an accepted title and whose about text
// carries the marker; else a new broadcast channel, muted for ever. The
// channel used is remembered in the prefs ("channel.<userId>").
//
// Thread rule: engine event loop; the calls are awaited one after another.
#pragma once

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

// The account-level calls the search needs (implemented over the Telegram
// client; failures throw vantor::Error).
class ChannelDirectory {
 public:
  virtual ~ChannelDirectory() = default;
  // channels.getChannels for one channel; nothing when it is not a channel.
  virtual Task<std::optional<ChannelRef>> channel(int64_t id, int64_t accessHash) = 0;
  // The channels among the account's dialogs, newest first.
  virtual Task<std::vector<ChannelRef>> dialogChannels() = 0;
  // The about text (channels.getFullChannel).
  virtual Task<std::string> about(const ChannelRef& channel) = 0;
  virtual Task<ChannelRef> create(std::string title, std::string about) = 0;
  virtual Task<void> mute(const ChannelRef& channel, int32_t until) = 0;
};

// Finds or creates the storage channel of `userId` and remembers it.
Task<ChannelRef> ensureChannel(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId);

}  // namespace vantor::engine
