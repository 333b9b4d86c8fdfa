/*
 * Checks opensOutside against a table of clicks, each paired with the expected answer. The
 * LinkClick fields fill in order: uri, newWindow, button, then the ctrl, shift, alt and meta
 * flags.
 */
#include <gtest/gtest.h>

#include "host/platform/desktop.h"

namespace vantor::host {
namespace {

TEST(OpensOutside, FollowsTheClickRules) {
  // The Meta case also holds Ctrl, so it shows that Meta refuses a click that Ctrl alone would
  // send out.
  struct Case {
    LinkClick click;
    bool outside;
  } cases[] = {
      {{"https://a.test/", true, 1}, true},
      {{"http://a.test/", true, 1}, true},
      {{"mailto:x@a.test", true, 1}, true},
      {{"TEL:+5511", true, 1}, true},
      {{"https://a.test/", false, 1}, false},                           // a plain click navigates
      {{"https://a.test/", false, 1, true}, true},                      // Ctrl
      {{"https://a.test/", false, 1, false, true}, true},               // Shift
      {{"https://a.test/", true, 1, false, false, true}, false},        // Alt
      {{"https://a.test/", true, 1, true, false, false, true}, false},  // Meta
      {{"https://a.test/", true, 2}, false},                            // middle button
      {{"https://a.test/", true, 0}, false},                            // not a click (script)
      {{"file:///etc/passwd", true, 1}, false},
      {{"javascript:alert(1)", true, 1}, false},
      {{"/rota/interna", true, 1}, false},
  };
  // The URI is printed on a mismatch to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(opensOutside(c.click), c.outside) << c.click.uri;
}

}  // namespace
}  // namespace vantor::host
