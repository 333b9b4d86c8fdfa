/*
 * Tests SessionStore against MemorySecretStore and a LocalPrefs kept in a fresh temporary
 * directory for each test. The fixture hands the store's ownership to the SessionStore and keeps a
 * raw pointer to it, so tests can read from the store or make it fail afterwards. The tests cover
 * where a saved session lands, caching for the run, moving a legacy prefs copy, and running
 * without a working store.
 */
#include "engine/account/session_store.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new id per test keeps parallel or repeated runs from sharing prefs.
    m_dir = fs::temp_directory_path() / ("vantor-session-test-" + newId());
    m_prefs = std::make_unique<LocalPrefs>(m_dir);
  }
  void TearDown() override {
    // The prefs object is released before its directory is removed.
    m_prefs.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // A secret store the test keeps looking at after handing it over.
  std::unique_ptr<SecretStore> shared(MemorySecretStore*& out) {
    auto s = std::make_unique<MemorySecretStore>();
    out = s.get();
    return s;
  }
  fs::path m_dir;
  std::unique_ptr<LocalPrefs> m_prefs;
};

TEST_F(SessionStoreTest, SavedInTheSecretStoreNotInPrefs) {
  MemorySecretStore* secrets = nullptr;
  SessionStore store(shared(secrets), *m_prefs);
  EXPECT_FALSE(store.load());
  store.save("1AAbbCC");
  EXPECT_FALSE(store.memoryOnly());
  EXPECT_FALSE(m_prefs->get("session"));
  EXPECT_EQ(secrets->get("session").value(), "1AAbbCC");

  // The same prefs with an empty secret store, as on a machine where the store lost its entry.
  SessionStore other(std::make_unique<MemorySecretStore>(), *m_prefs);
  EXPECT_FALSE(other.load()) << "nothing left anywhere but the secret store";
}

TEST_F(SessionStoreTest, LoadedOncePerRun) {
  MemorySecretStore* secrets = nullptr;
  SessionStore store(shared(secrets), *m_prefs);
  // Changed behind the store's back after the first load. The second load must still return the
  // cached "first".
  secrets->set("session", "first").value();
  EXPECT_EQ(store.load(), "first");
  secrets->set("session", "second").value();
  EXPECT_EQ(store.load(), "first");
  store.forget();
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(secrets->get("session").value());
}

TEST_F(SessionStoreTest, EarlierVersionsPrefsCopyIsMoved) {
  m_prefs->set("session", "legacy");
  MemorySecretStore* secrets = nullptr;
  SessionStore store(shared(secrets), *m_prefs);
  EXPECT_EQ(store.load(), "legacy");
  EXPECT_FALSE(m_prefs->get("session"));
  EXPECT_EQ(secrets->get("session").value(), "legacy");
}

TEST_F(SessionStoreTest, FailingOrMissingSecretStoreKeepsItForThisRun) {
  MemorySecretStore* secrets = nullptr;
  SessionStore store(shared(secrets), *m_prefs);
  secrets->failing = true;
  // A failing store reads as no session rather than raising.
  EXPECT_FALSE(store.load());
  store.save("abc");
  EXPECT_TRUE(store.memoryOnly());
  EXPECT_EQ(store.load(), "abc");
  EXPECT_FALSE(m_prefs->get("session")) << "never falls back to plain storage";

  SessionStore none(nullptr, *m_prefs);
  none.save("xyz");
  EXPECT_TRUE(none.memoryOnly());
  EXPECT_EQ(none.load(), "xyz");
}

}  // namespace
}  // namespace vantor::engine
