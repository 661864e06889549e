#!/usr/bin/env bash
# cmake --install with a prefix of its own (/usr/local, under DESTDIR): the
# unit goes where systemd reads local units, never among the distribution's,
# and names the executable of that prefix.
#
#   install_prefix.sh BUILD_DIR
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr/local --component service >/dev/null
unit=$dest/usr/local/lib/systemd/system/posicast.service
failed=0
[ -f "$unit" ] || { echo "FAIL: no unit in /usr/local/lib/systemd/system" >&2; failed=1; }
[ -e "$dest/lib/systemd/system/posicast.service" ] &&
  { echo "FAIL: the unit went into the vendor directory" >&2; failed=1; }
[ -f "$unit" ] && ! grep -qx 'ExecStart=/usr/local/bin/posicast-headless' "$unit" &&
  { echo "FAIL: the unit starts $(grep ExecStart "$unit")" >&2; failed=1; }
[ -f "$dest/etc/posicast/posicast.ini" ] || { echo "FAIL: no /etc/posicast/posicast.ini" >&2; failed=1; }
[ "$failed" = 0 ] && echo "ok: a /usr/local installation keeps its unit under /usr/local"
exit "$failed"
