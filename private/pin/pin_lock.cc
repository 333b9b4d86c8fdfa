/*
 * Keeps the PIN lock's state in a few fields under one mutex and mirrors it in the PinStore under
 * four keys, so that the constructor can rebuild it after a restart. set() and clear() rewrite
 * every key and field together. unlock() first refuses during a wait, then validates the entry,
 * then either resets everything or counts the try and perhaps starts a wait. Methods whose names
 * end in Locked expect the public caller to hold m_mutex already. Waits run on the steady clock in
 * memory, while the stored stamp uses the wall clock because only that one spans a restart.
 */
#include "private/pin/pin_lock.h"

#include <algorithm>
#include <charconv>

#include "base/error.h"
#include "formats/pin.h"

namespace vantor::pin {
namespace {

constexpr std::string_view kSalt = "pin.salt";
constexpr std::string_view kHash = "pin.hash";
constexpr std::string_view kTries = "pin.tries";
constexpr std::string_view kWait = "pin.wait";

Error lengthError() { return Error("O PIN precisa ter de 4 a 8 números."); }

// Accepts only text that is wholly one decimal integer, so "12x", "" and " 5" give nullopt.
std::optional<int64_t> parseInt(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool validPin(std::string_view pin) {
  if (pin.size() < size_t(kMinPinDigits) || pin.size() > size_t(kMaxPinDigits)) return false;
  return std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Worked: tries 5 gives steps 0 and 15 s; tries 7 gives 15 << 2 = 60; tries 9 gives 240; from
// tries 10 (steps 5) it is 300. Returning before the shift keeps a large try count from shifting
// 15 past the width of int.
int waitAfter(int tries) {
  if (tries <= kFreeTries) return 0;
  int steps = tries - kFreeTries - 1;  // 0 for the fifth entry
  if (steps >= 5) return kMaxWaitSeconds;
  return std::min(kMaxWaitSeconds, 15 << steps);
}

PinLock::PinLock(PinStore& store, PinClocks clocks) : m_store(store), m_clocks(std::move(clocks)) {
  std::lock_guard lock(m_mutex);
  m_enabled = m_store.get(kHash).has_value();
  m_locked = m_enabled;
  // A stored count that does not parse reads as 0; the clamp keeps it within int before the cast.
  if (auto tries = m_store.get(kTries)) m_tries = int(std::clamp<int64_t>(parseInt(*tries).value_or(0), 0, 1'000'000));

  // A wait that was running when the program last ended goes on for what
  // is left of it. Only the wall clock spans a restart; when it now reads
  // earlier than the wait's start, the time since cannot be known and the
  // wait starts over (it is never longer than its own length).
  auto wait = m_store.get(kWait);
  if (!wait) return;
  size_t colon = wait->find(':');
  auto started = colon == std::string::npos ? std::nullopt : parseInt(std::string_view(*wait).substr(0, colon));
  auto seconds = colon == std::string::npos ? std::nullopt : parseInt(std::string_view(*wait).substr(colon + 1));
  // A stamp without a colon, with either half not a number, or with a length of zero or less is
  // dropped, and no wait runs.
  if (!started || !seconds || *seconds <= 0) {
    m_store.set(kWait, std::nullopt);
    return;
  }
  int length = int(std::min<int64_t>(*seconds, kMaxWaitSeconds));
  int64_t now = m_clocks.wall();
  if (now < *started) {
    startWaitLocked(length);
    return;
  }
  // Worked: a 30 s wait with the wall clock 10 000 ms past its start leaves 20 000 ms, shown as 20
  // s. The stored key stays, so a further restart resumes from the same stamp.
  int64_t leftMs = int64_t(length) * 1000 - (now - *started);
  if (leftMs <= 0) {
    m_store.set(kWait, std::nullopt);
    return;
  }
  m_waitEnds = m_clocks.steady() + std::chrono::milliseconds(leftMs);
}

bool PinLock::enabled() const {
  std::lock_guard lock(m_mutex);
  return m_enabled;
}

bool PinLock::locked() const {
  std::lock_guard lock(m_mutex);
  return lockedLocked();
}

// The hide delay is checked on every call instead of being written into m_locked; visible() is
// what turns a due lock into a lasting one.
bool PinLock::lockedLocked() const {
  if (!m_enabled) return false;
  if (m_locked) return true;
  return m_hiddenSince && m_clocks.steady() - *m_hiddenSince >= m_hideDelay;
}

// Rounds up, so 500 ms left reports 1 s and a wait never shows 0 while it still runs.
int PinLock::waitLeftLocked() const {
  if (!m_waitEnds) return 0;
  auto left = *m_waitEnds - m_clocks.steady();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return int((ms + 999) / 1000);
}

PinState PinLock::state() const {
  std::lock_guard lock(m_mutex);
  return PinState{m_enabled, lockedLocked(), m_tries, waitLeftLocked()};
}

// Validation and hashing happen before taking the mutex, so the hash work does not hold up the
// state queries.
void PinLock::set(std::string_view pin) {
  if (!validPin(pin)) throw lengthError();
  std::string salt = newPinSalt();
  std::string hash = pinHash(salt, pin);
  std::lock_guard lock(m_mutex);
  m_store.set(kSalt, salt);
  m_store.set(kHash, hash);
  m_store.set(kTries, std::nullopt);
  m_store.set(kWait, std::nullopt);
  m_enabled = true;
  m_locked = false;
  m_tries = 0;
  m_waitEnds.reset();
  m_hiddenSince.reset();
}

void PinLock::clear() {
  std::lock_guard lock(m_mutex);
  m_store.set(kHash, std::nullopt);
  m_store.set(kSalt, std::nullopt);
  m_store.set(kTries, std::nullopt);
  m_store.set(kWait, std::nullopt);
  m_enabled = false;
  m_locked = false;
  m_tries = 0;
  m_waitEnds.reset();
  m_hiddenSince.reset();
}

UnlockOutcome PinLock::unlock(std::string_view pin) {
  std::lock_guard lock(m_mutex);
  // With no PIN set, any entry opens without a check.
  if (!m_enabled) return UnlockOutcome::Opened;
  // The wait is checked before the format, so during a wait even the right PIN or a malformed one
  // is refused and nothing is counted.
  if (int left = waitLeftLocked(); left > 0) throw Error("Muitas tentativas. Aguarde {0} s.", {std::to_string(left)});
  if (!validPin(pin)) throw lengthError();
  std::string salt = m_store.get(kSalt).value_or("");
  std::string hash = m_store.get(kHash).value_or("");
  if (checkPin(salt, hash, pin)) {
    m_store.set(kTries, std::nullopt);
    m_store.set(kWait, std::nullopt);
    m_tries = 0;
    m_waitEnds.reset();
    m_locked = false;
    m_hiddenSince.reset();
    return UnlockOutcome::Opened;
  }
  // The count is stored before any wait starts, so a restart keeps it even when no wait follows.
  ++m_tries;
  m_store.set(kTries, std::to_string(m_tries));
  if (int wait = waitAfter(m_tries); wait > 0) startWaitLocked(wait);
  return UnlockOutcome::Wrong;
}

// Stores "<wall ms>:<seconds>" for restarts and sets the steady deadline used while the program
// runs.
void PinLock::startWaitLocked(int seconds) {
  m_store.set(kWait, std::to_string(m_clocks.wall()) + ":" + std::to_string(seconds));
  m_waitEnds = m_clocks.steady() + std::chrono::seconds(seconds);
}

// Ignored without a PIN. The delay is replaced on each report, and a negative one counts as 0.
void PinLock::hidden(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  if (!m_enabled) return;
  // A second report while still hidden keeps the first time.
  if (!m_hiddenSince) m_hiddenSince = m_clocks.steady();
  m_hideDelay = std::max(delay, std::chrono::milliseconds(0));
}

// The due lock has to be copied into m_locked before the hidden time is cleared, because
// lockedLocked() no longer sees it once m_hiddenSince is gone.
void PinLock::visible() {
  std::lock_guard lock(m_mutex);
  if (lockedLocked()) m_locked = true;
  m_hiddenSince.reset();
}

void PinLock::lockNow() {
  std::lock_guard lock(m_mutex);
  if (m_enabled) m_locked = true;
}

}  // namespace vantor::pin
