// The account commands of the sign-in screens and the settings page:
//
//   auth_state            → {"signedIn", "account", "phone"?, "username"?,
//                            "apiId"?, "hasCredentials",
//                            "builtInCredentials"}; resumes the saved session
//                            first (the start-up splash waits on it), so a
//                            connection failure fails this call. "phone"
//                            and "username" when the account has them,
//                            "apiId" when the user pasted a key of their own
//   auth_send_code {phone}              → {"viaApp"}
//   auth_submit_code {code}             → "ok" | "password"
//   auth_password_hint                  → the hint ("" when none)
//   auth_submit_password {password}     → null
//   auth_set_credentials {apiId, apiHash} → null (apiId a number or its digits)
//   auth_abort                          → null
//   auth_logout                         → null
//   auth_forget_session                 → null
//   auth_delete_account                 → null
//   auth_sessions                       → [{"hash", "current", "device",
//                                          "system", "lastActive", "place"}]
//   auth_end_session {hash}             → null
//
// Failures carry the user's text (describeError). Typed codes and passwords
// are never logged.
//
// Threads: every command runs on the engine's loop (Runs::Engine), where
// the AccountService lives; it must outlive the table's server.
#pragma once

#include "base/json.h"
#include "bridge/command.h"
#include "engine/account/account_service.h"

namespace vantor::bridge {

// `prefs` (the device's, where pasted credentials are kept) may be null.
void registerAccountCommands(CommandTable& table, engine::AccountService& account,
                             engine::LocalPrefs* prefs = nullptr);

// The JSON of one connected device, as the settings page reads it.
Json sessionInfoJson(const engine::SessionInfo& session);

}  // namespace vantor::bridge
