// Settings fixed when the program is built for a deployment: the backend
// origin (the referrer of saved downloads, the base of the update offer) and
// the addresses the program may open in the browser. Change them in CMake
// (VANTOR_BACKEND_ORIGIN, VANTOR_LINK_HOSTS, VANTOR_LINK_DOMAINS), nowhere
// else.
#pragma once

#include <string>

#include "host/files/opening.h"

namespace vantor::host {

struct Deployment {
  std::string version;        // the program's version, as the page compares it
  std::string backendOrigin;  // "https://host", no trailing slash
  // The backend's host and Telegram's API-key page (my.telegram.org) are
  // always exact entries.
  LinkAllowlist links;
};

const Deployment& deployment();

}  // namespace vantor::host
