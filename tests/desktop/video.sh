#!/usr/bin/env bash
# Video in the desktop web view: an H.264/AAC MP4 made here with FFmpeg plays
# in a WebKitGTK window under Xvfb (through the GStreamer plugins the
# bootstrap installs): a frame is painted and the position moves.
#   video.sh VIDEO_PROBE OUTDIR
set -uo pipefail
probe=$1
out=$2
for tool in ffmpeg Xvfb import; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/bootstrap installs it)"; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

ffmpeg -v error -y -f lavfi -i testsrc=duration=6:size=320x240:rate=25 -f lavfi -i sine=frequency=440:duration=6 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/clip.mp4" ||
  { echo "FAIL: ffmpeg could not make the clip"; exit 1; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

# The probe prints its outcome and, having played, stays on screen until
# the screenshot is taken.
timeout 120 "$probe" "$work" --hold >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
pids+=($probe_pid)
while kill -0 "$probe_pid" 2>/dev/null && [[ ! -s "$work/probe.out" ]]; do sleep 0.1; done
outcome=$(head -n1 "$work/probe.out" 2>/dev/null)
if [[ "$outcome" == played:* ]]; then
  # The window shows the picture once the screen holds more than its plain
  # background (the web view paints a little after the page's own check).
  for _ in $(seq 100); do
    import -window root "$out/video.png" 2>/dev/null && (($(convert "$out/video.png" -format %k info:) > 64)) && break
    sleep 0.2
  done
  echo "ok: the H.264 clip played in the web view ($outcome); screenshot $out/video.png"
  exit 0
fi
wait "$probe_pid"
rc=$?
echo "FAIL: the H.264 clip did not play (status $rc, page: ${outcome:-nothing})"
tail -n 20 "$work/probe.err"
exit 1
