#!/usr/bin/env bash
# The demo: a replayed GNSS receiver feeds Posicast, and Posiview shows the
# position when there is a display. Without one, posicast-headless (the
# beacon without the widget libraries) runs instead and the status lines are
# printed here as they arrive. Ctrl-C stops everything.
#
#   ./run.sh [TRACK]     TRACK: an NMEA file, default data/moving.nmea (looped)
#   POSICAST_PORT=N      the beacon's TCP port, default 2947
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

track=${1:-data/moving.nmea}
port=${POSICAST_PORT:-2947}
if [ ! -r "$track" ] || [ -d "$track" ]; then
  echo "run.sh: cannot read the track '$track'" >&2
  exit 1
fi
track=$(realpath "$track")
case "$port" in
  '' | *[!0-9]*) echo "run.sh: POSICAST_PORT must be a port number, not '$port'" >&2; exit 1 ;;
esac

./scripts/setup.sh demo
# The demo needs neither the tests nor the manual pages (nor their tools); a
# build the tests configured already is used as it is.
source scripts/compiler-cache.sh
[ -f build/build.ninja ] ||
  cmake -S . -B build -G Ninja -DPOSICAST_TESTS=OFF -DPOSICAST_MANPAGES=OFF "${cache_flags[@]}"
cmake --build build --target posicast posicast-headless posiview nmea-replay

rundir=$root/run
link=$rundir/gps
mkdir -p "$rundir"

# Opens fd 3 to the beacon; fails when nothing listens.
connect() { exec 3<>"/dev/tcp/127.0.0.1/$port"; }

if connect 2>/dev/null; then
  exec 3>&-
  echo "run.sh: something already listens on port $port; choose another with POSICAST_PORT=..." >&2
  exit 1
fi

# The value of key $3 in section [$2] of the INI file $1; empty when unset.
ini_value() {
  [ -f "$1" ] || return 0
  awk -v s="$2" -v k="$3" '
    /^[ \t]*\[/ { name = $0; gsub(/[][ \t\r]/, "", name); inside = tolower(name) == tolower(s); next }
    inside && /^[ \t]*[^;# \t]/ && index($0, "=") {
      key = substr($0, 1, index($0, "=") - 1); gsub(/[ \t]/, "", key)
      if (tolower(key) == tolower(k)) { value = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t\r]+$/, "", value); print value; exit }
    }' "$1"
}

# The commented sample INI file $1 with the demo's settings: every further
# argument "section.key=value" replaces that key's line, commented out or not.
ini_from_sample() {
  local sample=$1
  shift
  awk -v sets="$(printf '%s\n' "$@")" '
    BEGIN {
      n = split(sets, lines, "\n")
      for (i = 1; i <= n; i++) if ((eq = index(lines[i], "=")) > 0) value[tolower(substr(lines[i], 1, eq - 1))] = substr(lines[i], eq + 1)
    }
    /^[ \t]*\[/ { section = $0; gsub(/[][ \t\r]/, "", section); section = tolower(section) }
    index($0, "=") {
      key = substr($0, 1, index($0, "=") - 1); sub(/^[ \t;]*/, "", key); sub(/[ \t]+$/, "", key)
      id = section "." tolower(key)
      if ((id in value) && !done[id]++) { print key "=" value[id]; next }
    }
    { print }' "$sample"
}

# The window positions of the last run are kept; the first time, the windows
# go side by side instead of both to (0, 0).
main_x=$(ini_value "$rundir/posicast.ini" windows MainX)
main_y=$(ini_value "$rundir/posicast.ini" windows MainY)
view_x=$(ini_value "$rundir/monitor.ini" windows PosiviewX)
view_y=$(ini_value "$rundir/monitor.ini" windows PosiviewY)
ini_from_sample packaging/posicast.ini "gpsd.portname=$link" "gpsd.ipport=$port" \
  gpsd.baudrate=4800 gpsd.talkers=any "windows.MainX=${main_x:-220}" "windows.MainY=${main_y:-40}" \
  >"$rundir/posicast.ini.new"
mv "$rundir/posicast.ini.new" "$rundir/posicast.ini"
ini_from_sample packaging/monitor.ini monitor.usegps_addr=127.0.0.1 "monitor.usegps_port=$port" \
  "windows.PosiviewX=${view_x:-40}" "windows.PosiviewY=${view_y:-40}" >"$rundir/monitor.ini.new"
mv "$rundir/monitor.ini.new" "$rundir/monitor.ini"

# Posicast reads posicast.ini (and writes debug.log) beside its executable.
# Replaced, not overwritten: a copy still running elsewhere keeps its file.
beacon=posicast
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  beacon=posicast-headless
fi
cp "build/beacon/$beacon" "$rundir/$beacon.new"
mv "$rundir/$beacon.new" "$rundir/$beacon"

replay_pid="" beacon_pid="" viewer_pid="" reader_pid=""

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Waits up to $2 tenths of a second for process $1 to end.
wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    alive "$1" || break
    sleep 0.1
  done
  ! alive "$1"
}

stop() {
  [ -n "$1" ] || return 0
  if alive "$1"; then
    kill -TERM "$1" 2>/dev/null || true
    wait_gone "$1" 50 || kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
}

cleanup() {
  trap - INT TERM EXIT
  # The beacon first, so the status reader still prints its goodbye line.
  stop "$beacon_pid"
  if [ -n "$reader_pid" ]; then
    wait_gone "$reader_pid" 20 || true
    stop "$reader_pid"
  fi
  stop "$viewer_pid"
  stop "$replay_pid"
}
trap 'cleanup; exit 0' INT TERM
trap cleanup EXIT

build/tools/nmea-replay --loop --await-start "$track" "$link" &
replay_pid=$!
for ((i = 0; i < 50; i++)); do
  [ -L "$link" ] && break
  alive "$replay_pid" || break
  sleep 0.1
done
if [ ! -L "$link" ]; then
  echo "run.sh: the receiver replay did not start" >&2
  exit 1
fi

"$rundir/$beacon" &
beacon_pid=$!

connected=no
for ((i = 0; i < 100; i++)); do
  if connect 2>/dev/null; then
    connected=yes
    break
  fi
  alive "$beacon_pid" || break
  sleep 0.1
done
if [ "$connected" != yes ]; then
  echo "run.sh: Posicast is not listening on port $port (see the messages above or its" \
    "error box). A beacon that ended a moment ago can hold the port for a minute;" \
    "choose another with POSICAST_PORT=..." >&2
  exit 1
fi

if [ "$beacon" = posicast ]; then
  (cd "$rundir" && exec "$root/build/display/posiview") &
  viewer_pid=$!
  echo "Posicast and Posiview are running. Status lines of the beacon follow; Ctrl-C stops."
else
  echo "No display: posicast-headless runs. Its status lines follow; Ctrl-C stops."
fi

# Print what the beacon sends until it closes the connection.
(
  while IFS= read -r line <&3; do
    printf '%s\n' "${line%$'\r'}"
  done
) &
reader_pid=$!
exec 3>&-

if [ -n "$viewer_pid" ]; then
  wait -n "$beacon_pid" "$viewer_pid" || true
else
  wait "$beacon_pid" || true
fi
