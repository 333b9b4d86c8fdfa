/*
 * Registers the PIN commands on a command table, builds the gate that decides which calls may pass
 * while the lock is closed, and adapts the device preference store into the lock's PinStore. Each
 * handler keeps raw pointers copied from PinServices, so the lock, the preferences and the account
 * must outlive the table. The gate holds a pointer to the lock and its own copy of the settings
 * key. pin_hidden reads the "lockAfterMin" setting again on every call, so a change to it takes
 * effect the next time the window is hidden.
 */
#include "bridge/pin_commands.h"

#include "base/log.h"
#include "engine/model/local_prefs.h"
#include "engine/model/settings.h"
#include "engine/account/account_service.h"

namespace vantor::bridge {
namespace {

// Passes every read and write straight through to the LocalPrefs it holds by reference. That store
// must outlive this object.
class PrefsPinStore : public pin::PinStore {
 public:
  explicit PrefsPinStore(engine::LocalPrefs& prefs) : m_prefs(prefs) {}
  std::optional<std::string> get(std::string_view name) override { return m_prefs.get(name); }
  void set(std::string_view name, std::optional<std::string_view> value) override { m_prefs.set(name, value); }

 private:
  engine::LocalPrefs& m_prefs;
};

Json stateJson(const pin::PinState& s) {
  return Json{{"enabled", s.enabled}, {"locked", s.locked}, {"tries", s.tries}, {"waitSeconds", s.waitSeconds}};
}

// When s is shorter than the prefix, compare uses the whole of s, which can never equal the
// prefix, so the result is false.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// Any key under one of the three prefixes counts as a PIN key, so "vantor.pin.hash" and
// "pin.tries" match while "vantor.lang" does not.
bool isPinPrefKey(const std::string& key) {
  for (std::string_view prefix : {"vantor-demo.pin.", "vantor.pin.", "pin."})
    if (startsWith(key, prefix)) return true;
  return false;
}

std::unique_ptr<pin::PinStore> prefsPinStore(engine::LocalPrefs& prefs) {
  return std::make_unique<PrefsPinStore>(prefs);
}

LockGate pinGate(pin::PinLock& lock, bool demo) {
  // The gate's lambdas keep this pointer, so the lock must outlive the gate.
  pin::PinLock* l = &lock;
  // What the page reads before it shows the lock screen: its language and
  // the settings record (the theme).
  std::string settingsKey = std::string(demo ? "vantor-demo." : "vantor.") + "settings";
  return LockGate{
      .locked = [l] { return l->locked(); },
      .allows =
          [settingsKey](const Call& call) {
            const std::string& n = call.name;
            // pin_set and pin_clear are left out, so the PIN can be neither changed nor removed
            // while the lock is closed.
            if (n == "pin_state" || n == "pin_unlock" || n == "pin_forget" || n == "pin_hidden" || n == "pin_visible" ||
                n == "app_info")
              return true;
            // Whether the window is seen reaches the vault even behind the
            // lock screen: refused, the vault would take the window for
            // hidden and lock itself shortly after the unlock. It reads
            // nothing and can only lock the vault sooner.
            if (n == "vault_presence") return true;
            if (n == "prefs_get") {
              std::string key = call.args.str("key");
              // Only these two keys are readable while locked. Any other preference, such as a
              // list of recent files, is refused.
              return key == "vantor.lang" || key == settingsKey;
            }
            return false;
          },
  };
}

void registerPinCommands(CommandTable& table, PinServices services) {
  pin::PinLock* lock = services.lock;
  engine::LocalPrefs* prefs = services.prefs;
  // The lambda captures the table by reference, so it is only valid during this registration.
  // Every command registered here runs on the engine.
  auto add = [&table](std::string name, std::vector<ArgSpec> args, AsyncHandler task) {
    table.add({.name = std::move(name), .args = std::move(args), .runs = Runs::Engine, .task = std::move(task)});
  };

  add("pin_state", {}, [lock](Call) -> Task<Reply> { co_return Reply::value(stateJson(lock->state())); });
  add("pin_unlock", {{"pin", ArgType::String}}, [lock](Call call) -> Task<Reply> {
    std::string pin = call.args.str("pin");
    // Only the Opened outcome counts as a success. The state is read after the attempt, so it
    // already shows the new try count.
    bool opened = lock->unlock(pin) == pin::UnlockOutcome::Opened;
    Json state = stateJson(lock->state());
    state["opened"] = opened;
    co_return Reply::value(std::move(state));
  });
  add("pin_set", {{"pin", ArgType::String}}, [lock](Call call) -> Task<Reply> {
    std::string pin = call.args.str("pin");
    lock->set(pin);
    logInfo("pin", "the PIN was set");
    co_return Reply::value(stateJson(lock->state()));
  });
  add("pin_clear", {}, [lock](Call) -> Task<Reply> {
    lock->clear();
    logInfo("pin", "the PIN was removed");
    co_return Reply::value(stateJson(lock->state()));
  });
  add("pin_hidden", {}, [lock, prefs](Call) -> Task<Reply> {
    // The settings record is read again on each call. A negative value is clamped to 0, and the
    // tests show that 0 locks the program as soon as the window is hidden.
    int minutes = engine::SettingsStore(*prefs).get().lockAfterMin;
    lock->hidden(std::chrono::minutes(std::max(0, minutes)));
    co_return Reply::null();
  });
  add("pin_visible", {}, [lock](Call) -> Task<Reply> {
    lock->visible();
    co_return Reply::value(stateJson(lock->state()));
  });
  engine::AccountService* account = services.account;
  bool demo = services.demo;
  // The account is signed out only when there is one and demo mode is off. If the sign-out throws,
  // the error is logged and the saved session is dropped instead.
  add("pin_forget", {}, [lock, account, demo](Call) -> Task<Reply> {
    if (account && !demo) {
      bool signedOut = false;
      try {
        co_await account->logout();
        signedOut = true;
      } catch (const std::exception& e) {
        logWarn("pin", std::string("sign-out after a forgotten PIN: ") + e.what());
      }
      // Never signed in again on the next start without the code.
      if (!signedOut) account->forgetSession();
    }
    // The PIN is removed in every case, whether or not a sign-out happened.
    lock->clear();
    logInfo("pin", "the PIN was forgotten");
    co_return Reply::null();
  });
}

}  // namespace vantor::bridge
