#!/usr/bin/env bash
# The installed service unit: systemd-analyze verify passes, and its
# security rating is 3.0 or better ("OK").
#
#   package_unit.sh OUT_DIR
set -euo pipefail
out=$1
unit=$out/root/lib/systemd/system/posicast.service

# The scratch root as a system: the package's files and the units systemd
# itself installs (the targets the service is ordered against).
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -a "$out/root/." "$root/"
mkdir -p "$root/usr/lib/systemd"
cp -a /lib/systemd/system "$root/usr/lib/systemd/"

verify=$(systemd-analyze verify --root="$root" --man=no posicast.service 2>&1) || {
  echo "FAIL: systemd-analyze verify: $verify" >&2
  exit 1
}
[ -z "$verify" ] || { echo "FAIL: systemd-analyze verify complains: $verify" >&2; exit 1; }

report=$(systemd-analyze security --offline=true --root="$root" posicast.service 2>&1) || true
level=$(sed -nE 's/.*Overall exposure level for posicast\.service: ([0-9]+\.[0-9]+) .*/\1/p' \
  <<<"$report")
if [ -z "$level" ]; then
  echo "FAIL: no rating from systemd-analyze security: $report" >&2
  exit 1
fi
echo "exposure level $level"
if ! awk -v l="$level" 'BEGIN { exit !(l <= 3.0) }'; then
  grep '✗' <<<"$report" >&2 || true
  echo "FAIL: the unit rates $level, above 3.0" >&2
  exit 1
fi
echo "ok: $(basename "$unit") verifies and rates $level"
