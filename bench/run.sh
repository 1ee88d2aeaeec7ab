#!/usr/bin/env bash
# Benchmarks, run on demand (make bench); never part of make test.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
TOVIK_EXE="$PWD/$build/tovik-screenshot" node bench/startup.mjs
