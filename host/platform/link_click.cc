/*
 * Decides whether a link click is handed to the system instead of navigating the view: it takes a
 * primary click with no Alt or Meta, asking for a new window or holding Ctrl or Shift, on a web,
 * mail or phone address.
 */
#include <strings.h>

#include "host/platform/desktop.h"

namespace vantor::host {

bool opensOutside(const LinkClick& click) {
  if (click.button != 1 || click.alt || click.meta) return false;
  if (!click.newWindow && !click.ctrl && !click.shift) return false;
  // The prefix match ignores case, so "TEL:+5511" matches "tel:".
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
    if (::strncasecmp(click.uri.c_str(), scheme, std::char_traits<char>::length(scheme)) == 0) return true;
  return false;
}

}  // namespace vantor::host
