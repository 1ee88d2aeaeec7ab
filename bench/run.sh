#!/usr/bin/env bash
# Benchmarks, run on demand (make bench); never part of make test.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
# BENCH_ONLY=road runs only the screenshot road (key press to painted panel,
# double click to CLIPBOARD) at both screen sizes. The road runs at each font
# DPI of ROAD_DPI (X resources' Xft.dpi; default 96 and 120).
# BENCH_ONLY=wayland-recording runs only the recording on the GNOME desk beside
# X11 (bench/wayland_recording.mjs; RECORDING_PARTS=record or overlay for one
# of its two parts).
only=${BENCH_ONLY:-}
[[ -z $only || $only == road || $only == wayland-recording ]] ||
  { echo "BENCH_ONLY: only \"road\" and \"wayland-recording\" are known" >&2; exit 2; }
road() { [[ $only == road ]]; }
if [[ $only == wayland-recording ]]; then
  cmake --build "$build" --target tovik-screenshot tovik-screenshot-trigger recording_bench
  exec node bench/wayland_recording.mjs "$build"
fi
if ! road; then
# Take turns with the end-to-end runs, as make test-e2e does: what each
# measures would be slowed by the other.
TOVIK_EXE="$PWD/$build/tovik-screenshot" flock /tmp/tovik-e2e.lock node bench/startup.mjs
# What each web view costs: the views added one at a time on a private screen.
cmake --build "$build" --target page_cost_bench
bash bench/page_cost.sh "$build"
# The main window's gallery against nsxiv, its copy against xclip.
if ! command -v nsxiv >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nsxiv
fi
TOVIK_EXE="$PWD/$build/tovik-screenshot" flock /tmp/tovik-e2e.lock node bench/main_window.mjs
# The gallery at a year's scale: 20 and 3,800 captures side by side, and the
# 3,800 under 7-day retention (the folders are made by the benchmark).
TOVIK_EXE="$PWD/$build/tovik-screenshot" flock /tmp/tovik-e2e.lock node bench/gallery_scale.mjs
# The screenshot road on headless Wayland desks (no lock: the instance socket is per desk).
TOVIK_EXE="$PWD/$build/tovik-screenshot" node bench/wayland_road.mjs

# Memory after a day of use: 60 screenshots and 6 recordings on a two-monitor
# desk, the core's, the web process's and the tree's PSS after each rest. A
# missed target is reported; the benchmarks after it still run.
TOVIK_EXE="$PWD/$build/tovik-screenshot" flock /tmp/tovik-e2e.lock node bench/use_rest.mjs ||
  echo "use and rest: the memory target was not met (see above)" >&2
fi

# ---- screen capture against scrot, on private Xvfb screens -------------------
missing=()
command -v scrot >/dev/null || missing+=(scrot)
command -v zbarimg >/dev/null || missing+=(zbar-tools)
command -v byzanz-record >/dev/null || missing+=(byzanz)
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if road; then
  cmake --build "$build" --target road_bench
else
  cmake --build "$build" --target capture_bench region_bench recording_bench edit_bench road_bench wrap_bench
fi

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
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
  if ! road; then
  DISPLAY=":$n" "$build/bench/capture_bench" "${size%x*}" "${size#*x}" "$work" 10
  # The application itself on the same screen, in a private home with its own session bus.
  mkdir -p "$work/home/run" && chmod 700 "$work/home/run"
  # Its chatter (and the bus's) is shown only when it fails: the table comes on
  # fd 3, while the services the bus starts write to /dev/null.
  if ! flock /tmp/tovik-e2e.lock env DISPLAY=":$n" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/home/run" \
    LANG=C.UTF-8 dbus-run-session -- bash -c 'exec "$@" >&3 3>&-' bench "$build/bench/region_bench" "$work" 10 \
    3>&1 >/dev/null 2>"$work/region_bench.err"; then
    cat "$work/region_bench.err" >&2
    tail -n 40 "$work/region_bench_app.log" "$work"/app/data/logs/*.log >&2 2>/dev/null || true
    exit 1
  fi
  rm -rf "$work/home" "$work/app"
  fi
  # The road as the user meets it: the program on this screen under a window
  # manager, driven and watched by an X client of our own, beside scrot and
  # xclip; once for each font DPI, in a fresh home.
  DISPLAY=":$n" openbox &>/dev/null &
  wm_pid=$!
  sleep 0.5
  target=100; [[ $size == 3840x2160 ]] && target=200
  for dpi in ${ROAD_DPI:-96 120}; do
  echo "Xft.dpi: $dpi" | DISPLAY=":$n" xrdb -merge -nocpp
  mkdir -p "$work/home/run" "$work/home/tmp" && chmod 700 "$work/home/run" "$work/home/tmp"
  if ! flock /tmp/tovik-e2e.lock env -i PATH="$PATH" DISPLAY=":$n" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/home/run" \
    TMPDIR="$work/home/tmp" ROAD_REST_MS="${ROAD_REST_MS:-0}" LANG=C.UTF-8 dbus-run-session -- bash -c 'exec "$@" >&3 3>&-' bench \
    "$build/bench/road_bench" "$PWD/$build/tovik-screenshot" "$work" "${ROAD_RUNS:-8}" "$target" \
    3>&1 >/dev/null 2>"$work/road_bench.err"; then
    cat "$work/road_bench.err" >&2
    tail -n 40 "$work/road_app.out.err" "$work"/home/.local/share/*/logs/*.log >&2 2>/dev/null || true
    exit 1
  fi
  rm -rf "$work/home"
  done
  kill "$wm_pid"
  wait "$wm_pid" 2>/dev/null || true
  wm_pid=
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done

road && exit 0

# ---- recording against the bare ffmpeg command and byzanz-record ----------------
n=$(free_display)
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset &>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
# A moving picture over the whole screen.
DISPLAY=":$n" ffplay -v quiet -an -noborder -fs -f lavfi -i testsrc2=size=1920x1080:rate=30 </dev/null &>/dev/null &
player_pid=$!
sleep 1
DISPLAY=":$n" "$build/bench/recording_bench" "$work" 10 2 || { tail -n 40 "$work/recording_bench_app.log" >&2; exit 1; }
kill "$player_pid" "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
# The same recorder on a headless GNOME desk through the ScreenCast portal,
# taking turns with x11grab on a private Xvfb, the same moving picture on both
# (no lock: recording_bench starts no instance of the program).
node bench/wayland_recording.mjs "$build"

# ---- the preview window's edits against ImageMagick (no display needed) -------
"$build/bench/edit_bench" "$work/edit" 5

# ---- device-frame composition against ImageMagick's convert (no display) -----
"$build/bench/wrap_bench" "$work/wrap" 3
