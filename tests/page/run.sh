#!/usr/bin/env bash
# Runs the page tests in headless Chromium: installs the locked npm packages, then the tests.
# Needs Debian's chromium and ffmpeg (scripts/install-deps.sh); CHROMIUM overrides the browser path.
set -euo pipefail
cd "$(dirname "$0")"
browser="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$browser" ]; then
  echo "page tests: $browser not found (install the chromium package)" >&2
  exit 1
fi
command -v ffmpeg >/dev/null || { echo "page tests: ffmpeg not found" >&2; exit 1; }
npm ci --no-audit --no-fund --loglevel=error
exec node --test --test-concurrency=2 ./*.test.mjs
