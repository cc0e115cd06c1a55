#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds a C host against it
# twice: with nothing but `pkg-config --cflags --libs jx`, and as a C-only
# CMake project through find_package(jx). Runs the first host against the
# installed library. Fails when either build or the run fails.
set -euo pipefail
build=${1:?usage: check-c-host.sh path/to/build-dir}
root=$(cd "$(dirname "$0")/.." && pwd)
cc=${CC:-cc}
cmake=${CMAKE:-cmake}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
host=$root/examples/play_tune.c

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name jx.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")

flags=$(pkg-config --cflags --libs jx)
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$scratch/pkg-config-host" "$host" $flags
# The ALSA test configuration: the device writes to /dev/null.
LD_LIBRARY_PATH=$(pkg-config --variable=libdir jx) ALSA_CONFIG_PATH=$root/tests/support/asound-test.conf \
    "$scratch/pkg-config-host" >/dev/null

mkdir "$scratch/cmake-host"
cat >"$scratch/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(host LANGUAGES C)
find_package(jx REQUIRED)
add_executable(host "$host")
target_link_libraries(host PRIVATE jx::jx)
CMAKE
"$cmake" -S "$scratch/cmake-host" -B "$scratch/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$scratch/cmake-host/build" >/dev/null
echo "a C host builds against the install with pkg-config ($flags) and with find_package(jx)"
