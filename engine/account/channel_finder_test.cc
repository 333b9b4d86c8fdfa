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
  FakeDirectory dir;
};

TEST_F(ChannelFinderTest, CreatesMutesAndRemembers) {
  dir.muteFails = true;  // a failed mute does not fail the start
  const ChannelRef c = run(ensureChannel(dir, *m_prefs, 5));
  EXPECT_EQ(dir.created, 1);
  EXPECT_EQ(c.title, "Vantor Drive");
  EXPECT_EQ(dir.abouts[c.id], kChannelAbout);
  EXPECT_EQ(dir.mutedUntil, 2147483647);
  EXPECT_EQ(parseRememberedChannel(*m_prefs->get("channel.5")), (RememberedChannel{c.id, c.accessHash}));
  // Next time the remembered channel is used directly.
  EXPECT_EQ(run(ensureChannel(dir, *m_prefs, 5)), c);
  EXPECT_EQ(dir.created, 1);
}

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
    FakeDirectory d;
    m_prefs->remove("channel.5");
    c.setup(d, *m_prefs);
    const ChannelRef found = run(ensureChannel(d, *m_prefs, 5));
    EXPECT_EQ(d.created, 1) << c.what;
    EXPECT_EQ(parseRememberedChannel(*m_prefs->get("channel.5"))->id, found.id) << c.what;
  }
}

}  // namespace
}  // namespace vantor::engine
