#!/usr/bin/env bash
# A picture of the desktop program's window over the demonstration drive (the
# engine on its emulated account), taken under Xvfb with a throw-away home
# folder, a private D-Bus session and its own keyring.
#   screenshot.sh VANTOR OUT.png
# Waits until the window shows the drive's pictures and stops changing.
set -uo pipefail
vantor=$1
out=$2
if [[ -z "${VANTOR_SHOT_BUS:-}" ]]; then
  export VANTOR_SHOT_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$home/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$home/display")
echo -n shot | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

# The interface's own language (SHOT_LANG=en or es for the others): the
# page reads the stored choice before anything else.
mkdir -p "$XDG_DATA_HOME/Vantor"
python3 - "$XDG_DATA_HOME/Vantor/vantor-prefs.db" "${SHOT_LANG:-pt}" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
db.execute("INSERT OR REPLACE INTO prefs VALUES ('vantor.lang', ?)", (sys.argv[2],))
db.commit()
PY
VANTOR_DEMO=1 VANTOR_DEMO_ENGINE=1 "$vantor" >"$home/vantor.log" 2>&1 &
pids+=($!)

win=""
for _ in $(seq 600); do
  win=$(xdotool search --onlyvisible --name '^Pelagon$' 2>/dev/null | head -n1)
  [[ -n "$win" ]] && break
  sleep 0.1
done
if [[ -z "$win" ]]; then
  echo "no window"; tail -n 20 "$home/vantor.log"; exit 1
fi

# Settled: more than a plain background, and three captures a second apart
# alike (the start-up splash spins, so it never settles).
prev=""
same=0
for _ in $(seq 90); do
  sleep 1
  import -window "$win" "$home/shot.png" 2>/dev/null || continue
  colours=$(convert "$home/shot.png" -format %k info:)
  sum=$(md5sum <"$home/shot.png")
  if [[ "$sum" == "$prev" ]]; then same=$((same + 1)); else same=0; fi
  if ((colours > 200 && same >= 2)); then
    cp "$home/shot.png" "$out"
    echo "saved $out ($colours colours)"
    exit 0
  fi
  prev=$sum
done
cp "$home/shot.png" "$out" 2>/dev/null
echo "the window did not settle on a populated drive ($out)"; tail -n 20 "$home/vantor.log"
exit 1
