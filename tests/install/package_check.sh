#!/usr/bin/env bash
# What the packages hold and what they need: the installed programs run from
# the unpacked tree, the service package needs no widget or GUI library, and
# its settings are a conffile.
#
#   package_check.sh OUT_DIR VERSION
set -euo pipefail
out=$1 version=$2
root=$out/root
service=$(echo "$out"/debs/posicast-headless_*.deb)
desktop=$(echo "$out"/debs/posicast_*.deb)

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

for program in posicast posicast-headless posiview nmea-replay; do
  got=$("$root/usr/bin/$program" --version 2>&1) || fail "$program --version exits $?"
  [ "$got" = "$program (Posicast) $version" ] || fail "$program --version says: $got"
  # The system's libraries only: no run path into a build tree or a prefix.
  readelf --dynamic "$root/usr/bin/$program" | grep -qE '\((RPATH|RUNPATH)\)' &&
    fail "$program carries a run path"
done

# Installed under a bin directory, the service's INI file is the system one.
help=$("$root/usr/bin/posicast-headless" --help) || fail "posicast-headless --help exits $?"
grep -qx '  INI file   /etc/posicast/posicast.ini' <<<"$help" ||
  fail "installed posicast-headless --help names another INI file: $help"

# Each file in the one package that needs it.
contents() { dpkg-deb --contents "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
service_files=$(contents "$service")
desktop_files=$(contents "$desktop")
for f in /usr/bin/posicast-headless /lib/systemd/system/posicast.service /etc/posicast/posicast.ini \
  /usr/share/man/man1/posicast-headless.1.gz /usr/share/doc/posicast-headless/copyright; do
  grep -qx -- "$f" <<<"$service_files" || fail "posicast-headless lacks $f"
  grep -qx -- "$f" <<<"$desktop_files" && fail "posicast holds $f"
done
for f in /usr/bin/posicast /usr/bin/posiview /usr/bin/nmea-replay /usr/share/man/man1/posicast.1.gz \
  /usr/share/man/man1/posiview.1.gz /usr/share/man/man1/nmea-replay.1.gz \
  /usr/share/applications/posicast.desktop /usr/share/applications/posiview.desktop \
  /usr/share/icons/hicolor/scalable/apps/posicast.svg \
  /usr/share/icons/hicolor/scalable/apps/posiview.svg \
  /usr/share/doc/posicast/examples/posicast.ini /usr/share/doc/posicast/examples/monitor.ini \
  /usr/share/doc/posicast/copyright; do
  grep -qx -- "$f" <<<"$desktop_files" || fail "posicast lacks $f"
  grep -qx -- "$f" <<<"$service_files" && fail "posicast-headless holds $f"
done

grep -qx 'ExecStart=/usr/bin/posicast-headless' "$root/lib/systemd/system/posicast.service" ||
  fail "the unit does not start the installed posicast-headless"
[ "$(dpkg-deb --info "$service" conffiles)" = /etc/posicast/posicast.ini ] ||
  fail "posicast-headless's conffiles: $(dpkg-deb --info "$service" conffiles 2>&1)"

# Dependencies as dpkg-shlibdeps found them: the C library always, never a
# Qt, GUI or X library for the service.
for deb in "$service" "$desktop"; do
  depends=$(dpkg-deb --field "$deb" Depends)
  echo "$(basename "$deb"): Depends: $depends"
  grep -q 'libc6 (>=' <<<"$depends" || fail "$(basename "$deb") has no shlibs dependencies"
done
service_depends=$(dpkg-deb --field "$service" Depends)
grep -qE 'libqt6|libgl|libx11|libxcb|libegl|libfontconfig|libfreetype' \
  <<<"$service_depends" && fail "posicast-headless needs Qt or GUI libraries: $service_depends"
grep -q 'adduser' <<<"$service_depends" || fail "posicast-headless does not depend on adduser"
grep -q 'libqt6widgets6' <<<"$(dpkg-deb --field "$desktop" Depends)" ||
  fail "posicast does not depend on the Qt widgets"

[ "$failed" = 0 ] && echo "ok: both packages hold and need what they should"
exit "$failed"
