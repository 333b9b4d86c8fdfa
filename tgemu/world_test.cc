/*
 * Exercises the emulated server `World` through its RPC-shaped methods, each taking a `Caller` and
 * returning a `Reply` that holds either a value or an `RpcError`. The tests follow a client's
 * order of calls: `sendCode` hands out a phone code hash, `signIn` (and `checkPassword` when a
 * two-step password is set) binds the caller to an account, and only after that do `getState`,
 * channel, message, history, difference and dialog calls succeed. The fixture's `world`, a test
 * `clock` that is advanced to cross time limits, and a `faults` object that can lower thresholds
 * are shared by every step. Later tests save the world to a folder, load it into a second `World`,
 * and seed a demo account.
 */
#include <filesystem>

#include "base/random.h"
#include "tgemu/srp.h"
#include "tgemu/test_support.h"

namespace vantor::tgemu {
namespace {

using testing::WorldTest;

// Folds a `Reply` into one string so table cases can compare success and failure with a single
// `EXPECT_EQ`: "ok" on success, otherwise the error message. The numeric code is dropped, so tests
// that care about the code compare the whole `RpcError` instead.
template <typename T>
std::string errText(const Reply<T>& r) {
  return r.ok() ? "ok" : r.error().message;
}

// The accepted forms are bare digits, a number with plus, spaces, brackets and dashes followed by
// a first and last name after colons, and an `@n` suffix naming the home data centre. Three name
// parts, a two-digit number and `@4` are refused, while `@3` is accepted.
TEST_F(WorldTest, DeclaredAccountsParseTheirSpec) {
  struct Case {
    std::string declaration;
    bool ok;
  } cases[] = {
      {"5521912345678", true},       {"+1 (555) 010-9999:John:Doe", true},
      {"5521900000009:Só:Nome:Demais", false}, {"12", false},
      {"5521900000010@3", true},     {"5521900000011@4", false},
      {"5511900000001", false},  // already declared
  };
  // Cases run in order against a world that already holds the fixture's accounts, which is why the
  // last number is refused as a duplicate.
  for (auto& c : cases) EXPECT_EQ(world->declareAccount(c.declaration), c.ok) << c.declaration;
  // The lookup works on digits only, so the punctuated number declared above is found as
  // 15550109999.
  ASSERT_NE(world->accountByPhone("15550109999"), nullptr);
  EXPECT_EQ(world->accountByPhone("15550109999")->firstName, "John");
  EXPECT_EQ(world->accountByPhone("15550109999")->lastName, "Doe");
  EXPECT_EQ(world->accountByPhone("5521900000010")->homeDc, 3);
}

TEST_F(WorldTest, SignInAnswers) {
  // The first field picks the data centre, as the migration test shows by switching it from 1 to
  // 2.
  Caller c{1, 77, 0};
  auto sent = world->sendCode(c, "5511900000001");
  ASSERT_TRUE(sent.ok());
  EXPECT_FALSE(sent->viaApp);
  // With no other session of this account signed in yet, the code is not sent through the app, and
  // it has five digits.
  EXPECT_EQ(sent->length, 5);
  const std::string hash = sent->phoneCodeHash;
  struct Case {
    std::string phone, hash, code, expect;
  } cases[] = {
      {"5511900000001", hash, "", "PHONE_CODE_EMPTY"},
      {"5511900000001", "", "24680", "PHONE_CODE_HASH_EMPTY"},
      {"5511900000001", "beef", "24680", "PHONE_CODE_EXPIRED"},
      {"5511900000001", hash, "11111", "PHONE_CODE_INVALID"},
  };
  // None of these failures spends the hash: the same hash still signs in below after the wrong
  // code 11111 was tried.
  for (auto& k : cases) EXPECT_EQ(errText(world->signIn(c, k.phone, k.hash, k.code)), k.expect) << k.expect;
  // Failed sign-ins leave the caller unauthorised.
  EXPECT_EQ(errText(world->getState(c)), "AUTH_KEY_UNREGISTERED");
  auto in = world->signIn(c, "5511900000001", hash, "24680");
  ASSERT_TRUE(in.ok());
  EXPECT_FALSE(in->signUpRequired);
  EXPECT_EQ(in->user->firstName, "Ana");
  EXPECT_TRUE(world->getState(c).ok());
  // The code hash is spent.
  EXPECT_EQ(errText(world->signIn(c, "5511900000001", hash, "24680")), "PHONE_CODE_EXPIRED");
  // A second device is told the code went to the app.
  EXPECT_TRUE(world->sendCode(Caller{1, 78, 0}, "5511900000001")->viaApp);
}

// 301 seconds is one second past the five-minute lifetime, so even the right code is refused as
// expired.
TEST_F(WorldTest, CodeExpiresAfterFiveMinutes) {
  Caller c{1, 5, 0};
  auto sent = world->sendCode(c, "5511900000001");
  clock->advanceSeconds(301);
  EXPECT_EQ(errText(world->signIn(c, "5511900000001", sent->phoneCodeHash, "24680")),
            "PHONE_CODE_EXPIRED");
}

TEST_F(WorldTest, UnknownNumberNeedsSignUp) {
  Caller c{1, 9, 0};
  // An unknown number still gets a code; the difference only shows at `signIn`.
  auto sent = world->sendCode(c, "5599988887777");
  ASSERT_TRUE(sent.ok());
  auto in = world->signIn(c, "5599988887777", sent->phoneCodeHash, "24680");
  ASSERT_TRUE(in.ok());
  // Sign-up is reported as a successful answer with a flag, not as an error, and the caller stays
  // unregistered.
  EXPECT_TRUE(in->signUpRequired);
  EXPECT_EQ(errText(world->getState(c)), "AUTH_KEY_UNREGISTERED");
  // Letters in the number fail before any code is issued.
  EXPECT_EQ(errText(world->sendCode(c, "12ab")), "PHONE_NUMBER_INVALID");
}

TEST_F(WorldTest, AccountOnAnotherDataCentreMigrates) {
  // This number's home is data centre 2, so asking on data centre 1 yields the 303 redirect naming
  // data centre 2.
  auto r = world->sendCode(Caller{1, 3, 0}, "5511900000002");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (RpcError{303, "PHONE_MIGRATE_2"}));
  Caller home{2, 3, 0};
  auto sent = world->sendCode(home, "5511900000002");
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(world->signIn(home, "5511900000002", sent->phoneCodeHash, "24680").ok());
}

// Covers the whole two-step flow: a correct code answers 401 until an SRP proof built from
// `getPassword`'s salts and `srpB` is checked.
TEST_F(WorldTest, TwoStepPasswordIsCheckedWithSrp) {
  world->setPassword("5511900000001", "segredo forte");
  Caller c{1, 11, 0};
  auto sent = world->sendCode(c, "5511900000001");
  auto in = world->signIn(c, "5511900000001", sent->phoneCodeHash, "24680");
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), (RpcError{401, "SESSION_PASSWORD_NEEDED"}));
  EXPECT_EQ(errText(world->getState(c)), "AUTH_KEY_UNREGISTERED");

  auto pw = world->getPassword(c);
  ASSERT_TRUE(pw.ok());
  ASSERT_TRUE(pw->hasPassword);
  // `srpB` is 256 bytes, the size of the 2048-bit prime the server shares with the client helper.
  EXPECT_EQ(pw->p, srpPrime());
  EXPECT_EQ(pw->srpB.size(), 256u);
  // The proof is built from the wrong password, so the server's check of `M1` fails.
  auto wrong = srpClientProof("segredo fraco", pw->salt1, pw->salt2, pw->srpB);
  EXPECT_EQ(errText(world->checkPassword(c, pw->srpId, wrong.A, wrong.M1)), "PASSWORD_HASH_INVALID");
  // The srp id is single use.
  auto right = srpClientProof("segredo forte", pw->salt1, pw->salt2, pw->srpB);
  // The failed check above spent this srp id, so even the right proof is now refused; every
  // attempt needs a fresh `getPassword`.
  EXPECT_EQ(errText(world->checkPassword(c, pw->srpId, right.A, right.M1)), "SRP_ID_INVALID");

  pw = world->getPassword(c);
  right = srpClientProof("segredo forte", pw->salt1, pw->salt2, pw->srpB);
  // A degenerate A (0, 1 or p) proves nothing.
  EXPECT_EQ(errText(world->checkPassword(c, pw->srpId, std::string(256, '\0'), right.M1)),
            "PASSWORD_HASH_INVALID");
  // The degenerate-A attempt also spent its id, so a third challenge is fetched before the real
  // proof.
  pw = world->getPassword(c);
  right = srpClientProof("segredo forte", pw->salt1, pw->salt2, pw->srpB);
  auto ok = world->checkPassword(c, pw->srpId, right.A, right.M1);
  ASSERT_TRUE(ok.ok()) << errText(ok);
  EXPECT_TRUE(world->getState(c).ok());
}

// Two sessions one hour apart show the 24-hour rule for resetting other authorisations.
TEST_F(WorldTest, AuthorizationsAndFreshReset) {
  Caller first = signedIn(100);
  clock->advanceSeconds(3600);
  Caller second = signedIn(200);
  auto list = world->getAuthorizations(second);
  ASSERT_TRUE(list.ok());
  // Entries come back in sign-in order, so index 0 is session 100 and index 1 is session 200.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list.value()[0]->deviceModel, "PC 100");
  EXPECT_EQ(list.value()[1]->deviceModel, "PC 200");
  EXPECT_FALSE(list.value()[0]->appName.empty());
  int64_t firstHash = list.value()[0]->hash;
  int64_t secondHash = list.value()[1]->hash;

  // Within 24 hours of the calling session's own sign-in.
  auto fresh = world->resetAuthorization(second, firstHash);
  ASSERT_FALSE(fresh.ok());
  // The message is matched with `find`, not equality, since only the presence of `FRESH_RESET` is
  // required.
  EXPECT_EQ(fresh.error().code, 406);
  EXPECT_NE(fresh.error().message.find("FRESH_RESET"), std::string::npos);
  // The first session is old enough after 23 hours more.
  clock->advanceSeconds(23 * 3600);
  // A hash matching no listed authorisation is refused before anything is revoked.
  EXPECT_EQ(errText(world->resetAuthorization(first, 12345)), "HASH_INVALID");
  ASSERT_TRUE(world->resetAuthorization(first, secondHash).ok());
  EXPECT_EQ(world->getState(second).error(), (RpcError{401, "AUTH_KEY_UNREGISTERED"}));
  // The reset marks session 200 as revoked, so its calls now answer 401.
  EXPECT_TRUE(world->isRevoked(200));
  EXPECT_TRUE(world->getState(first).ok());

  ASSERT_TRUE(world->logOut(first).ok());
  EXPECT_EQ(errText(world->getState(first)), "AUTH_KEY_UNREGISTERED");
}

TEST_F(WorldTest, ExportedAuthorizationSignsInOnAnotherDataCentre) {
  Caller home = signedIn(1);
  // Data centre 9 does not exist in this world, so exporting to it is refused.
  EXPECT_EQ(errText(world->exportAuthorization(home, 9)), "DC_ID_INVALID");
  auto ex = world->exportAuthorization(home, 2);
  ASSERT_TRUE(ex.ok());
  Caller other{2, 2, 0};
  // Import checks the bytes and the user id together: garbage bytes and real bytes under the wrong
  // user id both fail.
  EXPECT_EQ(errText(world->importAuthorization(other, ex->userId, "nope")), "AUTH_BYTES_INVALID");
  EXPECT_EQ(errText(world->importAuthorization(other, ex->userId + 1, ex->bytes)), "AUTH_BYTES_INVALID");
  ASSERT_TRUE(world->importAuthorization(other, ex->userId, ex->bytes).ok());
  EXPECT_TRUE(world->getState(other).ok());
  // A third caller reusing the same export is refused, so each export signs in only one session.
  EXPECT_EQ(errText(world->importAuthorization(Caller{3, 3, 0}, ex->userId, ex->bytes)),
            "AUTH_BYTES_INVALID");  // used once
}

TEST_F(WorldTest, ChannelsOfTheUser) {
  Caller c = signedIn(1);
  // An empty title is rejected before any channel is made.
  EXPECT_EQ(errText(world->createChannel(c, "", "", true)), "CHAT_TITLE_EMPTY");
  const Channel* a = channel(c, "Vantor Drive");
  // Five seconds separate the two creations so the second channel's top message is strictly newer,
  // which fixes the dialog order checked below.
  clock->advanceSeconds(5);
  const Channel* b = channel(c, "Outro");
  ASSERT_TRUE(a && b);
  // A new channel starts at pts 1 because creating it posts one `ChannelCreate` service message.
  EXPECT_EQ(a->pts, 1);
  ASSERT_EQ(a->messages.size(), 1u);
  EXPECT_EQ(a->messages.begin()->second.action, ServiceAction::ChannelCreate);

  auto dialogs = world->getDialogs(c);
  ASSERT_EQ(dialogs->dialogs.size(), 2u);
  EXPECT_EQ(dialogs->dialogs[0].channel->title, "Outro");  // newest top message first

  // A wrong access hash and an unknown id give the same `CHANNEL_INVALID`, while another account
  // asking for a real channel gets `CHANNEL_PRIVATE`.
  EXPECT_EQ(errText(world->getChannel(c, a->id, a->accessHash + 1)), "CHANNEL_INVALID");
  EXPECT_EQ(errText(world->getChannel(c, 42, 0)), "CHANNEL_INVALID");
  // The test then reads the stored settings back and expects `silent` to be set.
  ASSERT_TRUE(world->updateNotifySettings(c, a->id, a->accessHash, {false, true, 1 << 30}).ok());
  EXPECT_TRUE(world->channelById(a->id)->notify.silent);

  // Another account cannot see it.
  Caller bruno{2, 50, 0};
  // The second account's home is data centre 2, so its caller starts there to avoid the migrate
  // error.
  auto s = world->sendCode(bruno, "5511900000002");
  ASSERT_TRUE(world->signIn(bruno, "5511900000002", s->phoneCodeHash, "24680").ok());
  EXPECT_EQ(errText(world->getChannel(bruno, a->id, a->accessHash)), "CHANNEL_PRIVATE");
  EXPECT_TRUE(world->getDialogs(bruno)->dialogs.empty());

  // After deletion the owner is answered like an outsider, and only one dialog is left.
  ASSERT_TRUE(world->deleteChannel(c, b->id, b->accessHash).ok());
  EXPECT_EQ(errText(world->getChannel(c, b->id, b->accessHash)), "CHANNEL_PRIVATE");
  EXPECT_EQ(world->getDialogs(c)->dialogs.size(), 1u);
}

// Every dialog, walked page by page as a client does: after the last
// dialog of each page, by its peer.
std::vector<DialogEntry> walkDialogs(World& world, const Caller& c, int limit, std::vector<int>* totals = nullptr) {
  std::vector<DialogEntry> all;
  DialogQuery q;
  q.limit = limit;
  // A cap of 100 pages stops the walk even if the server never returns an empty page.
  for (int page = 0; page < 100; ++page) {
    auto r = world.getDialogs(c, q);
    // The walk ends at the first failed or empty page.
    if (!r.ok() || r->dialogs.empty()) break;
    if (totals) totals->push_back(r->total);
    all.insert(all.end(), r->dialogs.begin(), r->dialogs.end());
    const DialogEntry& last = r->dialogs.back();
    // `dateMs` is in milliseconds but the offset is in whole seconds, so the division truncates.
    q.offsetDate = static_cast<int>(last.dateMs / 1000);
    q.offsetId = last.topMessageId;
    // The peer kind follows the entry: a channel, otherwise a group chat when `other->group` is
    // set, otherwise a user.
    q.offsetPeerKind = last.channel ? DialogQuery::PeerKind::Channel
                       : last.other->group ? DialogQuery::PeerKind::Chat
                                           : DialogQuery::PeerKind::User;
    q.offsetPeerId = last.channel ? last.channel->id : last.other->id;
  }
  return all;
}

TEST_F(WorldTest, DialogsComeInPagesOfAtMostAHundred) {
  Caller c = signedIn(1);
  const Channel* storage = channel(c, "Vantor Drive");
  ASSERT_TRUE(storage);
  // The hour puts every added dialog after the storage channel, making that channel the oldest
  // entry.
  clock->advanceSeconds(3600);
  const int64_t me = world->accountByPhone("5511900000001")->userId;
  // 120 + 60 + 50 + 20 = 250 added dialogs, plus the storage channel, gives the 251 total expected
  // below.
  world->addDialogs(me, {.chats = 120, .groups = 60, .channels = 50, .lookalikes = 20});

  struct Case {
    int limit;
    size_t firstPage;
    bool whole;
  };
  // Limits 0 and 500 both fall back to a page of 100 and 7 gives 7; with 251 dialogs no page of at
  // most 100 is whole.
  for (const Case& k : {Case{0, 100, false}, Case{500, 100, false}, Case{100, 100, false}, Case{7, 7, false}}) {
    auto first = world->getDialogs(c, {.limit = k.limit});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->dialogs.size(), k.firstPage) << k.limit;
    EXPECT_EQ(first->total, 251) << k.limit;
    EXPECT_EQ(first->whole, k.whole) << k.limit;
  }

  std::vector<int> totals;
  auto all = walkDialogs(*world, c, 100, &totals);
  ASSERT_EQ(all.size(), 251u);
  // A walk in pages of 100 sees 100, 100 and 51 entries, and each page reports the same total.
  EXPECT_EQ(totals, (std::vector<int>{251, 251, 251}));
  std::set<std::pair<bool, int64_t>> seen;
  for (size_t i = 0; i < all.size(); ++i) {
    // The key pairs a channel flag with the id so that a channel and a user sharing an id count as
    // two dialogs.
    seen.insert({all[i].channel != nullptr, all[i].channel ? all[i].channel->id : all[i].other->id});
    // Dates never rise along the walk.
    if (i) EXPECT_GE(all[i - 1].dateMs, all[i].dateMs) << i;
  }
  EXPECT_EQ(seen.size(), 251u);  // no dialog twice, none skipped
  EXPECT_EQ(all.back().channel, storage);  // the oldest, behind every other

  // Same walk by date and id alone (no peer): the same dialogs.
  DialogQuery byDate;
  // Offsets taken from index 99 alone must resume exactly at index 100, with no peer given.
  byDate.offsetDate = static_cast<int>(all[99].dateMs / 1000);
  byDate.offsetId = all[99].topMessageId;
  auto second = world->getDialogs(c, byDate);
  ASSERT_TRUE(second.ok());
  ASSERT_FALSE(second->dialogs.empty());
  EXPECT_EQ(second->dialogs[0].dateMs, all[100].dateMs);

  // The mix: people and groups beside channels; the joined channels and the
  // lookalikes are channels the account may read; only its own are writable.
  int people = 0, groups = 0, joined = 0, lookalikes = 0, markedJoined = 0;
  // Plain people and groups are counted from `other`; channels other than the storage one split by
  // creator into lookalikes (created by this account) and joined ones.
  for (const auto& e : all) {
    if (e.other) (e.other->group ? groups : people)++;
    if (!e.channel || e.channel == storage) continue;
    if (e.channel->creatorUserId == me) {
      ++lookalikes;
      EXPECT_TRUE(e.channel->title == "Vantor Drive" || e.channel->title == "Pelagon Drive");
      EXPECT_EQ(e.channel->about.find("vantor-storage-v1"), std::string::npos);
    } else {
      ++joined;
      // Ten of the 50 joined channels carry the marker in `about`; no lookalike does.
      if (e.channel->about.find("vantor-storage-v1") != std::string::npos) ++markedJoined;
      EXPECT_TRUE(world->getChannel(c, e.channel->id, e.channel->accessHash).ok());
      // Joined channels are readable but refuse posts from this account.
      EXPECT_EQ(errText(world->sendMessage(c, e.channel->id, e.channel->accessHash, "x", 1, false, false)),
                "CHAT_WRITE_FORBIDDEN");
    }
  }
  EXPECT_EQ(people, 120);
  EXPECT_EQ(groups, 60);
  EXPECT_EQ(joined, 50);
  EXPECT_EQ(markedJoined, 10);
  EXPECT_EQ(lookalikes, 20);

  // A second account sees none of them.
  Caller bruno{2, 50, 0};
  auto s = world->sendCode(bruno, "5511900000002");
  ASSERT_TRUE(world->signIn(bruno, "5511900000002", s->phoneCodeHash, "24680").ok());
  // Dialogs added for one account are not visible to another, so its total is 0.
  EXPECT_EQ(world->getDialogs(bruno)->total, 0);
}

TEST_F(WorldTest, AddedDialogsSurviveTheStateFolder) {
  Caller c = signedIn(1);
  world->addDialogs(world->accountByPhone("5511900000001")->userId, {.chats = 3, .groups = 2, .channels = 2, .lookalikes = 1});
  // `newId()` keeps each run in its own folder under the test temp dir.
  const std::string dir = ::testing::TempDir() + "dialogs-state-" + newId();
  world->saveTo(dir);
  // The reloaded world gets its own fresh `Faults` and shares only the clock.
  World again(world->options(), clock, std::make_shared<Faults>());
  ASSERT_TRUE(again.loadFrom(dir));
  // 3 + 2 + 2 + 1 = 8 dialogs, read in pages of 3 (3, 3, 2), so the walk also crosses page offsets
  // after reloading.
  auto before = walkDialogs(*world, c, 3);
  auto after = walkDialogs(again, c, 3);
  ASSERT_EQ(before.size(), 8u);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].dateMs, before[i].dateMs) << i;
    EXPECT_EQ(after[i].other != nullptr, before[i].other != nullptr) << i;
  }
}

TEST_F(WorldTest, MessagesAdvancePts) {
  Caller c = signedIn(1);
  const Channel* ch = channel(c);
  // Every send here passes the same two flags, false then true; only the text and random id vary.
  auto send = [&](const std::string& text, int64_t rid) {
    return world->sendMessage(c, ch->id, ch->accessHash, text, rid, false, true);
  };
  // Empty text and 4097 characters are both rejected, and neither failure reserves random id 1.
  EXPECT_EQ(errText(send("", 1)), "MESSAGE_EMPTY");
  EXPECT_EQ(errText(send(std::string(4097, 'a'), 1)), "MESSAGE_TOO_LONG");
  // The service message took id 1 and pts 1, so the first real message gets id 2 and pts 2.
  auto m2 = send("dois", 1);
  ASSERT_TRUE(m2.ok());
  EXPECT_EQ(m2->messageId, 2);
  EXPECT_EQ(m2->updates.at(0).pts, 2);
  // Random id 1 was recorded by the successful send, so reusing it is refused even with different
  // text.
  EXPECT_EQ(errText(send("de novo", 1)), "RANDOM_ID_DUPLICATE");
  ASSERT_TRUE(send("três", 2).ok());
  ASSERT_TRUE(send("quatro", 3).ok());

  // Editing: same text is not a change.
  EXPECT_EQ(errText(world->editMessage(c, ch->id, ch->accessHash, 2, "dois", std::nullopt, true)),
            "MESSAGE_NOT_MODIFIED");
  // Id 99 was never posted.
  EXPECT_EQ(errText(world->editMessage(c, ch->id, ch->accessHash, 99, "x", std::nullopt, true)),
            "MESSAGE_ID_INVALID");
  // Id 1 exists but is a service message, which cannot be edited.
  EXPECT_EQ(errText(world->editMessage(c, ch->id, ch->accessHash, 1, "x", std::nullopt, true)),
            "MESSAGE_ID_INVALID");  // service message
  auto ed = world->editMessage(c, ch->id, ch->accessHash, 2, "DOIS", std::nullopt, true);
  ASSERT_TRUE(ed.ok());
  EXPECT_EQ(ed->updates.at(0).kind, UpdateKind::EditMessage);
  // Messages 2, 3 and 4 brought pts to 4, so the edit takes pts 5.
  EXPECT_EQ(ed->updates.at(0).pts, 5);
  EXPECT_EQ(ed->updates.at(0).message->text, "DOIS");
  EXPECT_GT(ed->updates.at(0).message->editDateMs, 0);

  // Deleting counts only messages that existed.
  std::vector<int> tooMany(101, 3);
  // 101 ids exceed the per-call limit of 100.
  EXPECT_EQ(errText(world->deleteMessages(c, ch->id, ch->accessHash, tooMany)), "LIMIT_INVALID");
  // Only 3 and 4 exist, so `ptsCount` is 2 and pts moves from 5 to 7; id 77 is ignored.
  auto del = world->deleteMessages(c, ch->id, ch->accessHash, {3, 4, 77});
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del->updates.at(0).ptsCount, 2);
  EXPECT_EQ(del->updates.at(0).pts, 7);
  // Nothing existed, so no update is produced and pts stays at 7.
  auto none = world->deleteMessages(c, ch->id, ch->accessHash, {77});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->updates.empty());
  EXPECT_EQ(world->channelById(ch->id)->pts, 7);
}

TEST_F(WorldTest, PinningCreatesAServiceMessage) {
  Caller c = signedIn(1);
  const Channel* ch = channel(c);
  // This message gets id 2, which is then pinned.
  ASSERT_TRUE(world->sendMessage(c, ch->id, ch->accessHash, "índice", 9, true, true).ok());
  auto pin = world->updatePinnedMessage(c, ch->id, ch->accessHash, 2, true, false);
  ASSERT_TRUE(pin.ok());
  // Pinning yields the pinned-messages update first, then the new service message that records it.
  ASSERT_EQ(pin->updates.size(), 2u);
  EXPECT_EQ(pin->updates[0].kind, UpdateKind::PinnedMessages);
  EXPECT_EQ(pin->updates[1].kind, UpdateKind::NewMessage);
  const Message& service = *pin->updates[1].message;
  EXPECT_EQ(service.action, ServiceAction::PinMessage);
  EXPECT_EQ(service.replyToId, 2);
  EXPECT_EQ(world->channelById(ch->id)->pinnedMsgId, 2);
  // Channel creation took pts 1 and the message pts 2; the pin and its service message took 3 and
  // 4.
  EXPECT_EQ(world->channelById(ch->id)->pts, 4);
  // Deleting the service message keeps the pin; deleting the pinned one clears it.
  ASSERT_TRUE(world->deleteMessages(c, ch->id, ch->accessHash, {service.id}).ok());
  EXPECT_EQ(world->channelById(ch->id)->pinnedMsgId, 2);
  ASSERT_TRUE(world->deleteMessages(c, ch->id, ch->accessHash, {2}).ok());
  EXPECT_EQ(world->channelById(ch->id)->pinnedMsgId, 0);
  // Message 2 is gone, so it can no longer be pinned.
  EXPECT_EQ(errText(world->updatePinnedMessage(c, ch->id, ch->accessHash, 2, true, false)),
            "MESSAGE_ID_INVALID");
}

// Every test starts with one channel holding 30 messages: id 1 is the creation service message and
// ids 2 to 30 are text messages posted ten seconds apart.
class HistoryTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    c = signedIn(1);
    ch = channel(c);  // message 1: the service message
    for (int i = 2; i <= 30; ++i) {
      // Ten seconds between posts gives each message its own second, which the `offset_date` check
      // depends on.
      clock->advanceSeconds(10);
      ASSERT_TRUE(world->sendMessage(c, ch->id, ch->accessHash, "m" + std::to_string(i), i, false, true).ok());
    }
  }
  // Returns just the ids of a history page, newest first, for comparing against the tables.
  std::vector<int> ids(const HistoryQuery& q) {
    auto h = world->getHistory(c, ch->id, ch->accessHash, q);
    EXPECT_TRUE(h.ok());
    std::vector<int> out;
    for (auto* m : h->messages) out.push_back(m->id);
    return out;
  }
  Caller c;
  const Channel* ch = nullptr;
};

// The query fields are used positionally here: offset id, offset date, add offset, limit, then max
// id and min id.
TEST_F(HistoryTest, OffsetRules) {
  // Builds the descending run used by the "limit capped at 100" case, since all 30 messages fit
  // under the cap.
  auto range = [](int from, int to) {  // from down to to, inclusive
    std::vector<int> v;
    for (int i = from; i >= to; --i) v.push_back(i);
    return v;
  };
  struct Case {
    const char* name;
    HistoryQuery q;
    std::vector<int> expect;
  } cases[] = {
      {"newest", {0, 0, 0, 3}, {30, 29, 28}},
      {"older than offset id", {10, 0, 0, 3}, {9, 8, 7}},
      {"add offset skips", {10, 0, 2, 3}, {7, 6, 5}},
      {"negative add offset reaches newer and the offset itself", {10, 0, -2, 4}, {11, 10, 9, 8}},
      {"negative add offset clamps at the newest", {29, 0, -5, 4}, {30}},
      {"past the oldest", {3, 0, 0, 5}, {2, 1}},
      {"limit capped at 100", {0, 0, 0, 500}, range(30, 1)},
      {"max id excludes", {0, 0, 0, 3, 20}, {19, 18, 17}},
      {"min id excludes", {0, 0, 0, 100, 0, 27}, {30, 29, 28}},
      {"zero limit", {0, 0, 0, 0}, {}},
  };
  for (auto& k : cases) EXPECT_EQ(ids(k.q), k.expect) << k.name;
  // A one-message page still reports the full count of 30 and the channel's pts of 30.
  auto h = world->getHistory(c, ch->id, ch->accessHash, {0, 0, 0, 1});
  EXPECT_EQ(h->count, 30);
  EXPECT_EQ(h->pts, 30);
  // offset_date: messages strictly older than that second.
  int64_t date15 = world->channelById(ch->id)->messages.at(15).dateMs / 1000;
  // Message 15 is posted in its own second, so strictly older than that second means 14, then 13.
  EXPECT_EQ(ids({0, static_cast<int>(date15), 0, 2}), (std::vector<int>{14, 13}));
}

// `getMessages` answers one slot per requested id, in request order; a deleted id (5) and an
// unknown one (999) give null messages, and the slot for 5 still carries its id.
TEST_F(HistoryTest, GetMessagesLeavesEmptySlots) {
  ASSERT_TRUE(world->deleteMessages(c, ch->id, ch->accessHash, {5}).ok());
  auto r = world->getMessages(c, ch->id, ch->accessHash, {4, 5, 999, 1});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ(r.value()[0].message->text, "m4");
  EXPECT_EQ(r.value()[1].message, nullptr);
  EXPECT_EQ(r.value()[1].id, 5);
  EXPECT_EQ(r.value()[2].message, nullptr);
  EXPECT_EQ(r.value()[3].message->action, ServiceAction::ChannelCreate);
}

TEST_F(HistoryTest, ChannelDifference) {
  // pts is 30 after 30 messages.
  ASSERT_TRUE(world->editMessage(c, ch->id, ch->accessHash, 10, "dez", std::nullopt, true).ok());  // 31
  ASSERT_TRUE(world->deleteMessages(c, ch->id, ch->accessHash, {11, 12}).ok());                   // 33
  ASSERT_TRUE(world->sendMessage(c, ch->id, ch->accessHash, "novo", 999, false, true).ok());       // 34
  struct Case {
    int pts, limit;
    std::string expect;
  } errs[] = {{0, 10, "PERSISTENT_TIMESTAMP_EMPTY"}, {35, 10, "PERSISTENT_TIMESTAMP_INVALID"}};
  for (auto& k : errs)
    EXPECT_EQ(errText(world->getChannelDifference(c, ch->id, ch->accessHash, k.pts, k.limit)), k.expect);

  // Asking from the current pts gives an empty, final answer.
  auto empty = world->getChannelDifference(c, ch->id, ch->accessHash, 34, 100);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->kind, Difference::Kind::Empty);
  EXPECT_TRUE(empty->final);
  EXPECT_EQ(empty->pts, 34);

  // From 28: messages 29, 30, then the edit, the deletion and the new one.
  auto d = world->getChannelDifference(c, ch->id, ch->accessHash, 28, 3);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->kind, Difference::Kind::Full);
  EXPECT_FALSE(d->final);
  EXPECT_EQ(d->pts, 31);
  ASSERT_EQ(d->newMessages.size(), 2u);
  EXPECT_EQ(d->newMessages[0]->id, 29);
  ASSERT_EQ(d->otherUpdates.size(), 1u);
  EXPECT_EQ(d->otherUpdates[0].kind, UpdateKind::EditMessage);
  EXPECT_EQ(d->otherUpdates[0].message->text, "dez");

  // Pts 32–33 hold the deletion of 11 and 12 and pts 34 the new message, which ends the
  // difference.
  d = world->getChannelDifference(c, ch->id, ch->accessHash, 31, 100);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->final);
  EXPECT_EQ(d->pts, 34);
  ASSERT_EQ(d->otherUpdates.size(), 1u);
  EXPECT_EQ(d->otherUpdates[0].kind, UpdateKind::DeleteMessages);
  EXPECT_EQ(d->otherUpdates[0].ids, (std::vector<int>{11, 12}));
  EXPECT_EQ(d->otherUpdates[0].ptsCount, 2);
  ASSERT_EQ(d->newMessages.size(), 1u);
  EXPECT_EQ(d->newMessages[0]->text, "novo");

  // A message created and edited inside the range arrives once, current.
  d = world->getChannelDifference(c, ch->id, ch->accessHash, 9, 100);
  for (auto& u : d->otherUpdates) EXPECT_NE(u.kind, UpdateKind::EditMessage);
  EXPECT_EQ(world->channelById(ch->id)->messages.at(10).text, "dez");

  // Past the threshold the answer is "too long" with the newest messages.
  faults->update([](FaultOptions& o) { o.tooLongThreshold = 20; });
  auto tl = world->getChannelDifference(c, ch->id, ch->accessHash, 5, 1);
  ASSERT_TRUE(tl.ok());
  EXPECT_EQ(tl->kind, Difference::Kind::TooLong);
  EXPECT_EQ(tl->pts, 34);
  ASSERT_EQ(tl->newMessages.size(), 1u);
  EXPECT_EQ(tl->newMessages[0]->id, 31);
  EXPECT_EQ(tl->topMessage, 31);
  // 34 − 14 = 20 does not exceed the threshold, so a full difference is still given.
  EXPECT_EQ(world->getChannelDifference(c, ch->id, ch->accessHash, 14, 1)->kind,
            Difference::Kind::Full);
}

TEST_F(WorldTest, UpdatesReachTheOtherSessionsOfTheAccount) {
  // The second argument ends up as the caller's connection id, which `unsubscribe` takes below.
  Caller a = signedIn(1, 1001);
  Caller b = signedIn(2, 1002);
  Caller stranger{2, 3, 1003};
  auto s = world->sendCode(stranger, "5511900000002");
  ASSERT_TRUE(world->signIn(stranger, "5511900000002", s->phoneCodeHash, "24680").ok());
  std::vector<ChannelUpdate> atA, atB, atStranger;
  // Each sink captures its vector by reference and appends every batch pushed to that
  // subscription.
  auto sink = [](std::vector<ChannelUpdate>& into) {
    return [&into](const std::vector<ChannelUpdate>& u) { into.insert(into.end(), u.begin(), u.end()); };
  };
  world->subscribe(a, sink(atA));
  world->subscribe(b, sink(atB));
  world->subscribe(stranger, sink(atStranger));
  const Channel* ch = channel(a);
  ASSERT_TRUE(world->sendMessage(a, ch->id, ch->accessHash, "oi", 1, false, true).ok());
  ASSERT_TRUE(world->editMessage(a, ch->id, ch->accessHash, 2, "olá", std::nullopt, true).ok());
  ASSERT_TRUE(world->deleteMessages(b, ch->id, ch->accessHash, {2}).ok());
  // The sender learns its own changes from the answers, not from pushes.
  ASSERT_EQ(atA.size(), 1u);
  EXPECT_EQ(atA[0].kind, UpdateKind::DeleteMessages);
  // B receives, in order, an entry from the channel's creation, A's message at pts 2 and A's edit
  // at pts 3; its own deletion is not pushed back to it.
  ASSERT_EQ(atB.size(), 3u);
  EXPECT_EQ(atB[1].kind, UpdateKind::NewMessage);
  EXPECT_EQ(atB[1].pts, 2);
  EXPECT_EQ(atB[2].kind, UpdateKind::EditMessage);
  EXPECT_EQ(atB[2].pts, 3);
  // The stranger belongs to another account and gets nothing.
  EXPECT_TRUE(atStranger.empty());
  // After unsubscribing connection 1002, further sends from A no longer reach B's sink.
  world->unsubscribe(b.connectionId);
  ASSERT_TRUE(world->sendMessage(a, ch->id, ch->accessHash, "mais", 2, false, true).ok());
  EXPECT_EQ(atB.size(), 3u);
}

TEST_F(WorldTest, StateSurvivesARestart) {
  // The password belongs to an account not signed in here and is checked after reloading, so saved
  // state covers accounts beyond the active one.
  world->setPassword("5511900000002", "abc");
  Caller c = signedIn(1);
  const Channel* ch = channel(c);
  ASSERT_TRUE(world->sendMessage(c, ch->id, ch->accessHash, "guardado", 5, false, true).ok());
  // File 77 is uploaded as one 1000-byte part and then referenced by id in the media message
  // below.
  ASSERT_TRUE(world->saveFilePart(c, 77, 0, std::string(1000, 'z')).ok());
  InputMedia media;
  media.file = {77, 1, "a.bin"};
  media.mimeType = "application/x-test";
  ASSERT_TRUE(world->sendMedia(c, ch->id, ch->accessHash, media, "legenda", 6, false).ok());

  // Random bytes in the folder name keep concurrent runs apart.
  auto dir = std::filesystem::temp_directory_path() / ("tgemu-state-" + toHex(randomBytes(6)));
  world->saveTo(dir.string());
  auto text = std::filesystem::file_size(dir / "state.json");
  EXPECT_GT(text, 0u);

  // The second world loads the folder with the same options, clock and faults.
  World again(world->options(), clock, faults);
  ASSERT_TRUE(again.loadFrom(dir.string()));
  EXPECT_TRUE(again.getState(c).ok());  // the authorisation came back
  auto h = again.getHistory(c, ch->id, ch->accessHash, {0, 0, 0, 10});
  ASSERT_TRUE(h.ok());
  // The history holds the service message, the text and the media message, newest first, so the
  // media caption comes first.
  ASSERT_EQ(h->messages.size(), 3u);
  EXPECT_EQ(h->messages[0]->text, "legenda");
  const Document* d = again.documentById(h->messages[0]->documentId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(*d->bytes, std::string(1000, 'z'));
  // Creation, text and media took pts 1 to 3, and the counter is restored with them.
  EXPECT_EQ(again.channelById(ch->id)->pts, 3);
  ASSERT_NE(again.accountByPhone("5511900000002")->password, nullptr);
  std::filesystem::remove_all(dir);
  // Once the folder is removed, loading reports failure.
  EXPECT_FALSE(again.loadFrom(dir.string()));
}

}  // namespace
}  // namespace vantor::tgemu

#include "tgemu/demo.h"

namespace vantor::tgemu {
namespace {

TEST_F(WorldTest, DemoSeedHasTheAccountAndSampleDevices) {
  bool ran = false;
  // The callback receives the world and the new demo account, and fills in a channel with one post
  // carrying a stored document.
  const Account& demo = seedDemo(*world, [&](World& w, const Account& a) {
    Channel& ch = w.addChannel(a.userId, "Vantor Drive");
    int64_t doc = w.storeDocument("Arquivo de demonstração", "text/plain", {});
    Message m;
    m.text = "#vantor amostra";
    m.documentId = doc;
    EXPECT_TRUE(w.postForeign(ch.id, m).ok());
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(demo.firstName, "Modo demonstração");
  // A second call returns the same account without needing a callback.
  EXPECT_EQ(&seedDemo(*world), &demo);  // once
  Caller c{1, 4242, 0};
  // The code is requested with punctuation and used without it; both reduce to the same digits.
  auto sent = world->sendCode(c, "+1 555 0100");
  ASSERT_TRUE(world->signIn(c, "15550100", sent->phoneCodeHash, "24680").ok());
  // The demo account lists four authorisations, counting the session that just signed in.
  EXPECT_EQ(world->getAuthorizations(c)->size(), 4u);
  auto dialogs = world->getDialogs(c);
  ASSERT_EQ(dialogs->dialogs.size(), 1u);
  const Channel* demoChannel = dialogs->dialogs[0].channel;
  auto h = world->getHistory(c, demoChannel->id, demoChannel->accessHash, {0, 0, 0, 10});
  // The history holds the channel's creation message and the posted one, newest first.
  ASSERT_EQ(h->messages.size(), 2u);
  EXPECT_EQ(*world->documentById(h->messages[0]->documentId)->bytes, "Arquivo de demonstração");
}

}  // namespace
}  // namespace vantor::tgemu
