/*
 * Runs startPage with a Shell that only records addresses, once with a view that fails and once
 * with one that succeeds, checks pageRoot on three address shapes, and checks that createWebView2
 * fails during the call when no loader is present.
 */
#include "host/platform/windows/page_start.h"

#include <gtest/gtest.h>

#include "host/platform/windows/web_view.h"

namespace vantor::host::windows {
namespace {

// Records each address openUri receives and reports success; the two path calls return an error.
class BrowserShell : public Shell {
 public:
  Result<void> openPath(const fs::path&) override { return Error("{0}", {"não usado"}); }
  Result<void> revealPath(const fs::path&) override { return Error("{0}", {"não usado"}); }
  Result<void> openUri(const std::string& uri) override {
    uris.push_back(uri);
    return {};
  }
  std::vector<std::string> uris;
};

TEST(PageStart, WithoutWebViewTheSameAddressOpensInTheBrowser) {
  BrowserShell shell;
  std::vector<std::string> notices;
  // Fails the way a missing loader does, so startPage takes the browser path.
  auto missing = [] { return Result<void>(Error("{0}", {"WebView2Loader.dll não encontrado"})); };
  auto home = startPage("http://127.0.0.1:5000/auth?k=abc", missing, shell,
                        [&](const std::string& text) { notices.push_back(text); });
  EXPECT_EQ(home, PageHome::Browser);
  // The one-time address itself, query included, goes to the browser, not its root.
  EXPECT_EQ(shell.uris, std::vector<std::string>{"http://127.0.0.1:5000/auth?k=abc"});
  EXPECT_EQ(notices, std::vector<std::string>{kBrowserNotice});
}

TEST(PageStart, WithWebViewNothingElseOpens) {
  BrowserShell shell;
  int created = 0;
  auto home = startPage("http://127.0.0.1:5000/auth?k=abc", [&] { ++created; return Result<void>(); }, shell,
                        [](const std::string&) { ADD_FAILURE() << "no notice"; });
  EXPECT_EQ(home, PageHome::Window);
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(shell.uris.empty());
}

TEST(PageStart, RootOfTheSignInAddress) {
  EXPECT_EQ(pageRoot("http://127.0.0.1:5000/auth?k=abc"), "http://127.0.0.1:5000/");
  EXPECT_EQ(pageRoot("http://127.0.0.1:5000"), "http://127.0.0.1:5000/");
  // An address that already ends at its root comes back unchanged.
  EXPECT_EQ(pageRoot("http://127.0.0.1:5000/"), "http://127.0.0.1:5000/");
}

// No WebView2 loader on this system (none ships here): the web view fails
// at once, which is what sends the interface to the browser.
TEST(PageStart, WebView2WithoutItsLoaderFailsAtOnce) {
  // A message-only window gives createWebView2 a parent without showing anything.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  WebViewOptions options;
  options.url = L"http://127.0.0.1:5000/auth?k=abc";
  // The failure must come back from the call itself, not later through this callback.
  options.onFailure = [](const Error&) { ADD_FAILURE() << "no asynchronous failure after a synchronous one"; };
  auto view = createWebView2(window, options);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "WebView2Loader.dll não encontrado");
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace vantor::host::windows
