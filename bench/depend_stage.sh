#!/bin/bash
# Times the dependency stage on a generated package of 50 programs and 30 libraries from 10
# provider packages with a matching target repository. Needs root (installs the fixtures).
# Usage: bench/depend_stage.sh [build directory]
set -euo pipefail
build=${1:-"$(dirname "$0")/../build"}
tests="$build/toolroot/norvix-compliance-checker/appcheck/appcheck_tests"
"$tests" --gtest_also_run_disabled_tests --gtest_filter='DependBench.*' 2>&1 |
    grep -E '^(dependency stage|  [0-9]+ x |\[  (PASSED|FAILED))'
