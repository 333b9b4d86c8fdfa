// The Telegram session against the emulator over loopback TCP: sign-in with
// a code and with a two-step password, resuming a saved session, finding the
// storage channel, every channel call, and live updates reaching another
// device of the same account.
#include "engine/account/telegram_session.h"

#include <gtest/gtest.h>
#include "base/run_task.h"

#include <filesystem>
#include <future>
#include <thread>

#include "base/loop.h"
#include "base/random.h"
#include "engine/account/channel_finder.h"
#include "engine/model/folder_roles.h"
#include "engine/model/local_prefs.h"
#include "engine/model/local_store.h"
#include "engine/model/received.h"
#include "engine/sync/drive.h"
#include "engine/transfer/telegram_files.h"
#include "telegram/session_string.h"
#include "tgemu/testing/local_emulator.h"

// Assertions inside coroutines: a failure ends the coroutine.
#define CO_ASSERT_TRUE(c)                    \
  do {                                       \
    if (!(c)) {                              \
      ADD_FAILURE() << "assertion failed: " #c; \
      co_return;                             \
    }                                        \
  } while (0)
// Use this instead of gtest's ASSERT_EQ inside a coroutine, because ASSERT_* expand to a plain
// `return`, which a coroutine body cannot contain. Both values are reported through EXPECT_EQ and
// the coroutine then ends with co_return. Each argument is evaluated twice, so pass only
// expressions without side effects.
#define CO_ASSERT_EQ(a, b) \
  do {                     \
    EXPECT_EQ(a, b);       \
    if (!((a) == (b))) co_return; \
  } while (0)

namespace vantor::engine {
namespace {

// SetUp gives this code to the emulator's world, and every sign-in in these tests submits it, once
// with a space inside.
const char* kCode = "24680";
const char* kAna = "+5565900000001";
// In SetUp this is the only account with an entry in o.passwords, so it is the only one whose
// submitCode answers PasswordNeeded.
const char* kCaio = "+5565900000003";  // has a two-step password

// Each test gets a fresh two-DC emulator holding the two accounts and a single-threaded io_context
// on which every session's coroutines run. It also gets its own temporary profile directory for
// LocalPrefs and LocalStore.
class TelegramSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tgemu::testing::LocalEmulatorOptions o;
    // Two data centres are needed because documents are placed on DC 2 and Caio's account entry
    // carries "@2", so some calls must cross from one DC to the other.
    o.emulator.world.dcs = 2;
    o.emulator.world.code = kCode;
    // Documents live on the other data centre than Ana's home.
    o.emulator.world.mediaDc = 2;
    // Each entry is the phone followed by the user's names; tests check Ana's first and last name
    // and Caio's first name after sign-in.
    o.accounts = {std::string(kAna) + ":Ana:Souza", std::string(kCaio) + ":Caio@2"};
    o.passwords[kCaio] = "segredo";
    local = std::make_unique<tgemu::testing::LocalEmulator>(o);
    emulator = &local->emulator();
    servers = local->servers();
    // The process id plus the fixture's address keep profiles apart between parallel test
    // processes; TearDown removes the directory again.
    profile = std::filesystem::temp_directory_path() / ("vantor-session-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(profile);
  }
  void TearDown() override {
    // The emulator is destroyed first; remove_all reports into ec, so a leftover file never makes
    // teardown throw.
    local.reset();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }

  telegram::ClientSettings settings() const {
    telegram::ClientSettings s = tgemu::testing::clientSettings();
    // Connection retries are capped at two on top of the emulator's default client settings.
    s.connectRetries = 2;
    return s;
  }
  // Every call builds an independent session with its own client on the same io_context; two of
  // them signed in to one phone act as two devices of the account.
  std::unique_ptr<TelegramSession> session() {
    return std::make_unique<TelegramSession>(io.get_executor(), servers, settings());
  }

  // Runs `fn` on the emulator's thread (its World is not locked) and waits.
  template <typename F>
  auto onServer(F fn) -> decltype(fn()) {
    // The emulator's World has no lock, so all reads and writes of it go through here and the
    // result is carried back to the test thread.
    return local->onServer(std::move(fn));
  }

  // Runs `body` on the test's loop until it finishes.
  void run(const std::function<Task<void>()>& body) { runTask(io, body()); }

  // Expects SignedIn, so it only fits accounts without a two-step password; for Caio the check
  // would fail.
  static Task<void> signIn(TelegramSession& s, const std::string& phone) {
    co_await s.sendCode(phone);
    EXPECT_EQ(co_await s.submitCode(kCode), CodeOutcome::SignedIn);
  }

  std::unique_ptr<tgemu::testing::LocalEmulator> local;
  tgemu::Emulator* emulator = nullptr;
  telegram::ServerConfig servers;
  // Concurrency hint 1: all client coroutines of a test share this one loop and run on the test
  // thread.
  asio::io_context io{1};
  std::filesystem::path profile;
};

// (Built outside the co_await expressions: g++ 12 cannot keep a braced
// aggregate of string literals in a coroutine frame.)
OutgoingDocument doc(std::string bytes, std::string name, std::string mime) {
  return OutgoingDocument{std::move(bytes), std::move(name), std::move(mime)};
}

// Casts every argument to int64_t so mixed int and int64_t ids build one vector, e.g. ids(sent.id,
// second.id, 999999).
template <typename... T>
std::vector<int64_t> ids(T... id) {
  return std::vector<int64_t>{int64_t(id)...};
}

// Rethrows the captured exception to read it: a Telegram refusal yields its error name, another
// vantor::Error yields its text, and anything else yields "?".
std::string telegramErrorOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return err.telegram().empty() ? err.text() : err.telegram();
  } catch (...) {
    return "?";
  }
}

// The phone is given with spaces, parentheses and a dash and the code with a space; the stored
// phone comes back digits only, "5565900000001". A second, fresh session then resumes from the
// saved string and must see the same user id.
TEST_F(TelegramSessionTest, SignsInWithACodeTypedLooselyAndResumesTheSavedSession) {
  std::string saved;
  int64_t userId = 0;
  run([&]() -> Task<void> {
    auto s = session();
    co_await s->sendCode(" +55 (65) 90000-0001");
    EXPECT_EQ(co_await s->submitCode("24 680"), CodeOutcome::SignedIn);
    EXPECT_TRUE(s->signedIn());
    EXPECT_EQ(s->user().firstName, std::string("Ana"));
    EXPECT_EQ(s->user().lastName, std::string("Souza"));
    EXPECT_EQ(s->user().phone, std::string("5565900000001"));
    userId = s->userId();
    saved = s->sessionString();
  });
  // A plain ASSERT works here because this line is outside any coroutine; it stops the test before
  // resume is tried with an empty string.
  ASSERT_FALSE(saved.empty());
  run([&]() -> Task<void> {
    auto s = session();
    EXPECT_TRUE(co_await s->resume(saved));
    EXPECT_EQ(s->userId(), userId);
    EXPECT_EQ(s->user().firstName, std::string("Ana"));
  });
}

// A refused code leaves the pending sign-in usable: the right code is then accepted in the same
// session without a new sendCode.
TEST_F(TelegramSessionTest, WrongCodeIsRefusedAndTheRightOneStillSignsIn) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await s->sendCode(kAna);
    std::exception_ptr failure;
    try {
      co_await s->submitCode("11111");
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(telegramErrorOf(failure), std::string("PHONE_CODE_INVALID"));
    EXPECT_FALSE(s->signedIn());
    EXPECT_EQ(co_await s->submitCode(kCode), CodeOutcome::SignedIn);
  });
}

// sendCode succeeds for a number without an account; the refusal only comes at submitCode. The
// world is then checked for the number so the test proves no account was created.
TEST_F(TelegramSessionTest, NumberWithoutAnAccountIsNeverSignedUp) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await s->sendCode("+5565900000099");
    std::exception_ptr failure;
    try {
      co_await s->submitCode(kCode);
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(telegramErrorOf(failure), std::string("PHONE_NUMBER_UNOCCUPIED"));
    EXPECT_FALSE(s->signedIn());
  });
  EXPECT_EQ(emulator->world().accountByPhone("5565900000099"), nullptr);
}

// A wrong password is refused with PASSWORD_HASH_INVALID but keeps the sign-in going, so the right
// password then succeeds in the same session.
TEST_F(TelegramSessionTest, TwoStepPasswordWrongThenRight) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await s->sendCode(kCaio);  // lives on DC 2: the client moves there
    EXPECT_EQ(co_await s->submitCode(kCode), CodeOutcome::PasswordNeeded);
    EXPECT_FALSE(s->signedIn());
    (void)co_await s->passwordHint();
    std::exception_ptr failure;
    try {
      co_await s->submitPassword("errada");
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(telegramErrorOf(failure), std::string("PASSWORD_HASH_INVALID"));
    co_await s->submitPassword("segredo");
    EXPECT_TRUE(s->signedIn());
    EXPECT_EQ(s->user().firstName, std::string("Caio"));
  });
}

// After logout the saved string names a key the server dropped, and resume answers false instead
// of throwing; a string that is not a session at all also yields false.
TEST_F(TelegramSessionTest, ResumeAfterSignOutOrWithGarbageIsNotSignedIn) {
  std::string saved;
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    saved = s->sessionString();
    co_await s->logout();
    EXPECT_FALSE(s->signedIn());
  });
  run([&]() -> Task<void> {
    auto s = session();
    EXPECT_FALSE(co_await s->resume(saved));
    EXPECT_FALSE(s->signedIn());
    EXPECT_FALSE(co_await s->resume("not a session"));
  });
}

// The decoded session keeps all its other fields and only the key is swapped. resume must answer
// false for it rather than throw, and the same session object can still sign in afresh afterwards.
TEST_F(TelegramSessionTest, ASessionTheServerForgotIsNotSignedInAndSigningInAgainWorks) {
  std::string saved;
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    saved = s->sessionString();
  });
  // A key the server does not know (it ended the session and forgot it):
  // Telegram answers such a key with the transport error -404.
  auto data = telegram::decodeSession(saved);
  ASSERT_TRUE(data);
  data->key = telegram::AuthKey(std::string(256, '\x5a'));
  const std::string forgotten = telegram::encodeSession(*data);
  run([&]() -> Task<void> {
    auto s = session();
    EXPECT_FALSE(co_await s->resume(forgotten));
    EXPECT_FALSE(s->signedIn());
    co_await signIn(*s, kAna);
    EXPECT_TRUE(s->signedIn());
  });
}

// Two sessions of one account give two authorizations, and exactly one of them is flagged current.
// Both were built from settings(), so every entry reports the same device model.
TEST_F(TelegramSessionTest, ListsAuthorizationsWithTheCurrentOne) {
  run([&]() -> Task<void> {
    auto a = session();
    co_await signIn(*a, kAna);
    auto b = session();
    co_await signIn(*b, kAna);
    auto list = co_await a->authorizations();
    EXPECT_EQ(list.size(), 2u);
    int current = 0;
    for (auto& x : list) current += x.current;
    EXPECT_EQ(current, 1);
    for (auto& x : list) EXPECT_EQ(x.deviceModel, std::string("Pelagon Windows"));
  });
}

// The first call finds nothing and creates the channel as its creator and as a broadcast channel.
// The call with empty prefs must find that channel through the dialogs, and the call with the
// first prefs reuses the remembered one.
TEST_F(TelegramSessionTest, EnsureChannelCreatesThenFindsTheStorageChannel) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    LocalPrefs prefs(profile / "a");
    ChannelRef first = co_await ensureChannel(s->directory(), prefs, s->userId());
    EXPECT_TRUE(first.creator);
    EXPECT_TRUE(first.broadcast);
    // Another device with empty prefs finds the same channel among the dialogs.
    LocalPrefs other(profile / "b");
    ChannelRef again = co_await ensureChannel(s->directory(), other, s->userId());
    EXPECT_EQ(again.id, first.id);
    // And the remembered one is opened directly.
    ChannelRef remembered = co_await ensureChannel(s->directory(), prefs, s->userId());
    EXPECT_EQ(remembered.id, first.id);
  });
}

// 120 + 40 + 60 + 30 = 250 dialogs, all placed one hour (3,600,000 ms) after now, sort ahead of
// the storage channel, so the search has to look past all of them. The count afterwards proves
// none of the lookalikes led to a second marked channel.
TEST_F(TelegramSessionTest, TheStorageChannelIsFoundBehindHundredsOfOtherChats) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    LocalPrefs prefs(profile / "a");
    ChannelRef first = co_await ensureChannel(s->directory(), prefs, s->userId());
    const int64_t user = s->userId();
    // 250 chats, groups, joined channels (some titled and marked like a
    // storage channel, not the user's) and the user's own lookalikes, all
    // newer than the storage channel.
    onServer([this, user] {
      tgemu::World& world = emulator->world();
      world.addDialogs(user, {.chats = 120, .groups = 40, .channels = 60, .lookalikes = 30},
                       world.clock().nowMs() + 3'600'000);
      return 0;
    });
    LocalPrefs fresh(profile / "b");
    ChannelRef found = co_await ensureChannel(s->directory(), fresh, s->userId());
    EXPECT_EQ(found.id, first.id);
    const int marked = onServer([this, user] {
      int n = 0;
      for (const auto& [id, ch] : emulator->world().channels())
        if (ch.creatorUserId == user && ch.about.find("vantor-storage-v1") != std::string::npos) ++n;
      return n;
    });
    EXPECT_EQ(marked, 1) << "no second storage channel";
  });
}

// Every ChannelApi call is run in turn on one channel; later steps reuse the ids and the pts
// produced by earlier ones.
TEST_F(TelegramSessionTest, ChannelCallsRoundTrip) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    LocalPrefs prefs(profile / "a");
    ChannelRef ref = co_await ensureChannel(s->directory(), prefs, s->userId());
    auto ch = s->openChannel(ref);
    EXPECT_EQ(ch->channelId(), ref.id);
    // Taken before anything is sent, so the later difference from it must include every message
    // this test creates.
    const int64_t startPts = co_await ch->currentPts();

    // A document of more than one upload part.
    const std::string bytes = randomBytes(700 * 1024);
    MessageFacts sent = co_await ch->sendDocument(doc(bytes, "a.bin", "application/octet-stream"), "#vantor {\"k\":1}");
    EXPECT_GT(sent.id, 0);
    EXPECT_EQ(sent.media, MessageMedia::Document);
    EXPECT_EQ(sent.docSize, int64_t(bytes.size()));
    EXPECT_EQ(sent.text, std::string("#vantor {\"k\":1}"));
    EXPECT_EQ(co_await ch->download(sent.id), bytes);

    MessageFacts edited = co_await ch->editCaption(sent.id, "#vantor {\"k\":2}");
    EXPECT_EQ(edited.id, sent.id);
    EXPECT_EQ(edited.text, std::string("#vantor {\"k\":2}"));
    // An edit that changes nothing must surface Telegram's MESSAGE_NOT_MODIFIED refusal rather
    // than be passed off as a success.
    std::exception_ptr same;
    try {
      co_await ch->editCaption(sent.id, "#vantor {\"k\":2}");
    } catch (...) {
      same = std::current_exception();
    }
    EXPECT_EQ(telegramErrorOf(same), std::string("MESSAGE_NOT_MODIFIED"));

    // The message keeps its id while its document becomes the 5-byte "small", and downloading it
    // returns the new bytes.
    MessageFacts replaced = co_await ch->replaceDocument(sent.id, doc("small", "b.txt", "text/plain"), "#vantor {\"k\":3}");
    EXPECT_EQ(replaced.id, sent.id);
    EXPECT_EQ(replaced.docSize, 5);
    EXPECT_EQ(co_await ch->download(sent.id), std::string("small"));

    // A copy shares the stored bytes; a text message has no document.
    MessageFacts copy = co_await ch->resendDocument(sent.id, "copy");
    EXPECT_NE(copy.id, sent.id);
    EXPECT_EQ(copy.text, std::string("copy"));
    EXPECT_EQ(copy.docSize, 5);
    EXPECT_EQ(co_await ch->download(copy.id), std::string("small"));
    MessageFacts text = co_await ch->sendText("#vantor {\"k\":4}");
    EXPECT_EQ(text.media, MessageMedia::None);
    EXPECT_EQ(text.text, std::string("#vantor {\"k\":4}"));
    // A message without a document downloads as an empty string instead of throwing; the unknown
    // id 999999 at the end behaves the same way.
    EXPECT_EQ(co_await ch->download(text.id), std::string());

    MessageFacts second = co_await ch->sendDocument(doc("x", "c.txt", "text/plain"), "two");
    // Offset 0 starts at the newest message. The messages were sent in the order sent, copy, text,
    // second, so second comes first here and, counting back from second.id, text comes first.
    auto history = co_await ch->history(0, 100);
    CO_ASSERT_TRUE((history.size()) >= (2u));
    EXPECT_EQ(history[0].id, second.id);  // newest first
    auto older = co_await ch->history(second.id, 100);
    CO_ASSERT_TRUE(!(older.empty()));
    EXPECT_EQ(older[0].id, text.id);

    EXPECT_EQ(co_await ch->pinnedId(), std::nullopt);
    // pin returns the ids of the service messages it caused, and each of them must read back
    // flagged as service.
    auto service = co_await ch->pin(sent.id);
    EXPECT_EQ(co_await ch->pinnedId(), std::optional<int64_t>(sent.id));
    for (int64_t id : service) {
      auto m = co_await ch->messages(ids(id));
      CO_ASSERT_EQ(m.size(), 1u);
      EXPECT_TRUE(m[0].service);
    }

    // Difference from before the first send: the new messages and the edits.
    ChannelDifference d = co_await ch->difference(startPts, 100);
    EXPECT_NE(d.kind, ChannelDifference::Kind::TooLong);
    EXPECT_GT(d.pts, startPts);
    bool sawSecond = false;
    for (auto& m : d.newMessages) sawSecond |= m.id == second.id;
    EXPECT_TRUE(sawSecond);
    EXPECT_EQ(co_await ch->currentPts(), d.pts);

    co_await ch->deleteMessages(ids(second.id));
    // Of three ids, one deleted and one never used, only sent.id comes back, so messages() drops
    // ids it cannot find.
    auto left = co_await ch->messages(ids(sent.id, second.id, 999999));
    CO_ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, sent.id);
    ChannelDifference after = co_await ch->difference(d.pts, 100);
    // The difference from the last pts reports exactly the one deletion.
    EXPECT_EQ(after.deletedMessages, std::vector<int64_t>{second.id});
    EXPECT_EQ(co_await ch->download(999999), std::string(""));
  });
}

// Changes are made through session a while only session b has an update handler, so each update
// must have reached b's connection from the server. collect re-scans everything received so far,
// checks that pts never goes down, and records the three changes of one message in arrival order.
TEST_F(TelegramSessionTest, LiveUpdatesReachAnotherDeviceOfTheAccount) {
  run([&]() -> Task<void> {
    auto a = session();
    co_await signIn(*a, kAna);
    auto b = session();
    co_await signIn(*b, kAna);
    std::vector<ChannelUpdate> got;
    b->onChannelUpdate([&](const ChannelUpdate& u) { got.push_back(u); });
    LocalPrefs prefs(profile / "a");
    ChannelRef ref = co_await ensureChannel(a->directory(), prefs, a->userId());
    auto ch = a->openChannel(ref);
    // b talks once so the emulator knows its connection.
    (void)co_await b->authorizations();
    MessageFacts sent = co_await ch->sendDocument(doc("hello", "h.txt", "text/plain"), "first");
    co_await ch->editCaption(sent.id, "second");
    co_await ch->deleteMessages(ids(sent.id));
    // Every change arrives once, in order, with a growing pts.
    std::vector<std::string> seen;
    auto collect = [&] {
      seen.clear();
      int64_t pts = 0;
      for (const ChannelUpdate& u : got) {
        if (u.channelId != ref.id) continue;
        EXPECT_GE(u.pts, pts);
        pts = u.pts;
        for (auto& m : u.added)
          if (m.id == sent.id) seen.push_back("added " + m.text);
        for (auto& m : u.edited)
          if (m.id == sent.id) seen.push_back("edited " + m.text);
        for (int64_t id : u.deleted)
          if (id == sent.id) seen.push_back("deleted");
      }
    };
    // Polls at most 100 times, 20 ms apart (about 2 s), stopping early once all three changes are
    // seen.
    for (int i = 0; i < 100; ++i) {
      collect();
      if (seen.size() >= 3) break;
      co_await sleepFor(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"added first", "edited second", "deleted"}));
  });
}

// Afterwards the channel must be gone or marked deleted, Ana's account must still exist, and the
// saved session must no longer resume.
TEST_F(TelegramSessionTest, DeleteAccountRemovesOnlyTheStorageChannelAndSignsOut) {
  ChannelRef ref;
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    LocalPrefs prefs(profile / "a");
    ref = co_await ensureChannel(s->directory(), prefs, s->userId());
    // Opening the channel makes it the one deleteAccount removes.
    auto ch = s->openChannel(ref);
    const std::string saved = s->sessionString();
    co_await s->deleteAccount();
    EXPECT_FALSE(s->signedIn());
    auto t = session();
    EXPECT_FALSE(co_await t->resume(saved));
  });
  auto* channel = emulator->world().channelById(ref.id);
  EXPECT_TRUE(channel == nullptr || channel->deleted);
  EXPECT_NE(emulator->world().accountByPhone("5565900000001"), nullptr);
}

// floodNext arms the emulator to refuse the next call of the method, counted from how many calls
// it has seen so far, with a flood wait of the given seconds.
TEST_F(TelegramSessionTest, ShortFloodWaitsAreSatOutLongOnesFail) {
  const std::string method = "account.getAuthorizations";
  auto floodNext = [&](int seconds) {
    const int next = emulator->faults().calls(method) + 1;
    emulator->faults().update([&](tgemu::FaultOptions& o) {
      o.floodSeconds = seconds;
      o.floodNth[method] = next;
    });
  };
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    floodNext(1);
    const int before = emulator->faults().calls(method);
    // A 1-second wait is within the minute the session sits out, so it waits and repeats the call:
    // the emulator counts it twice and the caller sees a normal list.
    auto list = co_await s->authorizations();  // refused once, then asked again
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(emulator->faults().calls(method), before + 2);

    // 120 seconds is over a minute, so the session throws, and the error carries the name
    // FLOOD_WAIT_120.
    floodNext(120);
    std::exception_ptr failure;
    try {
      co_await s->authorizations();
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(telegramErrorOf(failure), std::string("FLOOD_WAIT_120"));
  });
}

// After the channel is deleted, reading it by id and access hash still gives a ChannelRef, marked
// left and not creator. ensureChannel, even with prefs that remember the deleted channel, must
// create a new one.
TEST_F(TelegramSessionTest, ChannelsGoneFromTheAccountReadAsForbiddenAndAreReplaced) {
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    LocalPrefs prefs(profile / "a");
    ChannelRef first = co_await ensureChannel(s->directory(), prefs, s->userId());
    co_await s->deleteChannel(first);
    // channels.getChannels answers channelForbidden for a deleted channel,
    // not the channel as it was.
    std::optional<ChannelRef> gone = co_await s->directory().channel(first.id, first.accessHash);
    CO_ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->left);
    EXPECT_FALSE(gone->creator);
    // The remembered channel is not used again: a new one is made.
    ChannelRef next = co_await ensureChannel(s->directory(), prefs, s->userId());
    EXPECT_NE(next.id, first.id);
    EXPECT_TRUE(next.creator);
  });
}

// Three messages are posted into the storage channel as another app would post them: a forwarded
// voice note, a forwarded song and a captioned photo. The drive must take all three into its
// received folder as items, delete the originals and raise one notice.
TEST_F(TelegramSessionTest, FilesSentFromAnotherAppAreAdoptedIntoTheDrive) {
  const std::string photoBytes = "\xFF\xD8\xFF\xE0 not really a picture " + std::string(3000, 'p');
  run([&]() -> Task<void> {
    auto s = session();
    co_await signIn(*s, kAna);
    LocalStore store(profile / "d");
    LocalPrefs prefs(profile / "d");
    DriveOptions options;
    // A poll interval of a minute leaves the pickup of the posted messages to the explicit
    // refresh() below.
    options.pollMs = 60'000;
    options.publishMs = 1;
    options.adoptDelayDivisor = 1000;
    TelegramSession* session = s.get();
    Drive drive(io.get_executor(), s->directory(),
                [session](const ChannelRef& ref) { return session->openChannel(ref); }, store, prefs, s->userId(),
                options);
    std::unique_ptr<TelegramFiles> files;
    // TelegramFiles needs the channel that only exists after open(), so the drive gets a getter
    // that reads the pointer later and yields null until it is set.
    drive.setFiles([&files]() -> FileApi* { return files.get(); });
    std::vector<Notice> notices;
    drive.setNoticeHandler([&notices](const Notice& n) { notices.push_back(n); });
    co_await drive.open();
    files = std::make_unique<TelegramFiles>(s->client(), drive.channelRef());
    const int64_t channelId = drive.channelRef().id;

    // A voice note forwarded from a chat and a photo, as another app sends them.
    const int64_t forwardedAt = 1'650'000'000;
    onServer([&] {
      tgemu::World& w = emulator->world();
      tgemu::DocAttribute voice;
      voice.kind = tgemu::AttrKind::Audio;
      voice.voice = true;
      voice.duration = 3;
      tgemu::Message note;
      note.documentId = w.storeDocument("OggS voice", "audio/ogg", {voice}, {}, 2);
      note.forward = tgemu::ForwardHeader{0, "Alguém", forwardedAt * 1000};
      EXPECT_TRUE(w.postForeign(channelId, note).ok());
      tgemu::DocAttribute tags;
      tags.kind = tgemu::AttrKind::Audio;
      tags.title = "Águas de Março";
      tags.performer = "Elis Regina";
      tgemu::Message song;
      song.documentId = w.storeDocument("ID3 song", "audio/mpeg", {tags}, {}, 2);
      song.forward = tgemu::ForwardHeader{0, "Alguém", forwardedAt * 1000};
      EXPECT_TRUE(w.postForeign(channelId, song).ok());
      // Two sizes are stored; the adopted picture must be the larger one, whole, as the size check
      // further down requires.
      tgemu::PhotoSize small{"s", 90, 60, std::make_shared<const std::string>("tiny")};
      tgemu::PhotoSize large{"y", 1200, 800, std::make_shared<const std::string>(photoBytes)};
      tgemu::Message photo;
      photo.photoId = w.storePhoto({small, large}, 2);
      photo.text = "olha";
      EXPECT_TRUE(w.postForeign(channelId, photo).ok());
    });
    co_await drive.refresh();
    // Counts the foreign messages still in the channel, either forwarded or carrying the photo's
    // caption. The loop waits up to 150 × 20 ms (3 s) until none are left and a notice has
    // arrived.
    auto foreignLeft = [&] {
      return onServer([&] {
        int n = 0;
        for (auto& [id, m] : emulator->world().channelById(channelId)->messages)
          n += m.forward.has_value() || m.text == "olha";
        return n;
      });
    };
    for (int i = 0; i < 150 && (foreignLeft() > 0 || notices.empty()); ++i)
      co_await sleepFor(std::chrono::milliseconds(20));
    EXPECT_EQ(foreignLeft(), 0) << "the received messages are gone from the channel";
    CO_ASSERT_EQ(notices.size(), 1u);
    // The notice names the number of adopted files and the folder they went to.
    EXPECT_EQ(notices[0].args, (std::vector<std::string>{"3", "Recebidos no Telegram"}));

    const auto folder = receivedFolder(drive.items());
    CO_ASSERT_TRUE(folder.has_value());
    std::optional<DriveItem> note, song, picture;
    for (const DriveItem& i : drive.items()) {
      if (i.parentId != folder->id) continue;
      if (i.mime == "audio/ogg") note = i;
      if (i.mime == "audio/mpeg") song = i;
      if (i.mime == "image/jpeg") picture = i;
    }
    CO_ASSERT_TRUE(note.has_value());
    // The voice note has no title, so its name comes from "Áudio" and the forward time; its size
    // of 10 is the length of "OggS voice".
    EXPECT_EQ(note->name, nameFor("Áudio", localTimeOf(forwardedAt * 1000), ".ogg"));
    EXPECT_EQ(note->origin, "Telegram");
    EXPECT_EQ(note->size, 10);
    EXPECT_EQ(co_await drive.channel().download(note->metaMsgId), std::string("OggS voice"))
        << "the same stored document, re-sent";
    CO_ASSERT_TRUE(song.has_value());
    // The song's name is built from its performer and title, followed by the .mp3 extension.
    EXPECT_EQ(song->name, "Elis Regina - Águas de Março.mp3");
    CO_ASSERT_TRUE(picture.has_value());
    EXPECT_TRUE(picture->name.starts_with("Foto ")) << picture->name;
    EXPECT_TRUE(picture->name.ends_with(".jpg")) << picture->name;
    EXPECT_EQ(picture->size, int64_t(photoBytes.size())) << "the largest size, whole";
    EXPECT_EQ(co_await drive.channel().download(picture->metaMsgId), photoBytes);
    // Closed before the drive, store and prefs leave scope at the end of the coroutine.
    drive.close();
  });
}

}  // namespace
}  // namespace vantor::engine
