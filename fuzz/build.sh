#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into fuzz/build (not part of the main build).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$here/build"
if ! { CXX=clang++ cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$here/build" -j"${FUZZ_JOBS:-2}"; } >"$here/build/build.log" 2>&1; then
  cat "$here/build/build.log" >&2
  exit 1
fi
