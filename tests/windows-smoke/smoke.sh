#!/usr/bin/env bash
# Smoke test of the Windows program under Wine with Xvfb.
#   smoke.sh VANTOR_EXE OUTDIR
# WINEPREFIX is the Wine installation to use (scripts/build-windows passes
# its own). No WebView2 exists under Wine, so the program takes its browser
# fall-back: the "default browser" here is a script that records the address
# it is given. Checks: the program starts and its notification-area icon
# appears; it opens the interface through the one-time address, on which a
# headless Chromium signs in to the demo drive; a second start hands over to
# the first (which opens the page again, without the one-time key) and ends.
# Every wait is tied to the event it expects; the first failure ends the test.
set -uo pipefail
exe=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
: "${WINEPREFIX:?WINEPREFIX must name the Wine installation}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$out"
home=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- logs"
  tail -n 20 "$home"/*.log 2>/dev/null
  exit 1
}
ok() { echo "ok: $*"; }
# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }

exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 30 test -s "$home/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$home/display")

# The default browser: Wine hands web addresses to xdg-open.
mkdir -p "$home/bin"
cat >"$home/bin/xdg-open" <<SCRIPT
#!/bin/sh
echo "\$1" >>"$home/opened"
SCRIPT
chmod +x "$home/bin/xdg-open"
export PATH=$home/bin:$PATH
wineserver -k 2>/dev/null
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d xdg-open /f >/dev/null 2>&1
# A fresh profile each run.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Vantor
opened() { [[ -s "$home/opened" ]] && sed -n "${1}p" "$home/opened"; }

# 1. Start: the browser fall-back opens the one-time address.
VANTOR_DEMO=1 wine "$exe" >"$home/first.log" 2>&1 &
first=$!
pids+=($first)
if wait_for 180 bash -c "[[ \$(wc -l <'$home/opened' 2>/dev/null) -ge 1 ]]"; then
  url=$(opened 1)
else
  alive "$first" || fail "the program ended at start"
  fail "no address handed to the browser"
fi
[[ $url =~ ^http://127\.0\.0\.1:[0-9]+/auth\?k=[^[:space:]]+$ ]] && ok "the browser got the one-time address" ||
  fail "unexpected address: $url"
origin=${url%%/auth*}

# 2. The notification-area icon: with no tray host on the display, Wine shows
#    its own "Wine System Tray" window while it holds at least one icon.
tray() { xdotool search --onlyvisible --name '^Wine System Tray$'; }
if wait_for 60 tray; then ok "tray icon shown"; else fail "no tray icon"; fi

# 3. A headless browser signs in through the address and sees the demo drive.
if timeout 300 node "$here/sign_in.mjs" "$url" "$out/windows-demo.png" >"$home/browser.log" 2>&1; then
  ok "headless Chromium signed in to the demo (screenshot $out/windows-demo.png)"
else
  fail "sign-in through the one-time address: $(tail -n 3 "$home/browser.log")"
fi

# 4. A second start hands over to the first and ends.
timeout 120 wine "$exe" >"$home/second.log" 2>&1
rc=$?
[[ $rc == 0 ]] && ok "second start ended with status 0" || fail "second start status $rc"
if wait_for 60 bash -c "[[ \$(wc -l <'$home/opened') -ge 2 ]]"; then
  [[ $(opened 2) == "$origin/" ]] && ok "the first instance opened the page again ($(opened 2))" ||
    fail "the first instance opened $(opened 2)"
else
  fail "the first instance did not show the interface after the second start"
fi
alive "$first" && ok "first instance still running" || fail "first instance ended"
echo "windows smoke: all passed"
