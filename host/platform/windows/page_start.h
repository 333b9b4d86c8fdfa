// Where the interface opens: in the program's web view (WebView2) when the
// system has it, otherwise in the default browser through the same one-time
// address, with the tray icon kept and the user told why.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "host/platform/platform.h"

namespace vantor::host::windows {

inline constexpr const char* kBrowserNotice =
    "O Pelagon abriu no navegador porque o WebView2 não está instalado neste computador.";

enum class PageHome { Window, Browser };

// Tries `createView` (which starts the web view on `url`); when it fails the
// address opens in the default browser instead. `notify` receives the notice
// for the user in that case.
PageHome startPage(const std::string& url, const std::function<Result<void>()>& createView, Shell& shell,
                   const std::function<void(const std::string&)>& notify);

// The page's own address behind a one-time sign-in address: what a second
// "open" hands the browser, which already holds the session cookie
// ("http://127.0.0.1:5000/auth?k=…" → "http://127.0.0.1:5000/").
std::string pageRoot(const std::string& url);

}  // namespace vantor::host::windows
