#!/usr/bin/env bash
# Installs the page project's packages from the committed lock file when
# node_modules is missing or older than the lock.
set -euo pipefail
cd "$(dirname "$0")/../web"
# The browser tests use Debian's Chromium; Playwright must not fetch its own.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
