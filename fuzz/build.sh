#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into fuzz/build (not part of the main build).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
CXX=clang++ cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"${FUZZ_JOBS:-2}"
