/*
 * Chooses where the interface opens, web view first and browser as fallback, and trims a sign-in
 * address to its root.
 */
#include "host/platform/windows/page_start.h"

#include "base/log.h"

namespace vantor::host::windows {

PageHome startPage(const std::string& url, const std::function<Result<void>()>& createView, Shell& shell,
                   const std::function<void(const std::string&)>& notify) {
  auto created = createView();
  if (created) return PageHome::Window;
  logWarn("host", "web view unavailable, opening the browser: " + created.error().message());
  auto opened = shell.openUri(url);
  if (!opened) logWarn("host", "the browser did not open: " + opened.error().message());
  // Sent even when the browser failed to open; an empty notify is skipped.
  if (notify) notify(kBrowserNotice);
  return PageHome::Browser;
}

std::string pageRoot(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

}  // namespace vantor::host::windows
