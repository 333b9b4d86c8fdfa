/*
 * Exercises PinLock over an in-memory map store and hand-moved clocks, so the tests can read and
 * rewrite the stored keys and control both time sources. restart() builds a fresh lock over the
 * same store and clocks, which is how the tests imitate a restart of the program. The tests cover
 * the PIN format, the wait ladder, setting and unlocking, waits both within a run and across
 * restarts with the wall clock moved either way, hiding delays, and clearing.
 */
#include "private/pin/pin_lock.h"

#include <gtest/gtest.h>

#include <map>

#include "base/error.h"

namespace vantor::pin {
namespace {

using namespace std::chrono_literals;

// Removing on nullopt means values.count() on a key shows exactly what the lock left present or
// absent.
class MemoryStore : public PinStore {
 public:
  std::optional<std::string> get(std::string_view name) override {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view name, std::optional<std::string_view> value) override {
    if (value)
      values[std::string(name)] = std::string(*value);
    else
      values.erase(std::string(name));
  }
  std::map<std::string, std::string> values;
};

// Clocks the test moves by hand.
struct FakeClocks {
  // The starting points are arbitrary. pass() moves both clocks together, while tests that change
  // `wall` alone imitate someone setting the system clock.
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  int64_t wall = 1'800'000'000'000;
  // The lambdas capture `this`, so these clocks must outlive every lock built from them; the
  // fixture's members meet that for locks made within a test.
  PinClocks clocks() {
    return PinClocks{[this] { return steady; }, [this] { return wall; }};
  }
  void pass(std::chrono::milliseconds d) {
    steady += d;
    wall += d.count();
  }
};

// Returns the thrown Error's message, or "" when nothing was thrown; any other exception goes on
// to the test.
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

class PinLockTest : public ::testing::Test {
 protected:
  // A lock over the same store, as after a restart of the program.
  std::unique_ptr<PinLock> restart() { return std::make_unique<PinLock>(m_store, m_time.clocks()); }

  // "9999" is never the PIN set in these tests, so each entry counts as wrong.
  void wrongTimes(PinLock& lock, int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(lock.unlock("9999"), UnlockOutcome::Wrong) << "entry " << i + 1;
  }

  MemoryStore m_store;
  FakeClocks m_time;
};

// Lengths just outside 4 to 8, a letter, a leading space and digits outside ASCII are all refused.
TEST(PinRules, LengthAndDigits) {
  struct Case {
    const char* pin;
    bool valid;
  } cases[] = {{"0000", true}, {"12345678", true}, {"123", false}, {"123456789", false},
               {"", false},    {"12a4", false},    {" 1234", false}, {"١٢٣٤", false}};
  for (const auto& c : cases) EXPECT_EQ(validPin(c.pin), c.valid) << c.pin;
}

TEST(PinRules, WaitLadder) {
  const int expected[] = {0, 0, 0, 0, 0, 15, 30, 60, 120, 240, 300, 300};
  for (int tries = 0; tries < 12; ++tries) EXPECT_EQ(waitAfter(tries), expected[tries]) << tries;
  EXPECT_EQ(waitAfter(1000), 300);
}

TEST_F(PinLockTest, SetStoresOnlyASaltedHashAndLocksTheNextStart) {
  auto lock = restart();
  EXPECT_FALSE(lock->enabled());
  EXPECT_FALSE(lock->locked());
  EXPECT_EQ(errorText([&] { lock->set("123"); }), "O PIN precisa ter de 4 a 8 números.");
  EXPECT_FALSE(lock->enabled());

  lock->set("0000");
  EXPECT_TRUE(lock->enabled());
  EXPECT_FALSE(lock->locked());  // who set it is in
  ASSERT_EQ(m_store.values.count("pin.hash"), 1u);
  // The salt and hash lengths are those the format produces; the loop below checks that no stored
  // value contains the PIN's text.
  EXPECT_EQ(m_store.values["pin.hash"].size(), 64u);
  EXPECT_EQ(m_store.values["pin.salt"].size(), 24u);
  for (const auto& [key, value] : m_store.values) EXPECT_EQ(value.find("0000"), std::string::npos) << key;

  // A second setting takes a fresh salt.
  std::string firstSalt = m_store.values["pin.salt"];
  lock->set("0000");
  EXPECT_NE(m_store.values["pin.salt"], firstSalt);

  auto next = restart();
  EXPECT_TRUE(next->locked());
  EXPECT_EQ(next->unlock("1111"), UnlockOutcome::Wrong);
  EXPECT_TRUE(next->locked());
  EXPECT_EQ(m_store.values["pin.tries"], "1");
  EXPECT_EQ(next->unlock("0000"), UnlockOutcome::Opened);
  EXPECT_FALSE(next->locked());
  EXPECT_EQ(m_store.values.count("pin.tries"), 0u);
}

TEST_F(PinLockTest, WrongEntriesWaitFromTheFifthAndNothingIsCheckedMeanwhile) {
  restart()->set("2468");
  auto lock = restart();
  wrongTimes(*lock, 4);
  EXPECT_EQ(lock->state().waitSeconds, 0);
  EXPECT_EQ(lock->state().tries, 4);
  wrongTimes(*lock, 1);
  EXPECT_EQ(lock->state().waitSeconds, 15);

  // Even the right PIN is not looked at during the wait, and does not count.
  EXPECT_EQ(errorText([&] { lock->unlock("2468"); }), "Muitas tentativas. Aguarde 15 s.");
  // 14.5 s into a 15 s wait leaves 500 ms, which the state rounds up to 1 s; the refused right PIN
  // leaves the try count at 5.
  m_time.pass(14'500ms);
  EXPECT_EQ(errorText([&] { lock->unlock("2468"); }), "Muitas tentativas. Aguarde 1 s.");
  EXPECT_EQ(lock->state().tries, 5);
  EXPECT_TRUE(lock->locked());

  // The last 500 ms ends the wait, and the sixth wrong entry then costs 30 s.
  m_time.pass(500ms);
  wrongTimes(*lock, 1);
  EXPECT_EQ(lock->state().waitSeconds, 30);
  m_time.pass(30s);
  // A malformed entry is refused without counting.
  EXPECT_EQ(errorText([&] { lock->unlock("12"); }), "O PIN precisa ter de 4 a 8 números.");
  EXPECT_EQ(lock->state().tries, 6);
  EXPECT_EQ(lock->unlock("2468"), UnlockOutcome::Opened);
  EXPECT_EQ(lock->state().tries, 0);
  EXPECT_EQ(m_store.values.count("pin.wait"), 0u);
}

TEST_F(PinLockTest, ARunningWaitOutlivesARestartWhateverTheClockDid) {
  restart()->set("2468");
  {
    auto lock = restart();
    wrongTimes(*lock, 5);
    m_time.pass(15s);
    wrongTimes(*lock, 1);  // a 30-second wait
    ASSERT_EQ(lock->state().waitSeconds, 30);
  }
  // No time passed after the sixth entry, so the wall clock still equals the stamp stored in
  // pin.wait.
  const int64_t started = m_time.wall;
  struct Case {
    const char* what;
    int64_t wallShift;  // the system clock at the restart, against the wait's start
    int waitLeft;
  } cases[] = {
      {"restarted at once", 0, 30},
      {"ten seconds later", 10'000, 20},
      {"clock set back a year", -365LL * 24 * 3600 * 1000, 30},
      {"clock set back a second", -1000, 30},
      {"after the wait", 31'000, 0},
  };
  std::string stored = m_store.values["pin.wait"];
  for (const auto& c : cases) {
    // Each case restores the stamp, because the constructor may rewrite it (clock gone back) or
    // erase it (wait over).
    m_store.values["pin.wait"] = stored;
    m_time.wall = started + c.wallShift;
    auto lock = restart();
    EXPECT_EQ(lock->state().waitSeconds, c.waitLeft) << c.what;
    EXPECT_EQ(lock->state().tries, 6) << c.what;
    if (c.waitLeft > 0)
      EXPECT_FALSE(errorText([&] { lock->unlock("2468"); }).empty()) << c.what;
    else
      EXPECT_EQ(m_store.values.count("pin.wait"), 0u) << c.what;
  }

  // Once the clock went back the wait is counted from the restart, not
  // from the stamp far in the future: it ends after its own length.
  m_store.values["pin.wait"] = stored;
  // With the clock an hour back, the constructor restamps a full 30 s wait from now: after 29 s
  // one second is left, and after 30 none.
  m_time.wall = started - 3'600'000;
  auto lock = restart();
  m_time.pass(29s);
  EXPECT_EQ(lock->state().waitSeconds, 1);
  m_time.pass(1s);
  EXPECT_EQ(lock->state().waitSeconds, 0);
  m_time.pass(10s);
  // Ten more seconds puts the wall clock 40 s past the new stamp, so a restart finds nothing left
  // and erases the key.
  EXPECT_EQ(restart()->state().waitSeconds, 0);

  // The stored count alone makes the next wrong entry wait again.
  EXPECT_EQ(lock->unlock("0001"), UnlockOutcome::Wrong);
  EXPECT_EQ(lock->state().waitSeconds, 60);

  // A missing colon, an empty half, a negative length and non-numbers are each dropped on start.
  for (const char* broken : {"x", "12:", ":30", "100:-5", "abc:def"}) {
    m_store.values["pin.wait"] = broken;
    EXPECT_EQ(restart()->state().waitSeconds, 0) << broken;
    EXPECT_EQ(m_store.values.count("pin.wait"), 0u) << broken;
  }
}

TEST_F(PinLockTest, HidingLocksAfterTheChosenDelay) {
  restart()->set("1357");
  auto lock = restart();
  ASSERT_EQ(lock->unlock("1357"), UnlockOutcome::Opened);

  // Four minutes of a five-minute delay do not lock, and visible() clears the hidden time, so the
  // next hide starts counting afresh.
  lock->hidden(5min);
  m_time.pass(4min);
  EXPECT_FALSE(lock->locked());
  lock->visible();
  EXPECT_FALSE(lock->locked());

  lock->hidden(5min);
  m_time.pass(4min);
  // The first report's time stays, so one more minute reaches the five minutes and locks.
  lock->hidden(5min);  // a second report keeps the first time
  m_time.pass(1min);
  EXPECT_TRUE(lock->locked());  // locked while still hidden, not only on return
  lock->visible();
  EXPECT_TRUE(lock->locked());
  ASSERT_EQ(lock->unlock("1357"), UnlockOutcome::Opened);

  // A zero delay is due at once, since the time hidden is always at least zero.
  lock->hidden(0ms);  // "Sempre"
  EXPECT_TRUE(lock->locked());
  lock->visible();
  EXPECT_TRUE(lock->locked());
  ASSERT_EQ(lock->unlock("1357"), UnlockOutcome::Opened);

  // The wall clock plays no part in the delay.
  lock->hidden(5min);
  m_time.wall -= 3'600'000;
  lock->visible();
  EXPECT_FALSE(lock->locked());
}

// Even with five wrong entries and a running wait, clear() leaves the store empty, and hidden()
// and lockNow() then do nothing.
TEST_F(PinLockTest, ClearingRemovesEveryKeyAndNeverLocks) {
  restart()->set("1357");
  auto lock = restart();
  wrongTimes(*lock, 5);
  lock->clear();
  EXPECT_TRUE(m_store.values.empty());
  EXPECT_FALSE(lock->enabled());
  EXPECT_FALSE(lock->locked());
  EXPECT_EQ(lock->state().waitSeconds, 0);
  lock->hidden(0ms);
  lock->lockNow();
  EXPECT_FALSE(lock->locked());
  EXPECT_FALSE(restart()->locked());
}

}  // namespace
}  // namespace vantor::pin
