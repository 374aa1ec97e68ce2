#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test: the normal build,
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers and the page tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$here/scripts/install-deps.sh"

echo "== build and test"
"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build and test (address, undefined)"
"$here/scripts/build.sh" "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUILLOW_SANITIZE=ON -DQUILLOW_BUILD_SHELL=OFF
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -LE 'gui|page')

if [ -x "$here/tests/fuzz/run.sh" ]; then
  echo "== fuzzers"
  "$here/tests/fuzz/run.sh" "$here/build-fuzz"
fi

if [ -x "$here/tests/page/run.sh" ]; then
  echo "== page tests"
  "$here/tests/page/run.sh"
fi
echo "== all tests passed"
