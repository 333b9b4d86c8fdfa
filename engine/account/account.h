// Account-level rules that need no connection: API credentials and where
// they come from, the user messages for Telegram errors, the rendering of
// requested pauses, the account's display name, the list of connected
// devices, and the clean-up when a different account signs in on a device
// that holds another account's data.
//
// Pure functions except where a store is passed in; those run on the
// engine's event loop like the stores themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"

namespace vantor::engine {

// ---------------------------------------------------------------- credentials

struct ApiCredentials {
  int64_t apiId = 0;
  std::string apiHash;  // 32 hexadecimal digits, either case

  friend bool operator==(const ApiCredentials&, const ApiCredentials&) = default;
};

bool isApiHash(std::string_view text);
bool usable(const ApiCredentials& c);  // id > 0 and a 32-hex-digit hash

// Pasted credentials (prefs "apiId" and "apiHash"), when both are present
// and the id is a non-zero number.
std::optional<ApiCredentials> pastedCredentials(LocalPrefs& prefs);
// Stores pasted values after checking them; false (nothing stored) when the
// id is not a number other than 0 or the hash is not 32 hex digits.
bool storePastedCredentials(LocalPrefs& prefs, std::string_view apiId, std::string_view apiHash);
// The message for pasted values that fail that check.
inline constexpr std::string_view kBadCredentialsText =
    "Confira os valores: o api_id é só números e o api_hash tem 32 letras e números.";

// The deployment's configuration file ({"apiId": integer, "apiHash": text}):
// only a positive id and a 32-hex-digit hash are accepted.
std::optional<ApiCredentials> parseDeploymentConfig(std::string_view body);
// Remembers fetched credentials (prefs "apiRemote"); true when they differ
// from what was stored ("changed").
bool storeRemoteCredentials(LocalPrefs& prefs, const ApiCredentials& fetched);
std::optional<ApiCredentials> remoteCredentials(LocalPrefs& prefs);

// The first usable source: pasted, fetched, then the build's fallback.
std::optional<ApiCredentials> chooseCredentials(LocalPrefs& prefs, const std::optional<ApiCredentials>& fallback);

// ---------------------------------------------------------------- messages

// "45 segundos", "2 minutos", "2 horas".
std::string formatWait(int64_t seconds);

// The user's message for a Telegram or network failure: the Telegram error
// names are looked for in the text (the first contained one decides), then
// flood waits, then connection trouble; anything else stays as it is.
Error describeError(std::string_view telegramText);
Error describeError(const Error& error);

// endSession's failure: FRESH_RESET gets its own message, anything else is
// passed on as it was.
Error describeEndSessionError(const Error& error);

// ---------------------------------------------------------------- sign-in input

// The phone number as typed, reduced to digits and "+".
std::string normalizePhone(std::string_view typed);
// The login code as typed, reduced to its digits.
std::string codeDigits(std::string_view typed);

// ---------------------------------------------------------------- account

struct AccountUser {
  std::string firstName, lastName, phone, username;  // empty when absent
};

// First and last name joined by a space; else "+" and the phone; else "Você".
std::string accountName(const AccountUser& user);

struct AccountInfo {
  std::string name;
  std::optional<std::string> phone;  // "+" and digits
  std::optional<std::string> username;
};
AccountInfo accountInfo(const AccountUser& user);

// One signed-in device as Telegram reports it.
struct Authorization {
  int64_t hash = 0;
  bool current = false;
  std::string deviceModel, appName, platform, systemVersion, region, country;
  int64_t dateActive = 0;  // seconds since the epoch
};

// A connected device of this program, as listed to the user.
struct SessionInfo {
  std::string hash;  // decimal
  bool current = false;
  std::string device;  // device model, else the application name
  std::string system;  // platform and system version
  int64_t lastActive = 0;  // ms
  std::string place;       // region and country

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// The current device and every device whose model or application name
// contains "vantor" (any case); the current one first, then by last
// activity, newest first.
std::vector<SessionInfo> listSessions(const std::vector<Authorization>& authorizations);

// ---------------------------------------------------------------- account switch

// Whether this device holds data of an account other than `userId`: the
// "account" marker names another id or, without a marker, some
// "channel.<id>" key exists and none is the signing-in user's.
bool holdsOtherAccount(LocalPrefs& prefs, int64_t userId);

// Forgets the other account's per-device state: the prefs keys of backup,
// folder sync, offline marks and face scanning, and every LocalStore table.
// `resetOthers` then resets what lives elsewhere (shared-document stores,
// blob cache). Marks the device as holding `userId`. Runs only when
// holdsOtherAccount; returns whether it did.
bool switchAccount(LocalPrefs& prefs, LocalStore& store, int64_t userId,
                   const std::function<void()>& resetOthers = {});

}  // namespace vantor::engine
