#!/bin/bash
# Runs the GTK smoke program under a virtual X display with a window manager,
# takes a screenshot of the whole screen and ends the program with SIGTERM.
# Usage: [SMOKE_CRASH=1] run.sh [windows] [screenshot.png]
set -u
here=$(cd "$(dirname "$0")" && pwd)
count=${1:-3}
shot=${2:-/tmp/fw-gtk-smoke.png}
bin=$("$here/build.sh" /tmp/fw-gtk-smoke | tail -1) || exit 1
display=:${SMOKE_DISPLAY:-97}
log=$(mktemp /tmp/fw-gtk-smoke-log.XXXXXX)

Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$wm" "$xvfb" 2>/dev/null; wait "$wm" "$xvfb" 2>/dev/null; }
trap cleanup EXIT
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5

DISPLAY=$display SMOKE_WINDOWS=$count "$bin" >"$log" 2>&1 &
app=$!
status=1
for _ in $(seq 300); do
  if grep -q "^SMOKE OK" "$log"; then status=0; break; fi
  if grep -q "^SMOKE FAILED" "$log" || ! kill -0 "$app" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ "$status" = 0 ] && [ "${SMOKE_CRASH:-0}" = 1 ]; then
  # The web process dies under the pages: every page must come back, in one process.
  kill -KILL $(pgrep -P "$app" WebKitWebProces)
  status=1
  live=$count
  [ "$count" -ge 3 ] && live=$((count - 1))  # the checks close win_1
  for _ in $(seq 100); do
    [ "$(grep -c '"what":"ready"' "$log")" -ge $((count + live)) ] && { status=0; break; }
    sleep 0.1
  done
  echo "after the web process was killed: $(grep -c '"what":"ready"' "$log") page starts"
fi
sleep 0.5
DISPLAY=$display import -window root "$shot"
procs=$(pgrep -c -P "$app" WebKitWebProces || true)
[ "$procs" = 1 ] || status=1
rss=0
for p in $(pgrep -P "$app"); do rss=$((rss + $(awk '/VmRSS/{print $2}' /proc/$p/status 2>/dev/null || echo 0))); done
app_rss=$(awk '/VmRSS/{print $2}' /proc/$app/status 2>/dev/null || echo 0)
kill -TERM "$app"
wait "$app"
code=$?
cat "$log"
echo "web processes: $procs; children RSS: $((rss / 1024)) MiB; app RSS: $((app_rss / 1024)) MiB"
echo "exit status after SIGTERM: $code; screenshot: $shot"
[ "$code" = 0 ] || status=1
exit $status
