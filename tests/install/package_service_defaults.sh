#!/usr/bin/env bash
# The service as its package leaves it, before anyone has configured it: it
# opens no serial port, says what to set and where, and only this computer
# can connect. Purging the package removes the beacon's own logs and
# nothing else.
#
#   package_service_defaults.sh OUT_DIR
set -euo pipefail
out=$1
root=$out/root
service=$(echo "$out"/debs/posicast-headless_*.deb)

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The packaged settings, on a port the system chooses; the user's
# directories of a beacon run by hand stay in the scratch directory.
ini=$work/posicast.ini
sed 's/^;ipport=2947$/ipport=0/' "$root/etc/posicast/posicast.ini" >"$ini"
grep -qx 'ipport=0' "$ini" || { echo "FAIL: the packaged INI has no ';ipport=2947' line" >&2; exit 1; }
HOME=$work XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config \
  "$root/usr/bin/posicast-headless" --config "$ini" 2>"$work/stderr" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on port \([0-9]*\)$/\1/p' "$work/stderr")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the beacon did not listen: $(cat "$work/stderr")" >&2; exit 1; }

grep -qF "no receiver opened: name its device in $ini" "$work/stderr" ||
  fail "no word on the missing receiver: $(cat "$work/stderr")"
opened=$(ls -l "/proc/$pid/fd" | grep -E '/dev/(tty|pts|serial)' || true)
[ -z "$opened" ] || fail "the unconfigured beacon opened a device: $opened"

# Listening sockets of that port, by local address (/proc/net: hex, state 0A).
hexport=$(printf '%04X' "$port")
listening=$(awk -v p=":$hexport" '$4 == "0A" && substr($2, length($2) - 4) == p { print $2 }' \
  /proc/net/tcp /proc/net/tcp6 | sed 's/:.*//' | sort)
expected="0100007F"
[ -e /proc/net/if_inet6 ] && expected=$(printf '%s\n' 00000000000000000000000001000000 0100007F | sort)
[ "$listening" = "$expected" ] ||
  fail "listens on $(echo $listening), not on loopback alone ($(echo $expected))"

# Purge: the beacon's logs go, and with them the directory once it is empty.
dpkg-deb --control "$service" "$work/control"
logs=$work/purge/var/log/posicast
mkdir -p "$logs" "$work/empty/var/log/posicast"
touch "$logs/debug.log" "$logs/debug00.log" "$logs/debug123.log" "$logs/notes.txt" \
  "$work/empty/var/log/posicast/debug.log"
DPKG_ROOT=$work/purge sh "$work/control/postrm" purge
DPKG_ROOT=$work/empty sh "$work/control/postrm" purge
[ "$(ls "$logs")" = notes.txt ] || fail "purge left $(ls "$logs" | tr '\n' ' ')"
[ -e "$work/empty/var/log/posicast" ] && fail "purge left the empty log directory"

[ "$failed" = 0 ] && echo "ok: unconfigured, the service opens nothing and listens on loopback"
exit "$failed"
