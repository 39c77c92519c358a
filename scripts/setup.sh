#!/usr/bin/env bash
# On a fresh Debian machine, as root: installs the dependencies, builds the tool and its Debian package,
# installs that package, and runs the tool on the embedded sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DAPPCHECK_TESTS=OFF
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB)
DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall ./build/appcheck_*.deb
APPCHECK_MAIN=/usr/bin/appcheck_main bash scripts/demo.sh
