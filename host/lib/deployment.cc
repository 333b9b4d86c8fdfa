/*
 * Builds the deployment settings once from build-time macros, and every call to deployment() hands
 * out that same static copy.
 */
#include "host/lib/deployment.h"

#include <sstream>

#include "base/version.h"

namespace vantor::host {
namespace {

// Splits on commas and drops empty items, so "a,,b," gives ["a", "b"] and an empty macro gives an
// empty list.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

Deployment build() {
  Deployment d;
  d.version = kAppVersion;
  d.backendOrigin = VANTOR_BACKEND_ORIGIN;
  std::string host = d.backendOrigin.substr(d.backendOrigin.find("://") + 3);
  d.links.hosts.push_back(host);
  // Where the sign-in form sends the user for an API key of their own.
  d.links.hosts.push_back("my.telegram.org");
  for (auto& h : splitList(VANTOR_LINK_HOSTS)) d.links.hosts.push_back(h);
  d.links.domains = splitList(VANTOR_LINK_DOMAINS);
  return d;
}

}  // namespace

const Deployment& deployment() {
  // A function-local static is initialized once, thread-safely, on the first call.
  static const Deployment d = build();
  return d;
}

}  // namespace vantor::host
