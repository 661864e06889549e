#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Does nothing when all of them are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libasio-dev nlohmann-json3-dev libboost1.74-dev
  gpsd gpsd-clients python3-gps chrony
  chromium python3-websocket
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation xvfb xauth
  openbox xdotool libx11-dev
  locales
  scdoc man-db dpkg-dev file lintian systemd
)
# Extra groups, asked for by name: "fuzz" (clang, its fuzzer runtime,
# clang-tidy and clang-format: the clang job of .ci/run),
# "bench" (gpsd for the side-by-side comparison), "screenshot" (tools to
# look at the windows).
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang libclang-rt-14-dev clang-tidy clang-format) ;;
    bench) packages+=(gpsd gpsd-clients valgrind) ;;
    screenshot) packages+=(imagemagick x11-utils) ;;
    *) echo "setup.sh: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The tests prove that a locale with a decimal comma changes no number.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
