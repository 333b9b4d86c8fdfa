/*
 * Registers the account commands of the sign-in screens and settings page on a command table;
 * every handler runs on the engine loop, forwards to the one AccountService, and turns its answer
 * into the JSON the page reads. Handlers capture the service and the optional preferences as raw
 * pointers, so both must outlive the table. auth_state awaits resume() before reading anything
 * else, so its answer reflects the saved session once it has been restored. A failing service call
 * throws out of the coroutine and so fails the whole command.
 */
#include "bridge/account_commands.h"

namespace vantor::bridge {
namespace {

// The pasted API id arrives as a JSON number from the form (NaN becomes
// null) or as text; anything else is refused by the credential check.
std::string apiIdText(const Json& v) {
  // Unsigned is tested first so that an id beyond the signed range is printed as it was sent; the
  // signed branch then only sees integers that are not unsigned.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_string()) return v.get<std::string>();
  // Floats, null, booleans, arrays and objects all become empty text, which the credential check
  // then refuses.
  return {};
}

}  // namespace

Json sessionInfoJson(const engine::SessionInfo& s) {
  // The keys are the ones the settings page reads for each device row.
  return Json{{"hash", s.hash},       {"current", s.current},       {"device", s.device},
              {"system", s.system},   {"lastActive", s.lastActive}, {"place", s.place}};
}

void registerAccountCommands(CommandTable& table, engine::AccountService& account, engine::LocalPrefs* prefs) {
  // Each handler copies this pointer, so the service has to live as long as the table that holds
  // them.
  engine::AccountService* a = &account;
  // Every account command is registered with Runs::Engine, since the AccountService lives on the
  // engine's loop.
  auto add = [&table](std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
    table.add({.name = std::move(name), .args = std::move(args), .runs = Runs::Engine, .task = std::move(task)});
  };

  add("auth_state", {}, [a, prefs](Call) -> Task<Reply> {
    // resume() is awaited before anything else; if it throws, the whole call fails instead of
    // answering signedIn false.
    const bool signedIn = co_await a->resume();
    Json state{{"signedIn", signedIn},
               {"hasCredentials", a->hasCredentials()},
               {"builtInCredentials", a->builtInCredentials()}};
    if (signedIn) {
      const engine::AccountInfo info = a->info();
      state["account"] = info.name;
      // Optional fields are left out of the object rather than sent as null.
      if (info.phone) state["phone"] = *info.phone;
      if (info.username) state["username"] = *info.username;
    }
    // Only the id: the hash is a secret of the user's.
    if (prefs)
      if (auto pasted = engine::pastedCredentials(*prefs)) state["apiId"] = pasted->apiId;
    co_return Reply::value(std::move(state));
  });
  add("auth_send_code", {{"phone", ArgType::String}}, [a](Call call) -> Task<Reply> {
    const bool viaApp = co_await a->sendCode(call.args.str("phone"));
    co_return Reply::value(Json{{"viaApp", viaApp}});
  });
  add("auth_submit_code", {{"code", ArgType::String}}, [a](Call call) -> Task<Reply> {
    const auto outcome = co_await a->submitCode(call.args.str("code"));
    // Any outcome other than PasswordNeeded is answered as "ok".
    co_return Reply::value(outcome == engine::CodeOutcome::PasswordNeeded ? "password" : "ok");
  });
  add("auth_password_hint", {}, [a](Call) -> Task<Reply> { co_return Reply::value(co_await a->passwordHint()); });
  add("auth_submit_password", {{"password", ArgType::String}}, [a](Call call) -> Task<Reply> {
    co_await a->submitPassword(call.args.str("password"));
    co_return Reply::null();
  });
  add("auth_set_credentials", {{"apiId", ArgType::Any}, {"apiHash", ArgType::String}}, [a](Call call) -> Task<Reply> {
    // A numeric or textual id becomes text here, so setCredentials sees a single shape.
    a->setCredentials(apiIdText(call.args.json("apiId")), call.args.str("apiHash"));
    co_return Reply::null();
  });
  add("auth_abort", {}, [a](Call) -> Task<Reply> {
    a->abort();
    co_return Reply::null();
  });
  add("auth_logout", {}, [a](Call) -> Task<Reply> {
    co_await a->logout();
    co_return Reply::null();
  });
  add("auth_forget_session", {}, [a](Call) -> Task<Reply> {
    a->forgetSession();
    co_return Reply::null();
  });
  add("auth_delete_account", {}, [a](Call) -> Task<Reply> {
    co_await a->deleteAccount();
    co_return Reply::null();
  });
  add("auth_sessions", {}, [a](Call) -> Task<Reply> {
    Json list = Json::array();
    // The vector returned by sessions() lives for the whole loop, and every entry becomes one row.
    for (const auto& s : co_await a->sessions()) list.push_back(sessionInfoJson(s));
    co_return Reply::value(std::move(list));
  });
  add("auth_end_session", {{"hash", ArgType::String}}, [a](Call call) -> Task<Reply> {
    co_await a->endSession(call.args.str("hash"));
    co_return Reply::null();
  });
}

}  // namespace vantor::bridge
