#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each briefly.
# Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../src" && pwd)
out=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-45}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++-16}
# libstdc++'s <expected> needs the concepts level that clang 16 does not announce by default.
flags=(-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -O1 -g
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$src")

run_target() {
  local name=$1 seeds=$2
  shift 2
  echo "-- $name"
  "$cxx" "${flags[@]}" "$here/$name.cpp" "$@" -o "$out/$name"
  local corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  local log="$out/$name.log"
  if ! UBSAN_OPTIONS=halt_on_error=1 "$out/$name" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -dict="$here/json.dict" -artifact_prefix="$out/$name-" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "-- $name failed; the input that failed is in $out/$name-*" >&2
    exit 1
  fi
  tail -n 2 "$log"
}

run_target catalogue_reader_fuzz "$here/seeds/catalogue" "$src/models/catalogue_reader.cpp"
echo "-- fuzzers passed"
