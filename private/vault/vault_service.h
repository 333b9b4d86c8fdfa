// The vault's state on this device: whether the account has a vault, the
// key while it is unlocked, and the rules that lock it again.
//
// The record that wraps the vault key lives in the account-wide app-data
// document, so a vault created, re-keyed or erased on one device takes
// effect on the others at their next synchronisation. The key itself is
// never stored: it lives in this object while the vault is unlocked and is
// wiped when it locks (Trancar, leaving the vault, the window hidden for
// 30 s, the record replaced by another device, sign-out, exit).
//
// Wrong passwords are rate-limited like the PIN: from the fifth wrong one
// in a row each try is refused for min(300, 15 × 2^(tries − 5)) seconds,
// measured on a steady clock so setting the wall clock back does not end a
// wait. An attempt counts as wrong until it proves right, so attempts
// started together cannot slip past the count.
//
// Names: items inside the vault carry "🔒v1:" names; shownName() answers the
// clear name while unlocked ("Item protegido" while locked, "(nome
// ilegível)" for a name the key does not open). Clear names are cached per
// stored name until the vault locks.
//
// Threads: lives on the engine's event loop; every method is called there.
// The key derivations (PBKDF2, slow on purpose) run on the worker pool when
// one is given. Passwords are wiped from memory after use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/asio.h"
#include "engine/model/drive_item.h"
#include "engine/sync/shared_doc_store.h"
#include "formats/vault.h"

namespace vantor {
class WorkerPool;
}

namespace vantor::vault {

// User-facing texts (Portuguese source texts, translated by the interface).
inline constexpr const char* kLockedText = "Abra o cofre primeiro.";
inline constexpr const char* kNoVaultText = "O cofre ainda não foi criado.";
inline constexpr const char* kVaultExistsText =
    "Já existe um cofre nesta conta (criado em outro aparelho). Use a senha dele.";
inline constexpr const char* kShortPasswordText = "Use pelo menos 8 caracteres.";
inline constexpr const char* kShortNewPasswordText = "A nova senha precisa de pelo menos 8 caracteres.";
inline constexpr const char* kTooManyTriesText = "Muitas tentativas. Aguarde {0} s.";
inline constexpr const char* kProtectedName = "Item protegido";
inline constexpr const char* kUnreadableName = "(nome ilegível)";

inline constexpr size_t kMinPasswordLength = 8;  // characters
inline constexpr int64_t kHiddenLockMs = 30'000;
inline constexpr int kFreeTries = 4;  // wrong tries before the waits start

// Seconds to wait after `tries` wrong passwords in a row (0: none).
int64_t waitAfterTries(int tries);

class VaultService {
 public:
  struct Options {
    // Where the key derivations run; null runs them on the loop (tests).
    WorkerPool* pool = nullptr;
    // Wall clock (record times), ms since the epoch; empty: the system clock.
    std::function<int64_t()> wallMs;
    // Steady clock (password waits), ms; empty: std::chrono::steady_clock.
    std::function<int64_t()> steadyMs;
    // The hidden-window timer; empty: steady timers on the executor.
    std::shared_ptr<engine::DocScheduler> scheduler;
  };

  VaultService(engine::AppDataStore& data, asio::any_io_executor executor, Options options);
  ~VaultService();
  VaultService(const VaultService&) = delete;
  VaultService& operator=(const VaultService&) = delete;

  // The record as the app data holds it now (wiped records included).
  std::optional<VaultRecord> record();
  // A vault exists (the record is present and not wiped).
  bool configured();
  bool unlocked() const { return m_key.has_value(); }

  // Creates the vault with `password` (at least 8 characters): syncs the
  // app data first and refuses when a vault exists; on success the vault
  // is unlocked and the record synced at once.
  Task<void> create(std::string password);
  // "O cofre ainda não foi criado.", "Senha incorreta.", the wait text.
  Task<void> unlock(std::string password);
  // Re-wraps the same key under `next`; files are untouched. "Senha atual
  // incorreta." (counted like a wrong unlock).
  Task<void> changePassword(std::string current, std::string next);
  // Erases the vault: syncs, runs `deleteItems` (the caller deletes every
  // item of the vault subtree for ever), writes the wiped record, syncs at
  // once and locks. A failure of `deleteItems` leaves the record as it was.
  Task<void> reset(std::function<Task<void>()> deleteItems);
  // Drops the key and the name cache.
  void lock();

  // The vault key; "Abra o cofre primeiro." while locked.
  const VaultKey& key() const;
  // A new encrypted name for `clear`; "Abra o cofre primeiro." while locked.
  std::string encryptName(std::string_view clear) const;
  // The clear name of a stored name; std::nullopt while locked or when the
  // key does not open it. Plain names answer themselves.
  std::optional<std::string> clearName(const std::string& stored);
  // What the screens show for a stored name (see the header comment).
  std::string shownName(const std::string& stored);
  // The same list with every encrypted name replaced by shownName().
  std::vector<engine::DriveItem> decorate(std::vector<engine::DriveItem> items);

  // Automatic locking. The page reports whether the user is inside the
  // vault (its page or folder, or something opened from there) and whether
  // the window is shown; a move in or out holds a MoveHold for its length.
  void setInside(bool inside);
  void setWindowVisible(bool visible);
  class MoveHold {
   public:
    explicit MoveHold(VaultService* owner) : m_owner(owner) {}
    MoveHold(MoveHold&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    MoveHold& operator=(MoveHold&&) = delete;
    ~MoveHold();

   private:
    VaultService* m_owner;
  };
  MoveHold holdForMove();
  bool moving() const { return m_moves > 0; }
  bool inside() const { return m_inside; }

  // Wrong passwords in a row, and the seconds left of the current wait.
  int failedTries() const { return m_tries; }
  int64_t waitLeftSeconds() const;

  // Told after every change of state (created, unlocked, locked, record
  // replaced, tries). The answer unsubscribes.
  std::function<void()> subscribe(std::function<void()> callback);
  uint64_t version() const { return m_version; }

  // {"configured", "unlocked", "tries", "wait", "created"} for the page.
  Json state();

 private:
  template <typename Fn>
  Task<std::invoke_result_t<Fn>> derive(Fn fn);
  void checkWait() const;
  void failedTry();
  void changed();
  void recordChanged();
  void endMove();
  void armHiddenTimer();
  int64_t wallNow() const;
  int64_t steadyNow() const;

  engine::AppDataStore& m_data;
  asio::any_io_executor m_executor;
  Options m_options;
  std::function<void()> m_unsubscribe;

  std::optional<VaultKey> m_key;
  std::string m_openId;                // the id and reset generation of the unlocked vault
  std::optional<int64_t> m_openReset;
  std::optional<VaultRecord> m_seenRecord;  // the record subscribers were last told of
  std::unordered_map<std::string, std::optional<std::string>> m_names;

  int m_tries = 0;
  int64_t m_waitUntil = 0;  // steady ms

  bool m_inside = false;
  bool m_visible = true;
  int m_moves = 0;
  std::function<void()> m_cancelHidden;

  uint64_t m_version = 0;
  std::map<uint64_t, std::function<void()>> m_subscribers;
  uint64_t m_nextSubscriber = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vantor::vault
