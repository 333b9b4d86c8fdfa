/*
 * Finds the account's storage channel or creates it. ensureChannel tries the channel remembered in
 * the prefs first, then walks the dialogs with search, and creates and mutes a channel only when
 * the walk reached the end without a match. Both the remembered lookup and each dialog page go
 * through retrying, which waits between tries and turns the final failure into the user's wording
 * with describeError. The channel chosen is written back to the prefs on every successful call.
 */
#include "engine/account/channel_finder.h"

#include <exception>

#include "base/log.h"
#include "engine/account/account.h"
#include "engine/model/channel.h"
#include "engine/account/telegram_errors.h"

namespace vantor::engine {
namespace {

constexpr const char* kArea = "channel";

// Runs `attempt` until it succeeds, pausing between tries as `options`
// says; a failure that `final` accepts, a cancellation, or the last try's
// failure is thrown (the last as the user reads a connection failure).
template <typename T, typename Attempt, typename Final>
Task<T> retrying(const ChannelSearchOptions& options, const char* what, Attempt attempt, Final final) {
  auto executor = co_await asio::this_coro::executor;
  // tried counts the failures so far, so pauses[tried] is the wait before the next try. With the
  // three default pauses that makes four tries.
  for (size_t tried = 0;; ++tried) {
    std::optional<Error> failure;
    try {
      co_return co_await attempt();
    } catch (const Error& e) {
      // Cancellations and failures that `final` accepts are rethrown at once, unchanged and
      // without a pause.
      if (e.isAbort() || final(e)) throw;
      failure = e;
    }
    std::chrono::milliseconds pause{0};
    if (tried < options.pauses.size()) pause = options.pauses[tried];
    // A flood wait replaces the pause when it is longer: FLOOD_WAIT_30 after a 1 s pause waits 30
    // s. A wait above longestFlood (60 s by default) fails at once. A flood wait within the limit
    // is retried even after the pauses run out, so only other failures end the loop by count.
    if (auto flood = floodWaitOf(*failure)) {
      if (std::chrono::seconds(*flood) > options.longestFlood) throw describeError(*failure);
      pause = std::max<std::chrono::milliseconds>(pause, std::chrono::seconds(*flood));
    } else if (tried >= options.pauses.size()) {
      logWarn(kArea, std::string(what) + " failed for good: " + failure->message());
      throw describeError(*failure);
    }
    logInfo(kArea, std::string(what) + " failed, trying again: " + failure->message());
    asio::steady_timer timer(executor);
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Task<std::optional<ChannelRef>> remembered(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId,
                                           const ChannelSearchOptions& options) {
  // A missing or unparsable saved entry counts as no remembered channel, which leads to the
  // search.
  const auto text = prefs.get(channelPrefKey(userId));
  if (!text) co_return std::nullopt;
  const auto saved = parseRememberedChannel(*text);
  if (!saved) co_return std::nullopt;
  std::optional<ChannelRef> found;
  try {
    // The id and hash are captured by value, so every retry asks for the same channel.
    auto lookup = [&directory, id = saved->id, hash = saved->accessHash] { return directory.channel(id, hash); };
    // channelGone is the final test: a gone channel is not retried, and is caught below so the
    // search can start.
    found = co_await retrying<std::optional<ChannelRef>>(options, "remembered channel lookup", lookup, channelGone);
  } catch (const Error& e) {
    // Any other failure, after its retries, propagates, so ensureChannel fails without searching
    // or creating.
    if (!channelGone(e)) throw;
    // Deleted, left or access revoked: search again.
    logInfo(kArea, "remembered channel gone: " + e.message());
  }
  // A channel the user has left is treated as not found, which leads to the search.
  if (found && found->left) found.reset();
  co_return found;
}

// Walks every page of dialogs; nothing only when the walk reached the end.
Task<std::optional<ChannelRef>> search(ChannelDirectory& directory, const ChannelSearchOptions& options) {
  std::optional<DialogCursor> cursor;
  // No failure is final while walking pages; each page failure is retried.
  auto never = [](const Error&) { return false; };
  for (int page = 0; page < options.maxPages; ++page) {
    // The cursor is captured by reference, so a retry reads the page the loop is currently on.
    auto readPage = [&directory, &cursor] { return directory.dialogPage(cursor); };
    const DialogPage dialogs = co_await retrying<DialogPage>(options, "dialogs page", readPage, never);
    for (const ChannelRef& c : dialogs.channels) {
      if (!c.creator || c.left || !isChannelTitle(c.title)) continue;
      std::string about;
      bool read = false;
      // A failing about read skips this candidate instead of failing the walk.
      try {
        about = co_await directory.about(c);
        read = true;
      } catch (const std::exception& e) {
        logInfo(kArea, std::string("candidate skipped: ") + e.what());
      }
      // The first marked candidate in page order wins; pages come newest first, so the newest
      // marked channel is chosen.
      if (read && hasChannelMarker(about)) co_return c;
    }
    // No next cursor means the walk reached the end; only then may the caller create a channel.
    if (!dialogs.next) co_return std::nullopt;
    // A repeated cursor would loop forever, so the walk breaks out and fails instead.
    if (cursor && *dialogs.next == *cursor) break;  // a page that does not move on
    cursor = dialogs.next;
  }
  // The walk did not end: creating a channel now could make a second one.
  throw Error("Não foi possível ler todas as conversas da sua conta no Telegram. Tente de novo.");
}

}  // namespace

// Matches a name anywhere in the Telegram name and the text joined together, so a prefix such as
// "400: " does not prevent a match.
bool channelGone(const Error& error) {
  const std::string text = error.telegram() + " " + error.text();
  for (const char* name : {"CHANNEL_INVALID", "CHANNEL_PRIVATE", "CHANNEL_PUBLIC_GROUP_NA", "CHAT_FORBIDDEN",
                           "CHAT_ID_INVALID", "PEER_ID_INVALID"})
    if (text.find(name) != std::string::npos) return true;
  return false;
}

Task<ChannelRef> ensureChannel(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId) {
  return ensureChannel(directory, prefs, userId, ChannelSearchOptions{});
}

Task<ChannelRef> ensureChannel(ChannelDirectory& directory, LocalPrefs& prefs, int64_t userId,
                               ChannelSearchOptions options) {
  std::optional<ChannelRef> channel = co_await remembered(directory, prefs, userId, options);
  if (!channel) channel = co_await search(directory, options);
  // A channel is created only when both the remembered lookup and the complete walk found nothing.
  if (!channel) {
    channel = co_await directory.create(std::string(kChannelTitle), std::string(kChannelAbout));
    try {
      // A failed mute is only logged; the new channel is used anyway.
      co_await directory.mute(*channel, kChannelMuteUntil);
    } catch (const std::exception& e) {
      logInfo(kArea, std::string("new channel not muted: ") + e.what());
    }
  }
  // The result is written every time, including when it came from the remembered entry.
  prefs.set(channelPrefKey(userId), rememberedChannelText({channel->id, channel->accessHash}));
  co_return *channel;
}

}  // namespace vantor::engine
