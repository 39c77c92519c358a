#!/usr/bin/env bash
# Runs the tool on the embedded sample: builds the sample packages and target repository, installs the sample
# application on this host, runs a compliance check of it and an ABI check of two versions of its library,
# prints where the two reports are, and removes the sample application again. Run as root.
set -euo pipefail
main=${APPCHECK_MAIN:-$(command -v appcheck_main || true)}
[ -n "$main" ] || main="$(cd "$(dirname "$0")/.." && pwd)/build/toolroot/norvix-compliance-checker/appcheck/appcheck_main"
work=${DEMO_DIR:-/tmp/appcheck-demo}
bash "$(dirname "$0")/../sample/build.sh" "$work" >/dev/null
arch=$(dpkg --print-architecture)

cleanup() { dpkg --purge sampleapp libsampleutil1 libsample-extra >/dev/null 2>&1 || true; }
trap cleanup EXIT
dpkg -i "$work/host/libsampleutil1_1.2_$arch.deb" "$work/host/libsample-extra_1.0_$arch.deb" "$work/host/sampleapp_1.0_$arch.deb" >/dev/null

cd "$work"
# As root sudo asks for no password; the text on standard input only stands in for one.
echo "== compliance check of sampleapp against norvix-b"
printf 'root\n' | APPCHECK_CONF_ROOT="$work/conf/symdiff" APPCHECK_TARGET_CACHE="$work/target-index" "$main" -p "$work/host/sampleapp_1.0_$arch.deb" \
  -os-runable uos-1060 -os-to-check norvix-b -arch-to-check "$arch" -S | grep -E '^\[.*\]:\[' || true
echo "== ABI check of libsampleutil 1.0 against 2.0"
APPCHECK_DEV_CACHE="$work/dev-cache" "$main" -abi-check -old-version "$work/abi/old" -new-version "$work/abi/new" 2>&1 \
  | grep -E '检测结果|升级测试报告' || true

echo
echo "Compliance report: $work/ComplianceCheckResult/sampleapp/1.0/report/report.html"
echo "ABI report:        $work/UpgradeCheckResult/sampleutil/report/report.html"
test -s "$work/ComplianceCheckResult/sampleapp/1.0/report/layui/diff_res.js"
test -s "$work/UpgradeCheckResult/sampleutil/report/layui/diff_res.js"
