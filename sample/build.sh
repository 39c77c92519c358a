#!/usr/bin/env bash
# Builds the embedded sample into OUT: an application package and its provider for the host,
# a target release repository in which some of the application's needs are missing or too old,
# a source list for it, and two versions of a library for the ABI check.
set -euo pipefail
out=$(realpath -m "${1:?usage: build.sh OUT}")
src=$(cd "$(dirname "$0")/src" && pwd)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$out"
mkdir -p "$out"/{host,repo,abi/old,abi/new,conf/symdiff/apt_config,stage}

# stage NAME VERSION [FIELD: value ...]: a package tree with its control file.
stage() {
  local dir="$out/stage/$1_$2"
  mkdir -p "$dir/DEBIAN"
  { echo "Package: $1"; echo "Version: $2"; echo "Architecture: $arch"
    echo "Maintainer: Sample Maintainer <sample@example.com>"; shift 2
    for field in "$@"; do echo "$field"; done
    echo "Description: appcheck sample package"; } > "$dir/DEBIAN/control"
  echo "$dir"
}
pack() { dpkg-deb --root-owner-group -Zxz --build "$1" "$2" >/dev/null; }

# util_build DIR VERSION SONAME [CFLAGS...]: libsampleutil into DIR/usr/lib/<triplet>.
util_build() {
  local dir=$1 version=$2 soname=$3; shift 3
  mkdir -p "$dir/usr/lib/$triplet"
  gcc -shared -fPIC -O2 "$@" -I"$src" -Wl,-soname,"$soname" -o "$dir/usr/lib/$triplet/$soname.$version" "$src/sampleutil.c"
  ln -sf "$soname.$version" "$dir/usr/lib/$triplet/$soname"
}
util_dev() {
  local dir; dir=$(stage libsampleutil-dev "$1" "Source: sampleutil" "Depends: $2 (= $1)")
  mkdir -p "$dir/usr/include" "$dir/usr/lib/$triplet"
  cp "$src/sampleutil.h" "$dir/usr/include/"
  [ -n "${4:-}" ] && sed -i "1i #define $4" "$dir/usr/include/sampleutil.h"
  ln -sf "$3" "$dir/usr/lib/$triplet/libsampleutil.so"
  pack "$dir" "$5"
}

# The host's provider: 1.2, which has util_new_api.
d=$(stage libsampleutil1 1.2 "Source: sampleutil")
util_build "$d" 1.2 libsampleutil.so.1 -DSAMPLEUTIL_NEW_API
pack "$d" "$out/host/libsampleutil1_1.2_$arch.deb"

# A package the application declares that the target release does not have.
d=$(stage libsample-extra 1.0)
mkdir -p "$d/usr/share/doc/libsample-extra" && echo "sample" > "$d/usr/share/doc/libsample-extra/README"
pack "$d" "$out/host/libsample-extra_1.0_$arch.deb"

# The application.
d=$(stage sampleapp 1.0 "Depends: libsampleutil1 (>= 1.0), libc6, libsample-extra | libsample-extra2 (>= 3.0)")
mkdir -p "$d/opt/sampleapp/bin" "$d/opt/sampleapp/lib" "$d/lib/systemd/system" "$d/usr/share/applications"
gcc -shared -fPIC -O2 -Wl,-soname,libsamplegreet.so.1 -o "$d/opt/sampleapp/lib/libsamplegreet.so.1" "$src/greet.c"
g++ -O2 -I"$src" -o "$d/opt/sampleapp/bin/sampleapp" "$src/app.cpp" \
  -L"$d/opt/sampleapp/lib" -l:libsamplegreet.so.1 -L"$out/stage/libsampleutil1_1.2/usr/lib/$triplet" -l:libsampleutil.so.1 \
  -Wl,-rpath,/opt/sampleapp/lib
printf '[Desktop Entry]\nType=Application\nName=Sample\nExec=/opt/sampleapp/bin/sampleapp\n' > "$d/opt/sampleapp/sampleapp.desktop"
printf '[Desktop Entry]\nType=Application\nName=Sample Tools\nExec=/opt/sampleapp/bin/sampleapp tools\n' > "$d/opt/sampleapp/sampleapp-tools.desktop"
ln -s /opt/sampleapp/sampleapp.desktop "$d/usr/share/applications/sampleapp.desktop"
printf '[Unit]\nDescription=Sample\n[Service]\nExecStart=/opt/sampleapp/bin/sampleapp\n' > "$d/lib/systemd/system/sampleapp.service"
printf '#!/bin/sh\nset -e\n[ "$(uname -m)" = x86_64 ] && echo "sample installed on x86_64"\nexit 0\n' > "$d/DEBIAN/postinst"
chmod 0755 "$d/DEBIAN/postinst"
pack "$d" "$out/host/sampleapp_1.0_$arch.deb"

# The target release: libsampleutil1 only at 1.0 (no util_new_api), and a package whose name is close to the
# missing libsample-extra.
d=$(stage libsampleutil1 1.0 "Source: sampleutil")
util_build "$d" 1.0 libsampleutil.so.1
pack "$d" "$out/repo/libsampleutil1_1.0_$arch.deb"
d=$(stage libsample-extra2 2.0)
mkdir -p "$d/usr/share/doc/libsample-extra2" && echo "sample" > "$d/usr/share/doc/libsample-extra2/README"
pack "$d" "$out/repo/libsample-extra2_2.0_$arch.deb"
(cd "$out/repo" && apt-ftparchive packages . > Packages && gzip -9kf Packages \
  && apt-ftparchive contents . > "Contents-$arch" && gzip -9kf "Contents-$arch" \
  && apt-ftparchive -o APT::FTPArchive::Release::Architectures="$arch" release . > ../Release.tmp && mv ../Release.tmp Release)
# The same list serves checks without a target architecture and checks for this host's architecture.
mkdir -p "$out/conf/symdiff$arch/apt_config"
echo "deb [trusted=yes] file:$out/repo ./" > "$out/conf/symdiff/apt_config/norvix-b.list"
cp "$out/conf/symdiff/apt_config/norvix-b.list" "$out/conf/symdiff$arch/apt_config/norvix-b.list"

# Two versions of the library for the ABI check, each a runtime package and a -dev package.
d=$(stage libsampleutil1 1.0 "Source: sampleutil")
util_build "$d" 1.0 libsampleutil.so.1
pack "$d" "$out/abi/old/libsampleutil1_1.0_$arch.deb"
util_dev 1.0 libsampleutil1 libsampleutil.so.1 "" "$out/abi/old/libsampleutil-dev_1.0_$arch.deb"
d=$(stage libsampleutil2 2.0 "Source: sampleutil")
util_build "$d" 2.0 libsampleutil.so.2 -DSAMPLEUTIL_V2
pack "$d" "$out/abi/new/libsampleutil2_2.0_$arch.deb"
util_dev 2.0 libsampleutil2 libsampleutil.so.2 SAMPLEUTIL_V2 "$out/abi/new/libsampleutil-dev_2.0_$arch.deb"
rm -rf "$out/stage"
echo "$out"
