#include "engine/account/channel_finder.h"

#include <exception>

#include "base/log.h"
#include "engine/model/channel.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "channel";

Task<std::optional<ChannelRef>> remembered(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId) {
  const auto text = prefs.get(channelPrefKey(userId));
  if (!text) co_return std::nullopt;
  const auto saved = parseRememberedChannel(*text);
  if (!saved) co_return std::nullopt;
  std::optional<ChannelRef> found;
  try {
    found = co_await directory.channel(saved->id, saved->accessHash);
  } catch (const std::exception& e) {
    // Deleted, left or access revoked: search again.
    logInfo(kArea, std::string("remembered channel unavailable: ") + e.what());
  }
  if (found && found->left) found.reset();
  co_return found;
}

Task<std::optional<ChannelRef>> search(ChannelDirectory& directory) {
  const std::vector<ChannelRef> candidates = co_await directory.dialogChannels();
  for (const ChannelRef& c : candidates) {
    if (!c.creator || !isChannelTitle(c.title)) continue;
    std::string about;
    bool read = false;
    try {
      about = co_await directory.about(c);
      read = true;
    } catch (const std::exception& e) {
      logInfo(kArea, std::string("candidate skipped: ") + e.what());
    }
    if (read && hasChannelMarker(about)) co_return c;
  }
  co_return std::nullopt;
}

}  // namespace

Task<ChannelRef> ensureChannel(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId) {
  std::optional<ChannelRef> channel = co_await remembered(directory, prefs, userId);
  if (!channel) channel = co_await search(directory);
  if (!channel) {
    channel = co_await directory.create(std::string(kChannelTitle), std::string(kChannelAbout));
    try {
      co_await directory.mute(*channel, kChannelMuteUntil);
    } catch (const std::exception& e) {
      logInfo(kArea, std::string("new channel not muted: ") + e.what());
    }
  }
  prefs.set(channelPrefKey(userId), rememberedChannelText({channel->id, channel->accessHash}));
  co_return *channel;
}

}  // namespace vantor::engine
