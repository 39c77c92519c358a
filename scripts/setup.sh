#!/usr/bin/env bash
# On a fresh Debian machine, as root: installs the dependencies, builds the tool and runs it on the embedded sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DAPPCHECK_TESTS=OFF
cmake --build build -j"$(nproc)"
bash scripts/demo.sh
