#!/usr/bin/env bash
# Builds both Debian packages with CPack and unpacks them into a scratch root,
# as dpkg would install them. The other package tests read what it leaves:
#
#   package_build.sh BUILD_DIR OUT_DIR
#
# OUT_DIR/debs holds the packages, OUT_DIR/root the unpacked tree.
set -euo pipefail
build=$1 out=$2

rm -rf "$out"
mkdir -p "$out/debs" "$out/root"
if ! cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
mv "$out"/cpack/*.deb "$out/debs/"
rm -rf "$out/cpack"
for deb in "$out"/debs/*.deb; do
  dpkg-deb --extract "$deb" "$out/root"
  echo "built $(basename "$deb")"
done
