#!/usr/bin/env bash
# Runs page_cost_bench on a private 1920×1080 Xvfb screen with its own home
# and session bus, under the end-to-end lock. Extra arguments are NAME=VALUE
# settings for its environment (and so the web process's), to compare a knob:
#   bench/page_cost.sh build JSC_useDFGJIT=0
set -euo pipefail
build=${1:-build}
shift || true
cd "$(dirname "$0")/.."
n=
for ((i = 500; i < 600; i++)); do
  [[ -e /tmp/.X11-unix/X$i || -e /tmp/.X$i-lock ]] || { n=$i; break; }
done
[[ -n $n ]] || { echo "no free X display" >&2; exit 1; }
work=$(mktemp -d)
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset &>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
mkdir -p "$work/home/run" && chmod 700 "$work/home/run"
# The table comes on fd 3; the bus's and the program's chatter only on failure.
if ! flock /tmp/tovik-e2e.lock timeout -k 5 260 env "$@" DISPLAY=":$n" HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_RUNTIME_DIR="$work/home/run" LANG=C.UTF-8 dbus-run-session -- bash -c 'exec "$@" >&3 3>&-' bench \
  "$build/bench/page_cost_bench" "$work/out" "${PAGE_COST_SETTLE_MS:-4000}" 3>&1 >/dev/null 2>"$work/err"; then
  tail -n 40 "$work/err" >&2
  exit 1
fi
