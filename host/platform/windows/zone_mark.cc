// The mark Windows reads to know that a file came from the internet: the
// alternate data stream "Zone.Identifier" with the Internet zone (3) and the
// address it came from.
#include <windows.h>

#include "host/platform/platform.h"
#include "host/platform/windows/wide.h"
#include "host/platform/windows/zone_mark.h"

namespace vantor::host {

std::string zoneMarkText(const std::string& referrer) {
  return "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=" + referrer + "\r\n";
}

void markDownloaded(const fs::path& file, const std::string& referrer) {
  // Best effort: a file system without streams (FAT, a network share)
  // keeps no mark, and that never fails the download.
  fs::path stream = file;
  stream += L":Zone.Identifier";
  auto out = File::create(stream);
  if (out) (void)out.value().writeAll(zoneMarkText(referrer));
}

}  // namespace vantor::host
