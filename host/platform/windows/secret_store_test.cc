// The Credential Manager entries: their fields, their size limit and the
// round trip of any text.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "base/random.h"
#include "host/platform/platform.h"

namespace vantor::host {
namespace {

// Each test uses a key built from newId(), and TearDown deletes its credential whatever the test
// left behind; the result is ignored because there may be nothing to delete.
class CredentialTest : public ::testing::Test {
 protected:
  void TearDown() override { (void)store->remove(key); }
  std::unique_ptr<SecretStore> store = makeSecretStore();
  std::string key = "teste_" + newId();
};

TEST_F(CredentialTest, RoundTripAndRemoval) {
  auto missing = store->get(key);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing.value());
  EXPECT_TRUE(store->remove(key));  // nothing to remove is fine
  // The emoji needs a surrogate pair in UTF-16, and the empty string checks that a zero-byte blob
  // reads back as an empty value rather than as missing.
  for (std::string value : {std::string("sessão 😀 中文"), std::string(), std::string("segunda")}) {
    ASSERT_TRUE(store->set(key, value));
    auto got = store->get(key);
    ASSERT_TRUE(got && got.value());
    EXPECT_EQ(*got.value(), value);
  }
  ASSERT_TRUE(store->remove(key));
  EXPECT_FALSE(store->get(key).value());
}

TEST_F(CredentialTest, GenericCredentialNamedAfterTheKey) {
  ASSERT_TRUE(store->set(key, "ab"));
  std::wstring target(key.begin(), key.end());
  target += L".Vantor";
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::wstring(cred->UserName), std::wstring(key.begin(), key.end()));
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  // Two letters become four bytes, each ASCII letter followed by a zero high byte.
  ASSERT_EQ(cred->CredentialBlobSize, 4u);  // UTF-16LE, no terminator
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cred->CredentialBlob), 4), std::string("a\0b\0", 4));
  ::CredFree(cred);
}

TEST_F(CredentialTest, SizeLimitIsTheStores) {
  // 1280 one-byte characters widen to 2560 bytes, exactly the 5 × 512 limit; one more character
  // gives 2562 bytes and is refused.
  std::string most(1280, 'x');
  ASSERT_TRUE(store->set(key, most));
  EXPECT_EQ(*store->get(key).value(), most);
  EXPECT_FALSE(store->set(key, most + "x"));
  EXPECT_EQ(*store->get(key).value(), most);  // the refused value changed nothing
}

TEST_F(CredentialTest, BrokenUtf16IsAnError) {
  std::wstring target(key.begin(), key.end());
  target += L".Vantor";
  // A high surrogate with no low surrogate after it, written through CredWriteW directly so that
  // set is bypassed.
  wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800)};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.CredentialBlobSize = sizeof lone;
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(lone);
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(::CredWriteW(&cred, 0));
  // get returns an error here, not an empty or partial value.
  EXPECT_FALSE(store->get(key));
}

}  // namespace
}  // namespace vantor::host
