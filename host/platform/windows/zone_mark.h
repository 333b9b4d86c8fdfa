// The content of the "Zone.Identifier" stream written on every finished
// download (markDownloaded in platform.h).
#pragma once

#include <string>

namespace vantor::host {

// Three lines, each ended by CR LF: "[ZoneTransfer]", "ZoneId=3" (the
// Internet zone) and "ReferrerUrl=" + `referrer`.
std::string zoneMarkText(const std::string& referrer);

}  // namespace vantor::host
