// The PIN lock's commands and the server gate that keeps everything else
// closed while the program is locked.
//
//   pin_state              → {"enabled", "locked", "tries", "waitSeconds"}
//   pin_unlock {pin}       → the state after the entry, plus "opened"
//                            (true for the right PIN); fails while a wait
//                            runs ("Muitas tentativas. Aguarde {0} s.") and
//                            for anything but 4 to 8 digits
//   pin_set {pin}          → the state (sets or replaces the PIN; open only)
//   pin_clear              → the state (removes the PIN; open only)
//   pin_hidden             → null: the window was hidden; the program locks
//                            once it stays hidden for "Pedir o PIN de novo"
//   pin_visible            → the state: the window is seen again
//   pin_forget             → null: "Esqueci o PIN": signs out of Telegram
//                            (errors ignored; the saved session is dropped
//                            either way) and removes the PIN. In demo mode
//                            only the PIN goes.
//
// While locked, the server answers only the lock screen's commands (the
// ones above but pin_set and pin_clear), "app_info", the window's
// "vault_presence" reports, and "prefs_get" for the
// language and the settings record; every other command, the media
// streams and the event socket are refused with "O Pelagon está bloqueado.
// Digite o PIN." (name "LockedError", status 423), and event sockets open
// when the lock came are closed.
//
// The preference commands never read or write the PIN's own keys.
//
// Threads: the commands that touch the store run on the engine's loop; the
// gate is asked from the server's thread.
#pragma once

#include <functional>
#include <memory>

#include "bridge/command.h"
#include "bridge/core_commands.h"
#include "bridge/server.h"
#include "private/pin/pin_lock.h"

namespace vantor::engine {
class AccountService;
class LocalPrefs;
}  // namespace vantor::engine

namespace vantor::bridge {

struct PinServices {
  pin::PinLock* lock = nullptr;            // required
  engine::LocalPrefs* prefs = nullptr;     // for the "Pedir o PIN de novo" setting; required
  engine::AccountService* account = nullptr;  // null: no account (the fixed demo sample)
  bool demo = false;
};

void registerPinCommands(CommandTable& table, PinServices services);

// The gate for ServerOptions::lock.
LockGate pinGate(pin::PinLock& lock, bool demo);

// The PIN's keys ("pin.hash", "pin.salt", …) under either prefix.
bool isPinPrefKey(const std::string& key);

// The PinStore of the device's preference store (engine loop only).
std::unique_ptr<pin::PinStore> prefsPinStore(engine::LocalPrefs& prefs);

}  // namespace vantor::bridge
