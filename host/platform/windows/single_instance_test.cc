// The single-instance rule: the first claim wins, a later one hands over.
// Both instances live in this process here; the mutex and the window search
// behave as they do across processes.
#include "host/platform/windows/single_instance.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace vantor::host::windows {
namespace {

TEST(SingleInstance, ALaterStartAsksTheFirstToShowItsWindow) {
  std::string id = "com.dravik.vantor.teste." + newId();
  std::wstring appId(id.begin(), id.end());
  int shown = 0;
  SingleInstance first(appId, [&] { ++shown; });
  ASSERT_TRUE(first.claim());

  SingleInstance second(appId, [] { ADD_FAILURE() << "the second instance must not listen"; });
  EXPECT_FALSE(second.claim());
  // The request arrives as a posted message on this (the UI) thread; a
  // generous bound ends the test instead of hanging it when it never comes.
  UINT_PTR timer = ::SetTimer(nullptr, 0, 20000, nullptr);
  MSG msg;
  while (shown == 0 && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.wParam == timer) break;
    ::DispatchMessageW(&msg);
  }
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(shown, 1);
}

TEST(SingleInstance, TheRuleIsPerIdentity) {
  std::string a = "com.dravik.vantor.a." + newId(), b = "com.dravik.vantor.b." + newId();
  SingleInstance first(std::wstring(a.begin(), a.end()), [] {});
  SingleInstance other(std::wstring(b.begin(), b.end()), [] {});
  EXPECT_TRUE(first.claim());
  EXPECT_TRUE(other.claim());
}

TEST(SingleInstance, EndingTheFirstFreesTheName) {
  std::string id = "com.dravik.vantor.fim." + newId();
  std::wstring appId(id.begin(), id.end());
  {
    SingleInstance first(appId, [] {});
    ASSERT_TRUE(first.claim());
  }
  SingleInstance next(appId, [] {});
  EXPECT_TRUE(next.claim());
}

}  // namespace
}  // namespace vantor::host::windows
