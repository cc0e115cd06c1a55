#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain
# build with -Werror, and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. The threaded tests also run under
# ThreadSanitizer. Ends with CTest's summary; fails when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JX_BUILD_DIR:-$root/build}
jobs=$(nproc)
"$root/scripts/install-deps.sh"

configure_and_build() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DJX_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

status=0
configure_and_build "$build/tsan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DJX_SANITIZE=thread -DJX_BUILD_BENCH=OFF
# Without address randomisation where the machine allows it:
# ThreadSanitizer's fixed memory layout does not survive the high mmap
# entropy of some newer kernels.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
(cd "$build/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "${norandom[@]}" ctest --output-on-failure -j "$jobs") || status=1

configure_and_build "$build/asan" -DJX_SANITIZE=address,undefined -DJX_BUILD_BENCH=OFF
(cd "$build/asan" && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --output-on-failure -j "$jobs") || status=1

configure_and_build "$build/plain"
(cd "$build/plain" && ctest --output-on-failure -j "$jobs") || status=1
exit $status
