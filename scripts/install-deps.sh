#!/usr/bin/env bash
# Installs the Debian packages that building, testing, playing and the
# benchmark comparison with the peer players need, if any is missing. Runs
# apt-get as root, or through sudo.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libasound2-dev libasound2-plugins
          libgtest-dev libgmock-dev libbenchmark-dev clang pulseaudio pulseaudio-utils
          libxmp-dev libopenmpt-dev
          libsndfile1-dev libsdl2-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
