// The vault's commands: its state, the password, moving items in and out,
// and deleting inside it. Every command runs on the engine's loop, where
// the vault service and the drive live.
//
//   vault_state {} → {"configured", "unlocked", "tries", "wait", "created"?,
//       "folder": id or null}
//   vault_create {password} → state          (creates "Cofre" when a drive is open)
//   vault_unlock {password} → state          (the same)
//   vault_lock {} → state
//   vault_change_password {current, next} → state
//   vault_reset_info {} → {"files", "items", "size"}   what an erase deletes
//   vault_reset {} → state                   deletes the vault's items, wipes the record
//   vault_presence {inside, visible} → null  where the user is, for the automatic locks
//   vault_move_in {ids} → {"files", "folders"}
//   vault_move_out {ids, targetId} → {"files", "folders"}
//   vault_delete {ids} → null                for ever; ids outside the vault are ignored
//
// The event "vault-changed" carries the state after every change (locked,
// unlocked, created, erased, a record from another device); "drive-items"
// is published again so the views list the names the vault now shows.
//
// Passwords are taken from the arguments and wiped once the key is
// derived; they are never logged or answered.
#pragma once

#include <functional>

#include "bridge/command.h"
#include "bridge/core_commands.h"

namespace vantor::vault {
class VaultFiles;
class VaultService;
}  // namespace vantor::vault

namespace vantor::bridge {

struct VaultServices {
  CoreContext* core = nullptr;
  vault::VaultService* vault = nullptr;
  // The vault's files on the open drive; null while no drive is open.
  std::function<vault::VaultFiles*()> files;
};

// Registers the commands and fills the context's vault hooks (names shown
// by the views, new folders and edits inside the vault).
void registerVaultCommands(CommandTable& table, VaultServices& services);

}  // namespace vantor::bridge
