#!/bin/sh
# Runs one program on the current display under a window manager and a
# compositor, as on a desktop: openbox and xcompmgr, started here and ended
# with the display. Waits for the window manager to say it is up.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 program [args...]" >&2; exit 2; }
openbox >/dev/null 2>&1 &
xcompmgr >/dev/null 2>&1 &
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || { echo "$0: the window manager did not come up" >&2; exit 1; }
  sleep 0.1
done
exec "$@"
