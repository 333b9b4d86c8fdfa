#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked
# keyring (Secret Service), so tests never see the user's secrets.
#   with_keyring.sh COMMAND [ARGS...]
set -euo pipefail
if [[ -z "${VANTOR_IN_PRIVATE_BUS:-}" ]]; then
  export VANTOR_IN_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
echo -n vantor-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
