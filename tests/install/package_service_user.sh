#!/usr/bin/env bash
# The installed service as the README sets it up without hardware: the
# packaged nmea-replay hands its terminal to a group, and the packaged
# beacon, run as a user of that group and nothing more (as the unit runs it
# as posicast), reads the fix. No user or group is made: nobody and nogroup
# stand in for posicast and dialout.
#
#   package_service_user.sh OUT_DIR SOURCE_DIR
set -euo pipefail
out=$1 source=$2
root=$out/root

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: running as another user needs root and setpriv"
  exit 0
fi

work=$(mktemp -d)
chmod 0755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The replay's link where the service can see it (its /tmp is private).
"$root/usr/bin/nmea-replay" --loop --now --rate 5 --group nogroup \
  "$source/data/moving.nmea" "$work/gps" 2>"$work/replay.stderr" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/gps" ] && break; sleep 0.05; done
[ -e "$work/gps" ] || { echo "FAIL: no replay: $(cat "$work/replay.stderr")" >&2; exit 1; }

ini=$work/posicast.ini
sed -e 's/^;ipport=2947$/ipport=0/' -e "s|^;portname=.*|portname=$work/gps|" \
  "$root/etc/posicast/posicast.ini" >"$ini"
grep -qx "portname=$work/gps" "$ini" || { echo "FAIL: the packaged INI has no ';portname=' line" >&2; exit 1; }
chmod 0644 "$ini"

HOME=$work XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config \
  setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
  "$root/usr/bin/posicast-headless" --config "$ini" 2>"$work/stderr" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on port \([0-9]*\)$/\1/p' "$work/stderr")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the beacon did not listen: $(cat "$work/stderr")" >&2; exit 1; }

# A status line with a valid fix, read over the main port.
line=$(timeout 15 python3 - "$port" <<'PY'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=15) as s:
    data = b""
    while b"\r\n200," not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    print(data.decode(errors="replace").split("\r\n200,")[1].split("\r\n")[0] if b"\r\n200," in data else "")
PY
) || true
if [ -z "$line" ]; then
  echo "FAIL: no fix as the service's user: $(cat "$work/stderr")" >&2
  exit 1
fi
if grep -q "receiver not opened" "$work/stderr"; then
  echo "FAIL: $(cat "$work/stderr")" >&2
  exit 1
fi
echo "ok: the packaged beacon as nobody:nogroup reads the replay: 200,$line"
