#!/usr/bin/env bash
# Benchmarks, run on demand (make bench); never part of make test.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
TOVIK_EXE="$PWD/$build/tovik-screenshot" node bench/startup.mjs

# ---- screen capture against scrot, on private Xvfb screens -------------------
missing=()
command -v scrot >/dev/null || missing+=(scrot)
command -v zbarimg >/dev/null || missing+=(zbar-tools)
if ((${#missing[@]})); then apt-get install -y "${missing[@]}"; fi
cmake --build "$build" --target capture_bench

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_display() {
  local n
  for ((n = 500; n < 600; n++)); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { echo "$n"; return; }
  done
  return 1
}

for size in 1920x1080 3840x2160; do
  n=$(free_display)
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset &>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  # Something to look at on the screen (display ends with status 1 once it is set).
  convert -size "$size" -seed 3 plasma:fractal "$work/bg.png"
  DISPLAY=":$n" display -window root "$work/bg.png" || true
  DISPLAY=":$n" "$build/bench/capture_bench" "${size%x*}" "${size#*x}" "$work" 10
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
