#!/usr/bin/env bash
# Starts the program. Without a display, starts Xvfb (1920x1080x24) with a light
# window manager first and runs the program on it.
set -euo pipefail
exe=${1:-build/tovik-screenshot}
if [ -z "${DISPLAY:-}" ]; then
  disp=:${TOVIK_XVFB_DISPLAY:-77}
  echo "No display found: starting Xvfb on $disp (1920x1080x24) with openbox; the program runs there."
  Xvfb "$disp" -screen 0 1920x1080x24 -nolisten tcp -noreset >/tmp/tovik-xvfb.log 2>&1 &
  xvfb=$!
  trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
  export DISPLAY=$disp
  openbox >/tmp/tovik-openbox.log 2>&1 &
  wm=$!
  echo "Watch it with: DISPLAY=$disp import -window root /tmp/screen.png"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$exe"
else
  "$exe"
fi
