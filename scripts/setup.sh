#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Does nothing when all of them are there.
#
#   setup.sh [demo] [fuzz] [bench] [screenshot]
set -euo pipefail

# What building and running the programs needs (./run.sh: "demo").
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libasio-dev nlohmann-json3-dev libboost1.74-dev
  libmosquitto-dev libssl-dev
)
# What the tests need on top (./test.sh).
test_packages=(
  gpsd gpsd-clients python3-gps python3-pyte chrony
  chromium python3-websocket
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation xvfb xauth
  openbox xdotool libx11-dev libxcb1-dev
  xfwm4 dbus-daemon trayer weston qt6-wayland
  locales
  mosquitto openssl
  scdoc man-db dpkg-dev file lintian systemd
)
# Extra groups, asked for by name: "fuzz" (clang, its fuzzer runtime,
# clang-tidy and clang-format: the clang job of .ci/run),
# "bench" (gpsd for the side-by-side comparison), "screenshot" (tools to
# look at the windows).
demo=no
for extra in "$@"; do
  [ "$extra" = demo ] && demo=yes
done
[ "$demo" = yes ] || packages+=("${test_packages[@]}")
for extra in "$@"; do
  case "$extra" in
    demo) ;;
    fuzz) packages+=(clang libclang-rt-14-dev clang-tidy clang-format) ;;
    bench) packages+=(gpsd gpsd-clients valgrind) ;;
    screenshot) packages+=(imagemagick x11-utils) ;;
    *) echo "setup.sh: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  # A package whose triggers are still to run is there all the same.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
    grep -qE "install ok (installed|triggers-pending|triggers-awaited)"; then
    missing+=("$p")
  fi
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt or an unattended upgrade may hold the lock: wait for it.
  lock=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${lock[@]}" update
  $sudo apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# The tests prove that a locale with a decimal comma changes no number.
if [ "$demo" = no ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
