#!/usr/bin/env bash
# Installs what is missing, builds jx and plays the demo through the sound
# device.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JX_BUILD_DIR:-$root/build}/plain
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target jx play_demo
exec "$build/play_demo" "$@"
