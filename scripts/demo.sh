#!/usr/bin/env bash
# Installs what is missing, builds jx and jxplay (all that cmake --install
# takes), and plays the demo songs through the sound device. Without a sound
# device jxplay writes them to WAV files instead, prints where, and the demo
# still succeeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JX_BUILD_DIR:-$root/build}/plain
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target jx_install_set >/dev/null
exec "$build/jxplay" "$@"
