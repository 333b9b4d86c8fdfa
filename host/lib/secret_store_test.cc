// The secure commands against the real Secret Service. Run inside a private
// D-Bus session with a throw-away keyring (tests/desktop/with_keyring.sh).
#include <gtest/gtest.h>

#include "base/random.h"
#include "host/lib/secure.h"

namespace vantor::host {
namespace {

// Each test gets its own store and a random "teste_" key, so runs against the shared keyring do
// not see each other's entries.
class SecretStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SecretStore> store = makeSecretStore();
  std::string key = "teste_" + newId();
};

TEST_F(SecretStoreTest, RoundTripsAndDeletes) {
  // A key never written: get succeeds with no value, and deleting it succeeds as well.
  auto none = secureGet(*store, key);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none.value(), std::nullopt);
  ASSERT_TRUE(secureSet(*store, key, std::nullopt));

  // The value mixes ASCII and multi-byte UTF-8 characters, to check that the bytes come back
  // unchanged.
  std::string value = "1BQANOTEuMTA4LjU2LjE1MwG7olá €";
  auto set = secureSet(*store, key, value);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(secureGet(*store, key).value(), value);
  // Setting an existing key replaces its value.
  ASSERT_TRUE(secureSet(*store, key, std::string("outro")));
  EXPECT_EQ(secureGet(*store, key).value(), "outro");
  ASSERT_TRUE(secureSet(*store, key, std::nullopt));
  EXPECT_EQ(secureGet(*store, key).value(), std::nullopt);
}

// Two keys that share a prefix stay separate, and deleting one leaves the other.
TEST_F(SecretStoreTest, KeysDoNotCollide) {
  ASSERT_TRUE(secureSet(*store, key + "a", std::string("A")));
  ASSERT_TRUE(secureSet(*store, key + "b", std::string("B")));
  EXPECT_EQ(secureGet(*store, key + "a").value(), "A");
  EXPECT_EQ(secureGet(*store, key + "b").value(), "B");
  ASSERT_TRUE(secureSet(*store, key + "a", std::nullopt));
  EXPECT_EQ(secureGet(*store, key + "b").value(), "B");
  ASSERT_TRUE(secureSet(*store, key + "b", std::nullopt));
}

TEST_F(SecretStoreTest, LimitHolds) {
  // 1280 ASCII characters are 1280 UTF-16 units, exactly kMaxSecretUnits. One more is refused
  // before the store is called, and the old value stays.
  std::string max(1280, 's');
  ASSERT_TRUE(secureSet(*store, key, max));
  EXPECT_EQ(secureGet(*store, key).value(), max);
  EXPECT_FALSE(secureSet(*store, key, max + "s"));
  EXPECT_EQ(secureGet(*store, key).value(), max);
  ASSERT_TRUE(secureSet(*store, key, std::nullopt));
}

}  // namespace
}  // namespace vantor::host
