/*
 * Tests the vault service on two devices that share one in-memory document channel, one manual
 * wall clock and one io_context, while each device keeps its own steady clock. The tests cover
 * creating a vault and opening it elsewhere, password rules, password change, reset with reset
 * generations, the wait ladder after wrong tries, how names are shown, auto-lock and
 * notifications. A device sees another's writes only after sync() pulls the channel into its data
 * store.
 */
#include "private/vault/vault_service.h"

#include <gtest/gtest.h>

#include "private/vault/vault_test_util.h"

namespace vantor::vault {
namespace {

using testing::errorOf;
using testing::FakeDocChannel;
using testing::VaultDevice;

constexpr const char* kPassword = "correct horse battery";

class VaultServiceTest : public ::testing::Test {
 protected:
  // Drives the task to completion on the shared io_context; an Error the task throws comes out
  // here, which is what errorOf relies on.
  void run(Task<void> task) { runTask(io, std::move(task)); }
  void sync(VaultDevice& d) { ASSERT_TRUE(runTask(io, d.data->syncNow())); }
  // Answers the error text of an unlock attempt, or "(no error)" when it succeeds.
  std::string failure(VaultDevice& d, const std::string& password) {
    return errorOf([&] { run(d.vault->unlock(password)); });
  }
  // Empty when nothing was written yet or the document lacks a "vault" entry.
  std::optional<VaultRecord> channelRecord() {
    const Json doc = channel->document();
    if (!doc.is_object() || !doc.contains("vault")) return std::nullopt;
    return parseVaultRecord(doc["vault"]);
  }

  asio::io_context io;
  // One wall clock and scheduler for both devices: tests move m_now to stamp records apart, or
  // call advance to fire the auto-lock timers.
  std::shared_ptr<engine::ManualScheduler> clock = std::make_shared<engine::ManualScheduler>();
  std::shared_ptr<FakeDocChannel> channel = std::make_shared<FakeDocChannel>();
  VaultDevice a{io, clock, channel};
  VaultDevice b{io, clock, channel};
};

TEST_F(VaultServiceTest, CreatedOnOneDeviceOpensOnAnotherWithTheSamePassword) {
  EXPECT_FALSE(a.vault->configured());
  // Before any vault exists, unlock fails with its own text rather than as a wrong password.
  EXPECT_EQ(failure(a, kPassword), kNoVaultText);
  run(a.vault->create(kPassword));
  EXPECT_TRUE(a.vault->unlocked());

  // The channel holds the wrapped key only, written at once.
  const std::optional<VaultRecord> stored = channelRecord();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->iter, kVaultIterations);
  // A first vault has no reset generation, and its creation stamp is the wall time at create.
  EXPECT_FALSE(stored->r.has_value());
  EXPECT_EQ(stored->c, clock->now());
  EXPECT_EQ(channel->document().dump().find(kPassword), std::string::npos);

  sync(b);
  EXPECT_TRUE(b.vault->configured());
  EXPECT_FALSE(b.vault->unlocked());
  // The key is only unwrapped by the right password; the device stays locked otherwise.
  EXPECT_EQ(failure(b, "wrong password"), kVaultWrongPasswordText);
  run(b.vault->unlock(kPassword));
  EXPECT_EQ(b.vault->key(), a.vault->key());
  // A name encrypted on one device reads on the other.
  EXPECT_EQ(b.vault->shownName(a.vault->encryptName("RG frente.jpg")), "RG frente.jpg");

  // The other device may not create a second vault over it.
  EXPECT_EQ(errorOf([&] { run(b.vault->create("another password")); }), kVaultExistsText);
}

// The two spellings differ only in how the accent is encoded, so the unlock passes only if both
// are brought to one form before the key is unwrapped.
TEST_F(VaultServiceTest, ADecomposedAccentOpensAVaultMadeWithThePrecomposedOne) {
  run(a.vault->create("caf\xC3\xA9 com leite"));  // é
  a.vault->lock();
  run(a.vault->unlock("cafe\xCC\x81 com leite"));  // e + combining acute
  EXPECT_TRUE(a.vault->unlocked());
}

TEST_F(VaultServiceTest, ShortPasswordsAreRefused) {
  EXPECT_EQ(errorOf([&] { run(a.vault->create("1234567")); }), kShortPasswordText);
  EXPECT_FALSE(a.vault->configured());
  run(a.vault->create("12345678"));
  // Seven characters are refused even though they take 14 bytes in UTF-8, so the length is counted
  // in characters.
  EXPECT_EQ(errorOf([&] { run(a.vault->changePassword("12345678", "ááááááá")); }), kShortNewPasswordText);
}

TEST_F(VaultServiceTest, ChangingThePasswordKeepsTheKeyAndRetiresTheOldPasswordEverywhere) {
  run(a.vault->create(kPassword));
  const std::string name = a.vault->encryptName("contrato.pdf");
  sync(b);
  // Moves the wall clock one second so the rewritten record is stamped later than the one b
  // already synced.
  clock->m_now += 1000;

  EXPECT_EQ(errorOf([&] { run(a.vault->changePassword("not it at all", "new password 2")); }),
            kVaultWrongCurrentPasswordText);
  run(a.vault->changePassword(kPassword, "new password 2"));
  EXPECT_TRUE(a.vault->unlocked());
  const std::optional<VaultRecord> stored = channelRecord();
  ASSERT_TRUE(stored);

  sync(b);
  // After syncing the new record, b's old password is refused like any wrong one.
  EXPECT_EQ(failure(b, kPassword), kVaultWrongPasswordText);
  run(b.vault->unlock("new password 2"));
  EXPECT_EQ(b.vault->shownName(name), "contrato.pdf");  // nothing was re-encrypted
}

TEST_F(VaultServiceTest, ResetErasesWritesTheWipedRecordAndLocksTheOtherDevice) {
  run(a.vault->create(kPassword));
  sync(b);
  run(b.vault->unlock(kPassword));
  // Kept to check that reset keeps the vault's id and a new vault gets another.
  const VaultRecord first = *channelRecord();

  bool deleted = false;
  // Stands for the caller's deletion of the vault's items; reset awaits it before writing the
  // wiped record.
  auto deleteItems = [&deleted]() -> Task<void> {
    deleted = true;
    co_return;
  };
  run(a.vault->reset(deleteItems));
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(a.vault->unlocked());
  EXPECT_FALSE(a.vault->configured());
  const VaultRecord wiped = *channelRecord();
  EXPECT_TRUE(wiped.wiped);
  // First reset: generation 1, same id, no wrapped key left.
  EXPECT_EQ(wiped.r, 1);
  EXPECT_EQ(wiped.id, first.id);
  EXPECT_TRUE(wiped.key.empty());

  // The record with the higher reset generation reaches the other device,
  // which drops the key of the erased vault.
  sync(b);
  EXPECT_FALSE(b.vault->configured());
  EXPECT_FALSE(b.vault->unlocked());

  // A new vault outranks the wiped record.
  run(b.vault->create("second password"));
  const VaultRecord second = *channelRecord();
  // Each new vault after a reset takes the next generation: 1 wiped becomes 2.
  EXPECT_EQ(second.r, 2);
  EXPECT_NE(second.id, first.id);
  EXPECT_FALSE(second.wiped);
}

TEST_F(VaultServiceTest, AFailedEraseLeavesTheVault) {
  run(a.vault->create(kPassword));
  auto failing = []() -> Task<void> {
    throw Error("Sem conexão com o Telegram");
    co_return;
  };
  // The deletion's error reaches the caller unchanged and nothing is wiped, so the wiped record is
  // written only after the deletion succeeds.
  EXPECT_EQ(errorOf([&] { run(a.vault->reset(failing)); }), "Sem conexão com o Telegram");
  EXPECT_TRUE(a.vault->configured());
  EXPECT_FALSE(channelRecord()->wiped);
}

TEST_F(VaultServiceTest, AnotherDevicesNewerVaultLocksThisOne) {
  run(a.vault->create(kPassword));
  // Another build erased the vault and made a new one: a higher `r`.
  VaultRecord other = sealVaultKey(VaultKey::generate(), "someone else", wipedVaultRecord(*channelRecord(), 1), 2);
  ASSERT_EQ(other.r, 2);
  channel->putVault(vaultRecordToJson(other));
  sync(a);
  EXPECT_FALSE(a.vault->unlocked());
  // After a drops its key, the old password no longer unwraps the new record.
  EXPECT_EQ(failure(a, kPassword), kVaultWrongPasswordText);
  run(a.vault->unlock("someone else"));
}

TEST_F(VaultServiceTest, InvalidRecordsAreRefusedWithoutCountingATry) {
  VaultRecord bad = sealVaultKey(VaultKey::generate(), kPassword, std::nullopt, 1);
  // An iteration count the service refuses; unlock reports the record as invalid before any
  // password check, so no try is counted.
  bad.iter = 50;
  channel->putVault(vaultRecordToJson(bad));
  sync(a);
  EXPECT_EQ(failure(a, kPassword), kVaultInvalidConfigText);
  EXPECT_EQ(a.vault->failedTries(), 0);
}

// No wait up to four wrong tries; from the fifth the wait starts at 15 s and doubles, 15, 30, 60,
// 120, 240, and is capped at 300 s from the tenth on.
TEST(VaultWaits, LadderAfterWrongTries) {
  const std::pair<int, int64_t> cases[] = {{0, 0},  {4, 0},   {5, 15},  {6, 30},   {7, 60},
                                           {8, 120}, {9, 240}, {10, 300}, {20, 300}, {1000, 300}};
  for (auto [tries, wait] : cases) EXPECT_EQ(waitAfterTries(tries), wait) << tries;
}

// Trace: five wrong tries give a 15 s wait; 14 s of steady time later the wait still holds; at 15
// s a sixth wrong try is allowed and raises the wait to 30 s; the right password then resets both
// the count and the wait.
TEST_F(VaultServiceTest, WrongPasswordsWaitLongerAndTheCountSurvivesTheWait) {
  run(a.vault->create(kPassword));
  a.vault->lock();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(failure(a, "bad password"), kVaultWrongPasswordText);
  // Even the right password waits now; nothing is derived meanwhile.
  EXPECT_EQ(failure(a, kPassword), kTooManyTriesText);
  EXPECT_EQ(a.vault->waitLeftSeconds(), 15);
  // The wall clock set backwards changes nothing; steady time does.
  clock->m_now -= 3'600'000;
  a.steady->ms += 14'000;
  EXPECT_EQ(failure(a, kPassword), kTooManyTriesText);
  a.steady->ms += 1'000;
  EXPECT_EQ(failure(a, "bad password"), kVaultWrongPasswordText);
  EXPECT_EQ(a.vault->waitLeftSeconds(), 30);
  a.steady->ms += 30'000;
  run(a.vault->unlock(kPassword));
  EXPECT_EQ(a.vault->failedTries(), 0);
  EXPECT_EQ(a.vault->waitLeftSeconds(), 0);
}

TEST_F(VaultServiceTest, NamesShownLockedUnlockedAndUnreadable) {
  run(a.vault->create(kPassword));
  const std::string stored = a.vault->encryptName("Extrato março.pdf");
  std::string damaged = stored;
  // Swapping one middle character between A and B damages the ciphertext without changing its
  // length.
  char& middle = damaged[damaged.size() / 2];
  middle = middle == 'A' ? 'B' : 'A';
  const VaultKey foreign = VaultKey::generate();
  const std::string otherKey = encryptVaultName(foreign, "Extrato março.pdf");

  struct Case {
    std::string stored;
    const char* unlocked;
  } cases[] = {{stored, "Extrato março.pdf"},
               {damaged, kUnreadableName},
               {otherKey, kUnreadableName},
               {std::string(kEncryptedNamePrefix) + "!!", kUnreadableName},
               {"plain.txt", "plain.txt"}};
  for (const Case& c : cases) EXPECT_EQ(a.vault->shownName(c.stored), c.unlocked) << c.stored;

  a.vault->lock();
  for (const Case& c : cases)
    EXPECT_EQ(a.vault->shownName(c.stored), c.stored == "plain.txt" ? "plain.txt" : kProtectedName);
  EXPECT_EQ(errorOf([&] { a.vault->encryptName("x"); }), kLockedText);
  EXPECT_EQ(errorOf([&] { a.vault->key(); }), kLockedText);
}

TEST_F(VaultServiceTest, LocksWhenTheUserLeavesUnlessAMoveRuns) {
  run(a.vault->create(kPassword));
  // Leaving the vault page locks it at once.
  a.vault->setInside(true);
  a.vault->setInside(false);
  EXPECT_FALSE(a.vault->unlocked());

  run(a.vault->unlock(kPassword));
  a.vault->setInside(true);
  {
    // While the hold lives, leaving does not lock; the lock happens when the hold is destroyed.
    VaultService::MoveHold hold = a.vault->holdForMove();
    a.vault->setInside(false);
    EXPECT_TRUE(a.vault->unlocked());  // the move keeps the key…
  }
  EXPECT_FALSE(a.vault->unlocked());  // …and the vault locks when it ends
}

TEST_F(VaultServiceTest, LocksAfterTheWindowStaysHiddenFor30Seconds) {
  run(a.vault->create(kPassword));
  a.vault->setInside(true);
  a.vault->setWindowVisible(false);
  // Showing the window again before 30 s cancels the count, so 10 s more still leaves the vault
  // unlocked.
  clock->advance(29'000, io);
  a.vault->setWindowVisible(true);
  clock->advance(10'000, io);
  EXPECT_TRUE(a.vault->unlocked());

  a.vault->setWindowVisible(false);
  {
    VaultService::MoveHold hold = a.vault->holdForMove();
    // Past 30 s hidden, but the hold keeps the key.
    clock->advance(31'000, io);
    EXPECT_TRUE(a.vault->unlocked());
  }
  // Still hidden when the move ends: the 30 s count again.
  EXPECT_TRUE(a.vault->unlocked());
  // The count starts again when the hold ends, so 30 s more hidden locks.
  clock->advance(30'000, io);
  EXPECT_FALSE(a.vault->unlocked());
}

TEST_F(VaultServiceTest, ALockedDeviceHearsOfAVaultMadeRekeyedOrErasedElsewhere) {
  int told = 0;
  // The counter lives on b, which stays locked throughout; stop() ends the subscription.
  auto stop = b.vault->subscribe([&told] { ++told; });
  run(a.vault->create(kPassword));
  sync(b);
  EXPECT_TRUE(b.vault->configured());
  EXPECT_EQ(told, 1) << "the page of a locked device would keep offering to create a vault";
  // Other data of the same document is none of the vault's business.
  b.data->setPhoto("p1", Json::array({1700000000000}));
  EXPECT_EQ(told, 1);
  clock->m_now += 1000;
  run(a.vault->changePassword(kPassword, "new password 2"));
  sync(b);
  // Create, password change and reset each reach b as exactly one notification after sync.
  EXPECT_EQ(told, 2);
  clock->m_now += 1000;
  auto deleteNothing = []() -> Task<void> { co_return; };
  run(a.vault->reset(deleteNothing));
  sync(b);
  EXPECT_FALSE(b.vault->configured());
  EXPECT_EQ(told, 3);
  stop();
}

TEST_F(VaultServiceTest, SubscribersHearOfLockAndUnlock) {
  int told = 0;
  auto stop = a.vault->subscribe([&told] { ++told; });
  run(a.vault->create(kPassword));
  // Create may notify more than once; lock is then counted exactly once.
  EXPECT_GE(told, 1);
  const int before = told;
  a.vault->lock();
  EXPECT_EQ(told, before + 1);
  stop();
  run(a.vault->unlock(kPassword));
  // After stop(), unlock no longer reaches the callback, though the state reports it unlocked.
  EXPECT_EQ(told, before + 1);
  EXPECT_EQ(a.vault->state()["unlocked"], true);
}

}  // namespace
}  // namespace vantor::vault
