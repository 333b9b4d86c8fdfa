// The web view inside the main window, behind a small interface: WebView2
// cannot run on this build machine, so everything around it (the window,
// the tray, the browser fall-back) is written and tested against this.
//
// Threads: the UI thread only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace vantor::host::windows {

class WebView {
 public:
  virtual ~WebView() = default;
  // Fills the parent window's client area.
  virtual void fit() = 0;
  virtual void focus() = 0;
};

struct WebViewOptions {
  std::filesystem::path dataFolder;  // the view's profile: stable across updates
  std::string browserArguments;      // extra switches of the view's browser
  std::wstring url;                  // the first page
  // Called (UI thread) if the view fails after it started being created.
  std::function<void(const Error&)> onFailure;
};

// Starts WebView2 in `parent`, through WebView2Loader.dll found beside the
// program or on the system's search path. Fails at once when the loader or
// the WebView2 runtime is missing; creation then continues asynchronously
// on the UI thread's message loop.
Result<std::unique_ptr<WebView>> createWebView2(HWND parent, const WebViewOptions& options);

}  // namespace vantor::host::windows
