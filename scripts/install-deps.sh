#!/usr/bin/env bash
# Installs every build and run-time dependency from Debian's packages. Run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential g++ cmake pkg-config ccache \
  libapt-pkg-dev nlohmann-json3-dev libpugixml-dev libicu-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  dpkg-dev apt apt-utils apt-file sudo binutils file procps \
  abi-compliance-checker default-jdk-headless unzip \
  chromium fonts-wqy-microhei strace \
  clang libclang-rt-14-dev
