/*
 * Tests secureGet and secureSet against MemoryStore, a map-backed SecretStore whose `failing` flag
 * makes every call return an error. The tests cover the key rule, storing, replacing and deleting,
 * the UTF-16 length limit, and passing the store's own errors back to the caller.
 */
#include "host/lib/secure.h"

#include <gtest/gtest.h>

#include <map>

namespace vantor::host {
namespace {

// remove() of a missing key succeeds, just as secure.h says deleting a missing entry is fine.
class MemoryStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override {
    // A "{0}" template with one argument, so message() reads "cofre trancado" while text() stays
    // "{0}".
    if (failing) return Error("{0}", {"cofre trancado"});
    auto it = values.find(key);
    return it == values.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> set(const std::string& key, const std::string& value) override {
    if (failing) return Error("{0}", {"cofre trancado"});
    values[key] = value;
    return {};
  }
  Result<void> remove(const std::string& key) override {
    if (failing) return Error("{0}", {"cofre trancado"});
    values.erase(key);
    return {};
  }
  std::map<std::string, std::string> values;
  bool failing = false;
};

TEST(SecureKey, FollowsTheKeyRule) {
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"session", true}, {"a", true},
      {"A.b_9", true},   {std::string(64, 'k'), true},
      {"", false},       {std::string(65, 'k'), false},
      {"sessão", false}, {"a-b", false},
      {"a b", false},    {"a/b", false},
  };
  // Valid keys only check the rule. Invalid keys also check that neither call reached the store.
  for (const auto& c : cases) {
    EXPECT_EQ(validSecretKey(c.key), c.valid) << c.key;
    MemoryStore store;
    if (!c.valid) {
      auto get = secureGet(store, c.key);
      ASSERT_FALSE(get);
      EXPECT_EQ(get.error().text(), kBadKeyText);
      auto set = secureSet(store, c.key, std::string("v"));
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().text(), kBadKeyText);
      EXPECT_TRUE(store.values.empty());
    }
  }
}

TEST(Secure, StoresReplacesAndDeletes) {
  MemoryStore store;
  EXPECT_EQ(secureGet(store, "session").value(), std::nullopt);
  // Deleting before anything is stored must succeed.
  ASSERT_TRUE(secureSet(store, "session", std::nullopt));  // deleting nothing is fine
  ASSERT_TRUE(secureSet(store, "session", std::string("um")));
  ASSERT_TRUE(secureSet(store, "session", std::string("dois")));
  EXPECT_EQ(secureGet(store, "session").value(), "dois");
  ASSERT_TRUE(secureSet(store, "session", std::nullopt));
  EXPECT_EQ(secureGet(store, "session").value(), std::nullopt);
}

TEST(Secure, LimitsValuesInUtf16Units) {
  MemoryStore store;
  std::string fits;
  // U+1F600 is 4 UTF-8 bytes but 2 UTF-16 units: 640 × 2 = 1280 fits exactly, and adding "a" makes
  // 1281.
  for (int i = 0; i < 640; ++i) fits += "\U0001F600";  // two units each: 1,280
  ASSERT_TRUE(secureSet(store, "k", fits));
  EXPECT_EQ(secureGet(store, "k").value(), fits);
  auto over = secureSet(store, "k", fits + "a");
  ASSERT_FALSE(over);
  EXPECT_EQ(secureGet(store, "k").value(), fits);  // the old value stays
  // ASCII is one unit per byte: 1280 fits and 1281 is refused.
  ASSERT_TRUE(secureSet(store, "k", std::string(1280, 'a')));
  EXPECT_FALSE(secureSet(store, "k", std::string(1281, 'a')));
}

TEST(Secure, PassesTheStoresOwnErrors) {
  MemoryStore store;
  store.failing = true;
  // All three paths, delete included, return the store's failure.
  for (auto r : {secureGet(store, "k").ok(), secureSet(store, "k", std::string("v")).ok(),
                 secureSet(store, "k", std::nullopt).ok()})
    EXPECT_FALSE(r);
  // message() formats the store's "{0}" with its argument.
  EXPECT_EQ(secureGet(store, "k").error().message(), "cofre trancado");
}

}  // namespace
}  // namespace vantor::host
