#!/usr/bin/env bash
# Builds the tool's Debian package, installs it with apt, runs an ABI check through the command on the search
# path (the tool root is derived from the installed front end), then removes the package and checks that none of
# its files is left. Needs root; exits 77 (skipped) otherwise.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "needs root: installs the tool's package with apt"; exit 77; }
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: package_test.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/appcheck_*.deb)
bash "$src/sample/build.sh" "$work/sample" >/dev/null

# Host package changes are serialised with the test fixtures' installs.
exec 9>/tmp/appcheck-kit-host.lock
flock 9
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null
files=$(dpkg -L appcheck)
cd "$work"
out=$(APPCHECK_DEV_CACHE="$work/cache" appcheck_main -abi-check -old-version sample/abi/old -new-version sample/abi/new 2>"$work/err")
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q appcheck >/dev/null
flock -u 9

expected=$'norvix-src abi check v1.0\n/opt/ulmex'
[ "$out" = "$expected" ] || { echo "unexpected output: $out"; cat "$work/err"; exit 1; }
grep -q '检测结果：高危兼容改变:1个' "$work/err" || { echo "no summary line"; cat "$work/err"; exit 1; }
test -s "$work/UpgradeCheckResult/sampleutil/report/layui/diff_res.js"
left=""
while IFS= read -r f; do
  case "$f" in /opt|/opt/ulmex|/usr|/usr/bin|/usr/share|/usr/share/man|/usr/share/man/man1|/.) continue ;; esac
  if [ -e "$f" ] || [ -L "$f" ]; then left+="$f "; fi
done <<< "$files"
[ -z "$left" ] || { echo "left behind after removal: $left"; exit 1; }
echo "package installs, runs from the derived tool root and removes cleanly"
