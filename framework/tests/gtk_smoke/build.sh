#!/bin/sh
# Builds the smoke program straight from the framework sources (no web build),
# one object per source, in parallel, rebuilding only what changed.
set -e
here=$(cd "$(dirname "$0")" && pwd)
fw=$(cd "$here/../.." && pwd)
out=${1:-/tmp/fw-gtk-smoke}
objs=${out}.objs
mkdir -p "$objs"
CXXFLAGS="-std=c++20 -O1 -g -DNDEBUG -Wall -Wextra -Wno-unused-parameter -I$fw/include -I$fw/src \
$(pkg-config --cflags gtk+-3.0 webkit2gtk-4.1 x11 libbrotlidec libbrotlienc)"
export CXXFLAGS objs
for src in "$here/smoke.cpp" "$fw"/src/common/*.cpp "$fw"/src/gtk/*.cpp; do echo "$src"; done |
  xargs -P 8 -I{} sh -c '
    src={}; obj="$objs/$(echo "$src" | tr / _).o"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$(dirname "$src")/.." -name "*.h" -newer "$obj" 2>/dev/null | head -1)" ]; then
      g++ $CXXFLAGS -c "$src" -o "$obj"
    fi'
g++ "$objs"/*.o -o "$out" \
  $(pkg-config --libs gtk+-3.0 webkit2gtk-4.1 x11 libbrotlidec libbrotlienc) -lcrypto -pthread
echo "$out"
