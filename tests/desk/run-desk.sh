#!/bin/bash
# Runs a test program on a private X desk: one 3520x1080 screen split into a
# 1920x1080 monitor (primary) and a 1600x900 monitor beside it, with a window
# manager and a session bus, in a private home.
set -euo pipefail
prog="$1"; shift
n=$((200 + RANDOM % 300))
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
home=$(mktemp -d /tmp/tovik-desk-home-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
Xvfb ":$n" -screen 0 3520x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
export DISPLAY=":$n" HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" LANG=C.UTF-8
export XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$TMPDIR"
xrandr --setmonitor '*M1' 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor M2 1600/423x900/238+1920+0 none >/dev/null
eval "$(dbus-launch --sh-syntax)"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
"$prog" "$@"
