#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Safe to run again: packages already present are skipped, and apt is only
# touched when something is missing.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev libxrandr-dev libxext-dev libxfixes-dev
  libssl-dev nlohmann-json3-dev libbrotli-dev
  libvips-dev libzxing-dev libqrencode-dev
  libgtest-dev libgmock-dev
  xvfb xauth openbox xdotool wmctrl xclip x11-utils x11-xserver-utils imagemagick
  dbus-x11 at-spi2-core fonts-wqy-microhei xdg-utils xsettingsd
  chromium
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
# `make fuzz` (on demand) builds with clang and libFuzzer.
if [ "${TOVIK_FUZZ_DEPS:-}" = 1 ]; then
  for p in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page build (Vite 7) needs Node 20.19 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Node.js $(node --version 2>/dev/null) is too old for the page build: Node 20.19 or later is needed." >&2
  exit 1
fi
