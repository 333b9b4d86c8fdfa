// One account's connection to Telegram as the engine uses it: the MTProto
// client, sign-in, the account calls, the storage channel's calls
// (ChannelDirectory and ChannelApi implemented over MTProto) and the live
// channel updates Telegram pushes.
//
// Errors: every call throws vantor::Error; a Telegram refusal keeps
// Telegram's error name in Error::telegram() (for example
// "PHONE_CODE_INVALID"), so describeError() can word it for the user. Flood
// waits up to a minute are waited out here; longer ones are thrown.
//
// Threads: lives on the engine's event loop; every method is called there
// and its coroutines resume there. The session outlives the ChannelApi
// objects it hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "engine/account/account.h"
#include "engine/account/channel_api.h"
#include "engine/account/channel_finder.h"
#include "telegram/client.h"

namespace vantor::engine {

// What submitting the login code led to.
enum class CodeOutcome { SignedIn, PasswordNeeded };

// Live changes of one channel, as Telegram pushed them.
struct ChannelUpdate {
  int64_t channelId = 0;
  int64_t pts = 0;  // the channel's pts after the change
  std::vector<MessageFacts> added;   // new messages
  std::vector<MessageFacts> edited;  // edited messages
  std::vector<int64_t> deleted;      // deleted message ids
};

// The engine's view of one Telegram message (nothing for an empty slot).
std::optional<MessageFacts> messageFactsOf(const std::shared_ptr<tl::Message>& message);
// The channel changes carried by pushed updates (updates, updatesCombined,
// updateShort), one entry per channel.
std::vector<ChannelUpdate> channelUpdatesOf(const std::shared_ptr<tl::Updates>& updates);

class TelegramSession {
 public:
  TelegramSession(asio::any_io_executor executor, telegram::ServerConfig servers, telegram::ClientSettings settings);
  ~TelegramSession();
  TelegramSession(const TelegramSession&) = delete;
  TelegramSession& operator=(const TelegramSession&) = delete;

  // Connects with a saved session string; true when the session is still
  // signed in (the current user could be read), false when Telegram no
  // longer knows it (AUTH_KEY_UNREGISTERED and the like). Network trouble
  // throws.
  Task<bool> resume(std::string session);

  // Sign-in: sendCode connects (with a new key) when needed; submitCode
  // answers whether a two-step password is needed; passwordHint and
  // submitPassword do the SRP check. An unknown number is refused with
  // Telegram's sign-up-required answer.
  Task<void> sendCode(std::string phone);
  // Whether the last code went to the user's Telegram app (else by SMS).
  bool codeViaApp() const;
  Task<CodeOutcome> submitCode(std::string code);
  Task<std::string> passwordHint();
  Task<void> submitPassword(std::string password);

  bool signedIn() const { return m_userId != 0; }
  int64_t userId() const { return m_userId; }
  const AccountUser& user() const { return m_user; }
  // The session string to keep (secret: never log it).
  std::string sessionString() const;

  // account.getAuthorizations / resetAuthorization / auth.logOut (whose
  // failure is ignored: signing out locally always goes on).
  Task<std::vector<Authorization>> authorizations();
  Task<void> endSession(int64_t hash);
  Task<void> logout();
  // Deletes the storage channel (the one last given to openChannel) and
  // signs out. The Telegram account itself is never deleted: the program
  // only ever removes what it created.
  Task<void> deleteAccount();
  Task<void> deleteChannel(const ChannelRef& channel);

  // The account's channels (find or create the storage channel with it).
  ChannelDirectory& directory();
  // The storage channel's calls; valid while this session lives.
  std::unique_ptr<ChannelApi> openChannel(const ChannelRef& channel);

  // Live changes of channels (new, edited, deleted messages).
  void onChannelUpdate(std::function<void(const ChannelUpdate&)> handler);

  telegram::Client& client();
  void disconnect();

 private:
  struct State;
  class Directory;
  class Channel;
  std::unique_ptr<State> m_state;
  int64_t m_userId = 0;
  AccountUser m_user;
};

}  // namespace vantor::engine
