/*
 * Tests ensureChannel against the in-memory FakeDirectory and fresh prefs. The tests cover
 * creation and muting, the choice among dialogs, replacing an unusable remembered channel, walking
 * every page, and failures that are retried but never lead to a channel being created. run drives
 * each task to completion on its own io_context.
 */
#include "engine/account/channel_finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/random.h"
#include "engine/account/fake_channel.h"
#include "engine/model/channel.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

ChannelRef run(Task<ChannelRef> task) {
  asio::io_context io;
  std::optional<ChannelRef> out;
  std::exception_ptr error;
  // The completion handler receives either the exception or the channel. Rethrowing the exception
  // lets the tests catch Error directly; out is read only when no exception came.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, ChannelRef c) {
    error = e;
    out = c;
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return *out;
}

class ChannelFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-finder-test-" + newId());
    m_prefs = std::make_unique<LocalPrefs>(m_dir);
  }
  void TearDown() override {
    m_prefs.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
  std::unique_ptr<LocalPrefs> m_prefs;
  // The fixture is rebuilt for each test, so every test starts with an empty fake directory.
  FakeDirectory dir;
};

TEST_F(ChannelFinderTest, CreatesMutesAndRemembers) {
  dir.muteFails = true;  // a failed mute does not fail the start
  const ChannelRef c = run(ensureChannel(dir, *m_prefs, 5));
  EXPECT_EQ(dir.created, 1);
  EXPECT_EQ(c.title, "Vantor Drive");
  EXPECT_EQ(dir.abouts[c.id], kChannelAbout);
  // The mute was attempted up to the int32 maximum, even though it failed.
  EXPECT_EQ(dir.mutedUntil, 2147483647);
  EXPECT_EQ(parseRememberedChannel(*m_prefs->get("channel.5")), (RememberedChannel{c.id, c.accessHash}));
  // Next time the remembered channel is used directly.
  EXPECT_EQ(run(ensureChannel(dir, *m_prefs, 5)), c);
  EXPECT_EQ(dir.created, 1);
}

// Only channel 5 passes every check. Channel 1 is not the user's, channel 2 has another title,
// channel 3 fails the about read, and channel 4 lacks the marker. The marker may sit inside longer
// text, and channel 6 loses because it comes later.
TEST_F(ChannelFinderTest, SearchFindsTheMarkedChannelTheUserCreated) {
  dir.dialogs = {
      {1, 11, "Vantor Drive", false, false, true},    // not the creator
      {2, 12, "Minhas coisas", true, false, true},    // other title
      {3, 13, "Pelagon Drive", true, false, true},    // about cannot be read
      {4, 14, "Vantor Drive", true, false, true},     // no marker
      {5, 15, "Pelagon Drive", true, false, true},    // the one
      {6, 16, "Vantor Drive", true, false, true},     // older, also marked
  };
  dir.abouts = {{1, "vantor-storage-v1"}, {2, "vantor-storage-v1"}, {4, "outra coisa"},
                {5, "Armazenamento… vantor-storage-v1"}, {6, "vantor-storage-v1"}};
  dir.aboutFails[3] = true;
  EXPECT_EQ(run(ensureChannel(dir, *m_prefs, 7)).id, 5);
  EXPECT_EQ(dir.created, 0);
}

TEST_F(ChannelFinderTest, UnusableRememberedChannelIsReplaced) {
  struct Case {
    const char* what;
    std::function<void(FakeDirectory&, LocalPrefs&)> setup;
  };
  // Each case leaves the remembered entry unusable: left, unknown, refused with a gone error, or
  // unparsable. Each ends in a walk that finds nothing, a new channel, and that channel being
  // remembered.
  const Case cases[] = {
      {"left", [](FakeDirectory& d, LocalPrefs& p) {
         d.dialogs = {{8, 18, "Vantor Drive", true, true, true}};
         p.set("channel.5", R"({"id":"8","hash":"18"})");
       }},
      {"gone", [](FakeDirectory&, LocalPrefs& p) { p.set("channel.5", R"({"id":"99","hash":"1"})"); }},
      {"refused", [](FakeDirectory& d, LocalPrefs& p) {
         d.channelFails = true;
         p.set("channel.5", R"({"id":"8","hash":"18"})");
       }},
      {"garbled", [](FakeDirectory&, LocalPrefs& p) { p.set("channel.5", "{"); }},
  };
  for (const Case& c : cases) {
    // A fresh directory and a cleared pref for each case keep the cases independent.
    FakeDirectory d;
    m_prefs->remove("channel.5");
    c.setup(d, *m_prefs);
    const ChannelRef found = run(ensureChannel(d, *m_prefs, 5));
    EXPECT_EQ(d.created, 1) << c.what;
    EXPECT_EQ(parseRememberedChannel(*m_prefs->get("channel.5"))->id, found.id) << c.what;
  }
}

// No waiting between tries in tests.
ChannelSearchOptions quick() {
  ChannelSearchOptions o;
  // Two pauses give three tries for each lookup or page.
  o.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  return o;
}

TEST_F(ChannelFinderTest, EveryPageOfDialogsIsWalked) {
  for (int64_t i = 0; i < 250; ++i) dir.dialogs.push_back({100 + i, 1, "Conversa " + std::to_string(i), true, false, true});
  dir.dialogs.push_back({7, 17, "Vantor Drive", true, false, true});
  dir.abouts[7] = std::string(kChannelAbout);
  EXPECT_EQ(run(ensureChannel(dir, *m_prefs, 5, quick())).id, 7);
  // 251 dialogs take three pages in the fake, with the marked one last, so the walk had to reach
  // the final page.
  EXPECT_EQ(dir.pagesRead, 3);
  EXPECT_EQ(dir.created, 0);
}

TEST_F(ChannelFinderTest, PassingFailuresAreTriedAgainAndNeverCreateAChannel) {
  struct Case {
    const char* what;
    bool remembered;                  // a channel is remembered on this device
    std::map<std::string, int> fail;  // calls that fail first, and how often
    bool found;                       // else ensureChannel fails
  };
  // With three tries, two failures still succeed and ten exhaust the tries. A page size of 2 puts
  // channel 3 on the second page, so the page cases cover the walk past the first page.
  const Case cases[] = {
      {"lookup fails twice", true, {{"channel", 2}}, true},
      {"lookup keeps failing", true, {{"channel", 10}}, false},
      {"a page fails once", false, {{"dialogs", 1}}, true},
      {"pages keep failing", false, {{"dialogs", 10}}, false},
  };
  for (const Case& c : cases) {
    FakeDirectory d;
    d.pageSize = 2;
    d.dialogs = {{1, 11, "Outro", true, false, true}, {2, 12, "Mais um", true, false, true},
                 {3, 13, "Vantor Drive", true, false, true}};
    d.abouts[3] = std::string(kChannelAbout);
    d.failures = c.fail;
    m_prefs->remove("channel.5");
    if (c.remembered) m_prefs->set("channel.5", R"({"id":"3","hash":"13"})");
    if (c.found) {
      EXPECT_EQ(run(ensureChannel(d, *m_prefs, 5, quick())).id, 3) << c.what;
    } else {
      try {
        run(ensureChannel(d, *m_prefs, 5, quick()));
        ADD_FAILURE() << c.what << ": no failure";
      } catch (const Error& e) {
        // An exhausted retry is reworded as the connection failure the user reads.
        EXPECT_EQ(e.text(), "Sem conexão com o Telegram. Verifique a internet.") << c.what;
      }
      // What was remembered stays for the next try.
      EXPECT_EQ(m_prefs->get("channel.5").has_value(), c.remembered) << c.what;
    }
    EXPECT_EQ(d.created, 0) << c.what;
  }
}

}  // namespace
}  // namespace vantor::engine
