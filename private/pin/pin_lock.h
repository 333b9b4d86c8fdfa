// The device's PIN lock: whether a PIN is set, whether the program is locked
// now, and the rules of entering it.
//
// The PIN lives only on this device, as the salted, iterated hash of
// formats/pin.h under the keys `pin.salt` and `pin.hash` of a PinStore; the
// PIN is set exactly when `pin.hash` is present. `pin.tries` counts wrong
// entries in a row (absent when 0). From the fifth wrong entry on, a wait of
// min(300, 15 × 2^(tries − 5)) seconds follows, during which no entry is
// checked. A running wait is kept in `pin.wait` ("<wall-clock ms when it
// started>:<seconds>") so that restarting the program does not end it; a
// clock set backwards meanwhile restarts the whole wait rather than making
// it longer than its length or letting it lapse.
//
// Locking: a PIN that is set locks the program at start. `hidden()` notes
// when the window was hidden; once it has stayed hidden for the chosen
// delay (0: at once) the program counts as locked, whether or not the
// window came back. `unlock()` with the right PIN opens it.
//
// Neither the PIN nor its hash is ever logged or returned.
//
// Thread rules: every member may be called from any thread (one mutex);
// the PinStore is only used by set(), clear(), unlock(), forget() and the
// constructor, so a caller that keeps those on the store's thread may call
// locked(), state() and the window calls from anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::pin {

// Where the PIN's keys live (the device's preference store).
class PinStore {
 public:
  virtual ~PinStore() = default;
  virtual std::optional<std::string> get(std::string_view name) = 0;
  // nullopt removes the key.
  virtual void set(std::string_view name, std::optional<std::string_view> value) = 0;
};

struct PinClocks {
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  // Milliseconds since the Unix epoch, as the system's clock says.
  std::function<int64_t()> wall = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

inline constexpr int kMinPinDigits = 4;
inline constexpr int kMaxPinDigits = 8;
inline constexpr int kFreeTries = 4;        // wrong entries before the first wait
inline constexpr int kNoteAfterTries = 3;   // from here on the screen tells how to recover
inline constexpr int kMaxWaitSeconds = 300;

// 4 to 8 ASCII digits.
bool validPin(std::string_view pin);
// The wait after the `tries`-th wrong entry in a row: 0 for the first four,
// then 15, 30, 60, 120, 240 and 300 seconds from then on.
int waitAfter(int tries);

struct PinState {
  bool enabled = false;
  bool locked = false;
  int tries = 0;        // wrong entries in a row
  int waitSeconds = 0;  // left of a running wait, rounded up; 0: none
};

enum class UnlockOutcome { Opened, Wrong };

class PinLock {
 public:
  explicit PinLock(PinStore& store, PinClocks clocks = {});

  bool enabled() const;
  bool locked() const;
  PinState state() const;

  // Sets or replaces the PIN (a fresh salt each time) and leaves the
  // program open. Throws Error "O PIN precisa ter de 4 a 8 números." for
  // anything but 4 to 8 digits.
  void set(std::string_view pin);
  // Removes the PIN (hash, salt, tries and any wait); the program opens.
  void clear();

  // Checks a PIN on the lock screen. While a wait runs nothing is checked:
  // throws Error "Muitas tentativas. Aguarde {0} s." (seconds left). A PIN
  // that is not 4 to 8 digits throws the length message and counts as
  // nothing. A right PIN forgets the tries and opens; a wrong one counts,
  // and may start a wait (see state()).
  UnlockOutcome unlock(std::string_view pin);

  // The window was hidden: it locks once it has stayed so for `delay`.
  void hidden(std::chrono::milliseconds delay);
  // The window is seen again: a lock that became due while hidden stays.
  void visible();
  // Locks now (when a PIN is set).
  void lockNow();

 private:
  bool lockedLocked() const;  // m_mutex held
  int waitLeftLocked() const;
  void startWaitLocked(int seconds);

  mutable std::mutex m_mutex;
  PinStore& m_store;
  PinClocks m_clocks;
  bool m_enabled = false;
  bool m_locked = false;
  int m_tries = 0;
  std::optional<std::chrono::steady_clock::time_point> m_waitEnds;
  std::optional<std::chrono::steady_clock::time_point> m_hiddenSince;
  std::chrono::milliseconds m_hideDelay{0};
};

}  // namespace vantor::pin
