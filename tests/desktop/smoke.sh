#!/usr/bin/env bash
# Desktop smoke test of the `vantor` program under Xvfb.
#   smoke.sh VANTOR CLOSE_WINDOW OUTDIR
# Checks: --minimized shows no window but registers the tray item on the
# session bus; a second start hands over to the first (whose window appears)
# and exits; the window is titled "Pelagon" at 1280x820 (screenshot saved in
# OUTDIR); closing it ends the program unless keep-in-tray is on, when it
# hides instead; "Sair do Pelagon" ends the program with status 0.
# Every wait is tied to the event it expects, with limits generous enough for
# a busy machine; the first failure ends the test at once (logs printed).
set -uo pipefail
vantor=$1
close=$2
out=$3
if [[ -z "${VANTOR_SMOKE_BUS:-}" ]]; then
  export VANTOR_SMOKE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

mkdir -p "$out"
home=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  # A program that does not end on TERM must not hold the test to its limit.
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset VANTOR_KEEP_IN_TRAY

exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$home/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$home/display")
echo -n smoke | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

fail() {
  echo "FAIL: $*"
  echo "--- logs"
  tail -n 20 "$home"/*.log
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
visible() { xdotool search --onlyvisible --name '^Pelagon$'; }
hidden() { ! visible; }
tray() {
  timeout 30 gdbus introspect --session --dest com.dravik.vantor --object-path /org/ayatana/NotificationItem/vantor |
    grep -q org.kde.StatusNotifierItem
}
alive() { kill -0 "$1" 2>/dev/null; }
dead() { ! kill -0 "$1" 2>/dev/null; }
# menu_click LABEL: activates the tray menu item with that label, as a tray host does.
menu_click() {
  local layout id
  layout=$(timeout 30 gdbus call --session --dest com.dravik.vantor --object-path /org/ayatana/NotificationItem/vantor/Menu \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]') || return 1
  id=$(grep -oP "<\(\K[0-9]+(?=, \{'label': <'$1'>)" <<<"$layout" | head -n1)
  [[ -n "$id" ]] || return 1
  timeout 30 gdbus call --session --dest com.dravik.vantor --object-path /org/ayatana/NotificationItem/vantor/Menu \
    --method com.canonical.dbusmenu.Event -- "$id" "'clicked'" '<0>' 0 >/dev/null
}

# The program runs from a copy, so the leftover of an earlier update can be
# put beside it.
mkdir -p "$home/bin"
cp "$vantor" "$home/bin/vantor"
vantor=$home/bin/vantor
echo "old version" >"$home/bin/vantor.old"

# 0. Without a display, start-up fails with the program's own message.
DISPLAY= timeout 120 "$vantor" >/dev/null 2>"$home/nodisplay.err"
rc=$?
if [[ $rc != 0 && "$(head -n1 "$home/nodisplay.err")" == "erro ao iniciar o Pelagon" ]]; then
  ok "start-up failure reported on standard error"
else
  fail "start-up failure: status $rc, stderr: $(head -c 300 "$home/nodisplay.err")"
fi

# 1. Hidden start: the tray item only.
"$vantor" --minimized >"$home/first.log" 2>&1 &
first=$!
pids+=($first)
if wait_for 120 tray; then ok "tray item registered on the session bus"; else fail "no tray item"; fi
sleep 1
if hidden; then ok "--minimized shows no window"; else fail "--minimized showed a window"; fi
[[ ! -e "$home/bin/vantor.old" ]] && ok "previous version removed at start" || fail "vantor.old still there"

# 2. A second start brings the first forward and ends at once.
timeout 120 "$vantor" >"$home/second.log" 2>&1
rc=$?
if [[ $rc == 0 ]]; then ok "second start exited"; else fail "second start exit status $rc"; fi
if wait_for 120 visible; then ok "first instance showed its window"; else fail "window not shown after second start"; fi
if alive "$first"; then ok "first instance still running"; else fail "first instance ended"; fi
win=$(visible | head -n1)
geometry=$(xdotool getwindowgeometry "$win" 2>/dev/null | grep -oP 'Geometry: \K.*')
[[ "$geometry" == "1280x820" ]] && ok "window 1280x820" || fail "window geometry $geometry"
position=$(xdotool getwindowgeometry "$win" 2>/dev/null | grep -oP 'Position: \K[0-9]+,[0-9]+')
[[ "$position" == "160,90" ]] && ok "window centred on the 1600x1000 screen" || fail "window at $position"
# The page has rendered once the screen holds more than a plain background.
rendered() {
  import -window root "$out/vantor.png" && (($(convert "$out/vantor.png" -format %k info:) > 64))
}
if wait_for 120 rendered; then ok "page rendered, screenshot $out/vantor.png"; else fail "page not rendered ($out/vantor.png)"; fi

# 3. Without keep in tray, closing the window ends the program.
"$close" "$win"
if wait_for 60 dead "$first"; then ok "close ended the program"; else fail "close did not end the program"; fi
wait "$first" 2>/dev/null
if wait_for 30 bash -c "! timeout 30 gdbus introspect --session --dest com.dravik.vantor --object-path / >/dev/null 2>&1"; then
  ok "tray item gone"
else
  fail "tray item still registered"
fi

# 4. With keep in tray, closing hides; an argument that only resembles
#    --minimized does not count.
VANTOR_KEEP_IN_TRAY=1 "$vantor" --Minimized >"$home/third.log" 2>&1 &
third=$!
pids+=($third)
if wait_for 120 visible; then ok "--Minimized is not --minimized"; else fail "no window for --Minimized"; fi
"$close" "$(visible | head -n1)"
if wait_for 60 hidden; then ok "close hid the window"; else fail "close with keep-in-tray did not hide"; fi
sleep 1
if alive "$third"; then ok "program kept running in the tray"; else fail "program ended despite keep-in-tray"; fi
if menu_click "Abrir Pelagon" && wait_for 60 visible; then ok "\"Abrir Pelagon\" shows the window"; else fail "\"Abrir Pelagon\""; fi
"$close" "$(visible | head -n1)"
wait_for 60 hidden || fail "second close with keep-in-tray did not hide"
timeout 30 gdbus call --session --dest com.dravik.vantor --object-path /org/ayatana/NotificationItem/vantor \
  --method org.kde.StatusNotifierItem.SecondaryActivate -- 0 0 >/dev/null 2>&1
if wait_for 60 visible; then ok "tray activation shows the window"; else fail "tray activation"; fi

# 5. "Sair do Pelagon" ends the program with status 0.
if menu_click "Sair do Pelagon" && wait_for 60 dead "$third"; then
  wait "$third"
  rc=$?
  [[ $rc == 0 ]] && ok "\"Sair do Pelagon\" ended with status 0" || fail "quit status $rc"
else
  fail "\"Sair do Pelagon\" did not end the program"
fi

echo "desktop smoke: all passed"
